/*
 * Shows a title, a value in large type and a line of statistics. Printf-style input goes through
 * one shared formatter; the value then lands in a label whose font shrinks to the available width,
 * the statistics in one that wraps between parts. Setting the value and resizing the frame both
 * refit the font, starting from the size the constructor stored.
 */
#include "KLT_DataLabel.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Formats in two passes. The first only measures, on a copy of the arguments because a va_list
// cannot be read twice; the second writes into a buffer of that length plus the closing null. A
// null format or a formatting error gives an empty string.
QString Format(const char *format, va_list args)
{
    if (!format)
        return QString();
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return QString();
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return QString::fromUtf8(text.data());
}

// The statistics line breaks only between its parts (" - " or a run of blanks between them):
// inside a part ("Write: 10.1 MB/Sec") blanks do not break and no line ends after a "/".
QString KeepPartsWhole(const QString &text)
{
    static const QRegularExpression separator(" - | {2,}");
    QString out;
    qsizetype from = 0;
    // U+00A0 is a blank that does not break, and U+2060 forbids a break after the "/".
    auto part = [&out](QString piece) {
        piece.replace(' ', QChar(0x00A0));
        piece.replace('/', QStringLiteral("/\u2060"));
        out += piece;
    };
    // In "A b - C d" the blanks inside "A b" and "C d" are replaced, so the line can break only
    // after the dash.
    for (QRegularExpressionMatchIterator it = separator.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        part(text.mid(from, m.capturedStart() - from));
        // " - " keeps its dash at the end of the line it ends.
        out += m.captured() == " - " ? QStringLiteral("\u00A0- ") : m.captured();
        from = m.capturedEnd();
    }
    part(text.mid(from));
    return out;
}

} // namespace

KLT_DataLabelStats::KLT_DataLabelStats(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWordWrap(true);
    setStyleSheet("QLabel { color: #40505c; }");
}

void KLT_DataLabelStats::SetStatsString(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    m_stats = Format(format, args);
    va_end(args);
    // m_stats keeps the text as formatted; only the shown copy has the special characters.
    setText(KeepPartsWhole(m_stats));
}

KLT_DataLabel::KLT_DataLabel(QWidget *parent, const char *title, int value_size, int flags, KLT_U32 max_width)
    : QFrame(parent)
{
    if (flags & 1)
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setStyleSheet("KLT_DataLabel { background-color: #fbfcfd; }");
    if (max_width != 0xFFFFFFFFu)
        setMaximumWidth(static_cast<int>(max_width));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    m_title = new QLabel(QString::fromUtf8(title ? title : ""), this);
    m_title->setAlignment(Qt::AlignHCenter);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_value = new QLabel(this);
    m_value->setAlignment(Qt::AlignCenter);
    QFont big = m_value->font();
    // value_size is limited to 0..3, and each step adds 45% of the default size: 2 turns 10 pt
    // into 19 pt.
    big.setPointSizeF(big.pointSizeF() * (1.0 + 0.45 * std::max(0, std::min(value_size, 3))));
    big.setBold(true);
    m_value->setFont(big);
    // The size FitValueFont() starts from. Without it a value that was shrunk once could not grow
    // back.
    m_valuePointSize = big.pointSizeF();
    // The pane sets the width; the value's font follows it.
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_stats = new KLT_DataLabelStats(this);
    layout->addStretch(1);
    layout->addWidget(m_title);
    layout->addWidget(m_value);
    layout->addWidget(m_stats);
    layout->addStretch(1);
    SetValueText(0, "");
}

QColor KLT_DataLabel::GetColor(KLT_U32 code)
{
    switch (code) {
    case 3:
        return QColor(30, 140, 60);
    case 5:
        return QColor(215, 120, 0);
    case 7:
        return QColor(140, 145, 150);
    case 8:
        return QColor(200, 40, 30);
    default:
        return QColor(20, 60, 110);
    }
}

void KLT_DataLabel::SetValueText(KLT_U32 color, const char *text)
{
    m_color = color;
    m_value->setStyleSheet(QString("QLabel { color: %1; }").arg(GetColor(color).name()));
    m_value->setText(QString::fromUtf8(text ? text : ""));
    FitValueFont();
}

void KLT_DataLabel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    FitValueFont();
}

void KLT_DataLabel::FitValueFont()
{
    QFont font = m_value->font();
    // The value is not shrunk below the title's size.
    const qreal smallest = std::min(m_valuePointSize, m_title->font().pointSizeF());
    // The 12 pixels are the left and right layout margins of 6 each.
    const int room = contentsRect().width() - 12;
    font.setPointSizeF(m_valuePointSize);
    // Shrinks in half-point steps until the text fits or the smallest size is reached. With no
    // room at all, as before the first layout, the full size stays.
    while (room > 0 && font.pointSizeF() > smallest && QFontMetrics(font).horizontalAdvance(m_value->text()) > room)
        font.setPointSizeF(std::max(smallest, font.pointSizeF() - 0.5));
    m_value->setFont(font);
}

void KLT_DataLabel::SetValueString(KLT_U32 color, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    QString text = Format(format, args);
    va_end(args);
    SetValueText(color, text.toUtf8().constData());
}
