// Lines that a reader honouring every Unicode line end finds in a text, as Python's
// str.splitlines counts them: line feed, carriage return (with a line feed: one), VT, FF, FS,
// GS, RS, U+0085, U+2028 and U+2029. Counts the line ends: a text of one line without a line
// end gives 0.
#pragma once

#include <string>

inline size_t UnicodeLines(const std::string &text)
{
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == '\n' || c == '\r' || (c >= 0x0B && c <= 0x0C) || (c >= 0x1C && c <= 0x1E) ||
            text.compare(i, 2, "\xC2\x85") == 0 || text.compare(i, 3, "\xE2\x80\xA8") == 0 ||
            text.compare(i, 3, "\xE2\x80\xA9") == 0)
            ++lines;
    }
    return lines;
}
