// Texts of the monitor panes: numbers in the user's locale.
#pragma once

#include "KLT_Types.h"

#include <QString>

#include <string>

QString KLT_LocaleNumber(double value, int decimals);
// A text cut to at most `bytes` bytes on a UTF-8 boundary.
std::string KLT_CutText(const std::string &text, size_t bytes);
