// Whole reports in the main window: loading a stored report, opening a results file or a
// report of the SQL database, saving the shown report to a file or into the database.
#include "KLT_SizeGui.h"

#include "KLT_FileDialog.h"
#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SizeReportsDlg.h"
#include "KLT_SizeReporter.h"
#include "KLT_SizeSaveReportDlg.h"
#include "KLT_SizeSideBar.h"
#include "KLT_SqlExportRun.h"
#include "KLT_SqlManager.h"
#include "KLT_SqlReportsDlg.h"
#include "KLT_Text.h"

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QToolButton>

#include <cstring>

namespace {

// Stored reports of this many files or more load on a worker behind a progress dialog.
constexpr KLT_U32 kDirectLoadFiles = 100000;
// SQL reports of more files than this load behind a progress dialog from the start.
constexpr KLT_U32 kDirectSqlFiles = 50000;
// A direct SQL load still running after this long gets the progress dialog.
constexpr int kSqlQuietMs = 500;

// Spins the GUI thread's events until the object leaves the running state or the time is up
// (-1: no limit). 1 when it left the running state.
int WaitWhileRunning(KLT_ProgressObj *progress, int limit_ms)
{
    // An object that has already finished needs no event loop, and the caller gets its answer
    // without the first 10 ms poll.
    if (progress->GetProcessStatus() != KLT_PROCESS_RUNNING)
        return 1;
    QEventLoop loop;
    QTimer poll, limit;
    poll.setInterval(10);
    // The lambda captures locals by reference. That holds because the timer is a local too and
    // dies with this call, so it cannot fire afterwards.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (progress->GetProcessStatus() != KLT_PROCESS_RUNNING)
            loop.quit();
    });
    poll.start();
    // A limit of 0 still makes one pass through the loop; a negative one starts no timer and only
    // the poll ends the wait.
    if (limit_ms >= 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(limit_ms);
    }
    // Repaints and timers go on, but Qt holds back mouse and key events until later, so the user
    // cannot start another command from inside this wait.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends on the time limit, so the status is read again: 0 means the object is
    // still running.
    return progress->GetProcessStatus() != KLT_PROCESS_RUNNING;
}

// A report worker whose load runs the test hook first.
class ReportLoadWorker : public KLT_SizeReportWorker
{
public:
    using KLT_SizeReportWorker::KLT_SizeReportWorker;
    // The thread must end while this class is still whole. Left to the base destructor, the stop
    // would come after this part, with its DoOperation override, is gone.
    ~ReportLoadWorker() override { StopAll(); }

protected:
    // Runs in the worker's operation, so the hook is called after the load was started and before
    // any of the report is read.
    int DoOperation() override
    {
        if (KLT_SizeGui::s_reportLoadStarted)
            KLT_SizeGui::s_reportLoadStarted();
        return KLT_SizeReportWorker::DoOperation();
    }
};

} // namespace

// One hook for all windows, empty unless set. Both paths of LoadReport call it just before the
// actual load.
std::function<void()> KLT_SizeGui::s_reportLoadStarted;

// The start directory of the open and save dialogs: the user's directory, else the system disk.
QString KLT_SizeGui::GetStartDirectory()
{
    // Tries the user's directory, then the system disk, and gives "/" if neither call succeeds.
    char dir[4096] = {};
    if (!KLT_GetUserDir(dir, sizeof dir) && !KLT_GetSystemDisk(dir, sizeof dir))
        return "/";
    return QString::fromUtf8(dir);
}

// Connects the caller's manager with the stored ODBC settings. On 0 the user has already been
// shown a message, so callers simply return.
int KLT_SizeGui::ConnectReportDatabase(KLT_SqlManager *manager, const char *disabled_text)
{
    if (!m_configUser.GetEnableOdbc()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", disabled_text);
        return 0;
    }
    char error[4096] = {};
    int connected = 0;
    // The lambda writes to locals by reference, and they are read right after, so this relies on
    // the call returning only once the connection attempt is over.
    KLT_RunOffGuiThread(this, "Connecting to the SQL database ...", [&] {
        connected = manager->Connect(m_configUser.GetOdbcDataSource(), m_configUser.GetOdbcUser(),
                                     m_configUser.GetOdbcPassword(), error, sizeof error);
    });
    if (connected)
        return 1;
    std::string text = "Unable to connect to the specified ODBC data source.";
    // The detail goes on a second line, and only if Connect left one in the zeroed buffer.
    if (error[0])
        text += std::string("\n") + error;
    KLT_MessageBox(this, QMessageBox::Critical, "Error", text.c_str());
    return 0;
}

