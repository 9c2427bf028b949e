/*
 * Runs the pending action results of a size report, one after the other, on a worker thread.
 * ExecuteActions starts ThreadFunc, which collects the results and gives each to RunResult; that
 * checks it against the local profile and passes it to RunCommand, SendMail or WriteReport. The
 * stop flag, progress and status are shared with the calling threads, and m_textLock guards the
 * status text. The worker uses the caller's report directly, so the report must stay alive and
 * unchanged until the run has ended or StopAll has returned.
 */
#include "KLT_SizeActionsCtrl.h"

#include "KLT_MailSender.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SizeCommand.h"
#include "KLT_SqlManager.h"
#include "KLT_Time.h"
#include "VRM_Config.h"
#include "VRM_Product.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

KLT_SizeActionsCtrl::KLT_SizeActionsCtrl(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : m_config(config), m_configUser(config_user), m_params(params)
{
}

// The worker uses this object's members, and destroying a joinable std::thread would end the
// program, so the thread is joined first.
KLT_SizeActionsCtrl::~KLT_SizeActionsCtrl() { StopAll(); }

const char *KLT_SizeActionsCtrl::GetStatusString()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_statusText;
}

void KLT_SizeActionsCtrl::SetStatusString(const char *text)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    KLT_StrCopy(m_statusText, text, sizeof m_statusText);
}

int KLT_SizeActionsCtrl::ExecuteActions(KLT_SizeReport *report)
{
    // Status 11 means a run is under way, and a second one is refused.
    if (!report || GetProcessStatus() == 11)
        return 0;
    // A finished worker stays joinable, and assigning to a joinable std::thread would terminate
    // the program.
    if (m_thread.joinable())
        m_thread.join();
    // A stop left over from an earlier run would end the new one before its first action.
    m_stop.store(false);
    SetProgress(0);
    // Set before the thread starts; set afterwards, it could overwrite the final status of a quick
    // run.
    SetProcessStatus(11);
    SetStatusString("Starting");
    try {
        m_thread = std::thread(&KLT_SizeActionsCtrl::ThreadFunc, this, report);
    } catch (...) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl::ExecuteActions: Cannot start process thread");
        // Leaving status 11 lets a later call try again.
        SetProcessStatus(0);
        return 0;
    }
    return 1;
}

// Blocks until the worker has ended. The flag is seen between two actions and while a command
// runs, and the mail sender gets it too.
int KLT_SizeActionsCtrl::StopAll()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    return 1;
}

// A result travels with its report, so it is compared with the user's own profile before it may
// run. The report must be local, the command it names must exist in the profile, and that command
// must hold an action with the result's id and the same type and value. If action 3 now writes to
// another directory than the result says, the result is refused.
int KLT_SizeActionsCtrl::IsActionTrusted(KLT_SizeReport *report, KLT_SizeActionResult *result)
{
    if (!report->IsLocal())
        return 0;
    auto *user = dynamic_cast<KLT_SizeConfigUser *>(m_configUser);
    KLT_SizeCommand *command = nullptr;
    // The cast gives null when there is no user configuration or it is of another kind; the answer
    // is then 0.
    if (!user || !user->GetCommand(report->GetCommandName(), &command) || !command)
        return 0;
    KLT_SizeAction *action = nullptr;
    if (!command->GetActionList()->GetAction(result->GetResultId(), &action) || !action)
        return 0;
    return action->GetActionType() == result->GetActionType() &&
                   std::strcmp(action->GetActionValue(), result->GetActionValue()) == 0
               ? 1
               : 0;
}

void KLT_SizeActionsCtrl::ThreadFunc(KLT_SizeReport *report)
{
    // The work is fixed before the first action runs, which also gives the total for the progress.
    // The pointers still belong to the report.
    std::vector<KLT_SizeActionResult *> todo;
    for (auto *it = report->GetActionsResultList()->GetHead(); it; it = it->next)
        if (it->GetValue() && it->GetValue()->GetProcessStatus() == 1)
            todo.push_back(it->GetValue());
    KLT_U32 failed = 0, done = 0;
    for (KLT_SizeActionResult *r : todo) {
        if (m_stop.load())
            break;
        char text[4400]; // cut to the status text by SetStatusString
        std::snprintf(text, sizeof text, "%s %s", KLT_SizeAction::GetActionTypeName(r->GetActionType()),
                      r->GetDirName());
        SetStatusString(text);
        // A failed action is counted and the others still run.
        if (!RunResult(report, r))
            ++failed;
        ++done;
        // Whole percent: 1 of 3 gives 33. An empty list never gets here, so there is no division
        // by zero.
        SetProgress(static_cast<KLT_U32>(done * 100 / todo.size()));
    }
    // A stop wins over the outcome: even if it comes during the last action, the run ends as
    // canceled. The text is set before the status, so a caller waiting for the status to leave 11
    // finds the final text.
    if (m_stop.load()) {
        SetStatusString("Canceled");
        SetProcessStatus(17);
    } else {
        SetStatusString(failed ? "Completed With Errors" : "Completed");
        SetProcessStatus(failed ? 22 : 1);
    }
}

