/*
 * Holds a user's configuration and carries it to and from a file that other programs may save as
 * well. It is turned into a tree of objects in two forms, one with secrets sealed for the disk and
 * one with them open for comparing. A load keeps the open form in m_saved; a save compares the
 * present state with it, merges the differences into the file as it now stands, tries whether the
 * result loads, and then writes it. LoadConfig() should come before a save, because with m_saved
 * empty there is nothing to merge against and the whole configuration is written. Since saves may
 * run on the m_writer thread, m_writeLock guards m_saved, m_unread and the order of saves.
 */
#include "KLT_SizeConfigUser.h"

#include "KLT_ConfigMerge.h"
#include "KLT_LockFile.h"
#include "KLT_Report.h"
#include "KLT_Time.h"
#include "VRM_Config.h"
#include "VRM_FieldIo.h"
#include "VRM_SecretSeal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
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
// Stands for the side bar and the network drives too, not just the custom configurations.
constexpr KLT_U32 kPartCustomConfigs = 0x40;

// Indexed by command id, so the order must stay and the empty texts hold the places of ids without
// a description.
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

// Binds a key to a command id, the same number that indexes kKeyDescriptions: {"F2", 15} leads to
// "Rename Analysis Command" and {"F1", 21} to "Open Online Help".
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
    // A value that is not an absolute path is ignored, as the XDG base directory rules ask. The
    // fallback below HOME is the default those rules name. With neither variable usable the result
    // is empty.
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
    // The table has 24 entries, so ids 0 to 23 are looked up and larger ones get an empty text
    // instead of a read past the end.
    return id < sizeof kKeyDescriptions / sizeof kKeyDescriptions[0] ? kKeyDescriptions[id] : "";
}

