// Follows an action controller while it runs the analysis actions: status text, progress and
// Stop; closes by itself when the run ends, also when it ended before the dialog showed.
#pragma once

#include "KLT_Types.h"
#include "KLT_WorkDlg.h"

class QLabel;
class QProgressBar;
class QTimer;
class KLT_ActionsCtrl;

class KLT_ActionsCtrlDlg : public KLT_WorkDlg
{
    Q_OBJECT
public:
    KLT_ActionsCtrlDlg(QWidget *parent, KLT_ActionsCtrl *controller, KLT_U32 flags);

protected:
    void StopFollowing() override;

private slots:
    void Poll();
    void Stop();

private:
    KLT_ActionsCtrl *m_controller;
    QLabel *m_text;
    QProgressBar *m_bar;
    QTimer *m_timer;
};
