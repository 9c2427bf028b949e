/*
 * Holds the user settings of the product and moves them between built-in defaults, a tree of
 * configuration objects, the file on disk and another instance. Init settles the path of the
 * configuration file and of the key file beside it, so it comes before SaveConfig and before
 * sealed secrets are read or written. SaveConfig builds a tree through SerializeBase and stores
 * it; DeserializeBase takes such a tree apart again, and CopyBaseFrom goes straight from object to
 * object. Plain fields go through the VisitFields visitors, while passwords take a separate path
 * through SecretWriter and SecretReader, which seal and open them with the key file.
 */
#include "VRM_ConfigUser.h"
#include "KLT_RecordList.h"

#include "KLT_Report.h"
#include "KLT_Time.h"
#include "VRM_Config.h"
#include "VRM_FieldIo.h"
#include "VRM_SecretSeal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Names and default values of the options. The name is also the field name in m_advancedOptions
// and in the saved file, so renaming an entry here leaves a stored setting under the old name and
// brings in the new one with its default.
constexpr tagVRM_ADVANCED_OPTION kAdvancedOptions[] = {
    {"Enable Windows Shell Extension", 0},
    {"Show Confirmation Dialog on Close", 1},
    {"Save Last GUI Layout", 1},
    {"Enable Crash Log File", 0},
    {"Show Main Toolbar", 1},
    {"Do Not Format Disk Space in Reports", 0},
    {"Add UTF-8 Header to Text and CSV Reports", 0},
};

struct ExifTag
{
    // Becomes the field name in m_exifTags, so it has to be unique within the table for lookups by
    // name to make sense.
    const char *description;
    KLT_U32 tag;
};

// Tag numbers of the EXIF/TIFF standard in decimal: 33434 is 0x829A and 36867 is 0x9003.
// InitBaseDefaults stores them with the description as field name and the number as value, the
// reverse of the direction in which GetExifTagDescription searches.
constexpr ExifTag kExifTags[] = {
    {"Image Width", 256},        {"Image Height", 257},         {"Camera Make", 271},      {"Camera Model", 272},
    {"Orientation", 274},        {"Date and Time", 306},        {"Artist", 315},           {"Copyright", 33432},
    {"Exposure Time", 33434},    {"F-Number", 33437},           {"GPS Information", 34853}, {"ISO Speed", 34855},
    {"Date Taken", 36867},       {"Date Digitized", 36868},     {"Focal Length", 37386},   {"Lens Model", 42036},
};

// Writes the secrets sealed (or clear, for in-memory copies).
struct SecretWriter
{
    KLT_ConfigObj *obj;
    const char *key_file;
    bool seal;
    // Turns false at the first failure and stays so. The visitor cannot stop the visit, so the
    // caller looks at this flag once all secrets have been offered.
    bool ok = true;
    // The array reference restricts this visitor to fixed text arrays; account passwords, which
    // come as a pointer, go to Write directly.
    template <size_t N> void operator()(const char *name, char (&text)[N]) { Write(name, text); }
    void Write(const char *name, const char *text)
    {
        // Starts as the clear text and is replaced only when sealing succeeds. With seal off it is
        // stored as it is, and an empty secret is stored as an empty text in both cases.
        std::string value = text;
        if (seal && !VRM_SealSecret(key_file, text, &value)) {
            KLT_REPORT(KLT_LOG_ERROR, "VRM_ConfigUser::Serialize: cannot seal the secret %s (key file %s)", name,
                       key_file && *key_file ? key_file : "not set");
            ok = false;
            // Leaves before AddField, so a secret that could not be sealed is not written in clear
            // text instead.
            return;
        }
        if (!obj->AddField(name, value.c_str(), 0))
            ok = false;
    }
};

