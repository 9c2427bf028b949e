// The user configuration of the disk-space analyser: the base options plus the profiles,
// custom categories, notification sounds, periodic jobs, space monitors, named custom
// configurations and the reports directory.
//
// The configuration file is a configuration-object file whose root "UserConfig" holds
// "FileType" 1011 and "ProductType" beside the options. SaveConfig replaces the file
// atomically (mode 0600).
//
// Several programs share the file (windows, scheduled runs, a server). A save merges what this
// program changed since it last read or wrote the file into the file as it is on disk, three
// ways (KLT_MergeConfigChanges, every object matched by its identity at every level: see
// docs/config-file-format.md), under a lock on "<file>.lock" held from reading the file to
// replacing it. An object this program added under an id that another program's object took
// meanwhile gets the next free id, in the file and here. What is about to be written is read
// with the program's own loader first: a save it would refuse writes nothing. SaveWholeConfig
// replaces the whole file (a restored configuration).
#pragma once

#include "KLT_ConfigMerge.h"
#include "KLT_NetDisk.h"
#include "KLT_PeriodicJob.h"
#include "KLT_SizeCommand.h"
#include "KLT_SpaceMon.h"
#include "VRM_ConfigUser.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class KLT_SizeConfigUser : public VRM_ConfigUser
{
public:
    KLT_SizeConfigUser(VRM_Config *config, KLT_ConfigObj *params);
    ~KLT_SizeConfigUser() override;

    int SaveConfig() override;
    // Writes this program's whole configuration over the file (under the lock), whatever
    // other programs saved: a configuration the user restored.
    int SaveWholeConfig();
    // SaveConfig with the file written and synced on a thread of its own, so that the caller
    // never waits on the disk. Saves keep their order: a save never overwrites a later one, and
    // the object waits for its last write when it goes.
    int SaveConfigLater();
    int InitDefConfig(VRM_Config *config) override;
    int ValidateShortcuts(KLT_U32 id, int repair) override;
    int GetCommandByKey(const char *key, VRM_Command **out) override
    {
        KLT_SizeCommand *command = nullptr;
        if (!m_commands.GetCommandByKey(key, &command))
            return 0;
        *out = command;
        return 1;
    }
    KLT_U32 GetCommandCount() override { return m_commands.Count(); }
    const char *GetKeyDescription(KLT_U32 id) override;

    // VRM_LOAD_OK; VRM_LOAD_MISSING when there is no file yet (the record gets the defaults);
    // VRM_LOAD_FAILED (0) for a damaged or unreadable file, which is reported and kept beside
    // under a new name ("<file>.corrupt-<time>") while the record stays as it was, so that the
    // caller resets it to the defaults and saves.
    int LoadConfig(VRM_Config *config);
    int Serialize(KLT_ConfigObj *obj);
    // flags: which parts to take over (every bit for all); the record is unchanged on failure.
    int Deserialize(VRM_Config *config, KLT_ConfigObj *obj, KLT_U32 flags);
    KLT_SizeConfigUser *Clone(VRM_Config *config);
    int SetConfig(VRM_Config *config, KLT_SizeConfigUser *other, KLT_U32 flags);

    int GetCommand(const char *name, KLT_SizeCommand **out) const { return m_commands.GetCommand(name, out); }
    int GetCommand(KLT_U32 id, KLT_SizeCommand **out) const { return m_commands.GetCommand(id, out); }
    int IsCommandExists(const char *name) const { return m_commands.IsCommandExists(name); }

    KLT_SizeCommandList *GetCommandList() { return &m_commands; }
    KLT_SearchRuleSet *GetCustomRules() { return &m_customRules; }
    KLT_SoundList *GetSoundList() { return &m_sounds; }
    KLT_PeriodicJobs *GetPeriodicJobs() { return &m_jobs; }
    KLT_SpaceMonList *GetSpaceMonitors() { return &m_monitors; }
    KLT_ConfigObj *GetCustomConfigs() { return &m_customConfigs; }
    // The main window's side-bar state (one child per pane), kept with the custom configurations.
    KLT_ConfigObj *GetSideBar() { return &m_sideBar; }
    // The remembered network drives (no passwords).
    KLT_NetDiskList *GetNetDiskList() { return &m_netDisks; }

    VRM_TEXT(ReportsDirectory, 4096)

private:
    int SerializeEx(KLT_ConfigObj *obj, bool seal);
    // The configuration to write (secrets sealed) and its plain form for comparing.
    int BuildConfigObj(KLT_ConfigObj *obj, KLT_ConfigObj *plain);
    // Writes under the file's lock: merged into the file on disk, or whole. owner: called on
    // the thread that owns the configuration (which may give its objects other ids). A save
    // that is written keeps plain's children as what it wrote (plain is left empty).
    int WriteConfigObj(const KLT_ConfigObj &obj, KLT_ConfigObj &plain, const std::string &path, KLT_U64 serial,
                       bool whole, bool owner);
    // Gives the object that a merge found added here under an id another program's object took
    // (a profile, an action, a monitor, a job, a rule, a server account) the id free_id, or its
    // list's next when higher; what names a profile by its id (the current profile, the jobs)
    // follows. 0 when the path names no such object.
    int MoveToFreeId(const KLT_MergePath &path, KLT_U32 free_id);
    // The checks and the read of LoadConfig: 1 when obj is a user configuration of this product
    // that Deserialize takes (this record then holds it).
    int ReadConfigObj(VRM_Config *config, KLT_ConfigObj *obj);
    // Whether a program would load obj at its start (read into a scratch record).
    int Loads(const KLT_ConfigObj &obj);
    // Removes the temporary files of saves that were killed (nobody holds them), under the lock.
    void RemoveStaleSaves(const std::string &path);

    KLT_SizeCommandList m_commands;
    KLT_SearchRuleSet m_customRules;
    KLT_SoundList m_sounds;
    KLT_PeriodicJobs m_jobs;
    KLT_SpaceMonList m_monitors;
    KLT_ConfigObj m_customConfigs{"CustomConfigs"};
    KLT_ConfigObj m_sideBar{"SideBar"};
    KLT_NetDiskList m_netDisks;

    std::atomic<KLT_U64> m_saveSerial{0}; // numbers the saves in the order they were built
    std::mutex m_writeLock;               // one write at a time; guards m_writtenSerial and m_saved
    KLT_U64 m_writtenSerial = 0;
    // The configuration (plain form) as this program last read or wrote the file: what a save
    // compares with to find this program's changes. Empty before the file was read.
    KLT_ConfigObj m_saved{"UserConfig"};
    // The file was there and could not be read: its content is not known, so only a whole save
    // (a restore) may replace it.
    bool m_unread = false;
    std::thread m_writer; // the last SaveConfigLater's write
};