// Resets all parts to their defaults, one after the other. A failing step returns 0 at once, with
// the parts before it already reset.
int KLT_SizeConfigUser::InitDefConfig(VRM_Config *config)
{
    // A configuration not yet tied to a VRM_Config is tied to one first, keeping a file name that
    // was set before.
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
    // KLT_NO_ID says that this profile has no last task and no last report yet.
    profile.SetLastTaskId(KLT_NO_ID);
    profile.SetLastReportId(KLT_NO_ID);
    *profile.GetSendReportOptions() = KLT_EmailOptions(0, 0, 0x67);
    profile.GetSendReportOptions()->SetSubject("Disk Space Analysis Report");
    KLT_U32 id = KLT_NO_ID;
    if (!m_commands.AddCommand(&profile, &id))
        return 0;
    // The list chooses the id when it adds its clone, so the current profile can be set only now.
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

// Checks the shortcuts of one command, or those of all commands when id is KLT_NO_ID. Without
// repair the result says whether all of them were good; with repair the bad ones are removed and
// the result is 1.
int KLT_SizeConfigUser::ValidateShortcuts(KLT_U32 id, int repair)
{
    int valid = 1;
    auto *list = GetKeyboardShortcuts();
    for (auto *it = list->GetHead(); it;) {
        // Taken before the tests, because a repair may delete the item.
        auto *next = it->next;
        KLT_KeyCommand *command = it->GetValue();
        if (id == KLT_NO_ID || command->GetCmdId() == id) {
            bool unknown = std::strcmp(KLT_KeyCommand::GetCmdName(command->GetCmdId()), "INV") == 0;
            // The lookup by key gives one item for a key. An item with the same key that is not
            // the one found is the duplicate, so a repair leaves one of them in place.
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

// Builds the tree for both forms; seal decides whether secrets are written sealed or open.
// FileType and ProductType go in because ReadConfigObj() refuses a tree without them.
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
    // The result of each AddConfigObj() call is tested here, before the first child is filled.
    if (!commands || !rules || !sounds || !jobs || !monitors || !custom || !side_bar || !drives ||
        !m_netDisks.Serialize(drives, GetSecretKeyFile(), seal))
        return 0;
    *custom = m_customConfigs;
    // The assignment above may bring another name along with the content, and Deserialize() finds
    // this part by its name.
    custom->SetName("CustomConfigs");
    *side_bar = m_sideBar;
    side_bar->SetName("SideBar");
    return m_commands.Serialize(commands) && m_customRules.Serialize(rules) && m_sounds.Serialize(sounds) &&
                   m_jobs.Serialize(jobs) && m_monitors.Serialize(monitors, 1)
               ? 1
               : 0;
}

int KLT_SizeConfigUser::Serialize(KLT_ConfigObj *obj) { return SerializeEx(obj, true); }

// Takes over the parts chosen by flags. A part that obj does not hold keeps its present content,
// since the scratch object starts as a clone of this configuration. An error in a part being read
// refuses the whole input before anything here has changed.
int KLT_SizeConfigUser::Deserialize(VRM_Config *config, KLT_ConfigObj *obj, KLT_U32 flags)
{
    if (!obj)
        return 0;
    KLT_U32 type = 0;
    // A tree without a FileType is let through here, but a wrong one is refused. ReadConfigObj(),
    // used for files, demands the field.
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
    // The drives hold secrets, so the key file is passed along, together with the record of
    // secrets that could not be opened. That record is taken over below once all the parts were
    // read.
    if (ok && (flags & kPartCustomConfigs) && obj->GetConfigObj("NetworkDrives", &child))
        ok = read->m_netDisks.Deserialize(child, read->GetSecretKeyFile(), read->UnopenedSecrets());
    if (!ok)
        return 0;
    *UnopenedSecrets() = *read->UnopenedSecrets();
    // The profiles are left out of this copy and moved afterwards, when no later step can fail and
    // leave the scratch object without them.
    if (!SetConfig(config, read.get(), flags & ~kPartCommands))
        return 0;
    // The profiles read are taken over, not copied: a configuration may hold thousands.
    if (flags & kPartCommands)
        m_commands.TakeContent(&read->m_commands);
    return 1;
}

// Returns a heap copy that the caller owns, or null on failure. The flags with all bits set choose
// every part.
KLT_SizeConfigUser *KLT_SizeConfigUser::Clone(VRM_Config *config)
{
    auto *copy = new (std::nothrow) KLT_SizeConfigUser(config ? config : GetConfig(), nullptr);
    if (!copy)
        return nullptr;
    // Deserialize() reads into a clone and opens the drives' secrets with the clone's key file, so
    // the name has to be set on it.
    copy->SetSecretKeyFile(GetSecretKeyFile());
    copy->SetConfigFileName(GetConfigFileName());
    if (!copy->IsValid() || !copy->SetConfig(config, this, 0xFFFFFFFFu)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// Copies the parts chosen by flags from the other configuration; 0x3, for example, means the
// options and the profiles. It stops at the first part that fails, and the parts copied before
// stay replaced. Copying from itself succeeds without doing anything.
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
    // The worker uses this object's members, so it must finish before they are destroyed.
    // Destroying a std::thread that is still joinable would also end the program.
    if (m_writer.joinable())
        m_writer.join();
}

// Saves on the calling thread and merges with the file. The last argument marks the caller as the
// owner of the configuration, which lets the save give new ids to objects whose ids collide.
int KLT_SizeConfigUser::SaveConfig()
{
    KLT_ConfigObj obj("UserConfig"), plain("UserConfig");
    if (!BuildConfigObj(&obj, &plain))
        return 0;
    return WriteConfigObj(obj, plain, GetConfigFileName(), ++m_saveSerial, false, true);
}

int KLT_SizeConfigUser::SaveWholeConfig()
{
    KLT_ConfigObj obj("UserConfig"), plain("UserConfig");
    if (!BuildConfigObj(&obj, &plain))
        return 0;
    // With whole set, the file is replaced without a merge, even one that could not be read at
    // load time.
    return WriteConfigObj(obj, plain, GetConfigFileName(), ++m_saveSerial, true, true);
}

// Takes a snapshot on the calling thread and leaves merging and writing to a worker, so the caller
// may go on changing settings meanwhile. A result of 1 means that the write was started, not that
// it succeeded; failures of the worker go to the log.
int KLT_SizeConfigUser::SaveConfigLater()
{
    auto obj = std::make_shared<KLT_ConfigObj>("UserConfig");
    auto plain = std::make_shared<KLT_ConfigObj>("UserConfig");
    if (!BuildConfigObj(obj.get(), plain.get()))
        return 0;
    const KLT_U64 serial = ++m_saveSerial;
    std::string path = GetConfigFileName();
    // Waits for the save before this one, so there is at most one worker. Assigning to a
    // std::thread that is still joinable would end the program.
    if (m_writer.joinable())
        m_writer.join();
    try {
        m_writer = std::thread([this, obj, plain, path, serial] { WriteConfigObj(*obj, *plain, path, serial, false, false); });
    } catch (const std::system_error &) {
        // No thread could be started, so the same snapshot is written at once. This is the
        // caller's thread, hence the owner flag is set.
        return WriteConfigObj(*obj, *plain, path, serial, false, true);
    }
    return 1;
}

// Fills both trees from the same state: obj with sealed secrets for the disk, plain with open ones
// for comparing. The save time is set first so that both carry it.
int KLT_SizeConfigUser::BuildConfigObj(KLT_ConfigObj *obj, KLT_ConfigObj *plain)
{
    SetSaveTime(KLT_GetAbsTime());
    GetSavedProductVersion(VRM_PRODUCT_VERSION);
    if (!Serialize(obj) || !SerializeEx(plain, false)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: cannot serialize the user configuration");
        return 0;
    }
    return 1;
}

namespace {

// How a save tells the objects of the user configuration apart when it merges its changes into
// the file (KLT_ConfigMerge.h): profiles, actions, monitors, jobs, rules and server accounts by
// the ids this program hands out, inputs by path, network drives by share name (as the connect
// dialog finds them, without regard to case), sounds by their event, custom rule lists by their
// name (their only lasting key: the rule lists dialog numbers them anew), shortcuts by key.
KLT_MergeRules UserConfigMergeRules(const std::string &key_file)
{
    using Kind = KLT_MergeFieldKind;
    KLT_MergeRules rules;
    // The six entries whose last flag is set are ids handed out by this program, and
    // MoveToFreeId() has a branch for each kind. A further such entry needs a branch there too, or
    // a collision of its ids makes the save fail.
    rules.identities = {
        {"SizeCommand", "Id", false, true}, {"Action", "ActionId", false, true}, {"SpaceMon", "MonitorId", false, true},
        {"PeriodicJob", "JobId", false, true}, {"Rule", "RuleId", false, true}, {"User", "UserId", false, true},
        {"Input", "Path"}, {"NetDisk", "ShareName", true}, {"Sound", "Type"}, {"RuleList", "Name"}, {"Shortcut", "Key"},
    };
    rules.fields = {
        {"UserConfig", "SaveTime", Kind::Quiet},
        {"UserConfig", "TotalTasks", Kind::Total},
        {"UserConfig", "TotalFiles", Kind::Total},
        {"UserConfig", "TotalSpace", Kind::Total},
        {"NetDisk", "LastConnectTime", Kind::Counter},
        {"PeriodicJob", "LastStartTime", Kind::Counter},
        {"PeriodicJob", "Running", Kind::Quiet},
        {"ScheduledCommands", "CommandId", Kind::List},
    };
    // What monitors measured and their actions' trigger state: each program's latest.
    for (const char *state : {"Status", "RepStatus", "StatusString", "UpdateTime", "TotalDiskSpace", "FreeDiskSpace",
                              "FreeSpacePercent", "ErrorCount"})
        rules.fields.push_back({"SpaceMon", state, Kind::Quiet});
    for (const char *state : {"Triggered", "TriggerTime", "TriggerCount", "RepStatus", "RepStatusString"})
        rules.fields.push_back({"Action", state, Kind::Quiet});
    // A secret on disk is sealed anew by every save: it is compared opened.
    rules.same_value = [key_file](const char *disk, const char *plain) {
        // Runs during the merge, after UserConfigMergeRules() has returned, which is why the key
        // file's name is captured by copy.
        if (!VRM_IsSealed(disk))
            return false;
        char opened[4096];
        const bool same = VRM_OpenSecret(key_file.c_str(), disk, opened, sizeof opened) && std::strcmp(opened, plain) == 0;
        // The opened secret is wiped with explicit_bzero(), because a plain memset() of a buffer
        // that is not read again may be optimized away.
        explicit_bzero(opened, sizeof opened);
        return same;
    };
    return rules;
}

KLT_U32 ParseId(const std::string &text)
{
    // Text that is no number gives KLT_NO_ID, which the template below refuses, so a malformed
    // path changes nothing.
    KLT_U32 id = KLT_NO_ID;
    return VRM_ParseU32(text.c_str(), &id) ? id : KLT_NO_ID;
}

// Gives the item of that id of a list the id free_id (or the list's next, when higher): the
// item and its record. The new id, or KLT_NO_ID when there is no such item.
template <class List, class SetId> KLT_U32 MoveToFreeId(List &list, KLT_U32 old_id, KLT_U32 free_id, SetId set_id)
{
    auto *item = list.GetListItem(old_id);
    // With a free id of 9 and a next id of 12 the item gets 12 and the list goes on at 13; with a
    // free id of 20 it gets 20 and the list goes on at 21. Either way the new id is unused in the
    // file and in this list.
    const KLT_U32 id = std::max(free_id, list.GetNextItemId());
    if (!item || old_id == KLT_NO_ID || id == KLT_NO_ID)
        return KLT_NO_ID;
    // Lookups use the item's id and saving uses the record's, so the two change together.
    item->SetId(id);
    set_id(item->GetValue(), id);
    list.SetNextItemId(id + 1);
    return id;
}

// A rule of a rule list (or of a list nested in it) that path names from index at: pairs of
// ("Rules", "") and ("Rule", id) down to it.
int MoveRuleToFreeId(KLT_SearchRuleList *list, const KLT_MergePath &path, size_t at, KLT_U32 free_id)
{
    // Each turn handles one pair. For ("Rules", ""), ("Rule", "4"), ("Rules", ""), ("Rule", "7")
    // with at 0, the first turn steps into rule 4 and the second, where at + 2 equals the size of
    // 4, gives rule 7 a new id.
    while (list && at + 1 < path.size() && path[at].first == "Rules" && path[at + 1].first == "Rule") {
        const KLT_U32 id = ParseId(path[at + 1].second);
        if (at + 2 == path.size())
            return MoveToFreeId(*list->GetRuleList(), id, free_id,
                                [](KLT_SearchRule *rule, KLT_U32 v) { rule->SetRuleId(v); }) != KLT_NO_ID;
        KLT_SearchRule *rule = nullptr;
        // The cast below holds only for rules of the list type; a path that leads through another
        // kind of rule is refused.
        if (!list->GetRule(id, &rule) || rule->GetRuleType() != KLT_RULE_TYPE_LIST)
            return 0;
        list = static_cast<KLT_SearchRuleList *>(rule);
        at += 2;
    }
    return 0;
}

} // namespace

// Gives a new id to the object that a merge path names, each step being an object's name and its
// identity. Returns 1 only if the object was found and changed. It alters the live configuration,
// so WriteConfigObj() calls it only for a save by the owner.
int KLT_SizeConfigUser::MoveToFreeId(const KLT_MergePath &path, KLT_U32 free_id)
{
    auto is = [&](size_t i, const char *name) { return i < path.size() && path[i].first == name; };
    // Does not check the index itself, so it is called only after is() or a size test has shown
    // that the step exists.
    auto id = [&](size_t i) { return ParseId(path[i].second); };
    if (is(0, "SizeCommands") && is(1, "SizeCommand")) {
        const KLT_U32 old_id = id(1);
        KLT_SizeCommand *command = nullptr;
        if (!m_commands.GetCommand(old_id, &command))
            return 0;
        if (path.size() == 2) {
            // The leading :: is needed, because inside this method the plain name means the method
            // itself and hides the template.
            const KLT_U32 new_id = ::MoveToFreeId(m_commands, old_id, free_id,
                                                  [](KLT_SizeCommand *c, KLT_U32 v) { c->SetId(v); });
            if (new_id == KLT_NO_ID)
                return 0;
            // What names the profile by its id follows it.
            if (GetCurrentCommandId() == old_id)
                SetCurrentCommandId(new_id);
            for (auto *job = m_jobs.GetHead(); job; job = job->next) {
                KLT_List<KLT_U32> *scheduled = job->GetValue()->GetScheduledCommands();
                // A job's list keeps the profile's id both as the item's id and as its value. If
                // one stayed behind, the job would still name the old id.
                if (auto *item = scheduled->GetListItem(old_id)) {
                    item->SetId(new_id);
                    item->SetValue(new_id);
                }
            }
            return 1;
        }
        if (path.size() == 4 && is(2, "Actions") && is(3, "Action"))
            return ::MoveToFreeId(*command->GetActionList(), id(3), free_id,
                                  [](KLT_SizeAction *a, KLT_U32 v) { a->SetActionId(v); }) != KLT_NO_ID;
        // The pairs for the rule walk start at index 3, after "SizeCommands", "SizeCommand" and
        // "SearchRules".
        if (is(2, "SearchRules"))
            return MoveRuleToFreeId(command->GetSearchRules(), path, 3, free_id);
        return 0;
    }
    if (is(0, "SpaceMonitors") && is(1, "SpaceMon")) {
        if (path.size() == 2)
            return ::MoveToFreeId(m_monitors, id(1), free_id, [](KLT_SpaceMon *m, KLT_U32 v) { m->SetMonitorId(v); }) !=
                   KLT_NO_ID;
        auto *monitor = m_monitors.GetListItem(id(1));
        if (monitor && path.size() == 4 && is(2, "Actions") && is(3, "Action"))
            return ::MoveToFreeId(*monitor->GetValue()->GetActionList(), id(3), free_id,
                                  [](KLT_SpaceMonAction *a, KLT_U32 v) { a->SetActionId(v); }) != KLT_NO_ID;
        return 0;
    }
    if (path.size() == 2 && is(0, "PeriodicJobs") && is(1, "PeriodicJob"))
        return ::MoveToFreeId(m_jobs, id(1), free_id, [](KLT_PeriodicJob *j, KLT_U32 v) { j->SetJobId(v); }) != KLT_NO_ID;
    if (path.size() == 2 && is(0, "UserList") && is(1, "User"))
        return ::MoveToFreeId(*GetUserList(), id(1), free_id, [](KLT_VrmUser *u, KLT_U32 v) { u->SetUserId(v); }) !=
               KLT_NO_ID;
    // The first step is the rule list object itself; the "Rules" and "Rule" pairs inside it start
    // at index 1.
    if (is(0, "Rules"))
        return MoveRuleToFreeId(GetRules(), path, 1, free_id);
    if (is(0, "CustomRules") && is(1, "RuleList")) {
        KLT_SearchRuleList *list = nullptr;
        // Custom lists are found by name, matching their identity in the merge rules. Only the
        // rules in them can get a new id, not the lists.
        return m_customRules.GetRuleList(path[1].second.c_str(), &list) ? MoveRuleToFreeId(list, path, 2, free_id) : 0;
    }
    return 0;
}

// Stricter than Deserialize(): the file type and the product type must both be present and match,
// and then all parts are read.
int KLT_SizeConfigUser::ReadConfigObj(VRM_Config *config, KLT_ConfigObj *obj)
{
    KLT_U32 type = 0, product = 0;
    return obj->GetField("FileType", &type) && type == VRM_USER_CONFIG_FILE_TYPE && obj->GetField("ProductType", &product) &&
                   product == GetProductType() && Deserialize(config, obj, 0xFFFFFFFFu)
               ? 1
               : 0;
}

// A trial run of the next start: the tree is read in full into a throwaway configuration with the
// same key file, so sealed secrets are opened as they would be then. This configuration is not
// touched.
int KLT_SizeConfigUser::Loads(const KLT_ConfigObj &obj)
{
    KLT_SizeConfigUser scratch(GetConfig(), nullptr);
    scratch.SetSecretKeyFile(GetSecretKeyFile());
    return scratch.IsValid() && scratch.ReadConfigObj(GetConfig(), const_cast<KLT_ConfigObj *>(&obj));
}

void KLT_SizeConfigUser::RemoveStaleSaves(const std::string &path)
{
    // For "/data/user.cfg" the directory is "/data" and the prefix "user.cfg.tmp."; a bare
    // "user.cfg" is looked for in ".", and "/user.cfg" in "/".
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return;
    // From here the listing owns dir_fd and closedir() closes it. Only when fdopendir() fails must
    // it be closed by hand.
    DIR *listing = ::fdopendir(dir_fd);
    if (!listing) {
        ::close(dir_fd);
        return;
    }
    int removed = 0;
    while (dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        // A temporary name has exactly six characters after the prefix, so "user.cfg.tmp.old" is
        // left alone.
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0 || std::strlen(name) != prefix.size() + 6)
            continue;
        // Saves are written under the lock this program holds, each holding its file locked
        // while it writes: one that nobody holds is a killed save's.
        int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        // The open neither follows a symbolic link nor waits on a pipe, and fstat() lets through
        // only regular files of this user. With LOCK_NB a file still held by a save fails at once.
        // The unlink stands last, so it happens only when all the tests before it held.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dir_fd, name, 0) == 0)
            ++removed;
        if (fd >= 0)
            ::close(fd);
    }
    ::closedir(listing);
    if (removed)
        KLT_REPORT(KLT_LOG_NOTICE, "KLT_SizeConfigUser::LoadConfig: removed %d temporary files of unfinished saves of %s",
                   removed, path.c_str());
}

// All saves reach the disk through here: the order is checked, the lock file taken, the changes
// merged, the result tried and then written. The flag whole skips the merge; owner says that this
// thread may change the configuration. Errors before the final write leave the file as it was.
int KLT_SizeConfigUser::WriteConfigObj(const KLT_ConfigObj &obj, KLT_ConfigObj &plain, const std::string &path,
                                       KLT_U64 serial, bool whole, bool owner)
{
    std::lock_guard<std::mutex> guard(m_writeLock);
    // Serials are given out when the snapshot is made. If a worker holds number 5 and a direct
    // save with number 6 gets here first, the worker finds 5 < 6 and drops its older state.
    if (serial < m_writtenSerial)
        return 1; // a later save is on disk already
    m_writtenSerial = serial;
    if (!whole && m_unread) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: %s could not be read; it is not saved over",
                   path.c_str());
        return 0;
    }
    // Held until the function returns, so that no program taking the same lock can save between
    // the reading of the file and the writing.
    KLT_LockFile lock;
    if (!lock.Lock((path + ".lock").c_str())) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: cannot lock %s.lock (ERR:%d)", path.c_str(), errno);
        return 0;
    }
    // This program's changes, merged into the file as it is now; the whole configuration where
    // there is no file of ours to merge into, or this program read none (its start set a damaged
    // one aside): then it has no changes to tell from the rest.
    KLT_ConfigObj disk("UserConfig");
    KLT_U32 error = 0, type = 0;
    whole = whole || !m_saved.GetHead();
    const bool read = !whole && disk.Load(path.c_str(), KLT_GetDck(), &error);
    // Other load errors, such as a missing or malformed file, go on with read false, and the whole
    // configuration is written.
    if (!whole && !read && (error == KLT_CFG_ERR_READ || error == KLT_CFG_ERR_MEMORY)) {
        // What other programs saved cannot be told: nothing is written over it.
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: cannot read %s (%s); it is not saved over",
                   path.c_str(), KLT_GetConfigErrorText(error));
        return 0;
    }
    // out is the tree that goes to the disk, saved the open form of this program's state that
    // becomes the next base. A merge replaces the first, and new ids replace the second.
    const KLT_ConfigObj *out = &obj;
    KLT_ConfigObj *saved = &plain;
    KLT_ConfigObj merged("UserConfig"), again("UserConfig"), again_plain("UserConfig");
    KLT_MergeReport report;
    if (read && disk.GetField("FileType", &type) && type == VRM_USER_CONFIG_FILE_TYPE) {
        const KLT_MergeRules rules = UserConfigMergeRules(GetSecretKeyFile());
        // The open trees m_saved and plain show what changed here; obj has the same state with
        // sealed secrets, in the form the file needs.
        if (!KLT_MergeConfigChanges(m_saved, plain, obj, disk, rules, &merged, &report)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: cannot merge the user configuration");
            return 0;
        }
        // Objects added here under ids that others' objects took meanwhile: given free ids, merged
        // again. Only the thread that owns the configuration may change it; a save on a worker
        // leaves it to the next save (nothing is written, nothing lost).
        if (!report.collisions.empty()) {
            if (!owner) {
                KLT_REPORT(KLT_LOG_NOTICE, "KLT_SizeConfigUser::SaveConfig: an id was taken meanwhile; "
                                           "the configuration is written at the next save");
                return 1;
            }
            for (const auto &collision : report.collisions)
                if (!MoveToFreeId(collision.path, collision.free_id)) {
                    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: cannot give an object a free id");
                    return 0;
                }
            report = KLT_MergeReport();
            // The first trees still carry the old ids, so both forms are built again from the
            // renumbered configuration. A collision that remains after this second merge fails the
            // save.
            if (!Serialize(&again) || !SerializeEx(&again_plain, false) ||
                !KLT_MergeConfigChanges(m_saved, again_plain, again, disk, rules, &merged, &report) ||
                !report.collisions.empty()) {
                KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: cannot merge the user configuration");
                return 0;
            }
            saved = &again_plain;
        }
        out = &merged;
    }
    // Never a file that the program would refuse at its next start.
    if (!Loads(*out)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: the configuration to be saved would not load; %s is left as it was",
                   path.c_str());
        return 0;
    }
    if (!out->Save(path.c_str(), KLT_GetDck(), &error)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::SaveConfig: cannot save %s (%s)", path.c_str(),
                   KLT_GetConfigErrorText(error));
        return 0;
    }
    // Reported only after the write, so the log does not speak of merges that never reached the
    // file.
    for (const std::string &conflict : report.conflicts)
        KLT_REPORT(KLT_LOG_NOTICE, "KLT_SizeConfigUser::SaveConfig: %s", conflict.c_str());
    // The base is this program's own state, not the merged tree. Objects that others added are not
    // in memory here, and with them in the base the next save would take them for deleted.
    m_saved.TakeChildren(*saved);
    m_unread = false;
    return 1;
}

