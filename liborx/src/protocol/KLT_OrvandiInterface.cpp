// Typed wrappers, log-on and report download of the client interface.
#include "KLT_OrvandiInterface.h"

#include "KLT_BatchCommand.h"
#include "KLT_DiskVolume.h"
#include "KLT_Directory.h"
#include "KLT_NetShare.h"
#include "KLT_OptionRecords.h"
#include "KLT_Path.h"
#include "KLT_PeriodicJob.h"
#include "KLT_ProcessLog.h"
#include "KLT_Report.h"
#include "KLT_SearchRule.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportView.h"
#include "KLT_SpaceMon.h"
#include "KLT_System.h"
#include "VRM_Config.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The separate declaration carries the format attribute, which GCC does not accept after the
// declarator of a function definition. It lets the compiler check the arguments against the format
// string.
void Report(const char *format, ...) KLT_PRINTF_FORMAT(1, 2);
void Report(const char *format, ...)
{
    // Longer messages are cut to 1023 characters. The finished text is passed on through "%s", so
    // a percent sign inside a name or path is not read as a format again.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    KLT_REPORT(KLT_LOG_ERROR, "%s", text);
}

// The reading-wrapper shape: receive, read, delete the received object, report.
template <class Call, class Read>
int Receive(Call call, Read read, const std::string &receive_error, const std::string &read_error)
{
    // A call that returns nonzero must have set obj, because it is used without a further check.
    // Exchange hands objects out only when the whole command succeeded, so a failed call leaves
    // nothing to destroy here.
    KLT_ConfigObj *obj = nullptr;
    if (!call(&obj)) {
        Report("%s", receive_error.c_str());
        return 0;
    }
    // The object belongs to this function and is gone before the result is looked at, on success
    // and failure alike. A reader must therefore copy what it needs and keep no pointer into it.
    int ok = read(obj);
    obj->Destroy();
    if (!ok) {
        // An empty read error means that the failure is returned without a message; the wrappers
        // that pass one have readers that cannot fail.
        if (!read_error.empty())
            Report("%s", read_error.c_str());
        return 0;
    }
    return 1;
}

// The writing-wrapper shape: build, write, send, destroy.
template <class Write, class Call>
int Send(Write write, Call call, const std::string &write_error, const std::string &send_error)
{
    // The object is created without a parent, which Exchange demands of an object it is to lend to
    // a request.
    KLT_ConfigObj *obj = new KLT_ConfigObj("Object");
    if (!write(obj)) {
        Report("%s", write_error.c_str());
        obj->Destroy();
        return 0;
    }
    // Exchange takes a lent object out of the request again before it returns, so ownership stays
    // here and the object is destroyed whether or not the call succeeded.
    int ok = call(obj);
    obj->Destroy();
    if (!ok) {
        Report("%s", send_error.c_str());
        return 0;
    }
    return 1;
}

// Builds the error texts for Receive and Send. Their arguments are evaluated before the call is
// made, so a name formatted with %s must be valid even when the command then succeeds.
std::string Text(const char *format, ...) KLT_PRINTF_FORMAT(1, 2);
std::string Text(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The return value is a std::string made from the local array, so nothing refers to the array
    // after the return.
    return text;
}

} // namespace

KLT_OrvandiInterface::KLT_OrvandiInterface() = default;
KLT_OrvandiInterface::~KLT_OrvandiInterface() = default;

