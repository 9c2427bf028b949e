/*
 * Shows the files of a compression report with their savings, next to a panel of categories that
 * can narrow the list. Two workers read the report: the display queues file rows, and the
 * classifier builds the categories. UpdateDialog starts both and then a timer, whose Poll moves
 * finished work into the widgets. The report is held by a plain pointer and must outlive the
 * dialog.
 */
#include "KLT_PZipResultsDlg.h"

#include "KLT_PZipClassifier.h"
#include "KLT_PZipDisplay.h"
#include "KLT_PZipManager.h"
#include "KLT_ResultCategoryPanel.h"
#include "KLT_ScreenText.h"

#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QTreeWidget>

namespace {
// Keeps one poll short, since the rows are built on the GUI thread. With a poll each 100 ms, at
// most about 50000 rows a second reach the view.
constexpr int kRowsPerTick = 5000; // rows taken from the display queue per poll
}

KLT_PZipResultsDlg::KLT_PZipResultsDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                                       KLT_PZipReport *report, KLT_SearchRuleSet *custom)
    : KLT_ResultsTableDlg(parent, "Compression Preview", "gzip_file_16px.png", {{"File", KLT_ColumnKind::Path},
                                                                     {"Size", KLT_ColumnKind::Number},
                                                                     {"Compressed", KLT_ColumnKind::Number},
                                                                     {"Saved (%)", KLT_ColumnKind::Number}}),
      m_configUser(config_user), m_report(report), m_custom(custom),
      m_display(std::make_unique<KLT_PZipDisplay>(config, config_user, params)),
      m_classifier(std::make_unique<KLT_PZipClassifier>(config, config_user, params, custom))
{
    resize(1100, 520);
    m_panel = new KLT_ResultCategoryPanel(this, &KLT_PZipClassifier::GetClsModeDescription, custom != nullptr, true);
    m_panel->PlaceBeside(m_view, 440, 600);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &KLT_PZipResultsDlg::Poll);
    // A new mode makes the chosen categories meaningless, so an active filter is first rebuilt
    // from an empty selection. This comes before StartCategories because ShowCategories reads the
    // classifier's mode, and StartCategories hands the classifier the new one.
    connect(m_panel, &KLT_ResultCategoryPanel::ModeChanged, this, [this](KLT_U32 mode) {
        if (m_display->GetFilterActive())
            ShowCategories({});
        StartCategories(mode);
    });
    connect(m_panel, &KLT_ResultCategoryPanel::SelectionChanged, this, &KLT_PZipResultsDlg::ShowCategories);
}

// Both workers are stopped here, before the members they belong to are destroyed.
KLT_PZipResultsDlg::~KLT_PZipResultsDlg()
{
    m_timer->stop();
    m_display->StopProcess();
    m_classifier->StopProcess();
}

// Returns 0 with an empty view when there is no report, when it counts no files or when the walk
// does not start; the timer is then not started by this call.
int KLT_PZipResultsDlg::UpdateDialog()
{
    m_view->clear();
    if (!m_report || m_report->GetTotalFiles() == 0)
        return 0;
    m_display->GetFilter()->ClearAll();
    m_display->GetUserFilter()->Clear();
    if (!StartRows())
        return 0;
    // The walk is over the report in memory: the first list is complete when the dialog shows.
    m_display->Wait(KLT_INFINITE);
    // One call takes a limited batch, so the queue is drained in a loop: 12000 queued files need
    // three calls, of 5000, 5000 and 2000.
    while (m_display->GetDisplayQueue()->Count())
        TakeRows();
    UpdateSummary();
    StartCategories(m_panel->GetMode());
    m_timer->start();
    return 1;
}

int KLT_PZipResultsDlg::StartRows()
{
    m_view->clear();
    // The last walk reads the bound: it is joined before the bound changes.
    m_display->StopProcess();
    m_display->SetMaxDisplayResult(0);
    return m_display->StartDisplay(m_report);
}

