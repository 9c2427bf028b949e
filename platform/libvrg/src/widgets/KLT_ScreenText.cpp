#include "KLT_ScreenText.h"

#include "KLT_OutputFormat.h"
#include "KLT_Text.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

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

namespace {

// A number of the C form, its whole part and its fraction (empty: none), in the user's
// locale; the text as it stands when it does not read as a number.
QString LocalNumber(const QString &text, const QString &whole, const QString &fraction)
{
    bool ok = false;
    QString shown;
    if (!fraction.isEmpty()) {
        const double v = (whole + '.' + fraction).toDouble(&ok); // the C form
        shown = QLocale().toString(v, 'f', static_cast<int>(fraction.size()));
    } else
        shown = QLocale().toString(whole.toULongLong(&ok));
    return ok ? shown : text;
}

} // namespace

QString KLT_ScreenValue(const char *text)
{
    const QString value = QString::fromUtf8(text ? text : "");
    // A whole number or one with a fraction, alone or followed by a blank and its unit.
    static const QRegularExpression number("^([0-9]+)(?:\\.([0-9]+))?(?= |$)");
    const QRegularExpressionMatch match = number.match(value);
    if (!match.hasMatch())
        return KLT_ScreenName(value);
    return LocalNumber(match.captured(0), match.captured(1), match.captured(2)) + value.mid(match.capturedLength(0));
}

QString KLT_ScreenNumbers(const char *text)
{
    const QString line = KLT_ScreenName(text);
    // Digits with no letter, digit, point, separator of a path, date or time beside them.
    static const QRegularExpression number("(?<![\\w./:\\\\-])([0-9]+)(?:\\.([0-9]+))?(?![\\w./:\\\\-])");
    QString shown;
    qsizetype done = 0;
    for (auto it = number.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        shown += line.mid(done, match.capturedStart(0) - done);
        shown += LocalNumber(match.captured(0), match.captured(1), match.captured(2));
        done = match.capturedEnd(0);
    }
    return shown + line.mid(done);
}

QString KLT_ScreenName(const char *name)
{
    std::string shown;
    KLT_AppendTextLine(shown, name);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString KLT_ScreenName(const std::string &name) { return KLT_ScreenName(name.c_str()); }

QString KLT_ScreenHidden(const char *name)
{
    const auto hex = [](KLT_U32 value, int digits) {
        return QString::number(value, 16).toUpper().rightJustified(digits, '0');
    };
    QStringList hidden;
    for (const char *p = name ? name : ""; *p;) {
        KLT_U32 cp = 0;
        const size_t len = KLT_Utf8Decode(p, 4, &cp);
        // One character (or byte) at a time through the escaper that KLT_ScreenName uses.
        const std::string one(p, len ? len : 1);
        std::string shown;
        KLT_AppendTextLine(shown, one.c_str());
        if (shown != one)
            hidden << (len ? "U+" + hex(cp, 4) : "0x" + hex(static_cast<unsigned char>(*p), 2));
        p += one.size();
    }
    return hidden.join(", ");
}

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