// Collects host and user name, adds a proof that depends on the server's login mode, encrypts the
// lot and sends it through LoginEx2; the decrypted answer supplies the three output values. The
// transport must already be connected, since the start and connect times of both sides go into the
// keys. A return of 1 means only that the answer was read completely: the caller still has to look
// at login_status. On a return of 0 some outputs may already have been written, because they are
// filled one after the other.
int KLT_OrvandiInterface::Login(const char *user, const char *password, KLT_U32 *login_status,
                                KLT_U32 *client_user_id, KLT_U32 *permissions)
{
    if (!user || !password)
        return 0;
    KLT_ConfigObj *data = new KLT_ConfigObj("LoginData");
    char host[260] = "";
    KLT_GetHostName(host, sizeof host);
    data->AddField("HostName", host, 0);
    data->AddField("UserName", user, 0);
    KLT_NetTransport *t = GetNetTransport();
    KLT_U32 mode = t->GetServerLoginMode();
    // In mode 0 the password is checked on this machine through PAM, and data gets no password or
    // signature field. A failed check ends the log-on before anything is sent.
    if (mode == 0) {
        KLT_U32 error = 0;
        if (!KLT_LogonUser(user, password, 0, &error)) {
            char descr[260];
            KLT_GetErrorDescr(error, descr, sizeof descr);
            Report("User authentication error (%s)", descr);
            data->Destroy();
            return 0;
        }
    } else if (mode == 1) {
        // In mode 1 the password itself becomes a field, so it has to be added before the Encrypt
        // call below.
        data->AddField("Password", password, 0);
    } else if (mode == 2) {
        char input[272];
        // Mode 2 sends a hash in place of the password. For user "ann", start time 12, connect
        // time 34 and password "pw" the hashed text is "ann_1234_pw". The two times have no
        // separator between them, and the server must build exactly the same text.
        int n = std::snprintf(input, sizeof input, "%s_%" PRIu64 "%" PRIu64 "_%s", user, t->GetServerStartTime(),
                              t->GetServerConnectTime(), password);
        char sig[260];
        // snprintf returns the length it needed, so n of 272 or more means that the text was cut.
        // Hashing a cut text would give a signature that does not match, so the log-on stops
        // instead.
        if (n < 0 || n >= static_cast<int>(sizeof input) ||
            !KLT_CalcSigSHA256(input, static_cast<KLT_U32>(n), sig, sizeof sig)) {
            std::memset(input, 0, sizeof input);
            Report("KLT_OrvandiInterface::Login: login data error");
            data->Destroy();
            return 0;
        }
        std::memset(input, 0, sizeof input);
        data->AddField("AuthSig", sig, 0);
    } else {
        Report("KLT_OrvandiInterface::Login: invaid server login mode - %" PRIu32, mode);
        data->Destroy();
        return 0;
    }
    char key[96];
    // Four 64-bit numbers take at most 80 digits, so the key always fits into 96 bytes. The order
    // is client start, client connect, server start, server connect.
    std::snprintf(key, sizeof key, "%" PRIu64 "%" PRIu64 "%" PRIu64 "%" PRIu64, t->GetClientStartTime(),
                  t->GetClientConnectTime(), t->GetServerStartTime(), t->GetServerConnectTime());
    // Encryption comes after the last AddField, so that the proof added by the chosen mode is
    // covered too.
    if (!data->Encrypt(key, 0, 0)) {
        Report("KLT_OrvandiInterface::Login: login data error");
        data->Destroy();
        return 0;
    }
    KLT_ConfigObj *results = nullptr;
    if (!LoginEx2(data, &results)) {
        Report("KLT_OrvandiInterface::Login: cannot communicate with the server");
        data->Destroy();
        return 0;
    }
    // The answer uses the same four times with the server's pair first. With client times 1 and 2
    // and server times 3 and 4, the request key is "1234" and the answer key "3412".
    std::snprintf(key, sizeof key, "%" PRIu64 "%" PRIu64 "%" PRIu64 "%" PRIu64, t->GetServerStartTime(),
                  t->GetServerConnectTime(), t->GetClientStartTime(), t->GetClientConnectTime());
    // The chain stops at the first step that fails, so one message at most is reported and ok
    // becomes 1 only after all fields were read. Both objects are destroyed below on either
    // outcome.
    int ok = 0;
    if (!results->Decrypt(key, 0, 0))
        Report("KLT_OrvandiInterface::Login: login results error");
    else if (!results->GetField("LoginStatus", login_status))
        Report("KLT_OrvandiInterface::Login: cannot get login status");
    else if (!results->GetField("ClientUserId", client_user_id))
        Report("KLT_OrvandiInterface::Login: cannot get client user ID");
    else if (!results->GetField("Permissions", permissions))
        Report("KLT_OrvandiInterface::Login: cannot get user permissions");
    else
        ok = 1;
    results->Destroy();
    data->Destroy();
    return ok;
}