// Reads the secrets; one that cannot be opened keeps the value it had and is named in
// *unopened (as shown: the name, or what names it).
struct SecretReader
{
    const KLT_ConfigObj *obj;
    const char *key_file;
    std::vector<std::string> *unopened;
    const char *shown = nullptr;
    template <size_t N> void operator()(const char *name, char (&text)[N])
    {
        KLT_Field *field = nullptr;
        // A missing field is no error: the member keeps its value and nothing is added to
        // *unopened.
        if (!obj->GetFieldByName(name, &field) || field->IsConfigObj())
            return;
        // Opened into a buffer of its own because VRM_OpenSecret empties its output before it
        // knows whether the text can be opened. Writing straight into text would lose the old
        // value on failure.
        std::vector<char> plain(N);
        if (VRM_OpenSecret(key_file, field->GetValue(), plain.data(), N)) {
            std::memcpy(text, plain.data(), N);
        } else {
            unopened->push_back(shown ? shown : name);
            KLT_REPORT(KLT_LOG_ERROR, "VRM_ConfigUser::Deserialize: cannot open the sealed secret %s; it is left as it was",
                       unopened->back().c_str());
        }
        // Clears the temporary copy of the secret before the vector gives its memory back.
        std::fill(plain.begin(), plain.end(), 0);
    }
};

// Stores a copy of content as a child of obj. The child is created by obj and is not freed here.
int WriteChild(KLT_ConfigObj *obj, const char *name, const KLT_ConfigObj &content)
{
    KLT_ConfigObj *child = obj->AddConfigObj(name);
    if (!child)
        return 0;
    *child = content;
    // Set after the assignment, so that the child ends up under the requested name whatever
    // content itself was called; ReadChild looks it up by that name.
    return child->SetName(name);
}

template <class R> int WriteRecord(KLT_ConfigObj *obj, const char *name, R &record)
{
    KLT_ConfigObj *child = obj->AddConfigObj(name);
    return child && VRM_WriteFields(record, child);
}

// Succeeds when the child is missing, leaving the record as it was, and fails only when the child
// is there but holds a malformed field.
template <class R> int ReadRecord(KLT_ConfigObj *obj, const char *name, R &record)
{
    KLT_ConfigObj *child = nullptr;
    return !obj->GetConfigObj(name, &child) || VRM_ReadFields(record, child);
}

// Replaces content as a whole, unlike ReadRecord, which goes field by field. Without a child of
// that name content stays untouched and the result is still 1.
int ReadChild(KLT_ConfigObj *obj, const char *name, KLT_ConfigObj &content)
{
    KLT_ConfigObj *child = nullptr;
    if (!obj->GetConfigObj(name, &child))
        return 1;
    content = *child;
    return content.SetName(name);
}

} // namespace

VRM_ConfigUser::VRM_ConfigUser(VRM_Config *config, KLT_ConfigObj *params)
    : m_config(config), m_params(params), m_rules(this)
{
    m_nValid = 1;
}

VRM_ConfigUser::~VRM_ConfigUser() { ClearShortcuts(); }

// The list holds pointers to records that AddKeyboardShortcut allocates, so emptying it has to go
// through here rather than through the list alone.
void VRM_ConfigUser::ClearShortcuts()
{
    KLT_DeleteRecords(m_keyboardShortcuts);
}

// Sets the paths that saving and sealing rely on. A null config keeps the one given earlier; with
// none at all the call fails.
int VRM_ConfigUser::Init(VRM_Config *config, const char *file_name)
{
    if (config)
        m_config = config;
    if (!m_config)
        return 0;
    std::string dir = m_config->GetConfigDir();
    // Falls back to the general directory lookup when the configuration has no directory. This
    // must succeed even if file_name is given, since the directory is settled first.
    if (dir.empty()) {
        char buffer[4096];
        if (!VRM_GetConfigDir(buffer, sizeof buffer))
            return 0;
        dir = buffer;
    }
    std::string file = file_name && *file_name ? std::string(file_name) : dir + "/orvmain-user.msx";
    // The comparison is >= because the array also needs room for the terminating zero; a path that
    // just fills it is refused rather than cut to a different file name.
    if (file.size() >= sizeof m_ConfigFileName) {
        KLT_REPORT(KLT_LOG_ERROR, "VRM_ConfigUser::Init: configuration path too long - %s", file.c_str());
        return 0;
    }
    SetConfigFileName(file.c_str());
    // The key file lives in the directory of the configuration file: "/data/u.msx" gives
    // "/data/secret.key", and a bare "u.msx" gives "./secret.key". Moving the configuration file
    // without its key leaves the sealed secrets unreadable.
    std::string key_dir = file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/'));
    SetSecretKeyFile(((key_dir.empty() ? std::string(".") : key_dir) + "/secret.key").c_str());
    return 1;
}

