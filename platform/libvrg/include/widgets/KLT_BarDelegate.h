// The one percentage-bar painter of every result view: a framed gradient bar whose fill is the
// row's share, with the percentage centred on it. The model gives the share (0 to 1) under
// KLT_BarRole; the text follows the user's locale.
#pragma once

#include <QStyledItemDelegate>

inline constexpr int KLT_BarRole = Qt::UserRole + 40;

class KLT_BarDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // width: the bar's width in pixels (100 in the main window, 118 in the results window).
    explicit KLT_BarDelegate(int width, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The bar of a share as a picture (width x 14).
    static QImage DrawBar(double ratio, int width, const QFont &font);
    // "12,34 %"-style text of the user's locale for a share.
    static QString PercentText(double ratio);

private:
    int m_width;
};