// The inner call passes a KLT_ConfigObj ** and so picks the overload that fetches the raw object;
// it does not call this method again. Other wrappers here that share a name with their raw command
// rely on the same overload choice.
int KLT_OrvandiInterface::GetProductConfig(VRM_Config *config)
{
    return Receive([&](KLT_ConfigObj **o) { return GetProductConfig(o); },
                   [&](KLT_ConfigObj *o) { return config->Deserialize(o); }, "Error receiving product config object.",
                   "Error deserializing config object.");
}

// The user configuration is read against product_config, so the caller has to supply that object,
// normally filled by GetProductConfig first.
int KLT_OrvandiInterface::GetUserConfig(VRM_Config *product_config, KLT_SizeConfigUser *config)
{
    return Receive([&](KLT_ConfigObj **o) { return GetUserConfig(o); },
                   [&](KLT_ConfigObj *o) { return config->Deserialize(product_config, o, 0xFFFFFFFFu); },
                   "Error receiving config object.", "Error deserializing config object.");
}

int KLT_OrvandiInterface::GetCustomRules(KLT_SearchRuleSet *rules)
{
    return Receive([&](KLT_ConfigObj **o) { return GetCustomRulesObj(o); },
                   [&](KLT_ConfigObj *o) { return rules->Deserialize(o); },
                   "KLT_OrvandiInterface::GetCustomRules: Cannot get custom rules object.",
                   "KLT_OrvandiInterface::GetCustomRules: Cannot deserialize custom rules object.");
}

// The reader supplies the 1 itself, so only a failed request makes this return 0 and the empty
// read error is never needed.
int KLT_OrvandiInterface::GetDiskVolumeList(KLT_DiskVolumeList *list)
{
    return Receive([&](KLT_ConfigObj **o) { return GetDiskVolumeList(o); },
                   [&](KLT_ConfigObj *o) {
                       list->Deserialize(o);
                       return 1;
                   },
                   "KLT_OrvandiInterface::GetDiskVolumeList: Cannot get disk volume list", "");
}

// As with the volume list, success means that the object was received; the outcome of Deserialize
// does not reach the caller.
int KLT_OrvandiInterface::GetCommand(const char *name, KLT_SizeCommand *command)
{
    return Receive([&](KLT_ConfigObj **o) { return GetCommandObj(name, o); },
                   [&](KLT_ConfigObj *o) {
                       command->Deserialize(o);
                       return 1;
                   },
                   Text("Cannot get command object - %s", name), "");
}

int KLT_OrvandiInterface::GetCommandErrors(const char *name, KLT_ProcessLog *log)
{
    return Receive(
        [&](KLT_ConfigObj **o) { return GetCommandErrorsObj(name, o); },
        [&](KLT_ConfigObj *o) { return log->Deserialize(o); },
        Text("KLT_OrvandiInterface::GetCommandErrors: cannot get process log object for command - %s", name),
        Text("KLT_OrvandiInterface::GetCommandErrors: cannot deserialize process log object for command - %s", name));
}

// Two results come back by different ways: reports_status is filled by the request itself, index
// from the received object. The status may therefore be set even when the index cannot be read and
// 0 is returned.
int KLT_OrvandiInterface::GetReportIndex(KLT_U32 reports_mode, KLT_U32 *reports_status, KLT_SizeReportIndex *index)
{
    return Receive([&](KLT_ConfigObj **o) { return GetReportIndexObj(reports_mode, reports_status, o); },
                   [&](KLT_ConfigObj *o) { return index->Deserialize(o); },
                   "KLT_OrvandiInterface::GetReportIndex: cannot get report index",
                   "KLT_OrvandiInterface::GetReportIndex: cannot deserialize report index");
}

// The class name in the inner call selects the raw command of KLT_OrvandiClient, since the method
// here has the same name and would hide it.
int KLT_OrvandiInterface::GetReportInfoObj(KLT_U32 report_id, KLT_SizeReportInfo *info)
{
    return Receive([&](KLT_ConfigObj **o) { return KLT_OrvandiClient::GetReportInfoObj(report_id, o); },
                   [&](KLT_ConfigObj *o) { return info->Deserialize(o); },
                   Text("KLT_OrvandiInterface::GetReportInfo: cannot get report info - %" PRIu32, report_id),
                   Text("KLT_OrvandiInterface::GetReport: cannot deserialize report info - %" PRIu32, report_id));
}

