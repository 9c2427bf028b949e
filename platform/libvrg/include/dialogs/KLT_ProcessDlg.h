// The process dialog: follows a running process manager through its status rows (label,
// value, icon), status text and progress, with Pause/Continue and Stop, until the manager's
// process status leaves 11. The modal run returns 1 when the operation ended by itself or was
// stopped, 0 when the dialog could not start.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class KLT_ConfigObj;
class VRM_Config;
class VRM_ConfigUser;
class VRM_MainWindow;
class VRM_ProcManager;

class KLT_ProcessDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ProcessDlg(QWidget *parent, Qt::WindowFlags flags, VRM_MainWindow *window, VRM_Config *config,
                   VRM_ConfigUser *config_user, KLT_ConfigObj *params, VRM_ProcManager *manager, const char *title,
                   KLT_U32 code);
    // Fills the rows and starts polling (every 100 ms); 0 without a manager.
    int StartProcess();
    // Shows the final values on close instead of closing at the end (the dialog then waits
    // for the user).
    int m_nKeepOpen = 0;

public slots:
    void PauseOrContinue();
    void Stop();

private slots:
    void Poll();

private:
    void UpdateRows();

    VRM_ProcManager *m_manager;
    KLT_U32 m_code;
    QTreeWidget *m_rows;
    QLabel *m_status;
    QProgressBar *m_bar;
    QPushButton *m_pause;
    QPushButton *m_stop;
    QTimer *m_timer;
    bool m_paused = false;
    bool m_ended = false;
};
