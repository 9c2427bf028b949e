/*
 * Shows the progress of a running operation in a modal dialog by polling a KLT_ProgressObj that
 * the caller supplies and keeps. The constructor builds the widgets; StartProcess must follow to
 * fill the status rows and start the timer. Each tick goes through timerEvent to PollNow, which
 * refreshes rows, label and bar and stops the timer once the operation has ended. A fully
 * successful run closes the dialog by itself, while errors leave it open for the user to read.
 */
#include "KLT_SizeLoaderProgressDlg.h"

#include "KLT_Format.h"
#include "KLT_Images.h"
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_ScreenText.h"
#include "KLT_StatusWidgets.h"
#include "KLT_Time.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTimerEvent>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_SizeLoaderProgressDlg::KLT_SizeLoaderProgressDlg(QWidget *parent, KLT_ProgressObj *progress)
    : KLT_WorkDlg(parent, Qt::Dialog | Qt::WindowTitleHint), m_progress(progress)
{
    setModal(true);
    setWindowTitle("Please Wait, Operation In Progress ...");
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(8);
    m_label = new KLT_StatusLabel(this);
    m_label->setFixedHeight(48);
    // Filled in here as well, so the label is not blank until the first tick.
    if (m_progress)
        m_label->SetStatusString(m_progress->GetRepStatus(), m_progress->GetStatusString());
    m_layout->addWidget(m_label);
    m_tree = new QTreeWidget(this);
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setSortingEnabled(false);
    m_tree->setItemsExpandable(false);
    m_tree->setAllColumnsShowFocus(true);
    m_tree->header()->setSectionsMovable(false);
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels({"", "Status", "Value"});
    m_tree->header()->resizeSection(0, 22);
    m_tree->header()->resizeSection(1, 160);
    m_tree->header()->resizeSection(2, 60);
    m_tree->header()->setStretchLastSection(true);
    m_layout->addWidget(m_tree, 1);
    m_bar = new KLT_ProgressBar(this);
    m_bar->setFixedHeight(12);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_layout->addWidget(m_bar);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_close = new QToolButton(this);
    m_close->setMinimumWidth(60);
    m_close->setFixedHeight(24);
    m_close->setText("Cancel");
    connect(m_close, &QToolButton::clicked, this, &KLT_SizeLoaderProgressDlg::CloseDialog);
    row->addWidget(m_close);
    row->addStretch(1);
    m_layout->addLayout(row);
    m_close->setFocus();
    setFixedSize(420, 240);
}

// The progress object is not deleted, as the dialog does not own it.
KLT_SizeLoaderProgressDlg::~KLT_SizeLoaderProgressDlg()
{
    if (m_timerId)
        killTimer(m_timerId);
}

int KLT_SizeLoaderProgressDlg::StartProcess()
{
    InitStatusView();
    // Polls five times a second. startTimer returns 0 on failure, and m_timerId uses the same 0
    // for "no timer".
    m_timerId = startTimer(200);
    if (!m_timerId) {
        KLT_REPORT(5, "KLT_SizeLoaderProgressDlg::StartExport: Cannot start update timer");
        return 0;
    }
    return 1;
}

int KLT_SizeLoaderProgressDlg::InitStatusView()
{
    m_tree->clear();
    // The first argument is an id, not a position: UpdateStatusView finds the value for a row by
    // this id. Rows can therefore change places, but a new id needs its own case there.
    AddStatusItem(0, ":/images/bar_16px.png", "Operation:");
    AddStatusItem(2, ":/images/file_attr_16px.png", "Total Files:");
    AddStatusItem(3, ":/images/hard_disk_16px.png", "Total Space:");
    AddStatusItem(1, ":/images/time_16px.png", "Process Time:");
    return 1;
}

int KLT_SizeLoaderProgressDlg::AddStatusItem(KLT_U32 id, const char *icon, const char *label)
{
    // Passing the tree to the constructor appends the item and makes the tree its owner, so
    // clear() frees it.
    auto *item = new QTreeWidgetItem(m_tree);
    item->setIcon(0, KLT_LoadIcon(icon));
    item->setText(1, QString::fromUtf8(label));
    item->setData(0, Qt::UserRole, static_cast<int>(id));
    return 1;
}

int KLT_SizeLoaderProgressDlg::UpdateStatusView()
{
    if (!m_progress)
        return 1;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_tree->topLevelItem(i);
        QString value;
        switch (item->data(0, Qt::UserRole).toInt()) {
        case 0:
            value = QString::fromUtf8(m_progress->GetStatusStringEx());
            break;
        case 2:
            value = KLT_ScreenCount(m_progress->GetTotalFiles());
            break;
        case 3:
            value = KLT_ScreenSize(m_progress->GetTotalSpace());
            break;
        case 1: {
            // No start time: no process time to show.
            KLT_U64 start = m_progress->GetStartTime();
            KLT_U64 now = KLT_GetAbsTime();
            // The times are unsigned, so a clock set back would make the difference wrap to a huge
            // number; the cell stays empty instead. A difference of 25,000,000 is passed to
            // KLT_FormatTime as 2,500.
            if (start && now >= start) {
                char text[260];
                value = QString::fromUtf8(KLT_FormatTime((now - start) / 10000, text, sizeof text));
            }
            break;
        }
        default:
            break;
        }
        item->setText(2, value);
    }
    return 1;
}

// Zeroing the id keeps the destructor from killing the timer twice and makes timerEvent hand a
// late tick to QDialog.
void KLT_SizeLoaderProgressDlg::StopFollowing()
{
    if (m_timerId)
        killTimer(m_timerId);
    m_timerId = 0;
}

void KLT_SizeLoaderProgressDlg::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QDialog::timerEvent(event);
        return;
    }
    PollNow();
}

void KLT_SizeLoaderProgressDlg::PollNow()
{
    if (!m_progress)
        return;
    UpdateStatusView();
    KLT_U32 status = m_progress->GetProcessStatus();
    m_label->SetStatusString(m_progress->GetRepStatus(), m_progress->GetStatusString());
    // A run completed with errors also ends as "Ready" with a full bar. Only IsReady() decides
    // whether the dialog closes itself; otherwise it waits for the user to press Close.
    if (status == KLT_PROCESS_READY || status == KLT_PROCESS_COMPLETED_WITH_ERRORS) {
        setWindowTitle("Ready");
        if (m_timerId)
            killTimer(m_timerId);
        m_timerId = 0;
        m_bar->setValue(100);
        m_close->setText("Close");
        if (m_progress->IsReady())
            EndWork(QDialog::Accepted);
    } else if (status == KLT_PROCESS_FAILED) {
        // The dialog stays open with an empty bar, so the status text set above can be read.
        setWindowTitle("Error");
        if (m_timerId)
            killTimer(m_timerId);
        m_timerId = 0;
        m_bar->setValue(0);
        m_close->setText("Close");
    } else {
        // Limited before the cast to int, so a progress of 130 shows as 100 and stays within the
        // bar's range.
        m_bar->setValue(static_cast<int>(std::min<KLT_U32>(m_progress->GetProgress(), 100)));
    }
}

// Serves the one button both as Cancel and as Close. The dialog's result depends on IsReady() at
// the moment of the click, not on the button's text.
void KLT_SizeLoaderProgressDlg::CloseDialog()
{
    if (m_progress && m_progress->IsReady())
        accept();
    else
        reject();
}