int KLT_SizeActionsCtrl::RunResult(KLT_SizeReport *report, KLT_SizeActionResult *result)
{
    const KLT_U32 type = result->GetActionType();
    if (type == KLT_SIZE_ACTION_USER_CMD) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: USER-CMD actions are not run - %s", result->GetActionValue());
        return 0;
    }
    if (!IsActionTrusted(report, result)) {
        KLT_REPORT(KLT_LOG_ERROR,
                   "KLT_SizeActionsCtrl: action skipped, the report is not local or the action is not in the "
                   "local profile - %s %s",
                   KLT_SizeAction::GetActionTypeName(type), result->GetActionValue());
        return 0;
    }
    if (type == KLT_SIZE_ACTION_CUSTOM_CMD)
        return RunCommand(result->GetActionValue());
    // The SEND types are tested as one range, so their constants must stay contiguous from
    // SEND_HTML to SEND_XLS.
    if (type == KLT_SIZE_ACTION_EMAIL_HTML || type == KLT_SIZE_ACTION_EMAIL_TEXT ||
        (type >= KLT_SIZE_ACTION_SEND_HTML && type <= KLT_SIZE_ACTION_SEND_XLS))
        return SendMail(report, result);
    // Whatever is left goes to WriteReport, which refuses a type without an export format.
    return WriteReport(report, result);
}

namespace {

// Export format of a REPORT-* or SEND-* type; 3 the report file; KLT_NO_ID none.
KLT_U32 ReportFormatOf(KLT_U32 type)
{
    // The SEND types between HTML and XLS are reached by their distance from SEND_HTML, so
    // reordering those constants would attach the wrong format.
    switch (type) {
    case KLT_SIZE_ACTION_REPORT_HTML: case KLT_SIZE_ACTION_SEND_HTML: return 0;
    case KLT_SIZE_ACTION_REPORT_TEXT: case KLT_SIZE_ACTION_SEND_HTML + 1: return 1;
    case KLT_SIZE_ACTION_REPORT_CSV: case KLT_SIZE_ACTION_SEND_HTML + 2: return 2;
    case KLT_SIZE_ACTION_REPORT_XML: case KLT_SIZE_ACTION_SEND_HTML + 3: return 5;
    case KLT_SIZE_ACTION_REPORT_PDF: case KLT_SIZE_ACTION_SEND_HTML + 4: return 6;
    case KLT_SIZE_ACTION_REPORT_XLS: case KLT_SIZE_ACTION_SEND_XLS: return 9;
    case KLT_SIZE_ACTION_REPORT_MSR: return 3;
    default: return KLT_NO_ID;
    }
}

const char *ContentTypeOf(KLT_U32 format)
{
    switch (format) {
    case 0: return "text/html";
    case 1: return "text/plain";
    case 2: return "text/csv";
    case 5: return "application/xml";
    case 6: return "application/pdf";
    case 9: return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    default: return "application/octet-stream";
    }
}

// "orvandi_report_YYYYMMDD_HHMMSS" from the time the report was made.
std::string ReportBaseName(KLT_SizeReport *report)
{
    std::tm made{};
    // A report without a usable time gets the name "orvandi_report_0".
    char stamp[32] = "0";
    if (report->GetAbsTime() && KLT_AbsTimeToLocal(report->GetAbsTime(), &made, nullptr))
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &made);
    return std::string("orvandi_report_") + stamp;
}

// Writes the report in the format to the path; 0 with the error code.
int WriteFormat(KLT_SizeReport *report, KLT_U32 format, const char *path, KLT_U32 *error)
{
    return format == 3 ? report->Save(path, nullptr, nullptr, error) : report->Export(path, format, 5, error);
}