// Reads the report out of the reply object. GetLocalReport gets a report by downloading its file
// and loading that instead.
int KLT_OrvandiInterface::GetReport(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReport *report)
{
    return Receive(
        [&](KLT_ConfigObj **o) { return GetReportObj(reports_mode, report_id, o); },
        [&](KLT_ConfigObj *o) { return report->Load(o); },
        Text("KLT_OrvandiInterface::GetReport: cannot get report - %" PRIu32 ":%" PRIu32, reports_mode, report_id),
        Text("KLT_OrvandiInterface::GetReport: cannot deserialize report - %" PRIu32 ":%" PRIu32, reports_mode,
             report_id));
}

int KLT_OrvandiInterface::GetReportView(KLT_U32 view_id, KLT_SizeReportView *view)
{
    return Receive([&](KLT_ConfigObj **o) { return GetReportViewObj(view_id, o); },
                   [&](KLT_ConfigObj *o) { return view->Deserialize(o); },
                   Text("KLT_OrvandiInterface::GetReportView: cannot get report view - %" PRIu32, view_id),
                   Text("KLT_OrvandiInterface::GetReportView: cannot deserialize report view - %" PRIu32, view_id));
}

// The list is emptied before the request, so after any failure to receive it the caller holds no
// jobs left over from an earlier call.
int KLT_OrvandiInterface::GetPeriodicJobs(KLT_PeriodicJobs *jobs)
{
    jobs->ClearAll();
    return Receive([&](KLT_ConfigObj **o) { return GetPeriodicJobsObj(o); },
                   [&](KLT_ConfigObj *o) { return jobs->Deserialize(o); },
                   "KLT_OrvandiInterface::GetPeriodicJobs: cannot get periodic jobs config object",
                   "KLT_OrvandiInterface::GetPeriodicJobs: cannot deserialize periodic jobs config object");
}

int KLT_OrvandiInterface::GetPeriodicJob(KLT_U32 job_id, KLT_PeriodicJob *job)
{
    return Receive([&](KLT_ConfigObj **o) { return GetPeriodicJobObj(job_id, o); },
                   [&](KLT_ConfigObj *o) { return job->Deserialize(o); },
                   "KLT_OrvandiInterface::GetPeriodicJob: cannot get periodic job config object",
                   "KLT_OrvandiInterface::GetPeriodicJob: cannot deserialize periodic job config object");
}

int KLT_OrvandiInterface::GetNetShareList(KLT_NetShareList *list)
{
    return Receive([&](KLT_ConfigObj **o) { return GetNetShareList(o); },
                   [&](KLT_ConfigObj *o) { return list->Deserialize(o); },
                   "KLT_OrvandiInterface::GetNetShareList: cannot get network shares config object",
                   "KLT_OrvandiInterface::GetNetShareList: cannot deserialize network shares config object");
}

int KLT_OrvandiInterface::GetBatchCommand(const char *name, KLT_BatchCommand *command)
{
    return Receive([&](KLT_ConfigObj **o) { return GetBatchCommandObj(name, o); },
                   [&](KLT_ConfigObj *o) { return command->Deserialize(o); },
                   "KLT_OrvandiInterface::GetBatchCommand: cannot get batch command config object",
                   "KLT_OrvandiInterface::GetBatchCommand: cannot deserialize batch command config object");
}

// Starting the command and reading its task list are one step for the caller. A return of 0 can
// also mean that the command was started but its task list could not be read, so it is no proof
// that nothing runs.
int KLT_OrvandiInterface::StartBatchCommand(const char *name, KLT_BatchTaskList *tasks)
{
    return Receive([&](KLT_ConfigObj **o) { return StartBatchCommand(name, o); },
                   [&](KLT_ConfigObj *o) { return tasks->Deserialize(o); },
                   Text("KLT_OrvandiInterface::StartBatchCommand: cannot start batch command - %s", name),
                   Text("KLT_OrvandiInterface::StartBatchCommand: cannot deserialize batch task list for - %s", name));
}

