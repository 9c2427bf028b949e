#include "KLT_SizeConfigUser.h"

#include "KLT_Report.h"
#include "KLT_Time.h"
#include "VRM_Config.h"
#include "VRM_FieldIo.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace {

// Parts of a configuration that Deserialize and SetConfig take over, by flag.
constexpr KLT_U32 kPartOptions = 0x1;
constexpr KLT_U32 kPartCommands = 0x2;
constexpr KLT_U32 kPartCustomRules = 0x4;
constexpr KLT_U32 kPartSounds = 0x8;
constexpr KLT_U32 kPartJobs = 0x10;
constexpr KLT_U32 kPartMonitors = 0x20;
constexpr KLT_U32 kPartCustomConfigs = 0x40;

constexpr const char *kKeyDescriptions[] = {
    "",
    "Start Analysis",
    "Pause Analysis",
    "Continue Analysis",
    "Stop Analysis",
    "Save Analysis Report",
    "Load Analysis Report",
    "",
    "View Analysis Charts",
    "",
    "Open Database Reports Dialog",
    "Open Network Analysis Dialog",
    "Edit Analysis Command",
    "Copy Analysis Command",
    "",
    "Rename Analysis Command",
    "Delete Analysis Command",
    "Open Options Dialog",
    "Open Debug Messages Dialog",
    "Open Analysis Errors Dialog",
    "Switch GUI Layout",
    "Open Online Help",
    "Exit Orvandi",
    "Schedule Periodic Analysis Jobs",
};

struct DefaultShortcut
{
    const char *key;
    KLT_U32 command;
};

constexpr DefaultShortcut kDefaultShortcuts[] = {
    {"F1", 21}, {"F2", 15}, {"F5", 1}, {"F6", 2}, {"F7", 3}, {"F8", 4}, {"Ctrl+S", 5}, {"Ctrl+O", 6}, {"Ctrl+E", 12}, {"Ctrl+Q", 22},
};

std::string DefaultReportsDirectory()
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/orvandi/reports";
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/orvandi/reports";
    return "";
}

} // namespace

KLT_SizeConfigUser::KLT_SizeConfigUser(VRM_Config *config, KLT_ConfigObj *params)
    : VRM_ConfigUser(config, params), m_commands(this), m_customRules(this)
{
    m_nValid = m_monitors.IsValid();
}

const char *KLT_SizeConfigUser::GetKeyDescription(KLT_U32 id)
{
    return id < sizeof kKeyDescriptions / sizeof kKeyDescriptions[0] ? kKeyDescriptions[id] : "";
}

int KLT_SizeConfigUser::InitDefConfig(VRM_Config *config)
{
    if (config && !GetConfig())
        Init(config, GetConfigFileName()[0] ? GetConfigFileName() : nullptr);
    if (!InitBaseDefaults())
        return 0;
    ClearShortcuts();
    for (const auto &s : kDefaultShortcuts)
        if (!AddKeyboardShortcut(s.key, s.command))
            return 0;
    m_commands.ClearAll();
    KLT_SizeCommand profile(this);
    profile.SetName("Default Profile");
    profile.SetMaxScanThreads(4);
    profile.SetDirScanMode(1);
    profile.SetSortingMode(0);
    profile.SetDscMode(0);
    profile.SetPerfMode(0);
    profile.SetFilesPerDir(100);
    profile.SetReportLevels(3);
    profile.SetReportTitle("Disk Space Analysis Report");
    profile.SetSaveReportFormat(0);
    profile.SetSendReportFormat(0);
    profile.SetExportLevels(3);
    profile.SetExportPerLevel(100);
    profile.SetLastTaskId(KLT_NO_ID);
    profile.SetLastReportId(KLT_NO_ID);
    *profile.GetSendReportOptions() = KLT_EmailOptions(0, 0, 0x67);
    profile.GetSendReportOptions()->SetSubject("Disk Space Analysis Report");
    KLT_U32 id = KLT_NO_ID;
    if (!m_commands.AddCommand(&profile, &id))
        return 0;
    SetCurrentCommandId(id);
    m_customRules.ClearAll();
    if (!m_sounds.Init(config ? config : GetConfig()))
        return 0;
    m_jobs.ClearAll();
    m_monitors.ClearAll();
    m_customConfigs.Clear();
    m_sideBar.Clear();
    m_netDisks.DeleteRecords();
    SetReportsDirectory(DefaultReportsDirectory().c_str());
    return 1;
}

