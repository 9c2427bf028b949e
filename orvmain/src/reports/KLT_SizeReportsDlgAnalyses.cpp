// The report browser's analyses over several stored reports: summary and consolidated
// reports, disk-usage charts, file search and the top lists.
#include "KLT_SizeReportsDlg.h"

#include "KLT_CategoryNames.h"
#include "KLT_ChartDlg.h"
#include "KLT_ConsReportDlg.h"
#include "KLT_FindDialog.h"
#include "KLT_Format.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqTopFiles.h"
#include "KLT_PixmapFactory.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchResultsDlg.h"
#include "KLT_SearchRule.h"
#include "KLT_SizeDirsDlg.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SkippedReportsBox.h"
#include "VRM_Command.h"
#include "VRM_MainWindow.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_ReportWorkerRun.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SummaryReportDlg.h"
#include "KLT_System.h"
#include "VRM_MainWindow.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>

namespace {

// When the charted reports were made, in the list's texts: the date and time of the one report,
// or from the first to the last of several; their host when they share one. The reports passed
// over are not charted.
struct ChartedTime
{
    // All three stay empty when no report is left to chart. The date is the earliest report's; for
    // a span, the end date and time are appended to the time text. The host is empty when the
    // reports come from different hosts.
    std::string date, time, host;
};

// One pass over the copies keeps pointers to the earliest and the latest report by absolute time,
// so the list's own order does not matter. The pointers refer to data in the list, and the texts
// are copied out before returning.
ChartedTime ChartedReportsTime(KLT_ReportCopies &copies, const std::vector<KLT_SkippedReport> &skipped)
{
    const KLT_SizeReportInfo *first = nullptr, *last = nullptr;
    bool one_host = true;
    for (auto *it = copies.GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *info = it->GetValue();
        // An entry without report info is dropped here, as is one whose id is in the skipped list,
        // so neither can influence the time span or the host.
        if (!info || std::any_of(skipped.begin(), skipped.end(),
                                 [info](const KLT_SkippedReport &r) { return r.id == info->GetReportId(); }))
            continue;
        // Comparing with the earliest report so far is enough: while the flag holds, the reports
        // met so far share one host, so a single mismatch settles it for good.
        if (first && std::strcmp(first->GetHostName(), info->GetHostName()) != 0)
            one_host = false;
        // The strict comparison keeps the earlier list entry on equal times, while the test for
        // the last report uses >= and takes the later one. A single report becomes both first and
        // last.
        if (!first || info->GetAbsTime() < first->GetAbsTime())
            first = info;
        if (!last || info->GetAbsTime() >= last->GetAbsTime())
            last = info;
    }
    ChartedTime charted;
    if (!first)
        return charted;
    charted.date = first->GetDate();
    charted.time = first->GetTime();
    // Two different reports with the same absolute time give no span. For reports at D1 T1 and D2
    // T2 the date is "D1" and the time "T1 - D2 T2", which reads as one range when the two are
    // shown side by side.
    if (last != first && last->GetAbsTime() != first->GetAbsTime())
        charted.time += std::string(" - ") + last->GetDate() + " " + last->GetTime();
    if (one_host)
        charted.host = first->GetHostName();
    return charted;
}

void Message(QWidget *parent, const char *text)
{
    KLT_MessageBox(parent, QMessageBox::Information, "Message", text);
}

// File filter and extension of a summary or consolidated format; false for another code.
bool FormatFile(KLT_U32 format, const char **filter, const char **extension)
{
    // The codes have gaps (0, 1, 2, 5, 6, 9, 14). For an unlisted code both outputs are left
    // untouched, so a caller must not use them after a false result.
    switch (format) {
    case 0:
        *filter = "HTML Files (*.html)", *extension = "html";
        return true;
    case 1:
        *filter = "Text Files (*.txt)", *extension = "txt";
        return true;
    case 2:
        *filter = "CSV Files (*.csv)", *extension = "csv";
        return true;
    case 5:
        *filter = "XML Files (*.xml)", *extension = "xml";
        return true;
    case 6:
        *filter = "PDF Files (*.pdf)", *extension = "pdf";
        return true;
    case 9:
        *filter = "Excel Files (*.xlsx)", *extension = "xlsx";
        return true;
    case 14:
        *filter = "JSON Files (*.json)", *extension = "json";
        return true;
    default:
        return false;
    }
}

// Asks for the document's file name, proposing "<dir>/<name> <date time>.<ext>"; empty when
// cancelled or when the name does not fit.
std::string AskFileName(QWidget *parent, const QString &directory, const char *name, const char *filter,
                        const char *extension)
{
    char stamp[260];
    KLT_GetDateTimeStringEx(stamp, sizeof stamp, "-", "");
    // The root directory is replaced by an empty string because the pattern adds its own slash;
    // "/" would otherwise give "//name". Passing the four texts in one arg() call also keeps a
    // "%1" inside a directory or report name from being substituted again.
    QString proposal = QString("%1/%2 %3.%4")
                           .arg(directory == "/" ? QString() : directory, QString::fromUtf8(name),
                                QString::fromUtf8(stamp), QString::fromUtf8(extension));
    QString selected = filter;
    const QString chosen = QFileDialog::getSaveFileName(parent, "Enter Report File Name", proposal, filter, &selected);
    if (chosen.isEmpty())
        return {};
    // The chosen path is normalized into this fixed buffer, and a zero result is treated like a
    // cancelled dialog. Returning the buffer builds a std::string, so the caller gets its own
    // copy.
    char out[4096];
    if (!KLT_NormalizePath(chosen.toUtf8().constData(), out, sizeof out, 1))
        return {};
    return out;
}

} // namespace