int KLT_OrvandiInterface::GetBatchCommandTasks(const char *name, KLT_BatchTaskList *tasks)
{
    return Receive(
        [&](KLT_ConfigObj **o) { return GetBatchCommandTasks(name, o); },
        [&](KLT_ConfigObj *o) { return tasks->Deserialize(o); },
        Text("KLT_OrvandiInterface::GetBatchCommandTasks: cannot get tasks for batch command - %s", name),
        Text("KLT_OrvandiInterface::GetBatchCommandTasks: cannot deserialize batch command tasks for - %s", name));
}

// The same flag goes into the request and into Deserialize, so the reader expects run-time data
// exactly when it was asked for. Changing one of the two alone would make them disagree.
int KLT_OrvandiInterface::GetSpaceMonitorList(KLT_SpaceMonList *list, int add_run_time_data)
{
    return Receive(
        [&](KLT_ConfigObj **o) { return GetSpaceMonitorListObj(o, static_cast<KLT_U32>(add_run_time_data)); },
        [&](KLT_ConfigObj *o) { return list->Deserialize(o, add_run_time_data); },
        "KLT_OrvandiInterface::GetSpaceMonList: cannot get space monitor list",
        "KLT_OrvandiInterface::GetSpaceMonList: cannot deserialize space mon list");
}

// The flag is used twice here as well, once to ask for the run-time data and once to read it.
int KLT_OrvandiInterface::GetSpaceMonitor(KLT_U32 monitor_id, int add_runtime_data, KLT_SpaceMon *monitor)
{
    return Receive(
        [&](KLT_ConfigObj **o) { return GetSpaceMonitorObj(monitor_id, static_cast<KLT_U32>(add_runtime_data), o); },
        [&](KLT_ConfigObj *o) { return monitor->Deserialize(o, add_runtime_data); },
        Text("KLT_OrvandiInterface::GetSpaceMonitor: cannot get space monitor - %" PRIu32, monitor_id),
        Text("KLT_OrvandiInterface::GetSpaceMonitor: cannot deserialize space monitor - %" PRIu32, monitor_id));
}

// Builds the list field by field, as there is no Deserialize call for it. If the request fails,
// users keeps its old content; if a child is bad, it holds the users added before that child.
int KLT_OrvandiInterface::GetUserList(KLT_VrmUserList *users)
{
    return Receive([&](KLT_ConfigObj **o) { return GetUserListObj(o); },
                   [&](KLT_ConfigObj *o) {
                       users->ClearAll();
                       for (KLT_Field *f = o->GetHead(); f; f = f->GetNext()) {
                           // Plain fields are passed over. The check must come before the cast
                           // below, which is valid only for fields that are config objects.
                           if (!f->IsConfigObj())
                               continue;
                           KLT_ConfigObj *child = static_cast<KLT_ConfigObj *>(f);
                           char name[260] = "";
                           KLT_U32 permissions = 0, id = 0;
                           // A user without a name or permissions fails the whole list, whereas
                           // GetCommandInfoList just skips an incomplete child.
                           if (!child->GetField("UserName", name, sizeof name) ||
                               !child->GetField("Permissions", &permissions))
                               return 0;
                           KLT_VrmUser user;
                           user.SetUserName(name);
                           user.SetPermissions(permissions);
                           if (!users->AddUser(user, &id))
                               return 0;
                       }
                       return 1;
                   },
                   "KLT_OrvandiInterface::GetUserList: cannot get user list",
                   "KLT_OrvandiInterface::GetUserList: cannot deserialize user list");
}

// Send builds the object, config fills it, and the inner call with a KLT_ConfigObj * picks the raw
// command, not this method. Nothing is sent if the configuration cannot be serialized.
int KLT_OrvandiInterface::SetProductConfig(VRM_Config *config)
{
    return Send([&](KLT_ConfigObj *o) { return config->Serialize(o); },
                [&](KLT_ConfigObj *o) { return SetProductConfig(o); }, "Unable to serialize product configuration.",
                "Error saving product configuration.");
}