int KLT_SizeConfigUser::ValidateShortcuts(KLT_U32 id, int repair)
{
    int valid = 1;
    auto *list = GetKeyboardShortcuts();
    for (auto *it = list->GetHead(); it;) {
        auto *next = it->next;
        KLT_KeyCommand *command = it->GetValue();
        if (id == KLT_NO_ID || command->GetCmdId() == id) {
            bool unknown = std::strcmp(KLT_KeyCommand::GetCmdName(command->GetCmdId()), "INV") == 0;
            bool duplicate = list->GetListItem(command->GetKey()) != it;
            if (unknown || duplicate || !command->GetKey()[0]) {
                valid = 0;
                if (repair) {
                    delete command;
                    list->DeleteListItem(it);
                }
            }
        }
        it = next;
    }
    return repair ? 1 : valid;
}

int KLT_SizeConfigUser::SerializeEx(KLT_ConfigObj *obj, bool seal)
{
    if (!obj || !obj->AddField("FileType", VRM_USER_CONFIG_FILE_TYPE, 0) || !obj->AddField("ProductType", GetProductType(), 0) ||
        !SerializeBase(obj, seal) || !obj->AddField("ReportsDirectory", m_ReportsDirectory, 0))
        return 0;
    KLT_ConfigObj *commands = obj->AddConfigObj("SizeCommands");
    KLT_ConfigObj *rules = obj->AddConfigObj("CustomRules");
    KLT_ConfigObj *sounds = obj->AddConfigObj("Sounds");
    KLT_ConfigObj *jobs = obj->AddConfigObj("PeriodicJobs");
    KLT_ConfigObj *monitors = obj->AddConfigObj("SpaceMonitors");
    KLT_ConfigObj *custom = obj->AddConfigObj("CustomConfigs");
    KLT_ConfigObj *side_bar = obj->AddConfigObj("SideBar");
    KLT_ConfigObj *drives = obj->AddConfigObj("NetworkDrives");
    if (!commands || !rules || !sounds || !jobs || !monitors || !custom || !side_bar || !drives ||
        !m_netDisks.Serialize(drives, GetSecretKeyFile(), seal))
        return 0;
    *custom = m_customConfigs;
    custom->SetName("CustomConfigs");
    *side_bar = m_sideBar;
    side_bar->SetName("SideBar");
    return m_commands.Serialize(commands) && m_customRules.Serialize(rules) && m_sounds.Serialize(sounds) &&
                   m_jobs.Serialize(jobs) && m_monitors.Serialize(monitors, 1)
               ? 1
               : 0;
}

int KLT_SizeConfigUser::Serialize(KLT_ConfigObj *obj) { return SerializeEx(obj, true); }

int KLT_SizeConfigUser::Deserialize(VRM_Config *config, KLT_ConfigObj *obj, KLT_U32 flags)
{
    if (!obj)
        return 0;
    KLT_U32 type = 0;
    if (obj->IsFieldExists("FileType") && (!obj->GetField("FileType", &type) || type != VRM_USER_CONFIG_FILE_TYPE)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::Deserialize: not a user configuration");
        return 0;
    }
    std::unique_ptr<KLT_SizeConfigUser> read(Clone(config ? config : GetConfig()));
    if (!read)
        return 0;
    KLT_ConfigObj *child = nullptr;
    bool ok = true;
    if (flags & kPartOptions) {
        ok = read->DeserializeBase(obj);
        if (ok && obj->IsFieldExists("ReportsDirectory"))
            ok = obj->GetField("ReportsDirectory", read->m_ReportsDirectory, sizeof read->m_ReportsDirectory);
    }
    if (ok && (flags & kPartCommands) && obj->GetConfigObj("SizeCommands", &child))
        ok = read->m_commands.Deserialize(child);
    if (ok && (flags & kPartCustomRules) && obj->GetConfigObj("CustomRules", &child))
        ok = read->m_customRules.Deserialize(child);
    if (ok && (flags & kPartSounds) && obj->GetConfigObj("Sounds", &child))
        ok = read->m_sounds.Deserialize(child);
    if (ok && (flags & kPartJobs) && obj->GetConfigObj("PeriodicJobs", &child))
        ok = read->m_jobs.Deserialize(child);
    if (ok && (flags & kPartMonitors) && obj->GetConfigObj("SpaceMonitors", &child))
        ok = read->m_monitors.Deserialize(child, 1);
    if (ok && (flags & kPartCustomConfigs) && obj->GetConfigObj("CustomConfigs", &child)) {
        read->m_customConfigs = *child;
        read->m_customConfigs.SetName("CustomConfigs");
    }
    if (ok && (flags & kPartCustomConfigs) && obj->GetConfigObj("SideBar", &child)) {
        read->m_sideBar = *child;
        read->m_sideBar.SetName("SideBar");
    }
    if (ok && (flags & kPartCustomConfigs) && obj->GetConfigObj("NetworkDrives", &child))
        ok = read->m_netDisks.Deserialize(child, read->GetSecretKeyFile());
    if (!ok)
        return 0;
    return SetConfig(config, read.get(), flags);
}

