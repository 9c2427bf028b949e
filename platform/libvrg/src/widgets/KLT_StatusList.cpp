#include "KLT_StatusList.h"

#include "KLT_ConfigObj.h"
#include "KLT_Images.h"
#include "KLT_ScreenText.h"
#include "VRM_ProcManager.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyle>

#include <algorithm>
#include <cstring>

KLT_StatusList::KLT_StatusList(QWidget *parent, int label_width, int flags, const char *title)
    : QTreeWidget(parent), m_flags(flags)
{
    setColumnCount(2);
    setHeaderLabels({QString::fromUtf8(title ? title : ""), QString()});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(20);
    m_labelWidth = label_width > 0 ? label_width + (m_flags & 1 ? 24 : 0) : 100;
    setColumnWidth(0, m_labelWidth);
}

// The widest text of a column, as the view draws it (icon and margins included).
int KLT_StatusList::ColumnNeed(int column)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int need = 0;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QModelIndex index = indexFromItem(topLevelItem(i), column);
        need = std::max(need, itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    return need;
}

// The values are never cut: their column is as wide as the widest value and takes the room the
// labels leave. The labels get what they need (at least the given width) when the view has it,
// else what is left, elided; nothing scrolls sideways.
void KLT_StatusList::FitColumns()
{
    int room = viewport()->width();
    int values = ColumnNeed(1);
    int labels = std::max(ColumnNeed(0), m_labelWidth);
    if (labels != m_labelsNeed || values != m_valuesNeed) {
        m_labelsNeed = labels;
        m_valuesNeed = values;
        updateGeometry();
    }
    labels = std::max(std::min(labels, room - values), header()->minimumSectionSize());
    setColumnWidth(0, labels);
    setColumnWidth(1, std::max(values, room - labels));
}

QSize KLT_StatusList::minimumSizeHint() const
{
    // Room for every label and value whole beside the vertical scroll bar; a longer text (a
    // report's own status fields) does not widen it further.
    const int most = fontMetrics().averageCharWidth() * 24;
    const int rows = std::min(m_labelsNeed, most) + std::min(m_valuesNeed, most);
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    QSize hint = QTreeWidget::minimumSizeHint();
    hint.setWidth(std::max(hint.width(), rows + bar + 2 * frameWidth()));
    return hint;
}

bool KLT_StatusList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize)
        FitColumns();
    return QTreeWidget::viewportEvent(event);
}

int KLT_StatusList::FillStatusList(VRM_ProcManager *manager)
{
    clear();
    if (!manager)
        return 1;
    KLT_U32 count = manager->GetStatusCount();
    for (KLT_U32 i = 0; i < count; ++i) {
        char label[260] = {}, value[260] = {};
        if (!manager->GetStatusInfo(i, label, value))
            break;
        manager->GetStatusValue(i, value);
        auto *row = new QTreeWidgetItem(this);
        row->setText(0, QString::fromUtf8(label));
        row->setText(1, KLT_ScreenValue(value));
        if (m_flags & 1)
            row->setIcon(0, KLT_LoadIcon(manager->GetStatusIcon(i)));
    }
    FitColumns();
    return 1;
}

int KLT_StatusList::UpdateStatusList(VRM_ProcManager *manager)
{
    if (!manager)
        return 1;
    if (static_cast<KLT_U32>(topLevelItemCount()) != manager->GetStatusCount())
        return FillStatusList(manager);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        char value[260] = {};
        if (manager->GetStatusValue(static_cast<KLT_U32>(i), value))
            topLevelItem(i)->setText(1, KLT_ScreenValue(value));
    }
    FitColumns();
    return 1;
}

namespace {

// The icon a manager gives its status row of that label; a general one when it has none.
const char *IconOfLabel(VRM_ProcManager *manager, const char *label)
{
    for (KLT_U32 i = 0; manager && i < manager->GetStatusCount(); ++i) {
        char name[260] = {}, value[260] = {};
        if (manager->GetStatusInfo(i, name, value) && std::strcmp(name, label) == 0)
            return manager->GetStatusIcon(i);
    }
    return "options_16px.png";
}

} // namespace

int KLT_StatusList::UpdateStatusList(KLT_ConfigObj *status, VRM_ProcManager *icons)
{
    if (!status)
        return 1;
    bool build = topLevelItemCount() == 0;
    for (KLT_Field *field = status->GetHead(); field; field = field->GetNext()) {
        if (field->IsConfigObj() || !field->GetName())
            continue;
        QString label = QString::fromUtf8(field->GetName());
        QString value = KLT_ScreenValue(field->GetValue());
        if (build) {
            auto *row = new QTreeWidgetItem(this);
            row->setText(0, label);
            row->setText(1, value);
            if (m_flags & 1)
                row->setIcon(0, KLT_LoadIcon(IconOfLabel(icons, field->GetName())));
            continue;
        }
        for (int i = 0; i < topLevelItemCount(); ++i)
            if (topLevelItem(i)->text(0) == label) {
                topLevelItem(i)->setText(1, value);
                break;
            }
    }
    FitColumns();
    return 1;
}
