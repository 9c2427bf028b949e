// Texts of the monitor panes: numbers in the user's locale.
#pragma once

#include "KLT_Types.h"

#include <QString>

#include <string>

// exact 0: "12.34 GB" (units of 1024, two decimals); exact 1: "1,536 Bytes" (the exact count).
QString KLT_LocaleSize(KLT_U64 bytes, int exact);
QString KLT_LocaleNumber(double value, int decimals);
// A text cut to at most `bytes` bytes on a UTF-8 boundary.
std::string KLT_CutText(const std::string &text, size_t bytes);