// ---- summary and consolidated reports ---------------------------------------------------------

int KLT_SizeReportsDlg::SaveSummaryReport(KLT_U32 format)
{
    // The format is checked before any dialog opens, so a bad code is logged without asking the
    // user for anything. The steps then run from cheap to costly: options, file name, report
    // copies, worker.
    const char *filter = nullptr, *extension = nullptr;
    if (!FormatFile(format, &filter, &extension)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportsDlg::SaveSummaryReport: invalid report format - %" PRIu32, format);
        return 0;
    }
    if (m_model->rowCount() == 0) {
        Message(this, "No data to save a summary report.");
        return 0;
    }
    // The selected rows when the current one is among them, else every row shown.
    const bool all = SelectedCurrentRow() < 0;
    // Starting values: the flags are handed to the dialog to show, and both variables are passed
    // to GetReportData, whose results go to the worker.
    KLT_U32 flags = 1, days = 30;
    {
        // The inner scope destroys the options dialog before the file prompt and the worker run
        // begin.
        KLT_SummaryReportDlg options(this);
        options.UpdateDialog(flags);
        if (options.exec() != QDialog::Accepted || !options.GetReportData(&flags, &days))
            return 0;
    }
    const std::string file = AskFileName(this, StartDirectory(), "Orvandi Summary Report", filter, extension);
    if (file.empty())
        return 0;
    // The worker callback captures this list, the file name and the options by reference, so they
    // have to stay in scope until RunWorker has returned its result.
    KLT_ReportCopies copies;
    if (!Collect(ChosenIds(all), &copies, "KLT_SizeReportsDlg::SaveSummaryReport: cannot access report info - %" PRIu32))
        return 0;
    std::vector<KLT_SkippedReport> skipped;
    const KLT_WorkerRunResult result = RunWorker(
        {"Saving Summary Report ...", "KLT_SizeReportsDlg::SaveSummaryReport: Cannot start operation",
         "KLT_SizeReportsDlg::SaveSummaryReport: Cannot save summary report (ERR:%" PRIu32 ")"},
        [&](KLT_SizeReportWorker &w) { return w.SaveSummaryReport(&copies, file.c_str(), format, flags, days); },
        KLT_WorkerRefresh::Never, &skipped);
    // The skipped reports are shown before the result is looked at, so they appear after an
    // unsuccessful run too. SaveConsReport shows them only once the run counts as completed.
    KLT_ShowSkippedReports(this, skipped, copies.Count());
    return KLT_IsRunCompleted(result) ? 1 : 0;
}

