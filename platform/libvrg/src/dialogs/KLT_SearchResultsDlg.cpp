/*
 * Shows the files found by a search in a table, with a category panel beside it that filters them.
 * A display worker walks the report and queues files, while a classifier groups the same report
 * into categories. UpdateDialog loads the first list in full and then starts a timer; its Poll
 * moves queued files into the table, refreshes the summary and fills the panel when a
 * classification pass is done. Choosing categories rebuilds the display filter and starts the walk
 * again.
 */
#include "KLT_SearchResultsDlg.h"

#include "KLT_ResultCategoryPanel.h"
#include "KLT_ScreenText.h"
#include "KLT_SearchClassifier.h"
#include "KLT_SearchDisplay.h"
#include "KLT_SearchReport.h"
#include "KLT_UserList.h"

#include <QLabel>
#include <QTimer>
#include <QTreeWidget>


namespace {
constexpr int kRowsPerTick = 5000; // rows taken from the display queue per poll
}

KLT_SearchResultsDlg::KLT_SearchResultsDlg(QWidget *parent, VRM_MainWindow *, VRM_Config *config, VRM_ConfigUser *config_user,
                                           KLT_ConfigObj *params, KLT_SearchReport *report, KLT_SearchRuleSet *custom)
    : KLT_ResultsTableDlg(parent, "Search Results", "search_16px.png", {{"File", KLT_ColumnKind::Path}, {"Size", KLT_ColumnKind::Number}, {"Owner", KLT_ColumnKind::Text}}),
      m_configUser(config_user), m_report(report), m_custom(custom),
      m_display(std::make_unique<KLT_SearchDisplay>(config, config_user, params)),
      m_classifier(std::make_unique<KLT_SearchClassifier>(config, config_user, params, custom))
{
    resize(980, 500);
    m_panel = new KLT_ResultCategoryPanel(this, &KLT_SearchClassifier::GetClsModeDescription, custom != nullptr, false);
    m_panel->PlaceBeside(m_view, 340, 640);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &KLT_SearchResultsDlg::Poll);
    // The old filter must go first: its names belong to the previous mode, and ShowCategories
    // still reads that mode from the classifier until StartCategories begins the new pass.
    connect(m_panel, &KLT_ResultCategoryPanel::ModeChanged, this, [this](KLT_U32 mode) {
        if (m_display->GetClsFilterActive())
            ShowCategories({});
        StartCategories(mode);
    });
    connect(m_panel, &KLT_ResultCategoryPanel::SelectionChanged, this, &KLT_SearchResultsDlg::ShowCategories);
}

KLT_SearchResultsDlg::~KLT_SearchResultsDlg()
{
    // The timer goes first so that no further Poll is started, then both workers are stopped
    // before the objects they run in are destroyed.
    m_timer->stop();
    m_display->StopProcess();
    m_classifier->StopProcess();
}

int KLT_SearchResultsDlg::UpdateDialog()
{
    m_view->clear();
    KLT_SearchFilePool *pool = m_report ? m_report->GetFilePool() : nullptr;
    // Without a report or results it returns 0 before the timer is started, so Poll is not set
    // running on a missing report.
    if (!pool || pool->GetResultCount() == 0)
        return 0;
    m_display->GetClsFilter()->ClearAll();
    m_display->GetClsUserFilter()->Clear();
    if (!StartRows())
        return 0;
    // The walk is over the report in memory: the first list is complete when the dialog shows.
    m_display->Wait(KLT_INFINITE);
    // Each round takes at most kRowsPerTick files: 12,000 queued files need three rounds of 5000,
    // 5000 and 2000.
    while (m_display->GetOutputQueue()->Count())
        TakeRows();
    UpdateSummary();
    StartCategories(m_panel->GetMode());
    m_timer->start();
    return 1;
}