KLT_SizeConfigUser *KLT_SizeConfigUser::Clone(VRM_Config *config)
{
    auto *copy = new (std::nothrow) KLT_SizeConfigUser(config ? config : GetConfig(), nullptr);
    if (!copy)
        return nullptr;
    copy->SetSecretKeyFile(GetSecretKeyFile());
    copy->SetConfigFileName(GetConfigFileName());
    if (!copy->IsValid() || !copy->SetConfig(config, this, 0xFFFFFFFFu)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

int KLT_SizeConfigUser::SetConfig(VRM_Config *, KLT_SizeConfigUser *other, KLT_U32 flags)
{
    if (!other)
        return 0;
    if (other == this)
        return 1;
    if ((flags & kPartOptions) && !CopyBaseFrom(other))
        return 0;
    if (flags & kPartOptions)
        SetReportsDirectory(other->m_ReportsDirectory);
    if ((flags & kPartCommands) && !m_commands.SetContent(&other->m_commands))
        return 0;
    if ((flags & kPartCustomRules) && !m_customRules.SetContent(&other->m_customRules))
        return 0;
    if ((flags & kPartSounds) && !m_sounds.SetContents(&other->m_sounds))
        return 0;
    if ((flags & kPartJobs) && !m_jobs.SetContent(&other->m_jobs))
        return 0;
    if ((flags & kPartMonitors) && !m_monitors.SetContent(&other->m_monitors))
        return 0;
    if (flags & kPartCustomConfigs) {
        m_customConfigs = other->m_customConfigs;
        m_sideBar = other->m_sideBar;
        m_netDisks = other->m_netDisks;
    }
    return 1;
}

KLT_SizeConfigUser::~KLT_SizeConfigUser()
{
    if (m_writer.joinable())
        m_writer.join();
}

int KLT_SizeConfigUser::SaveConfig()
{
    KLT_ConfigObj obj("UserConfig");
    if (!BuildConfigObj(&obj))
        return 0;
    return WriteConfigObj(obj, GetConfigFileName(), ++m_saveSerial);
}

int KLT_SizeConfigUser::SaveConfigLater()
{
    auto obj = std::make_shared<KLT_ConfigObj>("UserConfig");
    if (!BuildConfigObj(obj.get()))
        return 0;
    const KLT_U64 serial = ++m_saveSerial;
    std::string path = GetConfigFileName();
    if (m_writer.joinable())
        m_writer.join();
    try {
        m_writer = std::thread([this, obj, path, serial] { WriteConfigObj(*obj, path, serial); });
    } catch (const std::system_error &) {
        return WriteConfigObj(*obj, path, serial);
    }
    return 1;
}

int KLT_SizeConfigUser::BuildConfigObj(KLT_ConfigObj *obj)
{
    SetSaveTime(KLT_GetAbsTime());
    GetSavedProductVersion(VRM_PRODUCT_VERSION);
    if (!Serialize(obj)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: cannot serialize the user configuration");
        return 0;
    }
    return 1;
}

int KLT_SizeConfigUser::WriteConfigObj(const KLT_ConfigObj &obj, const std::string &path, KLT_U64 serial)
{
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (serial < m_writtenSerial)
        return 1; // a later save is on disk already
    m_writtenSerial = serial;
    KLT_U32 error = 0;
    if (!obj.Save(path.c_str(), KLT_GetDck(), &error)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: cannot save %s (%s)", path.c_str(),
                   KLT_GetConfigErrorText(error));
        return 0;
    }
    return 1;
}

int KLT_SizeConfigUser::LoadConfig(VRM_Config *config)
{
    if (!GetConfigFileName()[0] && !Init(config, nullptr))
        return VRM_LOAD_FAILED;
    KLT_ConfigObj obj("UserConfig");
    KLT_U32 error = 0;
    const char *path = GetConfigFileName();
    if (obj.Load(path, KLT_GetDck(), &error)) {
        KLT_U32 type = 0, product = 0;
        if (obj.GetField("FileType", &type) && type == VRM_USER_CONFIG_FILE_TYPE && obj.GetField("ProductType", &product) &&
            product == GetProductType() && Deserialize(config, &obj, 0xFFFFFFFFu))
            return VRM_LOAD_OK;
        error = KLT_CFG_ERR_FORMAT;
    } else if (error == KLT_CFG_ERR_NOT_FOUND) {
        return InitDefConfig(config) ? VRM_LOAD_MISSING : VRM_LOAD_FAILED;
    }
    // Damaged or unreadable: set aside, so that the defaults the caller saves next never
    // replace it.
    char kept[4096] = {};
    if (!VRM_KeepCorruptFile(path, kept, sizeof kept)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::LoadConfig: damaged user configuration %s (%s) cannot be set aside", path,
                   KLT_GetConfigErrorText(error));
        return VRM_LOAD_FAILED;
    }
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::LoadConfig: damaged user configuration (%s) kept as %s",
               KLT_GetConfigErrorText(error), kept);
    return VRM_LOAD_FAILED;
}