int KLT_SizeReportsDlg::SaveConsReport(KLT_U32 format)
{
    // Unlike the summary report, there is no fallback to all rows: without a selected current row
    // nothing is done.
    if (SelectedCurrentRow() < 0) {
        Message(this, "Select one or more disk space analysis reports.");
        return 0;
    }
    const char *filter = nullptr, *extension = nullptr;
    // Only HTML, PDF and Excel are accepted here. Code 1, for example, is known to FormatFile but
    // is rejected by the first test. For an accepted code FormatFile runs as part of the condition
    // and fills the filter and extension.
    if ((format != 0 && format != 6 && format != 9) || !FormatFile(format, &filter, &extension)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportsDlg::SaveConsReport: invalid report format - %" PRIu32, format);
        return 0;
    }
    KLT_List<KLT_U32> modes;
    // These classification modes are the initial choice given to the dialog, in this order. The
    // same list is passed to GetReportData and then to the worker.
    for (KLT_U32 mode : {100u, 101u, 115u, 102u, 104u, 105u, 106u, 107u, 108u, 109u, 117u, 118u, 119u, 103u})
        modes.AddItemToTail(mode);
    KLT_U32 list_size = 45;
    char title[260] = "Orvandi Consolidated Report";
    {
        KLT_ConsReportDlg options(this);
        options.FillDialog(&modes, list_size, title);
        if (options.exec() != QDialog::Accepted || !options.GetReportData(&modes, &list_size, title, sizeof title))
            return 0;
    }
    const std::string file = AskFileName(this, StartDirectory(), "Orvandi Consolidated Report", filter, extension);
    if (file.empty())
        return 0;
    KLT_ReportCopies copies;
    if (!Collect(ChosenIds(false), &copies, "KLT_SizeReportsDlg::SaveConsReport: cannot access report info - %" PRIu32))
        return 0;
    std::vector<KLT_SkippedReport> skipped;
    const KLT_WorkerRunResult result = RunWorker(
        {"Processing Analysis Reports ...", "KLT_SizeReportsDlg::SaveConsReport: Cannot start operation",
         "KLT_SizeReportsDlg::SaveConsReport: Cannot save consolidated report (ERR:%" PRIu32 ")"},
        [&](KLT_SizeReportWorker &w) {
            return w.SaveConsReport(&copies, &modes, file.c_str(), format, list_size, title);
        },
        KLT_WorkerRefresh::Never, &skipped);
    if (!KLT_IsRunCompleted(result))
        return 0;
    // The message is tied to the exact Completed value. Another result that passed the check above
    // skips the message but still reports the skipped entries and returns 1.
    if (result == KLT_WorkerRunResult::Completed)
        Message(this, "Operation Successfully Completed");
    KLT_ShowSkippedReports(this, skipped, copies.Count());
    return 1;
}

// ---- charts -----------------------------------------------------------------------------------

