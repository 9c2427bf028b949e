// The Process Status pane (view mode 2): the status rows of the scan engine while an analysis
// runs and after it, or the status stored with a loaded report.
#pragma once

#include "KLT_MultiViewTool.h"

class QVBoxLayout;
class KLT_StatusList;

class KLT_MultiViewStatus : public KLT_MultiViewTool
{
    Q_OBJECT
public:
    explicit KLT_MultiViewStatus(KLT_MultiView *pane);

    int Init() override;
    int ClearStatus() override;
    int FillStatus(VRM_ProcManager *manager) override;
    int UpdateStatus(KLT_ConfigObj *status) override;
    int UpdateStatus(VRM_ProcManager *manager) override;

    KLT_StatusList *GetStatusList() const { return m_list; }

private:
    QVBoxLayout *m_layout;
    KLT_StatusList *m_list;
};
