// The modal progress dialog of a long operation behind a KLT_ProgressObj (report loads, saves,
// exports, analyses): polls it every 200 ms, shows its status line, four status rows
// (operation, total files, total space, process time) and a progress bar, and closes by itself
// when the operation has finished and is ready (also when that was before the dialog showed).
// It never starts or stops the operation:
//
//   worker.BuildChartList(...);                        // the request starts the worker
//   KLT_SizeLoaderProgressDlg dialog(parent, &worker);
//   if (dialog.StartProcess()) dialog.exec();
//   status 11: the user cancelled (stop the worker); 1: success; else a failure to log.
#pragma once

#include "KLT_Types.h"
#include "KLT_WorkDlg.h"

class QTreeWidget;
class QToolButton;
class QVBoxLayout;
class KLT_ProgressBar;
class KLT_ProgressObj;
class KLT_StatusLabel;

class KLT_SizeLoaderProgressDlg : public KLT_WorkDlg
{
    Q_OBJECT
public:
    KLT_SizeLoaderProgressDlg(QWidget *parent, KLT_ProgressObj *progress);
    ~KLT_SizeLoaderProgressDlg() override;

    // Adds the status rows and starts the 200 ms poll; 0 (logged) when the timer cannot start.
    int StartProcess();
    QTreeWidget *GetStatusTree() const { return m_tree; }
    KLT_ProgressBar *GetProgressBar() const { return m_bar; }
    QToolButton *GetCloseButton() const { return m_close; }
    KLT_StatusLabel *GetStatusLabel() const { return m_label; }
    KLT_ProgressObj *GetProgressObj() const { return m_progress; }
    // One poll now (tests).
    void PollNow();

public slots:
    void CloseDialog();

protected:
    void timerEvent(QTimerEvent *event) override;
    void StopFollowing() override;
    int InitStatusView();
    int AddStatusItem(KLT_U32 id, const char *icon, const char *label);
    int UpdateStatusView();

private:
    int m_timerId = 0;
    KLT_ProgressObj *m_progress;
    QVBoxLayout *m_layout;
    KLT_StatusLabel *m_label;
    QTreeWidget *m_tree;
    KLT_ProgressBar *m_bar;
    QToolButton *m_close;
};