int KLT_OrvandiInterface::SetUserConfig(KLT_SizeConfigUser *config, KLT_U32 flags)
{
    return Send([&](KLT_ConfigObj *o) { return config->Serialize(o); },
                [&](KLT_ConfigObj *o) { return SetUserConfig(o, flags); }, "Unable to serialize configuration.",
                "Error saving configuration.");
}

int KLT_OrvandiInterface::SetCustomRules(KLT_SearchRuleSet *rules)
{
    return Send([&](KLT_ConfigObj *o) { return rules->Serialize(o); },
                [&](KLT_ConfigObj *o) { return SetCustomRulesObj(o); },
                "KLT_OrvandiInterface::SetCustomRules: Cannot serialize custom rules.",
                "KLT_OrvandiInterface::SetCustomRules: Cannot set custom rules.");
}

int KLT_OrvandiInterface::SetCommand(const char *name, KLT_SizeCommand *command)
{
    return Send([&](KLT_ConfigObj *o) { return command->Serialize(o); },
                [&](KLT_ConfigObj *o) { return SetCommandObj(name, o); }, Text("Cannot serialize command - %s", name),
                Text("Cannot update command - %s", name));
}

// status and report_id are filled by the request, not by Send, so they are not touched when the
// report cannot be serialized.
int KLT_OrvandiInterface::AddReport(KLT_U32 reports_mode, KLT_SizeReport *report, KLT_U32 *status, KLT_U32 *report_id)
{
    return Send([&](KLT_ConfigObj *o) { return report->Save(o, nullptr); },
                [&](KLT_ConfigObj *o) { return AddReportObj(reports_mode, o, status, report_id); },
                "KLT_OrvandiInterface::AddReport: cannot serialize report object",
                "KLT_OrvandiInterface::AddReport: cannot add report");
}

// The name travels beside the serialized job as an argument of its own. SetPeriodicJob addresses
// an existing job by its number instead.
int KLT_OrvandiInterface::AddPeriodicJob(const char *job_name, KLT_PeriodicJob *job)
{
    return Send([&](KLT_ConfigObj *o) { return job->Serialize(o); },
                [&](KLT_ConfigObj *o) { return AddPeriodicJobObj(job_name, o); },
                Text("KLT_OrvandiInterface::AddPeriodicJob: cannot serialize periodic job - %s", job_name),
                Text("KLT_OrvandiInterface::AddPeriodicJob: cannot add periodic job - %s", job_name));
}

int KLT_OrvandiInterface::SetPeriodicJob(KLT_U32 job_id, KLT_PeriodicJob *job)
{
    return Send([&](KLT_ConfigObj *o) { return job->Serialize(o); },
                [&](KLT_ConfigObj *o) { return SetPeriodicJobObj(job_id, o); },
                Text("KLT_OrvandiInterface::SetPeriodicJob: cannot serialize periodic job - %" PRIu32, job_id),
                Text("KLT_OrvandiInterface::SetPeriodicJob: cannot set periodic job - %" PRIu32, job_id));
}

int KLT_OrvandiInterface::SetNetShareList(KLT_NetShareList *list)
{
    return Send([&](KLT_ConfigObj *o) { return list->Serialize(o); },
                [&](KLT_ConfigObj *o) { return SetNetShareList(o); },
                "KLT_OrvandiInterface::SetNetShareList: cannot serialize network shares list object",
                "KLT_OrvandiInterface::SetNetShareList: cannot set network shares list object");
}

int KLT_OrvandiInterface::AddBatchCommand(const char *name, KLT_BatchCommand *command)
{
    return Send([&](KLT_ConfigObj *o) { return command->Serialize(o); },
                [&](KLT_ConfigObj *o) { return AddBatchCommandObj(name, o); },
                Text("KLT_OrvandiInterface::AddBatchCommand: cannot serialize batch command - %s", name),
                Text("KLT_OrvandiInterface::AddBatchCommand: cannot add batch command - %s", name));
}

