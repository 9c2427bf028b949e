/*
 * Keeps report messages in a bounded queue and lists them in a dialog. The collector guards the
 * queue with a lock, so reports can come in from other threads while the dialog reads a copy; a
 * timer compares the message count twice a second and refills the view on a change. The dialog
 * also changes its parent to a modal window that is open, since that window would otherwise block
 * it, and moves on when the window hides.
 */
#include "KLT_MessageConsole.h"

#include "KLT_Format.h"
#include "KLT_Images.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_MessageCollector::KLT_MessageCollector()
{
    KLT_AddReportListener(this);
}

KLT_MessageCollector::~KLT_MessageCollector()
{
    KLT_RemoveReportListener(this);
}

void KLT_MessageCollector::OnReport(const KLT_ReportMessage &message)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back(message);
    while (m_messages.size() > m_limit)
        m_messages.pop_front();
    // Counts every message ever received, not the queue's size: at the limit the size stands
    // still, and the dialog would miss new messages.
    m_count.fetch_add(1, std::memory_order_relaxed);
}

void KLT_MessageCollector::SetLimit(KLT_U32 limit)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A limit of 0 selects 10000; the oldest messages beyond the limit are dropped at once.
    m_limit = limit ? limit : 10000;
    while (m_messages.size() > m_limit)
        m_messages.pop_front();
}

// Returns a copy, so the lock is not held while the dialog builds its rows.
std::deque<KLT_ReportMessage> KLT_MessageCollector::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
}

KLT_MessageConsole::KLT_MessageConsole(QWidget *parent, KLT_MessageCollector *collector)
    : QDialog(parent), m_collector(collector)
{
    setWindowTitle("Message Console");
    setWindowIcon(KLT_LoadIcon("error_log_16px.png"));
    resize(720, 360);
    auto *layout = new QVBoxLayout(this);
    m_view = new QTreeWidget(this);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setHeaderLabels({"Time", "Level", "Message"});
    m_view->header()->resizeSection(0, 150);
    m_view->header()->resizeSection(1, 120);
    layout->addWidget(m_view);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *clear = buttons->addButton("Clear", QDialogButtonBox::ActionRole);
    // Empties the view only; the collector keeps its messages, and the next UpdateView lists them
    // again.
    connect(clear, &QPushButton::clicked, m_view, &QTreeWidget::clear);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
        if (isVisible() && m_collector && m_collector->GetCount() != m_shown)
            UpdateView();
    });
    timer->start(500);
}

int KLT_MessageConsole::UpdateView()
{
    if (!m_collector)
        return 1;
    // Read before the snapshot: a message that arrives in between makes the counts differ and
    // costs one more refresh, where the other order could miss it.
    m_shown = m_collector->GetCount();
    m_view->clear();
    for (const KLT_ReportMessage &m : m_collector->Snapshot()) {
        auto *row = new QTreeWidgetItem(m_view);
        char time[64] = {};
        KLT_FormatAbsTime(m.time, time, sizeof time);
        row->setText(0, QString::fromUtf8(time));
        const char *level = m.level >= KLT_LOG_ERROR ? "Error" : m.level >= 3 ? "Information" : "Notice";
        row->setText(1, level);
        row->setIcon(1, KLT_LoadIcon(m.level >= KLT_LOG_ERROR ? "process_errors_14px.png" : "ask_16px.png"));
        const QString text = QString::fromUtf8(m.text.c_str());
        row->setText(2, text);
        // A line wider than its column shows whole when pointed at.
        row->setToolTip(2, text);
    }
    // The lines whole, the entry each names at its end included: wider ones scroll.
    m_view->resizeColumnToContents(2);
    m_view->scrollToBottom();
    return 1;
}

// Gives the active modal window if it is visible and neither this dialog nor the excluded one,
// else m_home.
QWidget *KLT_MessageConsole::PickOwner(QWidget *excluded) const
{
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != this && modal != excluded && modal->isVisible())
        return modal;
    return m_home;
}

void KLT_MessageConsole::MoveTo(QWidget *owner)
{
    QWidget *old = parentWidget();
    if (!owner || owner == old)
        return;
    // Only modal owners are watched, so m_home has no filter to remove.
    if (old && old != m_home)
        old->removeEventFilter(this);
    const bool shown = isVisible();
    // The flags are passed along because setParent without them would turn the dialog into a plain
    // child widget.
    setParent(owner, windowFlags()); // hides a shown window
    if (owner != m_home)
        owner->installEventFilter(this);
    if (shown)
        show();
}

// True when a modal window other than the current owner is active, so that the visible console
// needs moving.
bool KLT_MessageConsole::IsUnderModal() const
{
    QWidget *owner = PickOwner(nullptr);
    return isVisible() && owner != m_home && owner != parentWidget();
}

void KLT_MessageConsole::ShowAbove(QWidget *home)
{
    // Set first, because PickOwner falls back on it.
    m_home = home;
    MoveTo(PickOwner(nullptr));
    show();
    raise();
}

bool KLT_MessageConsole::eventFilter(QObject *watched, QEvent *event)
{
    // The owning modal window closes (also on its way to being deleted, with its children):
    // the console goes to the window the user comes back to.
    if (event->type() == QEvent::Hide && watched == parentWidget() && watched != m_home)
        MoveTo(PickOwner(parentWidget()));
    // The event is only observed and still reaches the window it was meant for.
    return QDialog::eventFilter(watched, event);
}
