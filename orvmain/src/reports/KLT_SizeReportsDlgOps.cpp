// The report browser's operations on single and chosen reports: open (modal and detached),
// export, import and delete.
#include "KLT_SizeReportsDlg.h"

#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_ReportWorkerRun.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SizeResultsDlg.h"

#include <QAction>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cinttypes>
#include <mutex>
#include <new>

namespace {

// Fixes the icon and title, so that the notices in this file differ only in their text.
void Message(QWidget *parent, const char *text)
{
    KLT_MessageBox(parent, QMessageBox::Information, "Message", text);
}

// Normalises a path chosen in a file dialog; empty when it does not fit.
std::string Normalize(const QString &path)
{
    // The limit counts UTF-8 bytes, not characters, so a path with many non-ASCII letters reaches
    // it sooner. The temporary from toUtf8() lives until the end of the call, so its constData()
    // pointer stays valid there.
    char out[4096];
    if (!KLT_NormalizePath(path.toUtf8().constData(), out, sizeof out, 1))
        return {};
    return out;
}

} // namespace

// The clicked index is not used: OpenReport reads the current row itself.
void KLT_SizeReportsDlg::ItemClicked(const QModelIndex &)
{
    OpenReport();
}

// Loads the current report and shows it in a modal window. exec() returns only after that window
// is closed, so both the report and the window can live on the stack.
void KLT_SizeReportsDlg::OpenReport()
{
    const int row = SelectedCurrentRow();
    if (row < 0) {
        Message(this, "Select a report to open");
        return;
    }
    // A row is only a position in the model, so from here on the report is named by its id. The
    // call ends quietly if RowsStillStored refuses that id.
    const KLT_U32 id = m_model->GetRow(row).id;
    if (!RowsStillStored({id}))
        return;
    KLT_SizeReportInfo *info = nullptr;
    if (!m_index || !m_index->GetReportInfo(KLT_REPORTS_MODE_FILES, id, &info)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportsDlg::OpenReport: Cannot access report info - %" PRIu32, id);
        return;
    }
    const KLT_U32 files = info->GetTotalFiles();
    auto *gui = qobject_cast<KLT_SizeGui *>(m_mainWindow);
    // Declared before the window, which is given a pointer to it, so that it is destroyed after
    // the window.
    KLT_SizeReport report(m_config, m_user, m_params);
    // The main window loads it (on a worker for a large report) and reports a failure itself.
    if (!gui || !gui->LoadReport(id, files, &report))
        return;
    KLT_SizeResultsDlg window(this, gui, m_config, m_user, m_params, &report, m_user->GetCustomRules());
    if (window.UpdateDialog())
        window.exec();
}

void KLT_SizeReportsDlg::OpenReportDetached()
{
    // No screen is asked for: -1 fails the range test in ShowDetachedWindow, so the window is not
    // moved.
    OpenReportDetached(-1);
}

// The action's data carries the index of the wanted screen. A null action gives -1, while an
// action without data gives 0, the first screen.
void KLT_SizeReportsDlg::OpenReportDetached(QAction *action)
{
    OpenReportDetached(action ? static_cast<int>(action->data().toULongLong()) : -1);
}

// Keeps one window per report id in m_detached. A second call for the same id shows that window
// again instead of loading the report once more. Returns 1 when a window is shown, otherwise 0.
int KLT_SizeReportsDlg::OpenReportDetached(int screen)
{
    const int row = SelectedCurrentRow();
    if (row < 0) {
        Message(this, "Select a report to open");
        return 0;
    }
    const KLT_U32 id = m_model->GetRow(row).id;
    if (!RowsStillStored({id}))
        return 0;
    KLT_SizeReportInfo *info = nullptr;
    if (!m_index || !m_index->GetReportInfo(KLT_REPORTS_MODE_FILES, id, &info)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportsDlg::OpenReportDetached: Cannot get report info - %" PRIu32, id);
        return 0;
    }
    QWidget *existing = nullptr;
    if (m_detached.GetItem(id, &existing) && existing)
        return ShowDetachedWindow(existing, screen);
    const KLT_U32 files = info->GetTotalFiles();
    auto *gui = qobject_cast<KLT_SizeGui *>(m_mainWindow);
    // Unlike in OpenReport, the report must outlive this call, so it is on the heap. Until
    // SetDeleteReport(1) it belongs to this function, which must delete it on each failure.
    auto *report = new (std::nothrow) KLT_SizeReport(m_config, m_user, m_params);
    if (!report) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportsDlg::OpenReportDetached: cannot create report object");
        return 0;
    }
    if (!gui || !gui->LoadReport(id, files, report)) {
        delete report;
        return 0;
    }
    auto *window = new (std::nothrow)
        KLT_SizeResultsDlg(this, gui, m_config, m_user, m_params, report, m_user->GetCustomRules());
    if (!window) {
        delete report;
        return 0;
    }
    if (!window->UpdateDialog()) {
        delete report;
        delete window;
        return 0;
    }
    // The window now owns the report; a closed window is only hidden and shown again.
    window->SetDeleteReport(1);
    // m_detached keeps the bare window pointer. Deleting the window on close would leave a
    // dangling entry for the next call with this id.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowModality(Qt::NonModal);
    m_detached.AddItemToTail(window, id);
    return ShowDetachedWindow(window, screen);
}

