// The user configuration: limits, logging, e-mail, report-store, server and client options,
// display state, running totals and the embedded lists. VRM_MgmConfigUser is a user
// configuration without commands; KLT_SizeConfigUser (its own header) adds the profiles.
//
// Secrets (the e-mail, ODBC, server and connection passwords, and the passwords of the
// server accounts) are never written in the clear: Serialize seals them with the per-user key
// kept in "secret.key" (mode 0600) beside the configuration file, and Deserialize opens them.
// A sealed secret that cannot be opened (another user's key) keeps the value it had, and is
// named in GetUnopenedSecrets.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_OptionRecords.h"
#include "KLT_SearchRule.h"
#include "VRM_Command.h"
#include "VRM_RecordFields.h"

#include <string>
#include <vector>

class VRM_Config;

// One advanced option with its default value.
struct tagVRM_ADVANCED_OPTION
{
    const char *name;
    KLT_U32 value;
};

// Results of LoadConfig: a missing file differs from a damaged one.
inline constexpr int VRM_LOAD_OK = 1;
inline constexpr int VRM_LOAD_FAILED = 0;
inline constexpr int VRM_LOAD_MISSING = 2; // no file yet: the record holds the defaults
// "FileType" of a user configuration file (and of its backups).
inline constexpr KLT_U32 VRM_USER_CONFIG_FILE_TYPE = 1011;

class VRM_ConfigUser : public KLT_Object
{
public:
    VRM_ConfigUser(VRM_Config *config, KLT_ConfigObj *params);
    ~VRM_ConfigUser() override;
    VRM_ConfigUser(const VRM_ConfigUser &) = delete;
    VRM_ConfigUser &operator=(const VRM_ConfigUser &) = delete;

    virtual int SaveConfig();
    virtual int InitDefConfig(VRM_Config *config) = 0;
    // Drops shortcuts without a known command and later duplicates of a key; with the flag
    // off it only tells (1 when all are valid). id limits the check to one command (or
    // KLT_NO_ID for all).
    virtual int ValidateShortcuts(KLT_U32 id, int repair) = 0;
    virtual int GetCommandByKey(const char *key, VRM_Command **out);
    // Fills at most size options (names and defaults) into options; *count gets the number
    // of options the product has. With a null array only the count is given.
    virtual int GetDefaultAdvancedOptions(KLT_U32 product_type, tagVRM_ADVANCED_OPTION *options, KLT_U32 size,
                                          KLT_U32 *count);
    virtual KLT_U32 GetCommandCount() = 0;
    virtual const char *GetKeyDescription(KLT_U32) { return ""; }

    // Sets the file name (the default user configuration file of the program when name is
    // null) and the secret key beside it.
    int Init(VRM_Config *config, const char *file_name);

    KLT_U32 GetProductType() const;
    VRM_Config *GetConfig() const { return m_config; }

    int GetAdvancedOption(const char *name) const;
    int SetAdvancedOption(const char *name, int value);
    int ToggleAdvancedOption(const char *name);
    const char *GetExifTagDescription(KLT_U32 tag) const;
    int IsKeyboardShortcutExists(KLT_U32 command_id) const;
    // Adds a shortcut (item named by the key); 0 for an empty or taken key.
    int AddKeyboardShortcut(const char *key, KLT_U32 command_id);

    // Running totals stop at their largest value instead of wrapping round to small ones.
    void AddTotalTasks() { m_TotalTasks = m_TotalTasks == 0xFFFFFFFFu ? m_TotalTasks : m_TotalTasks + 1; }
    void AddTotalFiles(KLT_U32 n) { m_TotalFiles = n > 0xFFFFFFFFu - m_TotalFiles ? 0xFFFFFFFFu : m_TotalFiles + n; }
    void AddTotalSpace(KLT_U64 n) { m_TotalSpace = n > ~0ull - m_TotalSpace ? ~0ull : m_TotalSpace + n; }

    const char *GetSavedProductVersion() const { return m_SavedProductVersion; }
    void GetSavedProductVersion(const char *text) { KLT_StrCopy(m_SavedProductVersion, text, sizeof m_SavedProductVersion); }
    // The file of the secret key.
    const char *GetSecretKeyFile() const { return m_keyFile; }
    void SetSecretKeyFile(const char *path) { KLT_StrCopy(m_keyFile, path, sizeof m_keyFile); }
    // The sealed secrets that the last Deserialize could not open (made with another key, or
    // damaged), by name ("OdbcPassword", "Password of account bob"). A secret of the options
    // that could not be opened keeps the value it had; a password of a listed account or
    // network drive is left empty.
    const std::vector<std::string> &GetUnopenedSecrets() const { return m_unopenedSecrets; }

