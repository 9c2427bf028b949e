// Progress dialogs over a progress object: StartProcess shows the dialog and starts polling
// (every 100 ms); the modal run (exec) returns when the object's process status leaves 11
// (result 1) or when the user cancels (result 0; the status is still 11 and the caller stops
// the work, unless the work ended meanwhile: a cancel stands all the same). A worker that calls the dialog's wake when it ends ends the run at once instead
// of at the next poll. KLT_FilterProgressDlg does the same over a classifier or filter pass.
#pragma once

#include "KLT_Types.h"
#include "KLT_WorkDlg.h"

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class KLT_ProgressObj;
class KLT_ViewClassifier;

class KLT_ProgressDlgEx : public KLT_WorkDlg
{
    Q_OBJECT
public:
    // show_cancel: a Cancel button; show_progress: the progress bar (else a busy bar).
    KLT_ProgressDlgEx(QWidget *parent, KLT_ProgressObj *progress, int show_cancel, int show_progress);
    ~KLT_ProgressDlgEx() override;
    int StartProcess();
    // A call that any thread may make once the work has ended (its final status set): the
    // dialog polls at once. It may outlive the dialog; then it does nothing.
    std::function<void()> GetWake();
    QString GetStatusText() const;

protected:
    virtual KLT_U32 PollStatus();
    virtual KLT_U32 PollProgress();
    virtual QString PollText();
    void StopFollowing() override;
    QLabel *m_text;
    QProgressBar *m_bar;
    QPushButton *m_cancel = nullptr;
    QTimer *m_timer;
    int m_showProgress;

private slots:
    void Poll();
    void PollNow(); // a wake: polls unless the run has ended

private:
    struct WakeTarget;
    KLT_ProgressObj *m_progress;
    std::shared_ptr<WakeTarget> m_wake;
};

class KLT_ProgressDlg : public KLT_ProgressDlgEx
{
    Q_OBJECT
public:
    KLT_ProgressDlg(QWidget *parent, KLT_ProgressObj *progress, int show_cancel, int show_progress)
        : KLT_ProgressDlgEx(parent, progress, show_cancel, show_progress)
    {
    }
};

class KLT_FilterProgressDlg : public KLT_ProgressDlgEx
{
    Q_OBJECT
public:
    KLT_FilterProgressDlg(QWidget *parent, KLT_ViewClassifier *pass);

protected:
    KLT_U32 PollStatus() override;
    KLT_U32 PollProgress() override;
    QString PollText() override;

private:
    KLT_ViewClassifier *m_pass;
};