int KLT_SizeReportsDlg::ViewDiskUsageChart(KLT_U32 mode)
{
    // The classifier is a local that outlives the chart dialog declared further down, which
    // matters because the charts are given its report or its category hash.
    KLT_SizeClassifier classifier(m_config, m_user, m_params, nullptr);
    if (SelectedCurrentRow() < 0) {
        Message(this, "Select one or more disk space analysis reports.");
        return 0;
    }
    KLT_ReportCopies copies;
    if (!Collect(ChosenIds(false), &copies,
                 "KLT_SizeReportsDlg::ViewDiskUsageChart: cannot access report info - %" PRIu32))
        return 0;
    // Collect can succeed and still leave the list empty, so the count is checked separately.
    if (copies.Count() == 0) {
        Message(this, "Select one or more reports.");
        return 0;
    }
    // Chart type 1 selects bars, which need extra classifier settings here and a different dialog
    // class later; other types use the plain chart dialog.
    const bool bars = VRM_GetClsModeChartType(mode) == 1;
    if (bars) {
        classifier.SetBuildShortNames(1);
        classifier.SetPreBuildCategories(1);
        if (mode == 117 || mode == 118 || mode == 119) {
            tagKLT_DATE today{};
            KLT_GetCurrentDate(&today);
            // The range covers sixteen calendar years including the current one: in 2024 it runs
            // from 2009 to 2024.
            classifier.SetMinYear(today.year - 15);
            classifier.SetMaxYear(today.year);
        }
    }
    // Init comes after the setters above, so the short names, prebuilt categories and year limits
    // are in place when the classifier is initialized, and before the worker fills it.
    if (!classifier.Init()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportsDlg::ViewDiskUsageChart: Cannot init classifier");
        return 0;
    }
    std::vector<KLT_SkippedReport> skipped;
    const KLT_WorkerRunResult result = RunWorker(
        {"Processing Analysis Reports ...", "KLT_SizeReportsDlg::ViewDiskUsageChart: Cannot start operation",
         "KLT_SizeReportsDlg::ViewDiskUsageChart: Cannot build disk space usage chart (ERR:%" PRIu32 ")"},
        [&](KLT_SizeReportWorker &w) { return w.ClassifyReports(&copies, &classifier, mode); },
        KLT_WorkerRefresh::Never, &skipped);
    if (!KLT_IsRunCompleted(result))
        return 0;
    KLT_CatReport *report = classifier.GetCatReport();
    // An empty result still returns 1, since the run itself succeeded. The skipped reports are
    // shown first because they may explain why nothing was counted.
    if (report->GetTotalFiles() == 0) {
        KLT_ShowSkippedReports(this, skipped, copies.Count());
        Message(this, "No data to display.");
        return 1;
    }
    const ChartedTime charted = ChartedReportsTime(copies, skipped);
    // These pointers borrow from the strings in charted, which must stay alive and unchanged while
    // they are used.
    const char *date = charted.date.c_str(), *time = charted.time.c_str(), *host = charted.host.c_str();
    const char *description = report->GetClsModeDescription();
    const std::string space_title = std::string("Disk Space Usage Per ") + (description ? description : "");
    const std::string files_title = std::string("Number of Files Per ") + (description ? description : "");
    std::unique_ptr<KLT_ChartDlg> chart;
    int added = 0;
    if (bars) {
        // The raw pointer gives access to the bar dialog's own AddChart arguments, while the
        // unique_ptr owns the dialog and deletes it on each return path.
        auto *bar_chart = new KLT_BarsChartDlg(this, m_config, 1);
        chart.reset(bar_chart);
        const int day_flag = mode == 130 || mode == 131 || mode == 132 ? 0 : 1;
        // The argument 0 or 1 selects used space or number of files. The second chart is added
        // only if the first succeeded, and a failure of either means no dialog is shown.
        added = bar_chart->AddChart(space_title.c_str(), nullptr, date, time, host, space_title.c_str(), report,
                                    description, 0, "Disk Space Usage", day_flag) &&
                bar_chart->AddChart(files_title.c_str(), nullptr, date, time, host, files_title.c_str(), report,
                                    description, 1, "Number Of Files", day_flag);
    } else {
        chart = std::make_unique<KLT_ChartDlg>(this, m_config, 1);
        // simplified() removes the gaps left by empty parts: with description "X", date "D1", time
        // "T1" and no host, the result is "X D1 T1" without trailing blanks.
        const std::string subtitle = QString("%1  %2 %3  %4")
                                         .arg(QString::fromUtf8(description ? description : ""), QString::fromUtf8(date),
                                              QString::fromUtf8(time), QString::fromUtf8(host))
                                         .simplified()
                                         .toStdString();
        added = chart->AddChart(space_title.c_str(), nullptr, nullptr, classifier.GetCatHash(), subtitle.c_str(), 0) &&
                chart->AddChart(files_title.c_str(), nullptr, nullptr, classifier.GetCatHash(), subtitle.c_str(), 1);
    }
    if (!added)
        return 0;
    chart->FillDialog();
    // The chart lacks the reports passed over: it says so over itself.
    KLT_ShowSkippedReports(chart.get(), skipped, copies.Count());
    chart->exec();
    return 1;
}

// ---- file search and top lists ----------------------------------------------------------------

