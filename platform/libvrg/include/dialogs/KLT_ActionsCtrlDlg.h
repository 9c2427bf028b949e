// Follows an action controller while it runs the analysis actions: status text, progress and
// Stop; closes by itself when the run ends.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;
class KLT_ActionsCtrl;

class KLT_ActionsCtrlDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ActionsCtrlDlg(QWidget *parent, KLT_ActionsCtrl *controller, KLT_U32 flags);

private slots:
    void Poll();
    void Stop();

private:
    KLT_ActionsCtrl *m_controller;
    QLabel *m_text;
    QProgressBar *m_bar;
    QTimer *m_timer;
};
