// The typed client interface: log-on by the server's logon mode, typed wrappers that turn the
// command table's objects into records and back (each failure reported once at level 5), and
// the download of a stored report into a report object. It is the report source of the top
// lists' server mode.
#pragma once

#include "KLT_List.h"
#include "KLT_OrvandiClient.h"
#include "KLT_SizeTopList.h"

class VRM_Config;
class KLT_SizeConfigUser;
class KLT_SearchRuleSet;
class KLT_DiskVolumeList;
class KLT_Directory;
class KLT_SizeCommand;
class KLT_ProcessLog;
class KLT_SizeReportIndex;
class KLT_SizeReportInfo;
class KLT_SizeReport;
class KLT_SizeReportView;
class KLT_PeriodicJobs;
class KLT_PeriodicJob;
class KLT_NetShareList;
class KLT_BatchCommand;
class KLT_BatchTaskList;
class KLT_SpaceMonList;
class KLT_SpaceMon;
class KLT_VrmUserList;

// Platform code of an object that cannot be read.
inline constexpr KLT_U32 KLT_ERR_BAD_OBJECT = 100144;

// The operating-system log-on of a local user (PAM service "login"); 0 with an error code that
// KLT_GetErrorDescr describes.
int KLT_LogonUser(const char *user, const char *password, KLT_U32 flags, KLT_U32 *error);
int KLT_GetErrorDescr(KLT_U32 error, char *buffer, KLT_U32 size);
// SHA-256 of the bytes as 64 lower-case hex digits.
int KLT_CalcSigSHA256(const void *data, KLT_U32 size, char *buffer, KLT_U32 buffer_size);

class KLT_OrvandiInterface : public KLT_OrvandiClient, public KLT_ReportSource
{
public:
    KLT_OrvandiInterface();
    ~KLT_OrvandiInterface() override;
    void Destroy() override { delete this; }

    using KLT_OrvandiClient::GetDebugLog;
    using KLT_OrvandiClient::GetDirectory;
    using KLT_OrvandiClient::GetCommandInfoList;
    using KLT_OrvandiClient::GetProductConfig;
    using KLT_OrvandiClient::SetProductConfig;
    using KLT_OrvandiClient::GetUserConfig;
    using KLT_OrvandiClient::SetUserConfig;
    using KLT_OrvandiClient::GetDiskVolumeList;
    using KLT_OrvandiClient::GetNetShareList;
    using KLT_OrvandiClient::SetNetShareList;
    using KLT_OrvandiClient::StartBatchCommand;
    using KLT_OrvandiClient::GetBatchCommandTasks;
    using KLT_OrvandiClient::GetReportFileName;

    int Login(const char *user, const char *password, KLT_U32 *login_status, KLT_U32 *client_user_id,
              KLT_U32 *permissions);

    // Reading wrappers.
    int GetProductConfig(VRM_Config *config);
    int GetUserConfig(VRM_Config *product_config, KLT_SizeConfigUser *config);
    int GetCustomRules(KLT_SearchRuleSet *rules);
    int GetDiskVolumeList(KLT_DiskVolumeList *list);
    int GetCommand(const char *name, KLT_SizeCommand *command);
    int GetCommandErrors(const char *name, KLT_ProcessLog *log);
    int GetReportIndex(KLT_U32 reports_mode, KLT_U32 *reports_status, KLT_SizeReportIndex *index);
    int GetReportInfoObj(KLT_U32 report_id, KLT_SizeReportInfo *info);
    int GetReport(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReport *report);
    int GetReportView(KLT_U32 view_id, KLT_SizeReportView *view);
    int GetPeriodicJobs(KLT_PeriodicJobs *jobs);
    int GetPeriodicJob(KLT_U32 job_id, KLT_PeriodicJob *job);
    int GetNetShareList(KLT_NetShareList *list);
    int GetBatchCommand(const char *name, KLT_BatchCommand *command);
    int StartBatchCommand(const char *name, KLT_BatchTaskList *tasks);
    int GetBatchCommandTasks(const char *name, KLT_BatchTaskList *tasks);
    int GetSpaceMonitorList(KLT_SpaceMonList *list, int add_run_time_data);
    int GetSpaceMonitor(KLT_U32 monitor_id, int add_runtime_data, KLT_SpaceMon *monitor);
    int GetUserList(KLT_VrmUserList *users);

    // Writing wrappers.
    int SetProductConfig(VRM_Config *config);
    int SetUserConfig(KLT_SizeConfigUser *config, KLT_U32 flags);
    int SetCustomRules(KLT_SearchRuleSet *rules);
    int SetCommand(const char *name, KLT_SizeCommand *command);
    int AddReport(KLT_U32 reports_mode, KLT_SizeReport *report, KLT_U32 *status, KLT_U32 *report_id);
    int AddPeriodicJob(const char *job_name, KLT_PeriodicJob *job);
    int SetPeriodicJob(KLT_U32 job_id, KLT_PeriodicJob *job);
    int SetNetShareList(KLT_NetShareList *list);
    int AddBatchCommand(const char *name, KLT_BatchCommand *command);
    int SetBatchCommand(const char *name, KLT_BatchCommand *command);
    int AddSpaceMonitor(KLT_SpaceMon *monitor);
    int SetSpaceMonitor(KLT_U32 monitor_id, KLT_SpaceMon *monitor);

    int GetDirectory(const char *path, const char *filter, KLT_U32 flags, KLT_U32 level, KLT_U32 update_attributes,
                     KLT_U32 *error, KLT_Directory *directory);
    int GetCommandResults(const char *command_name, KLT_ConfigObj *results);
    int GetCommandInfoList(KLT_List<KLT_U32> *list);
    // Downloads the stored report into the private temporary directory, loads it and removes
    // the file whatever the outcome.
    int GetLocalReport(KLT_U32 report_id, KLT_SizeReport *report);
    int GetCommandReport(const char *command_name, KLT_SizeReport *report);

    // Report source of the top lists.
    int GetReportFileName(KLT_U32 report_id, char *buffer, KLT_U32 size, const std::atomic<bool> *stop) override;
    int DownloadFile(const char *remote, const char *local, int flag, KLT_U32 *detail,
                     const std::atomic<bool> *stop) override;
};
