#include "KLT_ScreenText.h"

#include <QLocale>

QString KLT_ScreenSize(KLT_U64 bytes)
{
    static const char *units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1024)
        return QLocale().toString(static_cast<qulonglong>(bytes)) + " Bytes";
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    return QLocale().toString(value, 'f', 2) + " " + units[unit];
}

QString KLT_ScreenCount(KLT_U64 count)
{
    return QLocale().toString(static_cast<qulonglong>(count));
}