int KLT_OrvandiInterface::SetBatchCommand(const char *name, KLT_BatchCommand *command)
{
    return Send([&](KLT_ConfigObj *o) { return command->Serialize(o); },
                [&](KLT_ConfigObj *o) { return SetBatchCommandObj(name, o); },
                Text("KLT_OrvandiInterface::SetBatchCommand: cannot serialize batch command - %s", name),
                Text("KLT_OrvandiInterface::SetBatchCommand: cannot set batch command - %s", name));
}

// The 0 takes the place of the run-time flag that the reading wrappers hand to Deserialize;
// SetSpaceMonitor passes the same value, so both send the same form of a monitor.
int KLT_OrvandiInterface::AddSpaceMonitor(KLT_SpaceMon *monitor)
{
    return Send([&](KLT_ConfigObj *o) { return monitor->Serialize(o, 0); },
                [&](KLT_ConfigObj *o) { return AddSpaceMonitorObj(o); },
                "KLT_OrvandiInterface::AddSpaceMonitor: cannot serialize space monitor",
                "KLT_OrvandiInterface::AddSpaceMonitor: cannot add space monitor");
}

int KLT_OrvandiInterface::SetSpaceMonitor(KLT_U32 monitor_id, KLT_SpaceMon *monitor)
{
    return Send([&](KLT_ConfigObj *o) { return monitor->Serialize(o, 0); },
                [&](KLT_ConfigObj *o) { return SetSpaceMonitorObj(monitor_id, o); },
                Text("KLT_OrvandiInterface::SetSpaceMonitor: cannot serialize space monitor - %" PRIu32, monitor_id),
                Text("KLT_OrvandiInterface::SetSpaceMonitor: cannot set space monitor - %" PRIu32, monitor_id));
}

// Does not use Receive, because this command also returns a status: even a completed request
// counts as a failure unless that status is 1. On failure error, if given, gets the status or, for
// an unreadable object, KLT_ERR_BAD_OBJECT. The return value decides, since error is left alone on
// success.
int KLT_OrvandiInterface::GetDirectory(const char *path, const char *filter, KLT_U32 flags, KLT_U32 level,
                                       KLT_U32 update_attributes, KLT_U32 *error, KLT_Directory *directory)
{
    // Starting from 0 means that a request which brings back no status also fails, and error then
    // receives 0.
    KLT_U32 status = 0;
    KLT_ConfigObj *obj = nullptr;
    if (!GetDirectory(path, filter, flags, level, update_attributes, &status, &obj) || status != 1) {
        // A completed request with another status can still have delivered an object, which has to
        // be destroyed here.
        if (obj)
            obj->Destroy();
        if (error)
            *error = status;
        return 0;
    }
    int ok = directory->Deserialize(obj);
    obj->Destroy();
    if (!ok) {
        if (error)
            *error = KLT_ERR_BAD_OBJECT;
        return 0;
    }
    return 1;
}

// Copies the received object into one that the caller owns, so results must point to an existing
// object.
int KLT_OrvandiInterface::GetCommandResults(const char *command_name, KLT_ConfigObj *results)
{
    KLT_ConfigObj *obj = nullptr;
    if (!GetCommandResultsObj(command_name, &obj)) {
        Report("KLT_OrvandiInterface::GetCommandResults: cannot get results object for command - %s", command_name);
        return 0;
    }
    bool ok = true;
    // The copy may throw. Catching it here keeps the Destroy call below on every path and turns
    // the exception into a return of 0.
    try {
        *results = *obj;
    } catch (...) {
        ok = false;
    }
    obj->Destroy();
    if (!ok) {
        Report("KLT_OrvandiInterface::GetCommandResults: cannot deserialize results object for command - %s",
               command_name);
        return 0;
    }
    return 1;
}

int KLT_OrvandiInterface::GetCommandInfoList(KLT_List<KLT_U32> *list)
{
    // Cleared first, so a failed request leaves an empty list and repeated calls do not pile up
    // entries.
    list->Clear();
    KLT_ConfigObj *obj = nullptr;
    if (!GetCommandInfoList(&obj)) {
        Report("KLT_OrvandiInterface::GetCommandInfoList: Cannot get command info list");
        return 0;
    }
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        KLT_ConfigObj *child = static_cast<KLT_ConfigObj *>(f);
        KLT_U32 id = 0;
        char name[260] = "";
        // A child without its id or name is passed over.
        if (child->GetField("Id", &id) && child->GetField("Name", name, sizeof name))
            list->AddItemToTail(id, name);
    }
    obj->Destroy();
    return 1;
}

