#include "KLT_SizeActionsCtrl.h"

#include "KLT_Report.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

KLT_SizeActionsCtrl::KLT_SizeActionsCtrl(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : m_config(config), m_configUser(config_user), m_params(params)
{
}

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
    if (!report || GetProcessStatus() == 11)
        return 0;
    if (m_thread.joinable())
        m_thread.join();
    m_stop.store(false);
    SetProgress(0);
    SetProcessStatus(11);
    SetStatusString("Starting");
    try {
        m_thread = std::thread(&KLT_SizeActionsCtrl::ThreadFunc, this, report);
    } catch (...) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl::ExecuteActions: Cannot start process thread");
        SetProcessStatus(0);
        return 0;
    }
    return 1;
}

int KLT_SizeActionsCtrl::StopAll()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    return 1;
}

int KLT_SizeActionsCtrl::IsActionTrusted(KLT_SizeReport *report, KLT_SizeActionResult *result)
{
    if (!report->IsLocal())
        return 0;
    auto *user = dynamic_cast<KLT_SizeConfigUser *>(m_configUser);
    KLT_SizeCommand *command = nullptr;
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
        if (!RunResult(report, r))
            ++failed;
        ++done;
        SetProgress(static_cast<KLT_U32>(done * 100 / todo.size()));
    }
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
    KLT_U32 type = result->GetActionType();
    const char *name = KLT_SizeAction::GetActionTypeName(type);
    if (type == KLT_SIZE_ACTION_USER_CMD) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: USER-CMD actions are not run - %s", result->GetActionValue());
        return 0;
    }
    if (type == KLT_SIZE_ACTION_CUSTOM_CMD) {
        if (!IsActionTrusted(report, result)) {
            KLT_REPORT(KLT_LOG_ERROR,
                       "KLT_SizeActionsCtrl: command skipped, the report is not local or the action is not in the "
                       "local profile - %s",
                       result->GetActionValue());
            return 0;
        }
        return RunCommand(result->GetActionValue());
    }
    // Report, mail and send actions are not run by this controller yet.
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: action type not supported yet - %s", name);
    return 0;
}

int KLT_SizeActionsCtrl::RunCommand(const char *line)
{
    std::vector<std::string> args;
    if (!VRM_SplitCommandLine(line, &args) || args.empty()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: invalid command line - %s", line);
        return 0;
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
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
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            if (termSent)
                return 0;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return 1;
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeActionsCtrl: command failed (status %d) - %s", status, argv[0]);
            return 0;
        }
        if (w < 0 && errno != EINTR)
            return 0;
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
