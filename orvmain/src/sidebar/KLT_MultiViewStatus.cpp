/*
 * Shows the scan engine's status rows in a header-less tree list that fills the side bar pane.
 * Init first builds the rows from the window's size manager and then writes their current values;
 * later calls go straight to the list, with either a manager or a report's status object as the
 * source.
 */
#include "KLT_MultiViewStatus.h"

#include "KLT_MultiView.h"
#include "KLT_SizeGui.h"
#include "KLT_StatusList.h"

#include <QVBoxLayout>

KLT_MultiViewStatus::KLT_MultiViewStatus(KLT_MultiView *pane) : KLT_MultiViewTool(pane)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_list = new KLT_StatusList(this, 80, 1, "Status");
    m_list->setStyleSheet(KLT_SIDEBAR_VIEW_STYLE);
    m_list->setHeaderHidden(true);
    m_layout->addWidget(m_list, 1);
}

int KLT_MultiViewStatus::Init()
{
    FillStatus(GetWindow()->GetSizeManager());
    // The cast names the overload that reads a manager, not the one for report objects.
    UpdateStatus(static_cast<VRM_ProcManager *>(GetWindow()->GetSizeManager()));
    return 1;
}

int KLT_MultiViewStatus::ClearStatus()
{
    m_list->clear();
    return 1;
}

int KLT_MultiViewStatus::FillStatus(VRM_ProcManager *manager)
{
    m_list->FillStatusList(manager);
    return 1;
}

int KLT_MultiViewStatus::UpdateStatus(KLT_ConfigObj *status)
{
    // A report's status rows are the scan engine's: they take its icons, as a scan shows them.
    m_list->UpdateStatusList(status, GetWindow()->GetSizeManager());
    return 1;
}

int KLT_MultiViewStatus::UpdateStatus(VRM_ProcManager *manager)
{
    m_list->UpdateStatusList(manager);
    return 1;
}
