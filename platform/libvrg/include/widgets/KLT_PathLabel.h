// A status-bar label for a path: text() keeps the whole text; what does not fit the label is
// shown elided in the middle, with the whole text as the tool tip. It asks for no width of its
// own, so a long path never widens the window.
#pragma once

#include <QLabel>

class KLT_PathLabel : public QLabel
{
    Q_OBJECT
public:
    KLT_PathLabel(const QString &text, QWidget *parent);
    QSize minimumSizeHint() const override;
    // The text as painted in the current width.
    QString GetShownText() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
