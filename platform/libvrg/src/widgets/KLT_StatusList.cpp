#include "KLT_StatusList.h"

#include "KLT_ConfigObj.h"
#include "KLT_Images.h"
#include "VRM_ProcManager.h"

#include <QHeaderView>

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
    header()->setStretchLastSection(true);
    header()->setMinimumSectionSize(40);
    setColumnWidth(0, label_width > 0 ? label_width + (m_flags & 1 ? 24 : 0) : 100);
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
        row->setText(1, QString::fromUtf8(value));
        if (m_flags & 1)
            row->setIcon(0, KLT_LoadIcon(manager->GetStatusIcon(i)));
    }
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
            topLevelItem(i)->setText(1, QString::fromUtf8(value));
    }
    return 1;
}

int KLT_StatusList::UpdateStatusList(KLT_ConfigObj *status)
{
    if (!status)
        return 1;
    bool build = topLevelItemCount() == 0;
    for (KLT_Field *field = status->GetHead(); field; field = field->GetNext()) {
        if (field->IsConfigObj() || !field->GetName())
            continue;
        QString label = QString::fromUtf8(field->GetName());
        QString value = QString::fromUtf8(field->GetValue() ? field->GetValue() : "");
        if (build) {
            auto *row = new QTreeWidgetItem(this);
            row->setText(0, label);
            row->setText(1, value);
            if (m_flags & 1)
                row->setIcon(0, KLT_LoadIcon("options_16px.png"));
            continue;
        }
        for (int i = 0; i < topLevelItemCount(); ++i)
            if (topLevelItem(i)->text(0) == label) {
                topLevelItem(i)->setText(1, value);
                break;
            }
    }
    return 1;
}
