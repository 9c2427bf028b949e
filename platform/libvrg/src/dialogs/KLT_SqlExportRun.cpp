/*
 * Runs slow work on a second thread while the GUI thread keeps handling events, and uses that for
 * exporting rows to an SQL table. KLT_RunOffGuiThread waits quietly at first, opens a progress
 * dialog if the work takes longer, and joins the thread before it returns. KLT_RunSqlTableExport
 * goes through connect, table name, checks and export in that order, and returns the number of
 * rows written, or 0 when it was canceled or a step failed. The worker signals its end through the
 * status of the KLT_ProgressObj.
 */
#include "KLT_SqlExportRun.h"

#include "KLT_EntryDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_SqlTableExport.h"
#include "VRM_ConfigUser.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace {

constexpr int kQuietMs = 400; // no dialog for work shorter than this

// Waits in a local event loop (no user input) until the object leaves the running state or
// the time is up; 1 when it left.
int WaitQuietly(KLT_ProgressObj *progress, int ms)
{
    if (progress->GetProcessStatus() != KLT_PROCESS_RUNNING)
        return 1;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // A negative ms switches the time limit off, as the last wait in KLT_RunOffGuiThread
        // needs.
        if (progress->GetProcessStatus() != KLT_PROCESS_RUNNING || (ms >= 0 && clock.elapsed() >= ms))
            loop.quit();
    });
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return progress->GetProcessStatus() != KLT_PROCESS_RUNNING;
}

} // namespace

// Returns 0 if the user canceled and stop was called, otherwise 1. That says nothing about the
// success of the work, which callers pass out through captured variables. work runs on the new
// thread and must let no exception out, as that would end the program.
int KLT_RunOffGuiThread(QWidget *parent, const char *text, const std::function<void()> &work,
                        const std::function<void()> &stop)
{
    KLT_ProgressObjEx progress;
    progress.SetStatusString(text ? text : "");
    // Set before the thread starts: set later, it could overwrite the READY of quick work and the
    // wait would not end.
    progress.SetProcessStatus(KLT_PROCESS_RUNNING);
    std::thread thread([&] {
        work();
        progress.SetProcessStatus(KLT_PROCESS_READY);
    });
    int canceled = 0;
    if (!WaitQuietly(&progress, kQuietMs)) {
        KLT_ProgressDlgEx dialog(parent, &progress, stop ? 1 : 0, 0);
        dialog.setWindowTitle("Please Wait");
        // stop is called just when the dialog was left while the work was still running; work that
        // finished meanwhile counts as done.
        if (dialog.StartProcess() && dialog.exec() != QDialog::Accepted &&
            progress.GetProcessStatus() == KLT_PROCESS_RUNNING && stop) {
            stop();
            canceled = 1;
        }
        // Waits with a running event loop until the work has really returned; going straight to
        // join would freeze the window.
        WaitQuietly(&progress, -1);
    }
    // The lambda uses progress and work by reference, so the thread has to end before this
    // function returns.
    thread.join();
    return canceled ? 0 : 1;
}

KLT_U64 KLT_RunSqlTableExport(QWidget *parent, VRM_ConfigUser *config_user, KLT_SqlTableExport *exporter,
                              const std::function<std::string(KLT_U64 rows)> &final_message)
{
    if (!config_user || !exporter)
        return 0;
    if (!config_user->GetEnableOdbc()) {
        KLT_MessageBox(parent, QMessageBox::Information, "Message",
                       "In order to enable database export, open the 'Options' dialog\n"
                       "and specify a valid ODBC data source, user name and password.");
        return 0;
    }
    std::string error;
    int connected = 0;
    std::string source = config_user->GetOdbcDataSource();
    std::string user = config_user->GetOdbcUser();
    std::string password = config_user->GetOdbcPassword();
    KLT_RunOffGuiThread(parent, "Connecting to the SQL database ...",
                        [&] { connected = exporter->Connect(source.c_str(), user.c_str(), password.c_str(), &error); });
    // Overwrites this copy of the password; the worker reads it through c_str(), so it has to wait
    // until Connect is over.
    password.assign(password.size(), '\0');
    if (!connected) {
        std::string text = "Unable to connect to the specified ODBC data source.";
        if (!error.empty())
            text += "\n" + error;
        KLT_MessageBox(parent, QMessageBox::Critical, "Error", text.c_str());
        return 0;
    }

    KLT_EntryDlg entry(parent, "Enter SQL Database Table Name", 0);
    entry.AddEntry("Database Table Name:", "", 130);
    char table[260] = {};
    if (entry.exec() != QDialog::Accepted || !entry.GetData(0, table, sizeof table) || !table[0])
        return 0;
    if (!KLT_IsSqlIdentifier(table)) {
        KLT_MessageBox(parent, QMessageBox::Critical, "Error",
                       "The table name is not valid.\nUse letters, digits and underscores only, "
                       "beginning with a letter or an underscore.");
        return 0;
    }
    // What the connected database takes: not cut, not the reports database's own, no key word.
    std::string why;
    if (!exporter->GetManager()->CheckTableName(table, &why)) {
        std::string text = "The table name is not valid.\n" + why;
        KLT_MessageBox(parent, QMessageBox::Critical, "Error", text.c_str());
        return 0;
    }

    KLT_U32 code = 0;
    int ok = 0;
    int finished = KLT_RunOffGuiThread(
        parent, "Exporting to the SQL database ...", [&] { ok = exporter->Export(table, &code, &error); },
        [&] { exporter->Stop(); });
    // Tested before ok, so that a stopped export is reported as canceled and not as an error.
    if (!finished || code == KLT_ERR_SQL_EXPORT_STOPPED) {
        KLT_MessageBox(parent, QMessageBox::Information, "Message", "Operation Canceled");
        return 0;
    }
    if (!ok) {
        if (code == KLT_ERR_SQL_CREATE_TABLE) {
            KLT_REPORT(KLT_LOG_ERROR, "Cannot create SQL database table %s: %s", table, error.c_str());
            KLT_MessageBox(parent, QMessageBox::Critical, "Error", "Cannot create SQL database table.");
        } else {
            KLT_REPORT(KLT_LOG_ERROR, "Error executing SQL statement: %s", error.c_str());
            std::string text = "Cannot export the rows into the SQL database table; nothing was written.";
            if (!error.empty())
                text += "\n" + error;
            KLT_MessageBox(parent, QMessageBox::Critical, "Error", text.c_str());
        }
        return 0;
    }
    if (final_message) {
        std::string text = final_message(exporter->GetRowsWritten());
        KLT_MessageBox(parent, QMessageBox::Information, "Message", text.c_str());
    }
    return exporter->GetRowsWritten();
}