int KLT_SearchResultsDlg::StartRows()
{
    m_view->clear();
    // The last walk reads the bound: it is joined before the bound changes.
    m_display->StopProcess();
    m_display->SetMaxDisplayResult(m_report->GetMaxDisplayResult());
    return m_display->StartDisplay(m_report);
}

void KLT_SearchResultsDlg::TakeRows()
{
    KLT_SearchFilePool *pool = m_report->GetFilePool();
    QList<QStringList> rows;
    void *f = nullptr;
    // The row limit is tested before PopItem, so a full batch does not pop a file that it would
    // then drop.
    while (rows.size() < kRowsPerTick && m_display->GetOutputQueue()->PopItem(&f, 0)) {
        KLT_UserInfo *user = nullptr;
        KLT_U32 owner = pool->GetFileOwner(f);
        // The owner column stays blank when the file has no owner id or the user list does not
        // know it.
        QString name = owner != KLT_NO_ID && m_report->GetUserList()->GetUserInfo(owner, &user) && user
                           ? QString::fromUtf8(user->GetUserName())
                           : QString();
        // A further name of a hard-linked file: its space counts under the name that counts the file.
        const QString size = pool->IsExtraLink(f) ? QString("Counted under another name") : KLT_ScreenSize(pool->GetFileSize(f));
        rows << QStringList{QString::fromUtf8(pool->GetFilePath(f)), size, name};
    }
    AddRows(rows);
}

void KLT_SearchResultsDlg::UpdateSummary()
{
    KLT_SearchFilePool *pool = m_report->GetFilePool();
    QString text = QString("Files Found: %1    Disk Space: %2")
                       .arg(KLT_ScreenCount(pool->GetResultCount()), KLT_ScreenSize(pool->GetTotalSize()));
    if (m_display->GetClsFilterActive())
        text += QString("    Selected: %1 Files, %2")
                    .arg(KLT_ScreenCount(m_display->GetSubmittedFiles()), KLT_ScreenSize(m_display->GetSubmittedDiskSpace()));
    // The shown count appears only while the table holds fewer rows than were submitted, and not
    // when the process status is 11.
    KLT_U32 shown = m_display->GetReadyResultCount();
    if (shown < m_display->GetSubmittedResults() && m_display->GetProcessStatus() != 11)
        text += QString("    Shown: %1").arg(KLT_ScreenCount(shown));
    m_summary->setText(text);
}

void KLT_SearchResultsDlg::StartCategories(KLT_U32 mode)
{
    // The old categories are removed before the pass starts, so they cannot be picked under the
    // new mode while it runs.
    m_panel->ClearCategories();
    m_panel->BeginPass(m_classifier->ClassifyResults(m_report, mode, nullptr));
}

void KLT_SearchResultsDlg::ShowCategories(const QStringList &names)
{
    KLT_ResultCategoryPanel::BuildFilter(m_classifier->GetClsMode(), names, m_display->GetClsFilter(), m_display->GetClsUserFilter(),
                                         m_configUser, m_custom);
    // Only starts the walk. The rows arrive through Poll, so the summary written next catches up
    // on later ticks.
    StartRows();
    UpdateSummary();
}

void KLT_SearchResultsDlg::Poll()
{
    TakeRows();
    UpdateSummary();
    // The category list is read only after the panel reports the pass as completed; until then a
    // tick just moves rows and updates the summary.
    if (!m_panel->PassCompleted(m_classifier.get()))
        return;
    QList<tagKLT_RESULT_CATEGORY_ROW> rows;
    for (auto *it = m_classifier->GetCatReport()->GetCatList()->GetHead(); it; it = it->next) {
        const tagKLT_CLS_CATEGORY *cat = it->GetValue();
        rows.append({QString::fromUtf8(cat->name), cat->files, cat->space, 0});
    }
    m_panel->SetCategories(m_classifier->GetClsMode(), rows, m_classifier->GetTotalSpace());
    m_panel->SetStatus(QString("%1 Categories").arg(KLT_ScreenCount(m_classifier->GetTotalCategories())));
}
