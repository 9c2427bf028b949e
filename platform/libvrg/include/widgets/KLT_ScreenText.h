// Numbers and names as the screen shows them. Numbers are in the user's locale (files and
// outputs keep the C form of KLT_Format.h); sizes use the units of KLT_FormatSize.
#pragma once

#include "KLT_Types.h"

#include <QString>

#include <string>

QString KLT_ScreenSize(KLT_U64 bytes);
QString KLT_ScreenCount(KLT_U64 count);
// A value text of the C form ("148653", "38244 Files/Sec", "8.65 GB") as the screen shows it:
// its leading number in the user's locale, the rest as it stands. Other texts (times, names)
// are shown as KLT_ScreenName shows them.
QString KLT_ScreenValue(const char *text);
// A status line of the C form ("Total: 0 Bytes, Files: 5752, Perf: 0.00 MB/sec") as the screen
// shows it: each number that stands alone in the user's locale, numbers that are part of a
// word, a path, a date or a time as they stand, the rest as KLT_ScreenName shows it.
QString KLT_ScreenNumbers(const char *text);

// A name or a path from a disk, a report or a user as every view, list, dialog text and window
// title shows it: on one line and read as it is. Each character that would break the line or
// reorder what follows (control characters, the Unicode line ends, the bidirectional
// formatting characters), each that shows nothing (the invisible format characters) and each
// byte that is not UTF-8 shows as U+FFFD, as in the text documents (KLT_AppendTextLine). Only
// for showing: file operations keep the raw bytes.
QString KLT_ScreenName(const char *name);
QString KLT_ScreenName(const std::string &name);
QString KLT_ScreenName(const QString &name);
// What stands behind each U+FFFD that KLT_ScreenName shows for the name, in order: the code
// point of a character ("U+202E"), the value of a byte that is not UTF-8 ("0xFF"), joined by
// ", "; empty when the name shows as it is. Names that read the same on the screen ("twin"
// U+FFFD "A.txt") are told apart by it.
QString KLT_ScreenHidden(const char *name);
// A text of ours over several lines that may hold names (a message): each line shown as
// KLT_ScreenName shows a name, so that only the text's own line feeds break it.
QString KLT_ScreenLines(const char *text);