KLT_U32 VRM_ConfigUser::GetProductType() const { return m_config ? m_config->GetProductType() : 0; }

// Answers 0 both for an option that is off and for one that is unknown, so the result cannot tell
// the two apart.
int VRM_ConfigUser::GetAdvancedOption(const char *name) const
{
    if (!name || !*name)
        return 0;
    KLT_Field *field = nullptr;
    if (!m_advancedOptions.GetFieldByName(name, &field) || field->IsConfigObj() || !field->GetValue())
        return 0;
    // Normalizes the stored text to 0 or 1: "5" gives 1, while "0" and a text without leading
    // digits give 0.
    return std::strtol(field->GetValue(), nullptr, 10) != 0 ? 1 : 0;
}

// Changes existing options only; an unknown name is refused and not added.
int VRM_ConfigUser::SetAdvancedOption(const char *name, int value)
{
    if (!name || !*name)
        return 0;
    KLT_Field *field = nullptr;
    if (!m_advancedOptions.GetFieldByName(name, &field) || field->IsConfigObj())
        return 0;
    return field->SetValue(value);
}

int VRM_ConfigUser::ToggleAdvancedOption(const char *name)
{
    if (!name || !*name)
        return 0;
    KLT_Field *field = nullptr;
    if (!m_advancedOptions.GetFieldByName(name, &field) || field->IsConfigObj())
        return 0;
    // A field without a value counts as off and is switched to 1. Any nonzero number goes to 0, so
    // a stored 5 becomes 0 and then 1, not 5 again.
    long value = field->GetValue() ? std::strtol(field->GetValue(), nullptr, 10) : 0;
    return field->SetValue(value == 0 ? 1 : 0);
}

// Searches by value in list order and returns the name of the first match. Fields whose text is
// not a plain unsigned number are passed over; with the defaults 271 gives "Camera Make" and 1
// gives "Unknown".
const char *VRM_ConfigUser::GetExifTagDescription(KLT_U32 tag) const
{
    for (KLT_Field *f = m_exifTags.GetHead(); f; f = f->GetNext()) {
        KLT_U32 value = 0;
        if (!f->IsConfigObj() && VRM_ParseU32(f->GetValue(), &value) && value == tag && f->GetName())
            return f->GetName();
    }
    return "Unknown";
}

// Walks the list because it is keyed by key text, not by command. Several keys may lead to the
// same command, and one match is enough.
int VRM_ConfigUser::IsKeyboardShortcutExists(KLT_U32 command_id) const
{
    for (auto *it = m_keyboardShortcuts.GetHead(); it; it = it->next)
        if (it->GetValue()->GetCmdId() == command_id)
            return 1;
    return 0;
}

// Adds one shortcut and refuses an empty key, a key already in the list, and one of 260 or more
// characters. DeserializeBase and CopyBaseFrom rely on these checks and treat a refusal as failure
// of the whole operation.
int VRM_ConfigUser::AddKeyboardShortcut(const char *key, KLT_U32 command_id)
{
    if (!key || !*key || m_keyboardShortcuts.GetListItem(key) || std::strlen(key) >= 260)
        return 0;
    auto *command = new (std::nothrow) KLT_KeyCommand;
    if (!command)
        return 0;
    command->SetCmdId(command_id);
    command->SetKey(key);
    KLT_U32 id = KLT_NO_ID;
    // The key doubles as item name, which is what the duplicate check above looks up. From here
    // the list holds the record; when adding fails it is still ours and has to be deleted.
    if (!m_keyboardShortcuts.AddItemToTail(command, key, &id)) {
        delete command;
        return 0;
    }
    return 1;
}

int VRM_ConfigUser::GetCommandByKey(const char *, VRM_Command **) { return 0; }

