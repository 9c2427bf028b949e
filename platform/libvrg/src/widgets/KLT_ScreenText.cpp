#include "KLT_ScreenText.h"

#include "KLT_OutputFormat.h"

#include <QLocale>
#include <QRegularExpression>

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

QString KLT_ScreenValue(const char *text)
{
    const QString value = QString::fromUtf8(text ? text : "");
    // A whole number or one with a fraction, alone or followed by a blank and its unit.
    static const QRegularExpression number("^([0-9]+)(?:\\.([0-9]+))?(?= |$)");
    const QRegularExpressionMatch match = number.match(value);
    if (!match.hasMatch())
        return KLT_ScreenName(value);
    bool ok = false;
    QString shown;
    if (match.capturedLength(2) > 0) {
        const double v = match.captured(0).toDouble(&ok); // the C form
        shown = QLocale().toString(v, 'f', static_cast<int>(match.capturedLength(2)));
    } else {
        const qulonglong v = match.captured(1).toULongLong(&ok);
        shown = QLocale().toString(v);
    }
    return ok ? shown + value.mid(match.capturedLength(0)) : value;
}

QString KLT_ScreenName(const char *name)
{
    std::string shown;
    KLT_AppendTextLine(shown, name);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString KLT_ScreenName(const std::string &name) { return KLT_ScreenName(name.c_str()); }

QString KLT_ScreenName(const QString &name) { return KLT_ScreenName(name.toUtf8().constData()); }

QString KLT_ScreenLines(const char *text)
{
    std::string shown, line;
    for (const char *p = text ? text : "";; ++p) {
        if (*p && *p != '\n') {
            line += *p;
            continue;
        }
        KLT_AppendTextLine(shown, line.c_str());
        line.clear();
        if (!*p)
            break;
        shown += '\n';
    }
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}