// Moves up to kRowsPerTick files from the display queue to the table and leaves the rest for the
// next call. Null entries are skipped and do not count towards the limit.
void KLT_PZipResultsDlg::TakeRows()
{
    QList<QStringList> rows;
    tagKLT_PZIP_FILE *f = nullptr;
    while (rows.size() < kRowsPerTick && m_display->GetDisplayQueue()->PopItem(&f, 0)) {
        if (!f)
            continue;
        // The share saved, in percent: 1000 bytes packed to 250 give 75.0. An empty file gives 0.0
        // instead of a division by zero, and a file that grows from 100 to 110 bytes gives -10.0.
        double saved = f->size ? 100.0 * (1.0 - static_cast<double>(f->compressedSize) / static_cast<double>(f->size)) : 0.0;
        rows << QStringList{QString::fromUtf8(f->name ? f->name : ""), KLT_ScreenSize(f->size),
                            KLT_ScreenSize(f->compressedSize), QLocale().toString(saved, 'f', 1)};
    }
    AddRows(rows);
}

void KLT_PZipResultsDlg::UpdateSummary()
{
    QString text = QString("Files: %1    Disk Space: %2    Compressed: %3    Saved: %4")
                       .arg(KLT_ScreenCount(m_report->GetTotalFiles()), KLT_ScreenSize(m_report->GetTotalSpace()),
                            KLT_ScreenSize(m_report->GetCompressedSpace()), KLT_ScreenSize(m_report->GetSavedDiskSpace()));
    // The first line holds the report's totals; this one holds the display's own counts for the
    // filtered walk, which is why Poll refreshes the text on each tick.
    if (m_display->GetFilterActive())
        text += QString("\nSelected: %1 Files    Disk Space: %2    Compressed: %3    Saved: %4")
                    .arg(KLT_ScreenCount(m_display->GetSubmittedFiles()), KLT_ScreenSize(m_display->GetSubmittedDiskSpace()),
                         KLT_ScreenSize(m_display->GetCompressedDiskSpace()), KLT_ScreenSize(m_display->GetSavedDiskSpace()));
    m_summary->setText(text);
}

void KLT_PZipResultsDlg::StartCategories(KLT_U32 mode)
{
    m_panel->ClearCategories();
    // The old categories are cleared first. The result of the start goes to the panel, which Poll
    // later asks whether the pass has completed.
    m_panel->BeginPass(m_classifier->ClassifyResults(m_report, mode, nullptr));
}

// Rebuilds the filter from the chosen names and walks the report again. Unlike UpdateDialog it
// does not wait for the walk: the rows arrive through Poll.
void KLT_PZipResultsDlg::ShowCategories(const QStringList &names)
{
    KLT_ResultCategoryPanel::BuildFilter(m_classifier->GetClsMode(), names, m_display->GetFilter(), m_display->GetUserFilter(),
                                         m_configUser, m_custom);
    StartRows();
    UpdateSummary();
}

// Runs on each timer tick, and goes on after the categories are in, because a later ShowCategories
// relies on it for its rows.
void KLT_PZipResultsDlg::Poll()
{
    TakeRows();
    UpdateSummary();
    if (!m_panel->PassCompleted(m_classifier.get()))
        return;
    QList<tagKLT_RESULT_CATEGORY_ROW> rows;
    for (auto *it = m_classifier->GetCatList()->GetHead(); it; it = it->next) {
        const tagKLT_PZIP_CATEGORY *cat = it->GetValue();
        rows.append({QString::fromUtf8(cat->name), cat->files, cat->space, cat->compressedSpace});
    }
    m_panel->SetCategories(m_classifier->GetClsMode(), rows, m_classifier->GetTotalSpace());
    m_panel->SetStatus(QString("%1 Categories").arg(KLT_ScreenCount(m_classifier->GetTotalCategories())));
}