// The file count only selects the path: 99999 files load directly, 100000 go to a worker whose
// progress dialog can be cancelled. Failures are logged and a cancel is shown, so 0 needs no
// further message.
int KLT_SizeGui::LoadReport(KLT_U32 report_id, KLT_U32 files, KLT_SizeReport *report)
{
    if (files < kDirectLoadFiles) {
        int loaded = 0;
        KLT_RunOffGuiThread(this, "Loading Disk Space Analysis Report ...", [&] {
            if (s_reportLoadStarted)
                s_reportLoadStarted();
            loaded = m_reportManager.LoadReport(0, report_id, report, nullptr);
        });
        if (loaded)
            return 1;
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::LoadReport: Cannot load report - %" PRIu32, report_id);
        return 0;
    }
    // Declared before the dialog, which keeps a pointer to it, so the dialog is destroyed first.
    ReportLoadWorker worker(&m_config, &m_configUser, &m_params, &m_reportManager);
    static_cast<KLT_ProgressObj &>(worker).SetStatusString("Loading Disk Space Analysis Report ...");
    if (!worker.LoadReport(report_id, report)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::LoadReport: Cannot start load operation");
        return 0;
    }
    KLT_ProgressDlgEx dialog(this, &worker, 1, 1);
    if (!dialog.StartProcess()) {
        worker.StopAll();
        return 0;
    }
    dialog.exec();
    KLT_U32 status = worker.GetProcessStatus();
    // The dialog has closed although the load still runs: that is how a cancel shows. The worker
    // must be stopped before returning, as it writes into the caller's report.
    if (status == KLT_PROCESS_RUNNING) {
        worker.StopAll();
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Canceled");
        return 0;
    }
    if (status == KLT_PROCESS_READY)
        return 1;
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::LoadReport: Cannot load report - %" PRIu32 " (ERR:%" PRIu32 ")", report_id,
               worker.GetStatusCode());
    return 0;
}

void KLT_SizeGui::ViewReports()
{
    KLT_SizeReportsDlg dialog(this, &m_config, &m_configUser, &m_params, &m_reportManager);
    dialog.Refresh();
    dialog.exec();
}