// Copies at most size entries but reports the full number in *count, so a caller can ask with null
// options first and then allocate. With size 3, three entries are copied and *count is 7. The
// first argument does not influence the result.
int VRM_ConfigUser::GetDefaultAdvancedOptions(KLT_U32, tagVRM_ADVANCED_OPTION *options, KLT_U32 size, KLT_U32 *count)
{
    const KLT_U32 n = static_cast<KLT_U32>(sizeof kAdvancedOptions / sizeof kAdvancedOptions[0]);
    if (count)
        *count = n;
    if (options)
        for (KLT_U32 i = 0; i < n && i < size; ++i)
            options[i] = kAdvancedOptions[i];
    return 1;
}

int VRM_ConfigUser::SaveConfig()
{
    KLT_ConfigObj obj("UserConfig");
    m_SaveTime = KLT_GetAbsTime();
    KLT_U32 error = 0;
    // The chain stops at the first failure, so Save is reached only with a complete tree; if a
    // secret cannot be sealed, the file on disk is not touched. Passing true is what keeps clear
    // passwords out of the file.
    if (!obj.AddField("FileType", VRM_USER_CONFIG_FILE_TYPE, 0) || !obj.AddField("ProductType", GetProductType(), 0) ||
        !SerializeBase(&obj, true) || !obj.Save(m_ConfigFileName, KLT_GetDck(), &error))
        return 0;
    return 1;
}

// Resets the settings to their defaults. It returns 0 as soon as an option or tag cannot be added,
// in which case the members set further down have not been reset yet.
int VRM_ConfigUser::InitBaseDefaults()
{
    m_FirstStart = 1;
    m_MaxLogMessage = 10000;
    m_ErrorMode = 0;
    m_DebugLevel = 0;
    m_CheckFreeMemory = 1;
    m_MinFreeMemory = 256;
    m_CheckDiskSpace = 0;
    m_MinDiskSpace = 1024;
    m_MaxTotalErrors = 0;
    m_MaxConsErrors = 0;
    m_MaxBatchTasks = 64;
    m_MaxActiveTasks = 4;
    m_ConnectMode = 0;
    SetProxyServer("");
    m_ProxyPort = 8080;
    m_EnableEmail = 0;
    SetEmailServer("");
    m_EmailServerPort = 587;
    SetEmailAccount("");
    SetEmailPassword("");
    SetEmailAddress("");
    m_EmailConnectMode = 0;
    m_EmailSecureConnect = 1;
    m_EmailLogin = 1;
    m_EnableOdbc = 0;
    SetOdbcDataSource("");
    SetOdbcUser("");
    SetOdbcPassword("");
    m_MaxReportFiles = 1000;
    m_MaxReportsInDatabase = 1000;
    m_MaxExcelLevels = 3;
    m_MaxExcelLevelItems = 100;
    m_CsvReportsDelimiter = 0;
    m_ReportsDateFormat = 0;
    m_SaveCategories = 1;
    m_SaveCompressedReports = 1;
    m_TotalTasks = 0;
    m_TotalFiles = 0;
    m_TotalSpace = 0;
    m_DiskSpaceError = 5;
    m_DiskSpaceWarning = 10;
    m_SaveErrorLog = 0;
    m_SaveTaskLog = 0;
    m_SaveMessageLog = 0;
    // Logs go to "$XDG_STATE_HOME/orvandi", or else to "$HOME/.local/state/orvandi"; with
    // HOME=/home/u that is "/home/u/.local/state/orvandi". Only absolute values are accepted,
    // since a relative one would depend on the working directory. Without either the directories
    // are set to an empty text.
    std::string state;
    const char *xdg_state = std::getenv("XDG_STATE_HOME");
    const char *home = std::getenv("HOME");
    if (xdg_state && xdg_state[0] == '/')
        state = std::string(xdg_state) + "/orvandi";
    else if (home && home[0] == '/')
        state = std::string(home) + "/.local/state/orvandi";
    SetErrorLogDirectory(state.c_str());
    SetTaskLogDirectory(state.c_str());
    SetMessageLogDirectory(state.c_str());
    // Fresh objects first, then the format: the assignment replaces the whole record and would
    // undo an earlier SetFormat.
    m_ErrorLogOptions = KLT_LogOptions();
    m_TaskLogOptions = KLT_LogOptions();
    m_MessageLogOptions = KLT_LogOptions();
    m_ErrorLogOptions.SetFormat(1);
    m_TaskLogOptions.SetFormat(1);
    m_MessageLogOptions.SetFormat(1);
    m_SendErrorNotifications = 0;
    m_SendStatusNotifications = 0;
    m_SendStatusReports = 0;
    m_StatusReportsInterval = 24;
    SetErrorNotificationsAddress("");
    SetStatusNotificationsAddress("");
    SetStatusReportsAddress("");
    // Notifications are sent as HTML or text; reports also as CSV, XML or PDF.
    m_ErrorNotificationsOptions = KLT_EmailOptions(0, 0, 0x3);
    m_ErrorNotificationsOptions.SetSubject("Disk Space Analysis Errors");
    m_StatusNotificationsOptions = KLT_EmailOptions(0, 0, 0x3);
    m_StatusNotificationsOptions.SetSubject("Disk Space Analysis Status");
    // 0x67 has bits 0, 1, 2, 5 and 6 set, the numbers VRM_GetReportFileExt maps to html, txt, csv,
    // xml and pdf; 0x3 above covers just html and txt.
    m_StatusReportsOptions = KLT_EmailOptions(0, 0, 0x67);
    m_StatusReportsOptions.SetSubject("Disk Space Analysis Report");
    SetGuiGeometry("");
    m_LayoutId = 0;
    m_LastCatMode = 0;
    m_LastRepFormat = 0;
    m_LastRepMode = 0;
    SetLastClsPlugin("");
    m_ChartTextColor = 0x000000;
    m_ChartLineColor = 0x404040;
    m_ChartFillColor = 0x4F81BD;
    m_ChartGridColor = 0xD0D0D0;
    m_ChartBorderColor = 0x808080;
    m_ChartBackgroundColor = 0xFFFFFF;
    m_SearchColumns = 0xFFFFFFFF;
    m_CurrentCommandId = KLT_NO_ID;

    // Emptied before filling, so that calling this again starts over instead of adding to entries
    // that are already there.
    m_advancedOptions.Clear();
    for (const auto &option : kAdvancedOptions)
        if (!m_advancedOptions.AddField(option.name, static_cast<int>(option.value), 0))
            return 0;
    m_exifTags.Clear();
    for (const auto &tag : kExifTags)
        if (!m_exifTags.AddField(tag.description, tag.tag, 0))
            return 0;
    m_rules.ClearAll();
    m_excludeDirs.Clear();
    m_userList.ClearAll();

    SetServerUserName("");
    SetServerPassword("");
    m_ServerControlPort = 9610;
    m_ServerLogonMode = 1;
    m_EnableOsLogon = 0;
    m_WebAccessPort = 9611;
    m_EnableWebServer = 0;
    SetConnectHostName("");
    SetConnectUserName("");
    SetConnectPassword("");
    m_ConnectControlPort = 9610;
    return 1;
}

