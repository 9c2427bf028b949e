/*
 * Follows a running set of actions by polling its controller ten times a second, showing the
 * status text and percentage. Once the controller is no longer running, Poll ends the dialog
 * through EndWork as accepted; Stop instead tells the controller to stop and closes as rejected at
 * once, without waiting for another poll.
 */
#include "KLT_ActionsCtrlDlg.h"

#include "KLT_Images.h"
#include "KLT_ProgressObj.h"
#include "KLT_SizeActionsCtrl.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

KLT_ActionsCtrlDlg::KLT_ActionsCtrlDlg(QWidget *parent, KLT_ActionsCtrl *controller, KLT_U32)
    : KLT_WorkDlg(parent), m_controller(controller)
{
    setWindowTitle("Disk Space Analysis Actions");
    setWindowIcon(KLT_LoadIcon("action_16px.png"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *stop = buttons->addButton("Stop", QDialogButtonBox::RejectRole);
    connect(stop, &QPushButton::clicked, this, &KLT_ActionsCtrlDlg::Stop);
    layout->addWidget(buttons);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &KLT_ActionsCtrlDlg::Poll);
    m_timer->start();
    // Fills the text and bar before the first tick, so it needs the widgets made above.
    Poll();
}

void KLT_ActionsCtrlDlg::Poll()
{
    if (!m_controller) {
        EndWork(QDialog::Rejected);
        return;
    }
    m_text->setText(QString::fromUtf8(m_controller->GetStatusString()));
    // QProgressBar ignores a value outside its range, so a progress of 120 is cut to 100.
    m_bar->setValue(static_cast<int>(std::min<KLT_U32>(m_controller->GetProgress(), 100)));
    if (m_controller->GetProcessStatus() != KLT_PROCESS_RUNNING)
        EndWork(QDialog::Accepted);
}

void KLT_ActionsCtrlDlg::StopFollowing()
{
    m_timer->stop();
}

void KLT_ActionsCtrlDlg::Stop()
{
    if (m_controller)
        m_controller->StopAll();
    done(QDialog::Rejected);
}