// Works in one pass over the source, so the ampersand of an inserted entity is not escaped again.
// Apostrophes pass unchanged: the result fits element text and double-quoted attributes, not
// single-quoted ones. The text must not be null.
std::string EscapeHtml(const char *text)
{
    std::string out;
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += *p;
        }
    }
    return out;
}

} // namespace

int KLT_SizeActionsCtrl::WriteReport(KLT_SizeReport *report, KLT_SizeActionResult *result)
{
    const KLT_U32 type = result->GetActionType();
    if (type == KLT_SIZE_ACTION_REPORT_SQL) {
        auto *user = dynamic_cast<KLT_SizeConfigUser *>(m_configUser);
        KLT_SqlManager db(m_config, m_configUser, m_params);
        char text[4096] = {};
        KLT_U32 id = KLT_NO_ID, code = 0;
        // With ODBC turned off Connect is not reached, so the logged text is empty.
        if (!user || !user->GetEnableOdbc() ||
            !db.Connect(user->GetOdbcDataSource(), user->GetOdbcUser(), user->GetOdbcPassword(), text, sizeof text)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: cannot connect to the report database - %s", text);
            return 0;
        }
        if (!db.StoreSizeReport(report, &id, &code)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: cannot store the report in the database (ERR:%" PRIu32 ")",
                       code);
            return 0;
        }
        return 1;
    }
    const KLT_U32 format = ReportFormatOf(type);
    const char *dir = result->GetActionValue();
    struct stat st;
    // The directory is not created here. The test for an empty text also protects the look at its
    // last character below.
    if (format == KLT_NO_ID || !*dir || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: %s: the destination directory does not exist - %s",
                   KLT_SizeAction::GetActionTypeName(type), dir);
        return 0;
    }
    // A new name in the directory: an older report of the same second is never replaced.
    const std::string base = std::string(dir) + (dir[std::strlen(dir) - 1] == '/' ? "" : "/") + ReportBaseName(report);
    const std::string ext = std::string(".") + VRM_GetReportFileExt(format);
    std::string path = base + ext;
    // With the plain name and "_2" already taken, the loop stops at "_3".
    for (int n = 2; access(path.c_str(), F_OK) == 0 && n < 1000; ++n)
        path = base + "_" + std::to_string(n) + ext;
    KLT_U32 error = 0;
    // A path of 4096 bytes or more is refused before writing; the log then shows error 0.
    if (path.size() >= 4096 || !WriteFormat(report, format, path.c_str(), &error)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: cannot save report file (ERR:%" PRIu32 ") - %s", error,
                   path.c_str());
        return 0;
    }
    return 1;
}

