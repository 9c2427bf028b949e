/*
 * Lays out items in a row and goes on to a new line when the width runs out. Arrange does the
 * breaking and placing for both heightForWidth, which only measures, and setGeometry, which also
 * moves the items, so both agree for the same width. The layout owns its entries, and each change
 * to them invalidates it.
 */
#include "KLT_WrapRowLayout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

KLT_WrapRowLayout::KLT_WrapRowLayout(QWidget *parent) : QLayout(parent) {}

KLT_WrapRowLayout::~KLT_WrapRowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

// The new item only refers to the widget: deleting the item later does not delete the widget,
// which belongs to its parent.
void KLT_WrapRowLayout::addWidget(QWidget *widget, int stretch)
{
    addChildWidget(widget);
    m_entries.push_back({new QWidgetItem(widget), stretch});
    invalidate();
}

void KLT_WrapRowLayout::addSpacing(int size)
{
    m_entries.push_back({new QSpacerItem(size, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0});
    invalidate();
}

void KLT_WrapRowLayout::addStretch(int stretch)
{
    m_entries.push_back({new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), stretch});
    invalidate();
}

void KLT_WrapRowLayout::addItem(QLayoutItem *item)
{
    m_entries.push_back({item, 0});
    invalidate();
}

int KLT_WrapRowLayout::count() const
{
    return static_cast<int>(m_entries.size());
}

QLayoutItem *KLT_WrapRowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_entries[static_cast<size_t>(index)].item : nullptr;
}

// The item passes to the caller, who must delete it, as the destructor does. An index out of range
// gives null, which ends the destructor's loop.
QLayoutItem *KLT_WrapRowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_entries[static_cast<size_t>(index)].item;
    m_entries.erase(m_entries.begin() + index);
    invalidate();
    return item;
}

Qt::Orientations KLT_WrapRowLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

bool KLT_WrapRowLayout::hasHeightForWidth() const
{
    return true;
}

int KLT_WrapRowLayout::heightForWidth(int width) const
{
    return Arrange(QRect(0, 0, width, 0), false);
}

// Each item may get a line of its own, so the widest one sets the least width. Hidden widgets and
// spacers count as empty and are left out.
QSize KLT_WrapRowLayout::minimumSize() const
{
    QSize least;
    for (const Entry &e : m_entries)
        if (!e.item->isEmpty())
            least = least.expandedTo(e.item->minimumSize());
    const QMargins m = contentsMargins();
    return least + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize KLT_WrapRowLayout::sizeHint() const
{
    // All on one line.
    const int gap = Gap();
    int width = 0, height = 0, shown = 0;
    for (const Entry &e : m_entries) {
        // A spacer reports itself as empty too; the second test keeps it and drops only hidden
        // widgets.
        if (e.item->isEmpty() && !e.item->spacerItem())
            continue;
        const QSize hint = e.item->sizeHint();
        // The gap goes before each item but the first: widths 50, 30 and 20 with a gap of 6 give
        // 112.
        width += hint.width() + (shown++ ? gap : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void KLT_WrapRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

// A negative spacing means that none is set, so the search goes on from this layout to the outer
// one and then to the style. A style may answer -1 when its spacing depends on the controls, hence
// the question about two push buttons.
int KLT_WrapRowLayout::Gap() const
{
    int gap = spacing();
    if (gap < 0)
        if (const auto *outer = qobject_cast<const QLayout *>(parent()))
            gap = outer->spacing();
    if (gap < 0 && parentWidget()) {
        const QStyle *style = parentWidget()->style();
        gap = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, parentWidget());
        if (gap < 0)
            gap = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
    }
    return std::max(0, gap);
}

// Returns the height with margins; the height of rect is not used. Nothing moves unless apply is
// set.
int KLT_WrapRowLayout::Arrange(const QRect &rect, bool apply) const
{
    const int gap = Gap();
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int room = std::max(1, area.width());

    struct Placed
    {
        QLayoutItem *item;
        int stretch, width;
    };
    std::vector<std::vector<Placed>> lines(1);
    int used = 0;
    for (const Entry &e : m_entries) {
        const bool spacer = e.item->spacerItem() != nullptr;
        if (e.item->isEmpty() && !spacer)
            continue;
        std::vector<Placed> &line = lines.back();
        // An item wider than the room is cut to it, so it can still fill a line alone.
        const int width = std::min(e.item->sizeHint().width(), room);
        const int need = (line.empty() ? 0 : gap) + width;
        // With a room of 100, a gap of 6 and widths 40, 40 and 30, two items use 86; the third
        // needs 36 more, and 122 is too much, so it starts a new line. A spacer never causes a
        // break.
        if (!spacer && !line.empty() && used + need > room) {
            lines.emplace_back();
            used = 0;
        }
        if (spacer && lines.back().empty() && lines.size() > 1)
            continue; // no spacing at the start of a following line
        used += (lines.back().empty() ? 0 : gap) + width;
        lines.back().push_back({e.item, e.stretch, width});
    }

    int y = area.top(), bottom = area.top();
    for (std::vector<Placed> &line : lines) {
        if (line.empty())
            continue;
        int height = 0, width = 0, stretches = 0;
        for (const Placed &p : line) {
            height = std::max(height, p.item->sizeHint().height());
            width += p.width;
            stretches += p.stretch;
        }
        width += gap * static_cast<int>(line.size() - 1);
        // What the line leaves over goes to its stretched items.
        int spare = std::max(0, room - width);
        for (Placed &p : line)
            if (p.stretch > 0) {
                // Each share is taken from what is still left, so rounding loses nothing: 10 spare
                // pixels over three stretches of 1 give 3, 3 and 4.
                const int share = spare * p.stretch / stretches;
                p.width += share;
                spare -= share;
                stretches -= p.stretch;
            }
        if (apply) {
            int x = area.left();
            for (const Placed &p : line) {
                // An item with a lower maximum height is centred in its line instead of being
                // stretched.
                const int h = std::min(height, p.item->maximumSize().height());
                p.item->setGeometry(QRect(x, y + (height - h) / 2, p.width, h));
                x += p.width + gap;
            }
        }
        // The bottom is noted before the gap is added, so no gap follows the last line.
        bottom = y + height;
        y = bottom + gap;
    }
    return bottom - area.top() + contentsMargins().top() + contentsMargins().bottom();
}