void KLT_SizeReportsDlg::SearchFiles()
{
    // The worker fills this report and the results dialog reads it through a pointer, so it is
    // declared at function level to outlive both.
    KLT_SearchReport report;
    KLT_SearchCommand command(m_user);
    if (SelectedCurrentRow() < 0) {
        Message(this, "Select one or more analysis reports.");
        return;
    }
    KLT_ReportCopies copies;
    if (!Collect(ChosenIds(false), &copies, "KLT_SizeReportsDlg::SearchFiles: cannot access report info - %" PRIu32))
        return;
    if (copies.Count() == 0) {
        Message(this, "Select one or more analysis reports.");
        return;
    }
    command.SetName("Search Analysis Results");
    {
        KLT_FindDialog dialog(this, m_config, m_user, m_params, &command, "Search Files");
        // The order matters: the dialog is filled, run, and then read back with GetSearchData. A
        // failure or a cancel at any step ends the search before the worker starts.
        if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.GetSearchData())
            return;
    }
    std::vector<KLT_SkippedReport> skipped;
    const KLT_WorkerRunResult result = RunWorker(
        {"Processing Analysis Reports ...", "KLT_SizeReportsDlg::SearchFiles: Cannot start operation",
         "KLT_SizeReportsDlg::SearchFiles: Cannot perform search operation (ERR:%" PRIu32 ")"},
        [&](KLT_SizeReportWorker &w) { return w.SearchFiles(&copies, &command, &report); },
        KLT_WorkerRefresh::Never, &skipped);
    if (!KLT_IsRunCompleted(result))
        return;
    // A search that found nothing says so rather than closing silently.
    if (!report.GetFilePool() || report.GetFilePool()->GetResultCount() == 0) {
        KLT_ShowSkippedReports(this, skipped, copies.Count());
        Message(this, "No search results to display.");
        return;
    }
    // The cast yields null when the main window is of another type, and that null is passed on to
    // the dialog.
    KLT_SearchResultsDlg results(this, dynamic_cast<VRM_MainWindow *>(m_mainWindow), m_config, m_user, m_params,
                                 &report, m_user->GetCustomRules());
    if (results.UpdateDialog()) {
        // The results lack the reports passed over: they say so over themselves.
        KLT_ShowSkippedReports(&results, skipped, copies.Count());
        results.exec();
    }
}

void KLT_SizeReportsDlg::TopFilesMenuTriggered(QAction *action)
{
    if (!action)
        return;
    KLT_SearchRuleList rules(m_user);
    // The action's data carries the choice: 0 opens the top directories, another number is a file
    // preset. An action without numeric data also converts to 0 and so opens the directories.
    const KLT_U32 preset = static_cast<KLT_U32>(action->data().toULongLong());
    if (preset == 0)
        ViewTopDirs();
    else if (KLT_OrqInitTopFilesRules(m_user, &rules, preset))
        ViewTopFiles(&rules, preset);
    else
        ViewTopFiles(nullptr, preset);
}

int KLT_SizeReportsDlg::ViewTopDirs()
{
    if (SelectedCurrentRow() < 0) {
        Message(this, "Select one or more disk space analysis reports.");
        return 0;
    }
    // The copies live until the top-list dialog is gone.
    KLT_ReportCopies copies;
    if (!Collect(ChosenIds(false), &copies, "KLT_SizeReportsDlg::ViewTopDirs: cannot access report info - %" PRIu32))
        return 0;
    if (copies.Count() == 0) {
        Message(this, "Select one or more disk space analysis reports.");
        return 0;
    }
    KLT_SizeDirsDlg dialog(this, m_config, m_user, m_params);
    // The dialog gets the address of the local list, not ownership of it. If Init fails, the
    // dialog is never shown and 0 is returned.
    if (!dialog.Init(m_manager, &copies))
        return 0;
    dialog.exec();
    return 1;
}

int KLT_SizeReportsDlg::ViewTopFiles(KLT_SearchRuleList *rules, KLT_U32 id)
{
    if (SelectedCurrentRow() < 0) {
        Message(this, "Select one or more disk space analysis reports.");
        return 0;
    }
    KLT_ReportCopies copies;
    if (!Collect(ChosenIds(false), &copies, "KLT_SizeReportsDlg::ViewTopFiles: cannot access report info - %" PRIu32))
        return 0;
    if (copies.Count() == 0) {
        Message(this, "Select one or more disk space analysis reports.");
        return 0;
    }
    // A null rule list is allowed and means the preset has no matching rules; a given one must
    // initialize before the dialog receives it.
    if (rules && !rules->Init(m_config, m_user, m_params)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportsDlg::ViewTopFiles: cannot init file matching rules");
        return 0;
    }
    // The icon factory is declared before the dialog that holds its address, so it is destroyed
    // after it.
    KLT_PixmapFactory icons(m_config);
    // Preset 1 gets an empty title without a lookup, and a missing description is turned into an
    // empty title as well.
    const char *title = id == 1 ? "" : KLT_OrxGetTopFilesModeDescr(id);
    KLT_SizeFilesDlg dialog(this, m_config, m_user, m_params, &icons, title ? title : "");
    if (!dialog.Init(m_manager, &copies, rules))
        return 0;
    dialog.exec();
    // The main window's analysis shows what the dialog's moves and deletes left.
    if (auto *window = qobject_cast<VRM_MainWindow *>(m_mainWindow))
        window->RereadAfterOperation(dialog.GetRemovedInputs());
    return 1;
}