// Writes the settings into obj, with secrets sealed or clear depending on seal. On failure obj may
// hold part of the data, so the caller has to drop it, as SaveConfig does with its local object.
int VRM_ConfigUser::SerializeBase(KLT_ConfigObj *obj, bool seal)
{
    if (!obj || !VRM_WriteFields(*this, obj))
        return 0;
    SecretWriter secrets{obj, m_keyFile, seal};
    VisitSecrets(secrets);
    if (!secrets.ok)
        return 0;
    if (!WriteRecord(obj, "ErrorLogOptions", m_ErrorLogOptions) || !WriteRecord(obj, "TaskLogOptions", m_TaskLogOptions) ||
        !WriteRecord(obj, "MessageLogOptions", m_MessageLogOptions) ||
        !WriteRecord(obj, "ErrorNotificationsOptions", m_ErrorNotificationsOptions) ||
        !WriteRecord(obj, "StatusNotificationsOptions", m_StatusNotificationsOptions) ||
        !WriteRecord(obj, "StatusReportsOptions", m_StatusReportsOptions))
        return 0;
    KLT_ConfigObj *shortcuts = obj->AddConfigObj("KeyboardShortcuts");
    if (!shortcuts)
        return 0;
    // The children share one name, since DeserializeBase walks them in order and does not look
    // them up by name.
    for (auto *it = m_keyboardShortcuts.GetHead(); it; it = it->next)
        if (!WriteRecord(shortcuts, "Shortcut", *it->GetValue()))
            return 0;
    KLT_ConfigObj *rules = obj->AddConfigObj("Rules");
    KLT_ConfigObj *users = obj->AddConfigObj("UserList");
    // NextUserId and ListFlags are plain fields beside the "User" children; the reader tells them
    // apart by IsConfigObj. Storing the next id keeps the ids of removed accounts from being
    // handed out again.
    if (!rules || !users || !m_rules.Serialize(rules) || !WriteChild(obj, "AdvancedOptions", m_advancedOptions) ||
        !WriteChild(obj, "ExifTags", m_exifTags) || !WriteChild(obj, "ExcludeDirs", m_excludeDirs) ||
        !users->AddField("NextUserId", m_userList.GetNextItemId(), 0) || !users->AddField("ListFlags", m_userList.GetListFlags(), 0))
        return 0;
    for (auto *it = m_userList.GetHead(); it; it = it->next) {
        KLT_ConfigObj *user = users->AddConfigObj("User");
        if (!user || !VRM_WriteFields(*it->GetValue(), user))
            return 0;
        // The password is written apart from the fields of the account, so that it is sealed like
        // the other secrets.
        SecretWriter password{user, m_keyFile, seal};
        password.Write("Password", it->GetValue()->GetPassword());
        if (!password.ok)
            return 0;
    }
    return 1;
}

