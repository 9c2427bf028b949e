// Numbers as the screen shows them: in the user's locale (files and outputs keep the C form of
// KLT_Format.h). Sizes use the units of KLT_FormatSize.
#pragma once

#include "KLT_Types.h"

#include <QString>

QString KLT_ScreenSize(KLT_U64 bytes);
QString KLT_ScreenCount(KLT_U64 count);
// A value text of the C form ("148653", "38244 Files/Sec", "8.65 GB") as the screen shows it:
// its leading number in the user's locale, the rest as it stands. Other texts (times, names)
// are shown as they are.
QString KLT_ScreenValue(const char *text);
