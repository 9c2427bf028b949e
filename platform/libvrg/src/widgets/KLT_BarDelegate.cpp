/*
 * Draws a percentage bar in an item view cell. Painting lets the base class draw the cell without
 * text or icon, then reads the ratio from KLT_BarRole and lays a newly drawn bar over it. The size
 * hint asks for the full bar width, while painting narrows the bar to fit a smaller column.
 */
#include "KLT_BarDelegate.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>

KLT_BarDelegate::KLT_BarDelegate(int width, QObject *parent) : QStyledItemDelegate(parent), m_width(width) {}

QString KLT_BarDelegate::PercentText(double ratio)
{
    // The negated test also catches NaN, which becomes 0. Values above 1 are kept here: 1.5 reads
    // as 150 percent.
    if (!(ratio >= 0))
        ratio = 0;
    return QLocale().toString(ratio * 100.0, 'f', 2) + "%";
}

QImage KLT_BarDelegate::DrawBar(double ratio, int width, const QFont &font)
{
    if (!(ratio >= 0))
        ratio = 0;
    if (ratio > 1)
        ratio = 1;
    QImage image(width, 14, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QLinearGradient frame(0, 0, 0, 12);
    frame.setColorAt(0, QColor("#E8F0F8"));
    frame.setColorAt(0.2, QColor("#fdfeff"));
    frame.setColorAt(0.9, QColor("#fdfeff"));
    frame.setColorAt(1, QColor("#E8F0F8"));
    QLinearGradient fill(0, 0, 0, 12);
    fill.setColorAt(0, QColor("#E8F0F8"));
    fill.setColorAt(0.6, QColor("#B8D8E8"));
    fill.setColorAt(1, QColor("#E8F0F8"));
    p.setBrush(frame);
    p.setPen(QColor("#4080A0"));
    p.drawRect(0, 0, width - 1, 13);
    // The frame takes one pixel on each side. A ratio of 0.5 at width 102 gives w = 50, filling x
    // = 1 to 50.
    int w = static_cast<int>(ratio * (width - 2));
    if (w > 0)
        p.fillRect(QRect(QPoint(1, 1), QPoint(w, 12)), fill);
    QFont small = font;
    small.setPixelSize(10);
    p.setFont(small);
    p.setPen(QColor("#204060"));
    QString text = PercentText(ratio);
    int tw = QFontMetrics(small).horizontalAdvance(text);
    p.drawText(width / 2 - tw / 2, 11, text);
    return image;
}

void KLT_BarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    QStyledItemDelegate::paint(painter, opt, QModelIndex());
    QVariant v = index.data(KLT_BarRole);
    if (!v.isValid())
        return;
    // Leaves one pixel free at each side; sizeHint() adds the same two pixels.
    int width = std::min(m_width, option.rect.width() - 2);
    if (width < 10)
        return;
    QImage bar = DrawBar(v.toDouble(), width, option.font);
    QPoint at(option.rect.left() + 1, option.rect.top() + (option.rect.height() - bar.height()) / 2);
    painter->drawImage(at, bar);
}

QSize KLT_BarDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    return QSize(std::max(s.width(), m_width + 2), std::max(s.height(), 18));
}