    KLT_LogOptions *GetErrorLogOptions() { return &m_ErrorLogOptions; }
    KLT_LogOptions *GetTaskLogOptions() { return &m_TaskLogOptions; }
    KLT_LogOptions *GetMessageLogOptions() { return &m_MessageLogOptions; }
    KLT_EmailOptions *GetErrorNotificationsOptions() { return &m_ErrorNotificationsOptions; }
    KLT_EmailOptions *GetStatusNotificationsOptions() { return &m_StatusNotificationsOptions; }
    KLT_EmailOptions *GetStatusReportsOptions() { return &m_StatusReportsOptions; }
    KLT_List<KLT_KeyCommand *> *GetKeyboardShortcuts() { return &m_keyboardShortcuts; }
    KLT_ConfigObj *GetAdvancedOptions() { return &m_advancedOptions; }
    KLT_ConfigObj *GetExifTags() { return &m_exifTags; }
    KLT_SearchRuleList *GetRules() { return &m_rules; }
    KLT_ConfigObj *GetExcludeDirs() { return &m_excludeDirs; }
    KLT_VrmUserList *GetUserList() { return &m_userList; }

    template <class V> void VisitFields(V &v)
    {
        v("FirstStart", m_FirstStart);
        v("SaveTime", m_SaveTime);
        v("SavedProductVersion", m_SavedProductVersion);
        v("MaxLogMessage", m_MaxLogMessage);
        v("ErrorMode", m_ErrorMode);
        v("DebugLevel", m_DebugLevel);
        v("CheckFreeMemory", m_CheckFreeMemory);
        v("MinFreeMemory", m_MinFreeMemory);
        v("CheckDiskSpace", m_CheckDiskSpace);
        v("MinDiskSpace", m_MinDiskSpace);
        v("MaxTotalErrors", m_MaxTotalErrors);
        v("MaxConsErrors", m_MaxConsErrors);
        v("MaxBatchTasks", m_MaxBatchTasks);
        v("MaxActiveTasks", m_MaxActiveTasks);
        v("ConnectMode", m_ConnectMode);
        v("ProxyServer", m_ProxyServer);
        v("ProxyPort", m_ProxyPort);
        v("EnableEmail", m_EnableEmail);
        v("EmailServer", m_EmailServer);
        v("EmailServerPort", m_EmailServerPort);
        v("EmailAccount", m_EmailAccount);
        v("EmailAddress", m_EmailAddress);
        v("EmailConnectMode", m_EmailConnectMode);
        v("EmailSecureConnect", m_EmailSecureConnect);
        v("EmailLogin", m_EmailLogin);
        v("EnableOdbc", m_EnableOdbc);
        v("OdbcDataSource", m_OdbcDataSource);
        v("OdbcUser", m_OdbcUser);
        v("MaxReportFiles", m_MaxReportFiles);
        v("MaxReportsInDatabase", m_MaxReportsInDatabase);
        v("MaxExcelLevels", m_MaxExcelLevels);
        v("MaxExcelLevelItems", m_MaxExcelLevelItems);
        v("CsvReportsDelimiter", m_CsvReportsDelimiter);
        v("ReportsDateFormat", m_ReportsDateFormat);
        v("SaveCategories", m_SaveCategories);
        v("SaveCompressedReports", m_SaveCompressedReports);
        v("TotalTasks", m_TotalTasks);
        v("TotalFiles", m_TotalFiles);
        v("TotalSpace", m_TotalSpace);
        v("DiskSpaceError", m_DiskSpaceError);
        v("DiskSpaceWarning", m_DiskSpaceWarning);
        v("SaveErrorLog", m_SaveErrorLog);
        v("ErrorLogDirectory", m_ErrorLogDirectory);
        v("SaveTaskLog", m_SaveTaskLog);
        v("TaskLogDirectory", m_TaskLogDirectory);
        v("SaveMessageLog", m_SaveMessageLog);
        v("MessageLogDirectory", m_MessageLogDirectory);
        v("SendErrorNotifications", m_SendErrorNotifications);
        v("ErrorNotificationsAddress", m_ErrorNotificationsAddress);
        v("SendStatusNotifications", m_SendStatusNotifications);
        v("StatusNotificationsAddress", m_StatusNotificationsAddress);
        v("SendStatusReports", m_SendStatusReports);
        v("StatusReportsInterval", m_StatusReportsInterval);
        v("StatusReportsAddress", m_StatusReportsAddress);
        v("GuiGeometry", m_GuiGeometry);
        v("LayoutId", m_LayoutId);
        v("LastCatMode", m_LastCatMode);
        v("LastRepFormat", m_LastRepFormat);
        v("LastRepMode", m_LastRepMode);
        v("LastClsPlugin", m_LastClsPlugin);
        v("ChartTextColor", m_ChartTextColor);
        v("ChartLineColor", m_ChartLineColor);
        v("ChartFillColor", m_ChartFillColor);
        v("ChartGridColor", m_ChartGridColor);
        v("ChartBorderColor", m_ChartBorderColor);
        v("ChartBackgroundColor", m_ChartBackgroundColor);
        v("SearchColumns", m_SearchColumns);
        v("CurrentCommandId", m_CurrentCommandId);
        v("ServerUserName", m_ServerUserName);
        v("ServerControlPort", m_ServerControlPort);
        v("ServerLogonMode", m_ServerLogonMode);
        v("EnableOsLogon", m_EnableOsLogon);
        v("WebAccessPort", m_WebAccessPort);
        v("EnableWebServer", m_EnableWebServer);
        v("ConnectHostName", m_ConnectHostName);
        v("ConnectUserName", m_ConnectUserName);
        v("ConnectControlPort", m_ConnectControlPort);
    }
    // The secret fields, sealed apart from the others.
    template <class V> void VisitSecrets(V &v)
    {
        v("EmailPassword", m_EmailPassword);
        v("OdbcPassword", m_OdbcPassword);
        v("ServerPassword", m_ServerPassword);
        v("ConnectPassword", m_ConnectPassword);
    }