// Applies the sections of obj one after another. Missing sections leave the current values alone,
// malformed ones end the load with 0, and what was read before that point stays applied.
int VRM_ConfigUser::DeserializeBase(KLT_ConfigObj *obj)
{
    // Uses the reader directly rather than VRM_ReadFields, because the name of the bad field is
    // wanted for the report.
    VRM_FieldReader reader(obj);
    VisitFields(reader);
    if (!reader.Ok()) {
        KLT_REPORT(KLT_LOG_ERROR, "VRM_ConfigUser::Deserialize: malformed field %s", reader.BadField());
        return 0;
    }
    // Belongs to one load, so names from an earlier one are dropped. A secret that cannot be
    // opened is listed here but does not make the load fail.
    m_unopenedSecrets.clear();
    SecretReader secrets{obj, m_keyFile, &m_unopenedSecrets};
    VisitSecrets(secrets);
    if (!ReadRecord(obj, "ErrorLogOptions", m_ErrorLogOptions) || !ReadRecord(obj, "TaskLogOptions", m_TaskLogOptions) ||
        !ReadRecord(obj, "MessageLogOptions", m_MessageLogOptions) ||
        !ReadRecord(obj, "ErrorNotificationsOptions", m_ErrorNotificationsOptions) ||
        !ReadRecord(obj, "StatusNotificationsOptions", m_StatusNotificationsOptions) ||
        !ReadRecord(obj, "StatusReportsOptions", m_StatusReportsOptions))
        return 0;
    KLT_ConfigObj *child = nullptr;
    if (obj->GetConfigObj("KeyboardShortcuts", &child)) {
        // Cleared only when the file has a shortcut section, which then replaces the current list
        // as a whole. A repeated or empty key in it makes AddKeyboardShortcut refuse and the load
        // fail.
        ClearShortcuts();
        for (KLT_Field *f = child->GetHead(); f; f = f->GetNext()) {
            if (!f->IsConfigObj())
                continue;
            KLT_KeyCommand command;
            if (!VRM_ReadFields(command, static_cast<KLT_ConfigObj *>(f)) ||
                !AddKeyboardShortcut(command.GetKey(), command.GetCmdId()))
                return 0;
        }
    }
    if (obj->GetConfigObj("Rules", &child) && !m_rules.Deserialize(child))
        return 0;
    // ReadChild replaces the complete object, so options the file lacks are gone afterwards; the
    // loop below puts them back.
    if (!ReadChild(obj, "AdvancedOptions", m_advancedOptions) || !ReadChild(obj, "ExifTags", m_exifTags) ||
        !ReadChild(obj, "ExcludeDirs", m_excludeDirs))
        return 0;
    // Options that a file of an older version does not know yet get their defaults.
    for (const auto &option : kAdvancedOptions)
        if (!m_advancedOptions.IsFieldExists(option.name) &&
            !m_advancedOptions.AddField(option.name, static_cast<int>(option.value), 0))
            return 0;
    if (obj->GetConfigObj("UserList", &child)) {
        // The accounts are collected in a separate list and handed to m_userList only at the end,
        // so a bad entry leaves the current accounts in place.
        KLT_VrmUserList read;
        KLT_U32 next = 0, flags = 0;
        // Missing flags mean 0, but flags that are present and not a number are an error.
        if ((child->IsFieldExists("ListFlags") && !child->GetField("ListFlags", &flags)))
            return 0;
        read.SetListFlags(flags);
        for (KLT_Field *f = child->GetHead(); f; f = f->GetNext()) {
            if (!f->IsConfigObj())
                continue;
            auto *node = static_cast<KLT_ConfigObj *>(f);
            auto *user = new (std::nothrow) KLT_VrmUser;
            // Each account needs a name and a valid id, and neither may occur twice. Deleting a
            // null user is harmless, so one exit serves a failed allocation too.
            if (!user || !VRM_ReadFields(*user, node) || !user->GetUserName()[0] || user->GetUserId() == KLT_NO_ID ||
                read.GetListItem(user->GetUserId()) || read.IsUserExists(user->GetUserName())) {
                delete user;
                return 0;
            }
            // The field is called "Password" in each account, so the report and m_unopenedSecrets
            // get the account name to tell them apart.
            const std::string shown = std::string("Password of account ") + user->GetUserName();
            SecretReader password{node, m_keyFile, &m_unopenedSecrets, shown.c_str()};
            char plain[260] = {};
            password("Password", plain);
            user->SetPassword(plain);
            if (!read.AddItemToTail(user, user->GetUserName(), user->GetUserId())) {
                delete user;
                return 0;
            }
            // Tracks the highest id plus one, whatever the order in the file: ids 7 and 3 give 8.
            if (user->GetUserId() >= next)
                next = user->GetUserId() + 1;
        }
        KLT_U32 stored = 0;
        // The stored number counts only when it is higher. With next at 8, a stored 12 gives 12,
        // while a stored 5 is ignored because it would lead to an id already in use.
        if (child->GetField("NextUserId", &stored) && stored > next)
            next = stored;
        read.SetNextItemId(next);
        if (!m_userList.SetContents(&read))
            return 0;
    }
    return 1;
}