// Returns VRM_LOAD_OK after a good read, VRM_LOAD_MISSING when there was no file and the defaults
// were set, and VRM_LOAD_FAILED otherwise. A file that is refused leaves the configuration's
// settings unchanged.
int KLT_SizeConfigUser::LoadConfig(VRM_Config *config)
{
    if (!GetConfigFileName()[0] && !Init(config, nullptr))
        return VRM_LOAD_FAILED;
    KLT_ConfigObj obj("UserConfig");
    KLT_U32 error = 0;
    const char *path = GetConfigFileName();
    {
        // Cleared before the file is tried, so a load that fails leaves no base from an earlier
        // one. The block ends here because m_writeLock is taken again further down, and a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(m_writeLock);
        m_saved.Clear(); // what a save merges against: nothing read yet
        m_unread = false;
    }
    KLT_LockFile lock;
    // Leftovers are removed only under the lock, as otherwise another program might be saving.
    // Without the lock the load itself still goes on.
    if (lock.Lock((std::string(path) + ".lock").c_str()))
        RemoveStaleSaves(path);
    if (obj.Load(path, KLT_GetDck(), &error)) {
        if (ReadConfigObj(config, &obj)) {
            std::lock_guard<std::mutex> guard(m_writeLock);
            // The base is built from the configuration as read, not from obj, so the next save
            // compares two trees made by the same code. If that fails the base is emptied, since a
            // partial one would make unchanged parts look new.
            if (!SerializeEx(&m_saved, false))
                m_saved.Clear();
            return VRM_LOAD_OK;
        }
        // The file could be loaded but its content was refused, so it is treated as damaged and
        // falls through to the end.
        error = KLT_CFG_ERR_FORMAT;
    } else if (error == KLT_CFG_ERR_NOT_FOUND) {
        if (!InitDefConfig(config))
            return VRM_LOAD_FAILED;
        // What this program read is the defaults: a save writes what it changed from them.
        std::lock_guard<std::mutex> guard(m_writeLock);
        if (!SerializeEx(&m_saved, false))
            m_saved.Clear();
        return VRM_LOAD_MISSING;
    } else if (error == KLT_CFG_ERR_READ || error == KLT_CFG_ERR_MEMORY) {
        // Not damaged: a file that could not be read now (a failing read, no descriptor or
        // memory left) stays where it is, and this program saves nothing over it.
        std::lock_guard<std::mutex> guard(m_writeLock);
        m_unread = true;
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::LoadConfig: cannot read the user configuration %s (%s)", path,
                   KLT_GetConfigErrorText(error));
        return VRM_LOAD_FAILED;
    }
    // Damaged: set aside, so that the defaults the caller saves next never replace it.
    char kept[4096] = {};
    // kept receives the name under which the damaged file stays. As m_saved is still empty, the
    // next save writes the whole configuration.
    if (!VRM_KeepCorruptFile(path, kept, sizeof kept)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::LoadConfig: damaged user configuration %s (%s) cannot be set aside", path,
                   KLT_GetConfigErrorText(error));
        return VRM_LOAD_FAILED;
    }
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConfigUser::LoadConfig: damaged user configuration (%s) kept as %s",
               KLT_GetConfigErrorText(error), kept);
    return VRM_LOAD_FAILED;
}
