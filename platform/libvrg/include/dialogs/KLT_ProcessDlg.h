// The process dialog: follows a running process manager through its status rows (label,
// value, icon), status text and progress, with Pause/Continue and Stop, until the manager's
// process status leaves 11; it then closes, also when the manager ended before the dialog
// showed. Every error of the run (each entry of the manager's process log) goes to the report
// function, and so to the message console, as it comes. Stop asks first (the work held
// meanwhile); Yes only asks the manager to stop (StopProcess(0)): the GUI thread never waits
// for the run. Esc and the frame's close do what Stop does while the work runs, and the dialog
// stays until the manager reports its end. The modal run never returns over a running manager:
// one ended from outside (done) stops it first. One kept open at the end offers Close in place
// of Pause and Stop (the default button: Enter and Esc close it). The modal run returns 1 when
// the operation ended by itself or was stopped, 0 when the dialog could not start. From its
// start until it goes the dialog is a running operation (KLT_RunningOperation): the main
// window's close meanwhile asks as Stop does, whichever window runs it; the main window given
// is not needed for that.
#pragma once

#include "KLT_Types.h"
#include "KLT_WorkDlg.h"

#include <functional>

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

class KLT_ProcessDlg : public KLT_WorkDlg
{
    Q_OBJECT
public:
    KLT_ProcessDlg(QWidget *parent, Qt::WindowFlags flags, VRM_MainWindow *window, VRM_Config *config,
                   VRM_ConfigUser *config_user, KLT_ConfigObj *params, VRM_ProcManager *manager, const char *title,
                   KLT_U32 code);
    ~KLT_ProcessDlg() override;
    // Fills the rows and starts polling (every 100 ms); 0 without a manager.
    int StartProcess();
    int exec() override;
    // StartProcess and the modal run: the manager's final status, once it has ended (one whose
    // dialog could not start is stopped).
    KLT_U32 RunToEnd();
    // Stays open at the end with the final values until the user closes it.
    int m_nKeepOpen = 0;
    QPushButton *GetCloseButton() const { return m_close; }

    // The question of Stop.
    static constexpr const char *kStopQuestion = "The operation is in progress, do you want to stop?";

    // Tests: called by RunToEnd with a dialog that follows its manager, before its modal run.
    static std::function<void(KLT_ProcessDlg *)> s_beforeRun;

public slots:
    void PauseOrContinue();
    // Asks kStopQuestion and, on Yes, asks the manager to stop; the dialog ends with the manager.
    void Stop();
    // Esc and the frame's close: Stop while the manager runs, else the dialog closes.
    void reject() override;

protected:
    void StopFollowing() override;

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
    QPushButton *m_close;
    QTimer *m_timer;
    bool m_paused = false;
    bool m_started = false;
    bool m_ended = false;
    bool m_asking = false; // Stop's question is open
    bool m_stopping = false; // stop asked: the dialog waits for the manager's end
};
