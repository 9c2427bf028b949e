// Numbers as the screen shows them: in the user's locale (files and outputs keep the C form of
// KLT_Format.h). Sizes use the units of KLT_FormatSize.
#pragma once

#include "KLT_Types.h"

#include <QString>

QString KLT_ScreenSize(KLT_U64 bytes);
QString KLT_ScreenCount(KLT_U64 count);