// Works in three steps: ask the server for the file name of the report, download that file to a
// temporary path, load it from there. Each step needs the result of the one before, and the first
// failure ends the method with its own message.
int KLT_OrvandiInterface::GetLocalReport(KLT_U32 report_id, KLT_SizeReport *report)
{
    char remote[260];
    if (!KLT_OrvandiClient::GetReportFileName(report_id, remote)) {
        Report("KLT_OrvandiInterface::GetLocalReport: cannot get report info for - %" PRIu32, report_id);
        return 0;
    }
    // Report 42 gives the name part "42" with the extension "msx". The string must live to the end
    // of the method, because local points into it.
    const std::string path = KLT_MakeTempPath(std::to_string(report_id), "msx");
    if (path.empty()) {
        Report("KLT_OrvandiInterface::GetLocalReport: cannot access temp directory");
        return 0;
    }
    const char *local = path.c_str();
    KLT_U32 error = 0;
    if (!GetNetTransport()->DownloadFile(remote, local, 1 | KLT_NET_TEMPORARY, &error, nullptr)) {
        Report("KLT_OrvandiInterface::GetLocalReport: cannot download report file - %s", remote);
        return 0;
    }
    int ok = report->Load(local, 1, nullptr, &error);
    // The temporary file is deleted before the load result is checked, so it goes away after a
    // failed load too. A failed deletion does not change the result.
    KLT_U32 ignored = 0;
    KLT_DeleteFile(local, &ignored);
    if (!ok) {
        Report("KLT_OrvandiInterface::GetLocalReport: cannot load report file - %s", local);
        return 0;
    }
    return 1;
}

int KLT_OrvandiInterface::GetCommandReport(const char *command_name, KLT_SizeReport *report)
{
    // last starts at 0xFFFFFFFF, the value that stands for no report, so it is also taken as none
    // if the call leaves it unset. The other four values are only there because the call wants
    // them.
    KLT_U32 status = 0, task = 0, last = 0xFFFFFFFFu, files = 0, errors = 0;
    if (!GetCommandStatusEx(command_name, &status, &task, &last, &files, &errors)) {
        Report("KLT_OrvandiInterface::GetCommandReport: cannot get status for command - %s", command_name);
        return 0;
    }
    if (last == 0xFFFFFFFFu) {
        Report("KLT_OrvandiInterface::GetCommandReport: there are no reports for command - %s", command_name);
        return 0;
    }
    // last is a report number, which is what GetLocalReport expects; its result and messages are
    // passed on as they are.
    return GetLocalReport(last, report);
}

// Fetches the name into a local array first, so buffer stays untouched on every failure.
int KLT_OrvandiInterface::GetReportFileName(KLT_U32 report_id, char *buffer, KLT_U32 size,
                                            const std::atomic<bool> *stop)
{
    // Declared before the request and destroyed at the return, so the scope spans the whole
    // exchange. It must remain a named variable: a temporary would end at once.
    KLT_NetStopScope scope(GetNetTransport(), stop);
    char name[260];
    // The order matters, as name is filled by the call and measured only after it succeeded. A
    // name of 10 characters needs a size of at least 11 because the terminator is copied too.
    if (!buffer || !KLT_OrvandiClient::GetReportFileName(report_id, name) || std::strlen(name) >= size)
        return 0;
    std::memcpy(buffer, name, std::strlen(name) + 1);
    return 1;
}

int KLT_OrvandiInterface::DownloadFile(const char *remote, const char *local, int flag, KLT_U32 *detail,
                                       const std::atomic<bool> *stop)
{
    // The return expression is evaluated before scope is destroyed, so the stop flag stays in
    // force for the whole download.
    KLT_NetStopScope scope(GetNetTransport(), stop);
    return GetNetTransport()->DownloadFile(remote, local, flag, detail, nullptr);
}
