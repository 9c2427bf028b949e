/*
 * Shows the text and progress of running work and closes once the work no longer runs. A timer
 * calls Poll, which reads the state through PollStatus, PollProgress and PollText; a subclass
 * overrides these to follow another source, as KLT_FilterProgressDlg does with a classifier. The
 * function from GetWake asks for an extra poll before the next tick.
 */
#include "KLT_ProgressDlg.h"

#include "KLT_Images.h"
#include "KLT_ProgressObj.h"
#include "KLT_ViewClassifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

// The dialog a wake goes to, cleared (under the lock) when the dialog goes.
struct KLT_ProgressDlgEx::WakeTarget
{
    // Held by a wake while it posts and by the destructor while it clears the pointer, so a wake
    // cannot post to a dialog that is half gone.
    std::mutex lock;
    KLT_ProgressDlgEx *dialog = nullptr;
};

KLT_ProgressDlgEx::KLT_ProgressDlgEx(QWidget *parent, KLT_ProgressObj *progress, int show_cancel, int show_progress)
    : KLT_WorkDlg(parent), m_showProgress(show_progress), m_progress(progress), m_wake(std::make_shared<WakeTarget>())
{
    m_wake->dialog = this;
    setWindowTitle("Please Wait");
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_bar = new QProgressBar(this);
    // With no progress to show, the range 0 to 0 turns the bar into Qt's busy indicator.
    m_bar->setRange(0, show_progress ? 100 : 0);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    if (show_cancel) {
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        m_cancel = new QPushButton("Cancel", this);
        connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
        row->addWidget(m_cancel);
        layout->addLayout(row);
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &KLT_ProgressDlgEx::Poll);
}

KLT_ProgressDlgEx::~KLT_ProgressDlgEx()
{
    std::lock_guard<std::mutex> hold(m_wake->lock);
    m_wake->dialog = nullptr;
}

// The returned function shares ownership of the target, not of the dialog, so it may be kept and
// called after the dialog is destroyed; it then finds a null pointer and does nothing.
std::function<void()> KLT_ProgressDlgEx::GetWake()
{
    std::shared_ptr<WakeTarget> target = m_wake;
    return [target] {
        std::lock_guard<std::mutex> hold(target->lock);
        // Posted to the GUI thread (by name, so that Qt makes the event); a dialog destroyed
        // before it runs drops it.
        if (target->dialog)
            QMetaObject::invokeMethod(target->dialog, "PollNow", Qt::QueuedConnection);
    };
}

// A queued wake can arrive before StartProcess or after StopFollowing; the stopped timer shows
// this, and the wake is ignored.
void KLT_ProgressDlgEx::PollNow()
{
    if (m_timer->isActive())
        Poll();
}

void KLT_ProgressDlgEx::StopFollowing()
{
    m_timer->stop();
}

int KLT_ProgressDlgEx::StartProcess()
{
    // Only the base class needs a progress object. A subclass is recognised by its own meta
    // object, so it must declare Q_OBJECT to start with a null one.
    if (!m_progress && metaObject() == &KLT_ProgressDlgEx::staticMetaObject)
        return 0;
    m_text->setText(PollText());
    m_timer->start();
    return 1;
}

QString KLT_ProgressDlgEx::GetStatusText() const
{
    return m_text->text();
}

KLT_U32 KLT_ProgressDlgEx::PollStatus()
{
    return m_progress ? m_progress->GetProcessStatus() : KLT_PROCESS_FAILED;
}

KLT_U32 KLT_ProgressDlgEx::PollProgress()
{
    return m_progress ? m_progress->GetProgress() : 0;
}

QString KLT_ProgressDlgEx::PollText()
{
    return m_progress ? QString::fromUtf8(m_progress->GetStatusString()) : QString();
}

void KLT_ProgressDlgEx::Poll()
{
    // The status is read before the text and the progress, so once it says the work has ended, the
    // values shown were read after that end.
    KLT_U32 status = PollStatus();
    QString text = PollText();
    // An empty text keeps the last message on screen.
    if (!text.isEmpty() && text != m_text->text())
        m_text->setText(text);
    if (m_showProgress)
        m_bar->setValue(static_cast<int>(std::min<KLT_U32>(PollProgress(), 100)));
    // Any end closes the dialog as Accepted, a failed one and a null source included, so the
    // result does not tell success; the status does.
    if (status != KLT_PROCESS_RUNNING)
        EndWork(QDialog::Accepted);
}

// Passes no progress object to the base, so each of the three poll methods is overridden to read
// the classifier or give a fixed text.
KLT_FilterProgressDlg::KLT_FilterProgressDlg(QWidget *parent, KLT_ViewClassifier *pass)
    : KLT_ProgressDlgEx(parent, nullptr, 1, 1), m_pass(pass)
{
    m_text->setText("Processing File Categories ...");
}

KLT_U32 KLT_FilterProgressDlg::PollStatus()
{
    return m_pass ? m_pass->GetProcessStatus() : KLT_PROCESS_FAILED;
}

KLT_U32 KLT_FilterProgressDlg::PollProgress()
{
    return m_pass ? m_pass->GetProgress() : 0;
}

QString KLT_FilterProgressDlg::PollText()
{
    return "Processing File Categories ...";
}
