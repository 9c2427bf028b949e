/*
 * Shows a path on one line and cuts out its middle when the label is too narrow. Painting and the
 * tool tip use the same shortened text, so they agree on whether something is hidden.
 */
#include "KLT_PathLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

KLT_PathLabel::KLT_PathLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // Ignored, with the zero minimum width below, keeps a long path from widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize KLT_PathLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

QString KLT_PathLabel::GetShownText() const
{
    // indent() is negative by default and then counts as 0. paintEvent() must reckon its area the
    // same way, or the text would not fit it.
    int room = contentsRect().width() - std::max(indent(), 0) - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(room, 0));
}

bool KLT_PathLabel::event(QEvent *event)
{
    // The whole text as tool tip, only while it is elided.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (GetShownText() != text())
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void KLT_PathLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QRect area = contentsRect().adjusted(std::max(indent(), 0) + margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), GetShownText(),
                          foregroundRole());
}