// Places the window on the given screen, then shows and activates it. An index out of range, such
// as -1 or that of a screen since unplugged, skips the placement only.
int KLT_SizeReportsDlg::ShowDetachedWindow(QWidget *window, int screen)
{
    if (!window)
        return 0;
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screen >= 0 && screen < screens.size()) {
        QScreen *target = screens[screen];
        const QRect area = target->availableGeometry();
        const QSize size = window->geometry().size();
        // Under Wayland a move is ignored: the window is put on the screen before it shows.
        window->winId();
        // winId() has forced the native window into being; without it, windowHandle() can be null
        // for a window that was never shown.
        if (QWindow *handle = window->windowHandle())
            handle->setScreen(target);
        // Centres a window that fits: 800 x 600 on a 1920 x 1080 area starting at 0,0 goes to 960
        // - 400 = 560 and 540 - 300 = 240. A larger one goes to the top left corner, since
        // centring would push its title bar off the area.
        if (size.width() < area.width() && size.height() < area.height())
            window->move(area.left() + area.width() / 2 - size.width() / 2,
                         area.top() + area.height() / 2 - size.height() / 2);
        else
            window->move(area.left(), area.top());
    }
    window->show();
    window->activateWindow();
    return 1;
}

void KLT_SizeReportsDlg::ExportReports(QAction *action)
{
    if (action)
        ExportReports(static_cast<KLT_U32>(action->data().toULongLong()));
}

// Returns 1 only when the worker run completed; a cancelled file dialog and a failed Collect both
// give 0.
int KLT_SizeReportsDlg::ExportReports(KLT_U32 format)
{
    if (SelectedCurrentRow() < 0) {
        Message(this, "Select one or more reports to export.");
        return 0;
    }
    const QString chosen = QFileDialog::getExistingDirectory(this, "Select a Directory To Export Reports To",
                                                             StartDirectory(), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return 0;
    const std::string directory = Normalize(chosen);
    KLT_ReportCopies copies;
    if (!Collect(ChosenIds(false), &copies, "KLT_SizeReportsDlg::ExportReports: cannot access report info - %" PRIu32))
        return 0;
    // The lambda reaches copies and directory by reference, so both must stay alive until the
    // worker is done with them. Exporting leaves the list as it is, hence no refresh.
    const KLT_WorkerRunResult result =
        RunWorker({"Exporting Disk Space Analysis Reports ...",
                   "KLT_SizeReportsDlg::ExportReports: Cannot start export operation",
                   "KLT_SizeReportsDlg::ExportReports: Cannot export reports (ERR:%" PRIu32 ")"},
                  [&](KLT_SizeReportWorker &w) { return w.ExportReports(&copies, format, directory.c_str()); },
                  KLT_WorkerRefresh::Never);
    return result == KLT_WorkerRunResult::Completed ? 1 : 0;
}

void KLT_SizeReportsDlg::ImportReports()
{
    const QStringList chosen =
        QFileDialog::getOpenFileNames(this, "Import Reports", StartDirectory(), "Report Files (*.msr)");
    if (chosen.isEmpty())
        return;
    KLT_List<KLT_U32> files;
    KLT_U32 position = 0;
    for (const QString &path : chosen) {
        const std::string normalized = Normalize(path);
        if (normalized.empty()) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportsDlg::ImportReports: file name is too long - %s",
                       path.toUtf8().constData());
            continue;
        }
        // The position advances only for paths that are kept, so the keys have no gaps: if the
        // second of three paths is too long, the others get 0 and 1.
        files.AddItemToTail(position++, normalized.c_str());
    }
    if (files.Count() == 0)
        return;
    RunWorker({"Importing Disk Space Analysis Reports ...",
               "KLT_SizeReportsDlg::ImportReports: Cannot start import operation",
               "KLT_SizeReportsDlg::ImportReports: Cannot import reports (ERR:%" PRIu32 ")"},
              [&](KLT_SizeReportWorker &w) { return w.ImportReports(&files); }, KLT_WorkerRefresh::AfterChange);
}

void KLT_SizeReportsDlg::DeleteReports()
{
    if (SelectedCurrentRow() < 0) {
        Message(this, "Select one or more reports to delete.");
        return;
    }
    KLT_ReportCopies copies;
    // Collected before the question is asked, so the number the user confirms is the number of
    // copies handed to the worker.
    if (!Collect(ChosenIds(false), &copies, "KLT_SizeReportsDlg::DeleteReports: cannot access report info - %" PRIu32))
        return;
    const KLT_U32 count = copies.Count();
    char question[260];
    std::snprintf(question, sizeof question, "Are you sure you want to delete %" PRIu32 " selected report%s?", count,
                  count == 1 ? "" : "s");
    // Anything but Yes, including closing the box, leaves the reports alone.
    if (KLT_MessageBox(this, QMessageBox::Warning, "Warning", question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    RunWorker({"Deleting Disk Space Analysis Reports ...",
               "KLT_SizeReportsDlg::DeleteReports: Cannot start delete operation",
               "KLT_SizeReportsDlg::DeleteReports: Cannot delete reports (ERR:%" PRIu32 ")"},
              [&](KLT_SizeReportWorker &w) { return w.DeleteReports(&copies); }, KLT_WorkerRefresh::AfterChange);
}