    VRM_VALUE(int, FirstStart)
    VRM_VALUE(KLT_U64, SaveTime)
    VRM_TEXT(ConfigFileName, 260)
private:
    VRM_Config *m_config;
    KLT_ConfigObj *m_params;
    char m_SavedProductVersion[260] = {};
    VRM_VALUE(KLT_U32, MaxLogMessage)
    VRM_VALUE(KLT_U32, ErrorMode)
    VRM_VALUE(KLT_U32, DebugLevel)
    VRM_VALUE(int, CheckFreeMemory)
    VRM_VALUE(KLT_U32, MinFreeMemory)
    VRM_VALUE(int, CheckDiskSpace)
    VRM_VALUE(KLT_U32, MinDiskSpace)
    VRM_VALUE(KLT_U32, MaxTotalErrors)
    VRM_VALUE(KLT_U32, MaxConsErrors)
    VRM_VALUE(KLT_U32, MaxBatchTasks)
    VRM_VALUE(KLT_U32, MaxActiveTasks)
    VRM_VALUE(KLT_U32, ConnectMode)
    VRM_TEXT(ProxyServer, 260)
    VRM_VALUE(KLT_U16, ProxyPort)
    VRM_VALUE(int, EnableEmail)
    VRM_TEXT(EmailServer, 260)
    VRM_VALUE(KLT_U16, EmailServerPort)
    VRM_TEXT(EmailAccount, 260)
    VRM_TEXT(EmailPassword, 260)
    VRM_TEXT(EmailAddress, 260)
    VRM_VALUE(KLT_U32, EmailConnectMode)
    VRM_VALUE(int, EmailSecureConnect)
    VRM_VALUE(int, EmailLogin)
    VRM_VALUE(int, EnableOdbc)
    VRM_TEXT(OdbcDataSource, 260)
    VRM_TEXT(OdbcUser, 260)
    VRM_TEXT(OdbcPassword, 260)
    VRM_VALUE(KLT_U32, MaxReportFiles)
    VRM_VALUE(KLT_U32, MaxReportsInDatabase)
    VRM_VALUE(KLT_U32, MaxExcelLevels)
    VRM_VALUE(KLT_U32, MaxExcelLevelItems)
    VRM_VALUE(KLT_U32, CsvReportsDelimiter)
    VRM_VALUE(KLT_U32, ReportsDateFormat)
    VRM_VALUE(int, SaveCategories)
    VRM_VALUE(int, SaveCompressedReports)
    VRM_VALUE(KLT_U32, TotalTasks)
    VRM_VALUE(KLT_U32, TotalFiles)
    VRM_VALUE(KLT_U64, TotalSpace)
    VRM_VALUE(KLT_U32, DiskSpaceError)
    VRM_VALUE(KLT_U32, DiskSpaceWarning)
    VRM_VALUE(int, SaveErrorLog)
    VRM_TEXT(ErrorLogDirectory, 4096)
    KLT_LogOptions m_ErrorLogOptions;
    VRM_VALUE(int, SaveTaskLog)
    VRM_TEXT(TaskLogDirectory, 4096)
    KLT_LogOptions m_TaskLogOptions;
    VRM_VALUE(int, SaveMessageLog)
    VRM_TEXT(MessageLogDirectory, 4096)
    KLT_LogOptions m_MessageLogOptions;
    VRM_VALUE(int, SendErrorNotifications)
    VRM_TEXT(ErrorNotificationsAddress, 260)
    KLT_EmailOptions m_ErrorNotificationsOptions;
    VRM_VALUE(int, SendStatusNotifications)
    VRM_TEXT(StatusNotificationsAddress, 260)
    KLT_EmailOptions m_StatusNotificationsOptions;
    VRM_VALUE(int, SendStatusReports)
    VRM_VALUE(KLT_U32, StatusReportsInterval)
    VRM_TEXT(StatusReportsAddress, 260)
    KLT_EmailOptions m_StatusReportsOptions;
    VRM_TEXT(GuiGeometry, 260)
    VRM_VALUE(KLT_U32, LayoutId)
    VRM_VALUE(KLT_U32, LastCatMode)
    VRM_VALUE(KLT_U32, LastRepFormat)
    VRM_VALUE(KLT_U32, LastRepMode)
    // The classification plug-in chosen last (its module name).
    VRM_TEXT(LastClsPlugin, 260)
    VRM_VALUE(KLT_U32, ChartTextColor)
    VRM_VALUE(KLT_U32, ChartLineColor)
    VRM_VALUE(KLT_U32, ChartFillColor)
    VRM_VALUE(KLT_U32, ChartGridColor)
    VRM_VALUE(KLT_U32, ChartBorderColor)
    VRM_VALUE(KLT_U32, ChartBackgroundColor)
    VRM_VALUE(KLT_U32, SearchColumns)
    VRM_VALUE(KLT_U32, CurrentCommandId)
    KLT_List<KLT_KeyCommand *> m_keyboardShortcuts{1};
    KLT_ConfigObj m_advancedOptions{"AdvancedOptions"};
    KLT_ConfigObj m_exifTags{"ExifTags"};
    KLT_SearchRuleList m_rules;
    KLT_ConfigObj m_excludeDirs{"ExcludeDirs"};
    KLT_VrmUserList m_userList;
    VRM_TEXT(ServerUserName, 260)
    VRM_TEXT(ServerPassword, 260)
    VRM_VALUE(KLT_U16, ServerControlPort)
    VRM_VALUE(KLT_U32, ServerLogonMode)
    VRM_VALUE(int, EnableOsLogon)
    VRM_VALUE(KLT_U16, WebAccessPort)
    VRM_VALUE(int, EnableWebServer)
    VRM_TEXT(ConnectHostName, 260)
    VRM_TEXT(ConnectUserName, 260)
    VRM_TEXT(ConnectPassword, 260)
    VRM_VALUE(KLT_U16, ConnectControlPort)
    char m_keyFile[4096] = {};
    std::vector<std::string> m_unopenedSecrets;

protected:
    std::vector<std::string> *UnopenedSecrets() { return &m_unopenedSecrets; }
    // The base part of the configuration as fields and child objects of obj, and back. With
    // seal off the secrets are written in the clear (in-memory copies only, never a file).
    int SerializeBase(KLT_ConfigObj *obj, bool seal);
    int DeserializeBase(KLT_ConfigObj *obj);
    // Defaults of every base option: limits, ports, log and e-mail options, advanced
    // options, EXIF tags and keyboard shortcuts.
    int InitBaseDefaults();
    // Makes this configuration equal to another (deep); the configuration pointers stay.
    int CopyBaseFrom(VRM_ConfigUser *other);
    void ClearShortcuts();
};

// A user configuration without commands (management programs).
class VRM_MgmConfigUser : public VRM_ConfigUser
{
public:
    VRM_MgmConfigUser(VRM_Config *config, KLT_ConfigObj *params) : VRM_ConfigUser(config, params) {}
    int InitDefConfig(VRM_Config *) override { return 1; }
    int ValidateShortcuts(KLT_U32, int) override { return 1; }
    KLT_U32 GetCommandCount() override { return 0; }
};
