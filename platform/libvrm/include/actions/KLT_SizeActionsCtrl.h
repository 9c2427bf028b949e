// Analysis actions after a scan: the result record of an action whose condition held, and the
// controller that runs the triggered results of a report on its own thread.
//
// REPORT-* writes the report in its format into the directory of the action value (REPORT-MSR
// as a report file, REPORT-SQL into the configured report database); EMAIL-* mails a notice
// and SEND-* the report as an attachment to the address of the action value, through the
// user configuration's mail server with TLS required; CUSTOM-CMD runs the command line as an
// argument vector; USER-CMD is refused.
//
// A report read from a file brings its own command lines, addresses and paths, so an action
// runs only when the report was made on this host and the local profile of the report's
// command still holds an action of the same id with the same type and value; anything else
// is logged and skipped.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_SizeActionResult.h"
#include "KLT_List.h"
#include "KLT_SizeAction.h"
#include "KLT_Text.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class KLT_SizeReport;
class VRM_Config;
class VRM_ConfigUser;

// Polling interface of an action controller.
class KLT_ActionsCtrl
{
public:
    virtual ~KLT_ActionsCtrl() = default;
    virtual KLT_U32 GetProcessStatus() = 0;
    virtual KLT_U32 GetProgress() = 0;
    virtual int StopAll() = 0;
    virtual const char *GetStatusString() = 0;
    virtual void Destroy() { delete this; }
};

// Action types (KLT_SizeAction::GetActionType).
inline constexpr KLT_U32 KLT_SIZE_ACTION_EMAIL_HTML = 0;
inline constexpr KLT_U32 KLT_SIZE_ACTION_EMAIL_TEXT = 1;
inline constexpr KLT_U32 KLT_SIZE_ACTION_REPORT_HTML = 2;
inline constexpr KLT_U32 KLT_SIZE_ACTION_REPORT_TEXT = 3;
inline constexpr KLT_U32 KLT_SIZE_ACTION_REPORT_CSV = 4;
inline constexpr KLT_U32 KLT_SIZE_ACTION_CUSTOM_CMD = 5;
inline constexpr KLT_U32 KLT_SIZE_ACTION_USER_CMD = 6;
inline constexpr KLT_U32 KLT_SIZE_ACTION_REPORT_XML = 7;
inline constexpr KLT_U32 KLT_SIZE_ACTION_REPORT_MSR = 8;
inline constexpr KLT_U32 KLT_SIZE_ACTION_REPORT_SQL = 9;
inline constexpr KLT_U32 KLT_SIZE_ACTION_REPORT_PDF = 10;
inline constexpr KLT_U32 KLT_SIZE_ACTION_REPORT_XLS = 12;
inline constexpr KLT_U32 KLT_SIZE_ACTION_SEND_HTML = 13;
inline constexpr KLT_U32 KLT_SIZE_ACTION_SEND_XLS = 18;

class KLT_SizeActionsCtrl : public KLT_ActionsCtrl
{
public:
    KLT_SizeActionsCtrl(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeActionsCtrl() override;
    KLT_SizeActionsCtrl(const KLT_SizeActionsCtrl &) = delete;
    KLT_SizeActionsCtrl &operator=(const KLT_SizeActionsCtrl &) = delete;

    // Starts running, in list order, each result of the report with status 1; the report must
    // outlive the run. 0 when a run is going on or the thread cannot start.
    int ExecuteActions(KLT_SizeReport *report);
    // Ends the run (a running command gets SIGTERM, SIGKILL after 5 s) and returns once the
    // thread has ended.
    int StopAll() override;

    KLT_U32 GetProcessStatus() override { return m_status.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 v) { m_status.store(v, std::memory_order_release); }
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(KLT_U32 v) { m_progress.store(v, std::memory_order_relaxed); }
    const char *GetStatusString() override;
    void SetStatusString(const char *text);

    // 1 when the result may run for this report (the rule above).
    int IsActionTrusted(KLT_SizeReport *report, KLT_SizeActionResult *result);
    // Certificates (PEM file) trusted besides the system's for the mail server, e.g. a
    // private mail server's own.
    void SetMailCaFile(const char *path) { m_mailCaFile = path ? path : ""; }

private:
    void ThreadFunc(KLT_SizeReport *report);
    // Runs one result; 1 done, 0 failed (logged).
    int RunResult(KLT_SizeReport *report, KLT_SizeActionResult *result);
    int RunCommand(const char *line);
    int WriteReport(KLT_SizeReport *report, KLT_SizeActionResult *result);
    int SendMail(KLT_SizeReport *report, KLT_SizeActionResult *result);

    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_status{10};
    std::mutex m_textLock;
    char m_statusText[260] = {};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::string m_mailCaFile;
};
