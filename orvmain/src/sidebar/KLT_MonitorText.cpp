#include "KLT_MonitorText.h"

#include <QLocale>

QString KLT_LocaleSize(KLT_U64 bytes, int exact)
{
    QLocale locale;
    if (exact || bytes < 1024)
        return locale.toString(static_cast<qulonglong>(bytes)) + " Bytes";
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    return locale.toString(value, 'f', 2) + " " + kUnits[unit];
}

QString KLT_LocaleNumber(double value, int decimals)
{
    return QLocale().toString(value, 'f', decimals);
}

std::string KLT_CutText(const std::string &text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}