// Sends the result's message to the address in its action value. The two EMAIL types send the text
// alone, the SEND types also attach the report. Everything is built in memory before the sender is
// called, and a missing configuration, a bad address or a report that cannot be written ends with
// 0 and no mail.
int KLT_SizeActionsCtrl::SendMail(KLT_SizeReport *report, KLT_SizeActionResult *result)
{
    const KLT_U32 type = result->GetActionType();
    const char *to = result->GetActionValue();
    KLT_MailSettings settings;
    if (!KLT_MailSettingsFromConfig(m_configUser, &settings)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: e-mail is not configured - %s", to);
        return 0;
    }
    settings.caFile = m_mailCaFile;
    if (!KLT_IsMailAddress(to)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: invalid e-mail address - %s", to);
        return 0;
    }
    char description[4096 + 4096 + 128];
    // A temporary action is filled from the result so that BuildDescription can word the
    // condition. The mode is 2 because the result names the directory that met the condition, even
    // when the action was set on its parent.
    KLT_SizeAction action;
    action.SetCondType(result->GetCondType());
    action.SetCondValue(result->GetCondValue());
    action.SetCondUnits(result->GetCondUnits());
    action.SetCondMode(2);
    action.SetCondDir(result->GetDirName());
    action.SetActionType(type);
    action.SetActionValue(to);
    action.BuildDescription(description, sizeof description);
    const std::string subject = std::string(m_config ? m_config->GetProductName() : VRM_GetFamilyName(VRM_PRODUCT_ORVANDI)) + " - " + report->GetCommandName() + " - " +
                                report->GetHostName();
    const bool html = type == KLT_SIZE_ACTION_EMAIL_HTML || type == KLT_SIZE_ACTION_SEND_HTML;
    std::string body;
    if (html) {
        // Host, directory and title are free text and could contain markup characters, so each is
        // escaped; the plain text body takes them as they are.
        body = "<html><body><p>" + EscapeHtml("Disk space analysis action triggered on ") +
               EscapeHtml(report->GetHostName()) + "</p><p>" + EscapeHtml(description) + "</p><p>" +
               EscapeHtml(report->GetReportTitle()) + " " + EscapeHtml(report->GetDate()) + " " +
               EscapeHtml(report->GetTime()) + "</p></body></html>\n";
    } else {
        body = std::string("Disk space analysis action triggered on ") + report->GetHostName() + "\n" + description +
               "\n" + report->GetReportTitle() + " " + report->GetDate() + " " + report->GetTime() + "\n";
    }
    std::vector<KLT_MailAttachment> attachments;
    // Relies on both EMAIL constants being below SEND_HTML; a higher one would get an attachment
    // too.
    if (type >= KLT_SIZE_ACTION_SEND_HTML) {
        // The report is written into the private temporary directory and removed at once.
        const KLT_U32 format = ReportFormatOf(type);
        char temp[4096];
        if (!KLT_GetTempDir(temp, sizeof temp, 1)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: no temporary directory for the report");
            return 0;
        }
        const std::string name = ReportBaseName(report) + "." + VRM_GetReportFileExt(format);
        // Process id and result address keep files of parallel runs apart; the recipient sees only
        // the plain name.
        std::string path = std::string(temp) + "/" + std::to_string(getpid()) + "_" +
                           std::to_string(reinterpret_cast<std::uintptr_t>(result)) + "_" + name;
        KLT_U32 error = 0;
        const int written = WriteFormat(report, format, path.c_str(), &error);
        std::string data;
        if (written) {
            std::ifstream in(path, std::ios::binary);
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Removed after a failed write as well, which may have left part of a file. The data is
        // already in memory by now.
        std::remove(path.c_str());
        // Empty data also covers a file that was written but could not be read back.
        if (!written || data.empty()) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: cannot write the report to send (ERR:%" PRIu32 ")", error);
            return 0;
        }
        attachments.push_back({name, ContentTypeOf(format), std::move(data)});
    }
    KLT_MailSender sender(settings);
    // Gives the sender the flag that StopAll sets, since StopAll waits for this thread.
    sender.SetStopFlag(&m_stop);
    std::string why;
    if (!sender.Send(to, subject.c_str(), body, html ? "text/html" : "text/plain", attachments, &why)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: cannot send e-mail to %s - %s", to, why.c_str());
        return 0;
    }
    return 1;
}

// Starts the program directly, without a shell, so pipes, redirections and variables get no shell
// treatment. It then waits for the end of the program; 1 only when it exits by itself with code 0.
int KLT_SizeActionsCtrl::RunCommand(const char *line)
{
    std::vector<std::string> args;
    if (!VRM_SplitCommandLine(line, &args) || args.empty()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: invalid command line - %s", line);
        return 0;
    }
    std::vector<char *> argv;
    // argv points into the strings of args, so args must not change while argv is in use.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Looks the program up in PATH and returns the error number itself, so rc is logged and not
    // errno.
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: Cannot start command (ERR:%d) - %s", rc, argv[0]);
        return 0;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point termAt{};
    bool termSent = false, killSent = false;
    for (;;) {
        int status = 0;
        // Asks without blocking, because a blocking wait would not notice m_stop until the command
        // had ended.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            // A command ended after a stop counts as not done, whatever its exit code, and is not
            // logged as a failure.
            if (termSent)
                return 0;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return 1;
            // This is the raw wait status, not the exit code: on Linux an exit code of 1 shows as
            // 256.
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: command failed (status %d) - %s", status, argv[0]);
            return 0;
        }
        // An interrupted call is tried again; with any other error the child can no longer be
        // waited for.
        if (w < 0 && errno != EINTR)
            return 0;
        // The command gets SIGTERM once and, if it is still there more than five seconds later,
        // SIGKILL once. The loop goes on after either signal until waitpid has collected the
        // child, so no zombie process remains.
        if (m_stop.load() && !termSent) {
            kill(pid, SIGTERM);
            termSent = true;
            termAt = Clock::now();
        } else if (termSent && !killSent && Clock::now() - termAt > std::chrono::seconds(5)) {
            kill(pid, SIGKILL);
            killSent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
