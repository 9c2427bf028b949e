// The errors of an operation's process log, one row per entry (date, time, object, error).
#pragma once

#include <QDialog>

class QTreeWidget;
class KLT_ProcessLog;

class KLT_ProcessLogDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ProcessLogDlg(QWidget *parent, KLT_ProcessLog *log);
    // Refills the rows from a copy of the log taken under its lock; 1.
    int UpdateLogView();
    QTreeWidget *GetView() const { return m_view; }

private:
    KLT_ProcessLog *m_log;
    QTreeWidget *m_view;
};
