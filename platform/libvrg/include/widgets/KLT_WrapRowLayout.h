// A row of controls (tool and button rows) that goes on on a next line where the window is
// narrower than the row, instead of holding the window at the row's width: its least width is
// that of its widest control, its height that of the lines it takes at its width. On each line
// the room left over goes to the items added with a stretch, in proportion to it.
#pragma once

#include <QLayout>

#include <vector>

class KLT_WrapRowLayout : public QLayout
{
public:
    explicit KLT_WrapRowLayout(QWidget *parent = nullptr);
    ~KLT_WrapRowLayout() override;

    void addWidget(QWidget *widget, int stretch = 0);
    void addSpacing(int size);
    void addStretch(int stretch = 1);

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Entry
    {
        QLayoutItem *item;
        int stretch;
    };
    // The room between two items: the layout's spacing, else the style's.
    int Gap() const;
    // Lays the items out in `rect` (only measures without `apply`); the height used.
    int Arrange(const QRect &rect, bool apply) const;

    std::vector<Entry> m_entries;
};
