/*
 * Formats numbers in the default locale and cuts text to a byte limit without splitting a UTF-8
 * character.
 */
#include "KLT_MonitorText.h"

#include <QLocale>

QString KLT_LocaleNumber(double value, int decimals)
{
    return QLocale().toString(value, 'f', decimals);
}

std::string KLT_CutText(const std::string &text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    // Steps back over continuation bytes: "aé", three bytes, cut at 2 gives "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}