// Returns 1 when the shown results may be dropped. The question is asked only if files were
// counted and the report was neither saved nor loaded, as otherwise it can be opened again.
int KLT_SizeGui::ConfirmResultsLoss()
{
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    if (m_sizeManager.GetTotalFiles() == 0 || report->IsSaved() || report->IsLoaded())
        return 1;
    return KLT_MessageBox(this, QMessageBox::Warning, "Warning",
                          "The current disk analysis results will be lost.\nAre you sure you want to continue?",
                          QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void KLT_SizeGui::ClearShownResults()
{
    // The views forget their rows before the engine frees what the rows point at.
    m_sizeView->GetModel()->Clear();
    m_sizeDisplay.Reset();
    m_filterDisplay.Clear();
    // Both point into the size tree that ClearAll below releases, so they are reset first and
    // nothing can follow them afterwards.
    m_currentNode = nullptr;
    m_currentItem = nullptr;
    ClsResetCategories();
    m_sizeManager.ClearAll();
    m_sizeManager.ResetAll();
    m_upTool->setEnabled(false);
    m_sideBar->ClearStatus();
}

// Everything that can be cancelled or refused comes before ClearShownResults, so closing the file
// dialog or giving a bad path keeps the shown results.
void KLT_SizeGui::LoadResults()
{
    // The shown report is stored before another replaces it.
    if (!StopIfRunning() || !WaitForReportSave())
        return;
    if (!ConfirmResultsLoss())
        return;
    QString file = KLT_GetOpenFileName(this, "Load Results", GetStartDirectory(), "(*.msr)");
    if (file.isEmpty())
        return;
    char path[4096] = {};
    if (!KLT_NormalizePath(file.toUtf8().constData(), path, sizeof path, 1)) {
        KLT_REPORT(KLT_LOG_ERROR, "Cannot load results file - %s", file.toUtf8().constData());
        return;
    }
    // From here on the old results are gone, whether the load succeeds or not. The file is read
    // into the same report object the window shows from.
    ClearShownResults();
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    KLT_U32 error = 0;
    int loaded = 0;
    KLT_RunOffGuiThread(this, "Loading Disk Space Analysis Report ...",
                        [&] { loaded = report->Load(path, 1, nullptr, &error); });
    if (!loaded) {
        // A damaged file leaves the report empty; the window stays cleared.
        KLT_REPORT(KLT_LOG_ERROR, "Cannot load results file - %s", path);
        // Clears again because a load that failed midway may have left part of its data in the
        // report.
        m_sizeManager.ClearAll();
        m_sizeManager.ResetAll();
        UpdateStatusTexts();
        return;
    }
    ShowLoadedReport();
}

// Brings engine totals, side bar and view in line with a report that has just been filled. It
// expects ClearShownResults to have run before the load.
int KLT_SizeGui::ShowLoadedReport()
{
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    m_sideBar->UpdateReportStatus(report->GetResults());
    m_sizeManager.SetTotalFiles(report->GetTotalFiles());
    m_sizeManager.SetTotalSpace(report->GetTotalSpace());
    m_currentNode = report->GetSizeTree();
    m_currentItem = nullptr;
    // Skips levels that hold nothing but one directory. If the root has only "home", and that only
    // "anna" with 12 entries, the view opens on those 12. The descent stops at an empty level, at
    // several items, or at an item without a subtree.
    for (;;) {
        tagKLT_SIZE_LIST_ITEM *first = m_currentNode->GetFirstItem();
        if (!first || m_currentNode->GetItemCount() != 1 || !first->GetSubTree())
            break;
        // The item is kept together with the level below it: m_currentItem is the row through
        // which m_currentNode was entered, and stays null if the root level is shown.
        m_currentItem = first;
        m_currentNode = first->GetSubTree();
    }
    // After a descent there is a parent level to return to, so the button is enabled even though
    // the user has not opened anything yet.
    m_upTool->setEnabled(m_currentNode->GetParentTree() != nullptr);
    FillSizeView(1);
    UpdateStatusTexts();
    return 1;
}

// Lets the user pick a report from the SQL database and loads it into the window. The connection
// made here serves both the list dialog and the load.
void KLT_SizeGui::OpenReportDatabase()
{
    KLT_SqlManager manager(&m_config, &m_configUser, &m_params);
    if (!StopIfRunning())
        return;
    if (!ConnectReportDatabase(&manager, "In order to enable the reports database, open the 'Options' dialog\nand "
                                         "specify a valid ODBC data source, user name and password."))
        return;
    KLT_SizeReporter listReporter(&m_config, &m_configUser, &m_params);
    KLT_SqlReportsDlg dialog(this, &m_config, &m_configUser, &m_params, &manager, &listReporter, KLT_SQL_REPORT_DISK_SPACE);
    if (!dialog.FillDialog())
        return;
    if (dialog.exec() != QDialog::Accepted || dialog.m_flag != 0 || !dialog.m_chosenReport)
        return;
    // Copied out of the dialog, so the type, id and file count used below do not depend on its
    // list.
    KLT_SqlReportInfo chosen = *dialog.m_chosenReport;
    if (chosen.GetReportType() != KLT_SQL_REPORT_DISK_SPACE) {
        KLT_MessageBox(this, QMessageBox::Critical, "Error", "Unsupported report type.");
        return;
    }
    // Asked only once a report is chosen, so a user who just looks through the list is not warned
    // about losing results.
    if (!WaitForReportSave() || !ConfirmResultsLoss())
        return;
    ClearShownResults();
    KLT_SizeReporter reporter(&m_config, &m_configUser, &m_params);
    // The reporter fills the engine's own report in the background, which is why the views were
    // cleared first and why no exit may leave it running.
    if (!reporter.StartProcess(&manager, m_sizeManager.GetSizeReport(), chosen.GetReportId(), KLT_SizeReporter::kSqlLoad))
        return;
    // Small reports load without a dialog, yet the GUI thread keeps painting; one that lasts
    // gets the progress dialog with its cancel.
    int done = chosen.GetTotalFiles() <= kDirectSqlFiles && WaitWhileRunning(&reporter, kSqlQuietMs);
    // 50000 files or fewer get up to 500 ms without a dialog. With 50001 the && above skips the
    // wait, done is 0 and the dialog opens at once.
    if (!done) {
        KLT_ProgressDlg progress(this, &reporter, 1, 1);
        if (!progress.StartProcess()) {
            reporter.StopAll();
            return;
        }
        progress.exec();
        // The dialog was closed before the load ended. Stopping the reporter first keeps it from
        // writing into the report while the code below clears it.
        if (reporter.GetProcessStatus() == KLT_PROCESS_RUNNING)
            reporter.StopAll();
    }
    if (reporter.GetProcessStatus() != KLT_PROCESS_READY) {
        // What a stopped or failed load left is not shown.
        m_sizeManager.ClearAll();
        m_sizeManager.ResetAll();
        UpdateStatusTexts();
        return;
    }
    // Marks the report as already stored elsewhere, so ConfirmResultsLoss will not warn when it is
    // replaced.
    m_sizeManager.GetSizeReport()->SetLoaded(1);
    ShowLoadedReport();
}

// Collects title, format and path from the dialog, prepares the report, and hands over to
// DoExportDatabase for format 4 or to DoExportFile for the others.
void KLT_SizeGui::SaveReport()
{
    // The title and the export tree are set on the report: its store save must have ended.
    if (!StopIfRunning() || !WaitForReportSave())
        return;
    if (m_sizeManager.GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       "No data to save a disk space analysis report.\nAnalyze one or more directories and try again.");
        return;
    }
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    KLT_SizeSaveReportDlg dialog(this, &m_config, &m_configUser, 1);
    if (!dialog.InitDialog(report))
        return;
    if (dialog.exec() != QDialog::Accepted)
        return;
    KLT_U32 format = 0, mode = 0;
    char path[4096] = {};
    if (!dialog.GetData(&format, &mode, path, sizeof path))
        return;
    report->SetReportTitle(dialog.m_reportTitle.empty() ? "Disk Space Analysis Report" : dialog.m_reportTitle.c_str());
    // The export starts at the level now shown, not at the root. Mode 5, or no current level,
    // passes null instead.
    report->SetExportTree(m_currentNode && mode != 5 ? m_currentNode : nullptr);
    int compress = dialog.m_compress;
    // Formats 3 and 4 are never compressed, whatever the dialog says, so their path gets no ".zip"
    // either.
    if (format == 3 || format == 4) {
        compress = 0;
    } else if (compress) {
        const char *dot = std::strrchr(path, '.');
        const char *slash = std::strrchr(path, '/');
        // The dot counts only if it stands after the last slash. "/tmp/a.ZIP" is accepted as it
        // is, while "/data.zip/report" has its dot in a directory name and becomes
        // "/data.zip/report.zip".
        bool zip = dot && (!slash || dot > slash) && strcasecmp(dot + 1, "zip") == 0;
        if (!zip) {
            // Room is needed for four characters and the terminator: a path of 4091 bytes just
            // fits into 4096, one of 4092 is refused before strcat could run past the buffer.
            if (std::strlen(path) + 4 >= sizeof path) {
                KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::DoExportFile: Cannot save report file - %s", path);
                return;
            }
            std::strcat(path, ".zip");
        }
    }
    if (format == 4)
        DoExportDatabase(dialog.m_exportLevels, dialog.m_exportPerLevel);
    else
        DoExportFile(path, format, mode, dialog.m_exportLevels, dialog.m_exportPerLevel, compress);
}

// Writes the current report to a file behind a progress dialog. All settings go to the reporter
// before StartExport, because the export runs from then on.
int KLT_SizeGui::DoExportFile(const char *path, KLT_U32 format, KLT_U32 mode, KLT_U32 levels, KLT_U32 per_level,
                              int compress)
{
    KLT_SizeReporter reporter(&m_config, &m_configUser, &m_params);
    reporter.SetCompress(compress);
    reporter.SetExportLevels(levels);
    reporter.SetExportPerLevel(per_level);
    reporter.SetFilterActive(m_filterActive);
    // Category data is passed only if the classifier has categories; otherwise the reporter keeps
    // its defaults. The mode comes from the data behind the selected combo entry, not from its
    // text.
    if (m_classifier.GetCatCount() > 0) {
        reporter.SetCategories(m_classifier.GetCatHash());
        reporter.SetCatSpace(m_classifier.GetTotalSpace());
        reporter.SetCatMode(m_clsCombo->currentData().toUInt());
    }
    // The dialog ends when the export does, not at its next poll.
    KLT_ProgressDlgEx dialog(this, &reporter, 0, 1);
    // Set before the start, so that even an export that ends at once wakes the dialog.
    reporter.SetFinishedHook(dialog.GetWake());
    if (!reporter.StartExport(m_sizeManager.GetSizeReport(), format, mode, path))
        return 0;
    if (!dialog.StartProcess()) {
        reporter.StopAll();
        return 0;
    }
    dialog.exec();
    KLT_U32 status = reporter.GetProcessStatus();
    // Still running after the dialog closed means the user cancelled. The reporter is stopped
    // before the message box opens, so nothing is written while the user reads it.
    if (status == KLT_PROCESS_RUNNING) {
        reporter.StopAll();
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Canceled");
        return 0;
    }
    if (status == KLT_PROCESS_READY)
        return 1;
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::DoExportFile: Cannot save report file - %s", path);
    return 0;
}

// Stores the current report in the SQL database, after checking that it is not there yet. A
// refused connection has been reported already and just returns 0.
int KLT_SizeGui::DoExportDatabase(KLT_U32 levels, KLT_U32 per_level)
{
    KLT_SqlManager manager(&m_config, &m_configUser, &m_params);
    if (!ConnectReportDatabase(&manager, "In order to enable database export, open the 'Options' dialog\nand specify "
                                         "a valid ODBC data source, user name and password."))
        return 0;
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    KLT_U32 id = 0;
    int exists = 0;
    KLT_RunOffGuiThread(this, "Connecting to the SQL database ...", [&] {
        // Date, time and host name together identify a report, so saving the same analysis twice
        // is caught even if its title was changed in between.
        exists = manager.IsReportExists(KLT_SQL_REPORT_DISK_SPACE, report->GetDate(), report->GetTime(),
                                        report->GetHostName(), &id);
    });
    if (exists) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "This report is already in the database.");
        return 0;
    }
    KLT_SizeReporter reporter(&m_config, &m_configUser, &m_params);
    reporter.SetExportLevels(levels);
    reporter.SetExportPerLevel(per_level);
    KLT_ProgressDlgEx dialog(this, &reporter, 0, 1);
    reporter.SetFinishedHook(dialog.GetWake());
    // kSqlStore selects the direction, where OpenReportDatabase uses kSqlLoad. Only a load has a
    // stored report to name, so KLT_NO_ID stands in for the id.
    if (!reporter.StartProcess(&manager, report, KLT_NO_ID, KLT_SizeReporter::kSqlStore))
        return 0;
    if (!dialog.StartProcess()) {
        reporter.StopAll();
        return 0;
    }
    dialog.exec();
    KLT_U32 status = reporter.GetProcessStatus();
    if (status == KLT_PROCESS_RUNNING) {
        reporter.StopAll();
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Canceled");
        return 0;
    }
    // READY is the only status taken as success. Any other one that is not running is logged as a
    // failed save.
    if (status == KLT_PROCESS_READY)
        return 1;
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::DoExportDatabase: Cannot save database report");
    return 0;
}