// Copies the settings of other into this object. A return of 0 means that a later step failed
// after earlier ones had been applied.
int VRM_ConfigUser::CopyBaseFrom(VRM_ConfigUser *other)
{
    if (!other)
        return 0;
    // Needed beyond saving time: ClearShortcuts below would empty the very list that is then
    // copied.
    if (other == this)
        return 1;
    VRM_CopyFields(*this, *other);
    // Secrets take two visits: the first collects those of other in spans, the second passes the
    // members of this object to apply, which works from these spans. No sealing is involved, so no
    // key file is needed.
    VRM_FieldSpans spans;
    other->VisitSecrets(spans);
    VRM_FieldApply apply{spans};
    VisitSecrets(apply);
    m_ErrorLogOptions = other->m_ErrorLogOptions;
    m_TaskLogOptions = other->m_TaskLogOptions;
    m_MessageLogOptions = other->m_MessageLogOptions;
    m_ErrorNotificationsOptions = other->m_ErrorNotificationsOptions;
    m_StatusNotificationsOptions = other->m_StatusNotificationsOptions;
    m_StatusReportsOptions = other->m_StatusReportsOptions;
    ClearShortcuts();
    // Goes through AddKeyboardShortcut so that this object gets records of its own; sharing the
    // pointers would have both destructors delete them.
    for (auto *it = other->m_keyboardShortcuts.GetHead(); it; it = it->next)
        if (!AddKeyboardShortcut(it->GetValue()->GetKey(), it->GetValue()->GetCmdId()))
            return 0;
    m_advancedOptions = other->m_advancedOptions;
    m_exifTags = other->m_exifTags;
    m_excludeDirs = other->m_excludeDirs;
    return m_rules.SetContent(&other->m_rules) && m_userList.SetContents(&other->m_userList) ? 1 : 0;
}
