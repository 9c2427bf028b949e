#include "KLT_ProcessDlg.h"

#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_ProcessLog.h"
#include "KLT_ProgressObj.h"
#include "KLT_RunningOperation.h"
#include "KLT_ScreenText.h"
#include "VRM_ProcManager.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

std::function<void(KLT_ProcessDlg *)> KLT_ProcessDlg::s_beforeRun;

KLT_ProcessDlg::KLT_ProcessDlg(QWidget *parent, Qt::WindowFlags flags, VRM_MainWindow *, VRM_Config *,
                               VRM_ConfigUser *, KLT_ConfigObj *, VRM_ProcManager *manager, const char *title,
                               KLT_U32 code)
    : KLT_WorkDlg(parent, flags), m_manager(manager), m_code(code)
{
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    resize(520, 380);
    auto *layout = new QVBoxLayout(this);
    m_rows = new QTreeWidget(this);
    m_rows->setRootIsDecorated(false);
    m_rows->setColumnCount(2);
    m_rows->setHeaderLabels({"Status", "Value"});
    m_rows->header()->resizeSection(0, 220);
    m_rows->setIconSize(QSize(16, 16));
    m_status = new QLabel(this);
    m_status->setWordWrap(true); // a run's end may say more than a line holds
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    layout->addWidget(m_rows, 1);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_pause = new QPushButton(KLT_LoadIcon("pause_16px.png"), "Pause", this);
    m_stop = new QPushButton(KLT_LoadIcon("stop_16px.png"), "Stop", this);
    m_close = new QPushButton("Close", this);
    m_close->setVisible(false);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    connect(m_pause, &QPushButton::clicked, this, &KLT_ProcessDlg::PauseOrContinue);
    connect(m_stop, &QPushButton::clicked, this, &KLT_ProcessDlg::Stop);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &KLT_ProcessDlg::Poll);
}

KLT_ProcessDlg::~KLT_ProcessDlg()
{
    KLT_RunningOperation::DialogGone(this);
}

int KLT_ProcessDlg::StartProcess()
{
    if (!m_manager)
        return 0;
    // The main window's close asks as Stop does until the dialog goes, whichever window runs it.
    KLT_RunningOperation::DialogStarted(this);
    // Every error of the run reaches the message console, also those of the files one by one.
    if (KLT_ProcessLog *log = m_manager->GetProcessLog())
        log->ReportEntries(windowTitle().toUtf8().constData());
    m_rows->clear();
    KLT_U32 count = m_manager->GetStatusCount();
    for (KLT_U32 i = 0; i < count; ++i) {
        char label[260] = {}, value[260] = {};
        if (!m_manager->GetStatusInfo(i, label, value))
            break;
        auto *row = new QTreeWidgetItem(m_rows);
        row->setText(0, QString::fromUtf8(label));
        row->setText(1, KLT_ScreenValue(value));
        row->setIcon(0, KLT_LoadIcon(m_manager->GetStatusIcon(i)));
    }
    m_bar->setVisible(m_manager->IsProgressReported() != 0);
    m_started = true;
    m_timer->start();
    Poll();
    return 1;
}

int KLT_ProcessDlg::exec()
{
    int result = KLT_WorkDlg::exec();
    if (m_started && m_manager->GetProcessStatus() == KLT_PROCESS_RUNNING)
        m_manager->StopProcess(1);
    return result;
}

KLT_U32 KLT_ProcessDlg::RunToEnd()
{
    if (!m_manager)
        return KLT_PROCESS_FAILED;
    if (StartProcess()) {
        if (s_beforeRun)
            s_beforeRun(this);
        exec();
    }
    if (m_manager->GetProcessStatus() == KLT_PROCESS_RUNNING)
        m_manager->StopProcess(1);
    return m_manager->GetProcessStatus();
}

void KLT_ProcessDlg::StopFollowing()
{
    m_timer->stop();
}

void KLT_ProcessDlg::UpdateRows()
{
    for (int i = 0; i < m_rows->topLevelItemCount(); ++i) {
        char value[260] = {};
        if (m_manager->GetStatusValue(static_cast<KLT_U32>(i), value))
            m_rows->topLevelItem(i)->setText(1, KLT_ScreenValue(value));
    }
    m_manager->UpdateStatusString();
    m_status->setText(KLT_ScreenNumbers(m_manager->GetStatusString()));
    if (m_manager->IsProgressReported())
        m_bar->setValue(static_cast<int>(std::min<KLT_U32>(m_manager->GetProgress(), 100)));
}

void KLT_ProcessDlg::Poll()
{
    if (!m_manager || m_ended || HasResult())
        return;
    // The status before the rows: a manager sets its end after its last counts, so the rows read
    // once it has ended are the run's last. Read the other way round, a run that ended between
    // the two left the rows as they were before its last steps.
    const bool running = m_manager->GetProcessStatus() == KLT_PROCESS_RUNNING;
    UpdateRows();
    // An end that comes while Stop's question is open is taken once it is answered.
    if (m_asking || running)
        return;
    m_ended = true;
    m_timer->stop();
    m_pause->setEnabled(false);
    m_stop->setEnabled(false);
    if (!m_nKeepOpen) {
        EndWork(QDialog::Accepted);
        return;
    }
    m_pause->setVisible(false);
    m_stop->setVisible(false);
    m_close->setVisible(true);
    m_close->setDefault(true);
    m_close->setFocus();
}

void KLT_ProcessDlg::PauseOrContinue()
{
    if (!m_manager || m_ended || m_stopping)
        return;
    if (m_paused) {
        m_manager->Continue();
        m_pause->setText("Pause");
        m_pause->setIcon(KLT_LoadIcon("pause_16px.png"));
    } else {
        m_manager->Pause();
        m_pause->setText("Continue");
        m_pause->setIcon(KLT_LoadIcon("orvmain_16px.png"));
    }
    m_paused = !m_paused;
}

void KLT_ProcessDlg::Stop()
{
    if (!m_started || m_ended || m_asking || m_stopping || HasResult())
        return;
    // The work is held while the user decides; a pause of the user's own stays.
    m_asking = true;
    const bool held = !m_paused && m_manager->Pause();
    const bool stop = KLT_MessageBox(this, QMessageBox::Warning, "Warning", kStopQuestion,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    m_asking = false;
    if (m_manager->GetProcessStatus() == KLT_PROCESS_RUNNING) {
        if (stop) {
            // Only asked: the run ends at its next step, and the poll sees its end.
            m_stopping = true;
            m_pause->setEnabled(false);
            m_stop->setEnabled(false);
            m_manager->StopProcess(0);
        } else if (held) {
            m_manager->Continue();
        }
    }
    Poll();
}

void KLT_ProcessDlg::reject()
{
    if (m_started && !m_ended && !HasResult()) {
        Stop();
        return;
    }
    KLT_WorkDlg::reject();
}
