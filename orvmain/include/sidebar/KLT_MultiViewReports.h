// The reports pane (view mode 6): the reports of the report files, newest first; opens a report
// in a modal or a detached results window (one per report, optionally on a chosen screen),
// exports, imports and deletes reports through a report worker.
//
// The list is refilled on the side bar's status broadcasts only when the index's change
// counter moved, keeping the selection and the current row by report id. It never blocks: the
// index is read under its lock taken by try-lock, and a busy index is skipped (the next
// broadcast catches up). Workers get copies of the chosen records.
#pragma once

#include "KLT_List.h"
#include "KLT_MultiViewTool.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

class QAction;
class QContextMenuEvent;
class QMenu;
class QVBoxLayout;
class KLT_ConfigObj;
class KLT_MultiViewReportsView;
class KLT_ReportListModel;
class KLT_SizeConfigUser;
class KLT_SizeReportIndex;
class KLT_SizeReportManager;
class KLT_SizeResultsDlg;
class VRM_Config;

// Where a detached window of this size goes on a screen's available area: centred, or at the
// area's top-left corner when it does not fit.
QPoint KLT_DetachedWindowPosition(const QRect &area, const QSize &window);

class KLT_MultiViewReports : public KLT_MultiViewTool
{
    Q_OBJECT
public:
    explicit KLT_MultiViewReports(KLT_MultiView *pane);
    ~KLT_MultiViewReports() override;

    int Init() override;
    int UpdateStatus(VRM_ProcManager *manager) override;
    int UpdateView() override;

    int OpenReportDetached(int screen);
    int DoExportReports(KLT_U32 format);
    int ShowDetachedWindow(QWidget *window, int screen);
    void ContextMenuEvent(QContextMenuEvent *event);
    void InitExportMenu(QMenu *menu);

    KLT_MultiViewReportsView *GetView() const { return m_view; }
    KLT_ReportListModel *GetModel() const { return m_model; }
    KLT_List<KLT_SizeResultsDlg *> *GetDetachedWindows() { return &m_detached; }
    // The ids of the chosen rows in list order; empty unless the current row is selected.
    std::vector<KLT_U32> GetChosenIds() const;
    // Refills skipped because the index was busy (tests).
    KLT_U32 GetSkippedRefills() const { return m_skipped; }

public slots:
    void ReportClicked(const QModelIndex &index);
    void OpenReport();
    void OpenReportDetached();
    void OpenReportDetached(QAction *action);
    void ExportReports(QAction *action);
    void ImportReports();
    void DeleteReports();

private:
    int Refill(bool force);

    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SizeReportManager *m_manager;
    KLT_SizeReportIndex *m_index;
    KLT_List<KLT_SizeResultsDlg *> m_detached;
    QVBoxLayout *m_layout;
    KLT_MultiViewReportsView *m_view;
    KLT_ReportListModel *m_model;
    bool m_filled = false;
    KLT_U32 m_lastStatus = 0;
    KLT_U32 m_skipped = 0;
};
