// One user configuration saved by several programs: each save merges what its program changed
// into the file as the others left it, object by object at every level, and never writes a file
// that the program would refuse at its next start.
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeConfigUser.h"
#include "VRM_Config.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Empties the directory depth first, because rmdir removes only an empty one. Errors are ignored:
// a path that cannot be opened skips the loop, and the final rmdir simply fails.
void RemoveTree(const std::string &path)
{
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "/" + name;
            struct stat st;
            // lstat looks at the entry itself, so a symbolic link to a directory is unlinked as a
            // link and the walk does not leave the tree through it.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// Reads the bytes as they are, so two calls can be compared for an unchanged file. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using User = KLT_SizeConfigUser;

// An object the case works on: the case fails when it is not there.
template <class T> T *Must(T *object, const char *what)
{
    // Throwing works inside helpers that return a value, where a gtest ASSERT cannot be used. In a
    // test body gtest turns the exception into a failure; in a forked child the catch block turns
    // it into exit code 99.
    if (!object)
        throw std::runtime_error(std::string("no ") + what);
    return object;
}

// Returns null for a profile that is not there, for callers to whom absence is a valid answer,
// such as the checks for deleted profiles. Profile() below throws instead.
KLT_SizeCommand *FindProfile(User &user, const char *name)
{
    KLT_SizeCommand *command = nullptr;
    return user.GetCommand(name, &command) ? command : nullptr;
}

KLT_SizeCommand *Profile(User &user, const char *name) { return Must(FindProfile(user, name), name); }

// Takes the head of the list, which is enough because Seed adds a single monitor. After a program
// has cleared its monitors this throws.
KLT_SpaceMon *Monitor(User &user)
{
    auto *it = user.GetSpaceMonitors()->GetHead();
    return Must(it ? it->GetValue() : nullptr, "monitor");
}

// Seed adds no sound of its own, so the sound case relies on sound 1 being there once a program
// has loaded the file.
KLT_Sound *Sound(User &user)
{
    KLT_Sound *sound = nullptr;
    return Must(user.GetSoundList()->GetSound(1, &sound) ? sound : nullptr, "sound");
}

KLT_PeriodicJob *Job(User &user, const char *name)
{
    KLT_PeriodicJob *job = nullptr;
    return Must(user.GetPeriodicJobs()->GetJob(name, &job) ? job : nullptr, name);
}

KLT_SearchRuleList *RuleList(User &user, const char *name)
{
    KLT_SearchRuleList *list = nullptr;
    return Must(user.GetCustomRules()->GetRuleList(name, &list) ? list : nullptr, name);
}

// As the connect dialog leaves a drive that connected: its log-in, at the head of the list.
void Connect(User &user, const char *share, const char *login, const char *password)
{
    KLT_NetDiskList *list = user.GetNetDiskList();
    KLT_NetDisk *known = nullptr;
    // A drive already in the list is edited in place and keeps its disk id, so the merge sees
    // changed fields of one drive and not a removal and an addition.
    if (list->GetDiskNoCase(share, &known)) {
        // The time is counted up by one instead of read from the clock, so the field does change
        // but the result does not depend on when the test runs: two programs that both read t both
        // write t + 1.
        known->SetLastConnectTime(known->GetLastConnectTime() + 1);
        known->SetUseCustomLogin(1);
        known->SetUserName(login);
        known->SetPassword(password);
        list->MoveDiskToHead(known->GetDiskId());
        return;
    }
    // A drive not yet known goes in through AddDisk without a move to the head; the case where
    // both programs connect new drives expects them after the seeded ones.
    KLT_NetDisk disk;
    disk.SetShareName(share);
    disk.SetUseCustomLogin(1);
    disk.SetUserName(login);
    disk.SetPassword(password);
    list->AddDisk(&disk, nullptr);
}

void RemoveDrive(User &user, const char *share)
{
    KLT_NetDisk *disk = nullptr;
    if (user.GetNetDiskList()->GetDiskNoCase(share, &disk)) {
        // The list item is found through the disk's id, so this must come before the delete that
        // frees the disk. The value is deleted here by hand, then its list item. An unknown share
        // leaves the list as it is.
        auto *it = user.GetNetDiskList()->GetListItem(disk->GetDiskId());
        delete it->GetValue();
        user.GetNetDiskList()->DeleteListItem(it);
    }
}

KLT_U32 AddAction(KLT_SizeActionList *actions, const char *value)
{
    KLT_SizeAction *action = nullptr;
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(actions->AddAction(&action));
    action->SetActionValue(value);
    return action->GetActionId();
}

void AddExtRule(User &user, KLT_SearchRuleList *list, const char *extensions)
{
    // The factory is tied to the user whose list gets the rule, so each program needs one of its
    // own.
    KLT_SearchRuleFactory factory(&user, 1);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(list->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    // The cast holds because the rule was requested as KLT_RULE_TYPE_EXTENSION just above. The
    // text reads back in capitals: "log" set here appears as "LOG" in what Rules() returns.
    static_cast<KLT_SearchRuleExt *>(rule)->SetExtData(extensions);
}

// A job's name is kept in two places, in the job and as the name of its list item, and both must
// change together. With the first alone, a lookup through the list and the name that Jobs() prints
// would disagree.
void RenameJob(User &user, const char *from, const char *to)
{
    KLT_PeriodicJob *job = nullptr;
    ASSERT_TRUE(user.GetPeriodicJobs()->GetJob(from, &job));
    job->SetJobName(to);
    ASSERT_TRUE(user.GetPeriodicJobs()->ChangeItemName(from, to));
}

// ---- what the file holds, one text per kind --------------------------------------------------

std::string Profiles(User &user)
{
    // Builds name(title,files per directory) in list order, so the seeded profile reads "P1(T,100)
    // ". The order is part of what a case compares. "Default Profile" is left out because the
    // cases do not work on it.
    std::string text;
    for (auto *it = user.GetCommandList()->GetHead(); it; it = it->next) {
        KLT_SizeCommand *c = it->GetValue();
        if (std::string(c->GetName()) == "Default Profile")
            continue;
        text += std::string(c->GetName()) + "(" + c->GetReportTitle() + "," + std::to_string(c->GetFilesPerDir()) + ") ";
    }
    return text;
}

// Each action reads id:value/condition, so a seeded one is "1:one/0 ". Printing the ids shows
// whether the merge kept them and which id an added action received. A missing profile gives "no
// P1", which cannot be mistaken for an empty action list.
std::string Actions(User &user)
{
    KLT_SizeCommand *p1 = FindProfile(user, "P1");
    if (!p1)
        return "no P1";
    std::string text;
    for (auto *it = p1->GetActionList()->GetHead(); it; it = it->next)
        text += std::to_string(it->GetId()) + ":" + it->GetValue()->GetActionValue() + "/" +
                std::to_string(it->GetValue()->GetCondValue()) + " ";
    return text;
}

std::string Inputs(User &user)
{
    KLT_SizeCommand *p1 = FindProfile(user, "P1");
    if (!p1)
        return "no P1";
    std::string text;
    for (auto *it = p1->GetInputs()->GetHead(); it; it = it->next)
        text += std::string(it->GetName()) + ":" + std::to_string(it->GetValue()) + " ";
    return text;
}

// Each monitor reads path(frequency: id/condition/e-mail ...). The seeded one is "/mnt/m(60:
// 1/10/) ", where nothing follows the last slash because no address was set.
std::string Monitors(User &user)
{
    std::string text;
    for (auto *it = user.GetSpaceMonitors()->GetHead(); it; it = it->next) {
        KLT_SpaceMon *m = it->GetValue();
        text += std::string(m->GetPath()) + "(" + std::to_string(m->GetFrequency()) + ":";
        for (auto *a = m->GetActionList()->GetHead(); a; a = a->next)
            text += " " + std::to_string(a->GetId()) + "/" + std::to_string(a->GetValue()->GetCondValue()) + "/" +
                    a->GetValue()->GetEmailAddress();
        text += ") ";
    }
    return text;
}

// Prints share=user:password in list order, so a case checks both that a log-in stayed with its
// own drive and which drive is at the head.
std::string Drives(User &user)
{
    std::string text;
    for (auto *it = user.GetNetDiskList()->GetHead(); it; it = it->next) {
        KLT_NetDisk *d = it->GetValue();
        text += std::string(d->GetShareName()) + "=" + d->GetUserName() + ":" + d->GetPassword() + " ";
    }
    return text;
}

std::string Jobs(User &user)
{
    std::string text;
    for (auto *it = user.GetPeriodicJobs()->GetHead(); it; it = it->next) {
        KLT_PeriodicJob *j = it->GetValue();
        text += std::string(j->GetJobName()) + "(" + std::to_string(j->GetTimeValue()) + ") ";
    }
    return text;
}

std::string Sounds(User &user)
{
    KLT_Sound *sound = Sound(user);
    return std::string(sound->GetFileName()) + ":" + std::to_string(sound->IsEnabled());
}

// Each list reads name(match required: id/extensions ...), for example "R1(0: 1/LOG) ". The cast
// assumes extension rules, the one kind these tests add; a rule of another type would need its own
// branch here.
std::string Rules(User &user)
{
    std::string text;
    for (auto *it = user.GetCustomRules()->GetHead(); it; it = it->next) {
        KLT_SearchRuleList *list = it->GetValue();
        text += std::string(it->GetName()) + "(" + std::to_string(list->GetMatchRequired()) + ":";
        for (auto *r = list->GetRuleList()->GetHead(); r; r = r->next)
            text += " " + std::to_string(r->GetId()) + "/" + static_cast<KLT_SearchRuleExt *>(r->GetValue())->GetExtData();
        text += ") ";
    }
    return text;
}

// Gives every test its own directory tree and one loaded m_config, which all the programs of that
// test share. A program is a separate User object, so two of them in one process hold separate
// copies of the user configuration and meet only in the file.
class ConfigMerge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/vrm-merge-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_root = dir;
        // The environment must point into m_root before m_config is initialised, because
        // UserFile() expects the configuration below it. Children made by fork inherit these
        // settings and so work on the same file.
        setenv("HOME", m_root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_root + "/state").c_str(), 1);
        ASSERT_TRUE(m_config.Init("orvmain"));
        ASSERT_TRUE(m_config.LoadConfig());
    }
    void TearDown() override { RemoveTree(m_root); }

    // Must match the directories set in SetUp and the name passed to Init: Seed deletes this file
    // to start afresh, and one test compares its bytes.
    std::string UserFile() const { return m_root + "/config/orvandi/orvmain-user.msx"; }

    // A program that has read the configuration file (the run fails when it cannot).
    std::unique_ptr<User> Program()
    {
        auto user = std::make_unique<User>(&m_config, nullptr);
        EXPECT_TRUE(user->Init(&m_config, nullptr));
        // Anything but VRM_LOAD_FAILED is accepted, because Seed calls this right after deleting
        // the file. Tests that need a clean load of an existing file compare with VRM_LOAD_OK
        // themselves.
        EXPECT_NE(user->LoadConfig(&m_config), VRM_LOAD_FAILED);
        return user;
    }

    // The file every case starts from: an object of every kind.
    void Seed()
    {
        // Deleting the file first lets the table test call Seed for each case without seeing what
        // the case before it left.
        unlink(UserFile().c_str());
        auto user = Program();
        KLT_U32 id = KLT_NO_ID;
        // The id received here is handed to the job further down, so P1 must be added before J1.
        ASSERT_TRUE(user->GetCommandList()->AddCommand("P1", &id));
        KLT_SizeCommand *p1 = Profile(*user, "P1");
        p1->SetReportTitle("T");
        p1->SetFilesPerDir(100);
        p1->AddInputDir("/in/a");
        AddAction(p1->GetActionList(), "one");
        AddAction(p1->GetActionList(), "two");
        KLT_SpaceMon mon;
        mon.SetPath("/mnt/m");
        mon.SetFrequency(60);
        KLT_SpaceMonAction action;
        action.SetCondValue(10);
        mon.AddAction(action, nullptr);
        ASSERT_TRUE(user->GetSpaceMonitors()->AddMonitor(mon, nullptr, nullptr));
        Connect(*user, "//srvA/share", "ua", "pa");
        Connect(*user, "//srvB/share", "ub", "pb");
        KLT_PeriodicJob job;
        job.SetJobName("J1");
        job.SetTimeValue(1);
        job.AddCommand(id);
        ASSERT_TRUE(user->GetPeriodicJobs()->AddJob(job, nullptr));
        KLT_SearchRuleFactory factory(user.get(), 1);
        ASSERT_TRUE(user->GetCustomRules()->AddRuleList("R1", &factory, nullptr));
        AddExtRule(*user, RuleList(*user, "R1"), "log");
        // The starting file is written with SaveWholeConfig; the edits under test go through
        // SaveConfig or SaveConfigLater, which merge.
        ASSERT_TRUE(user->SaveWholeConfig());
    }

    std::string m_root;
    VRM_Config m_config;
};

// Two programs read the file, each changes something, the first saves, then the second: the file
// holds both changes, every program loads it, and nothing one deleted comes back. Object kinds ×
// (both change different fields; one renames, the other changes; one deletes, the other changes;
// both add).
TEST_F(ConfigMerge, TwoProgramsChangesOfEveryKindMeetInTheFile)
{
    using Edit = std::function<void(User &)>;
    // One row of the table. Both edits are applied to copies read from the same seeded file, so
    // the second edit does not see the first. look turns a freshly loaded configuration into text
    // to compare with expected.
    struct Case
    {
        const char *what;
        Edit first, second; // the first saves first
        std::function<std::string(User &)> look;
        std::string expected;
    };
    // The inner lambda outlives this call, so it copies the two pointers. That is enough because
    // every row passes string literals.
    auto title = [](const char *name, const char *text) {
        return [=](User &u) { Profile(u, name)->SetReportTitle(text); };
    };
    // Finds an action by id in the program it is given and returns null if it is not there. The
    // rows use the result unchecked, which holds because ids 1 and 2 are seeded and each edit runs
    // on a copy that has not yet seen the other program's delete.
    auto action = [](KLT_U32 id) {
        return [=](User &u) -> KLT_SizeAction * {
            KLT_SizeAction *a = nullptr;
            return Profile(u, "P1")->GetActionList()->GetItem(id, &a) ? a : nullptr;
        };
    };
    // The expected texts fix the merge rules. Changes to different fields of one object are both
    // kept, even across a rename. A delete wins over a change, whichever is saved first. When both
    // programs add, the first saver's object comes first and the second's follows with the next
    // free id: actions "three" and "four" become 3 and 4.
    const Case cases[] = {
        // profiles
        {"profile: different fields", title("P1", "TA"), [](User &u) { Profile(u, "P1")->SetFilesPerDir(7); }, Profiles,
         "P1(TA,7) "},
        {"profile: renamed, then changed", [](User &u) { u.GetCommandList()->RenameCommand("P1", "P1x"); },
         title("P1", "TB"), Profiles, "P1x(TB,100) "},
        {"profile: changed, then renamed", title("P1", "TA"),
         [](User &u) { u.GetCommandList()->RenameCommand("P1", "P1x"); }, Profiles, "P1x(TA,100) "},
        {"profile: deleted, then changed", [](User &u) { u.GetCommandList()->DeleteCommand(Profile(u, "P1")->GetId()); },
         title("P1", "TB"), Profiles, ""},
        {"profile: changed, then deleted", title("P1", "TA"),
         [](User &u) { u.GetCommandList()->DeleteCommand(Profile(u, "P1")->GetId()); }, Profiles, ""},
        {"profile: both add", [](User &u) { u.GetCommandList()->AddCommand("NA", nullptr); },
         [](User &u) { u.GetCommandList()->AddCommand("NB", nullptr); }, Profiles, "P1(T,100) NA(,0) NB(,0) "},
        // a profile's actions
        {"action: different fields", [=](User &u) { action(1)(u)->SetActionValue("uno"); },
         [=](User &u) { action(1)(u)->SetCondValue(9); }, Actions, "1:uno/9 2:two/0 "},
        {"action: one changed, another deleted", [=](User &u) { action(2)(u)->SetActionValue("dos"); },
         [](User &u) { Profile(u, "P1")->GetActionList()->DeleteAction(1); }, Actions, "2:dos/0 "},
        {"action: each changes another", [=](User &u) { action(1)(u)->SetActionValue("uno"); },
         [=](User &u) { action(2)(u)->SetActionValue("dos"); }, Actions, "1:uno/0 2:dos/0 "},
        {"action: deleted, then changed", [](User &u) { Profile(u, "P1")->GetActionList()->DeleteAction(1); },
         [=](User &u) { action(1)(u)->SetActionValue("uno"); }, Actions, "2:two/0 "},
        {"action: both add", [](User &u) { AddAction(Profile(u, "P1")->GetActionList(), "three"); },
         [](User &u) { AddAction(Profile(u, "P1")->GetActionList(), "four"); }, Actions,
         "1:one/0 2:two/0 3:three/0 4:four/0 "},
        // a profile's inputs
        {"input: one changed, another added", [](User &u) { Profile(u, "P1")->GetInputs()->GetHead()->SetValue(1); },
         [](User &u) { Profile(u, "P1")->AddInputDir("/in/b"); }, Inputs, "/in/a:1 /in/b:0 "},
        {"input: both add", [](User &u) { Profile(u, "P1")->AddInputDir("/in/b"); },
         [](User &u) { Profile(u, "P1")->AddInput(1, "/in/c"); }, Inputs, "/in/a:0 /in/b:0 /in/c:1 "},
        {"input: deleted, another added", [](User &u) { Profile(u, "P1")->GetInputs()->DeleteHeadItem(); },
         [](User &u) { Profile(u, "P1")->AddInputDir("/in/c"); }, Inputs, "/in/c:0 "},
        // monitors and their actions
        {"monitor: different fields", [](User &u) { Monitor(u)->SetFrequency(5); },
         [](User &u) { Monitor(u)->GetActionList()->GetHead()->GetValue()->SetEmailAddress("a@b"); }, Monitors,
         "/mnt/m(5: 1/10/a@b) "},
        {"monitor: path changed, action changed", [](User &u) { Monitor(u)->SetPath("/mnt/n"); },
         [](User &u) { Monitor(u)->GetActionList()->GetHead()->GetValue()->SetCondValue(20); }, Monitors,
         "/mnt/n(60: 1/20/) "},
        {"monitor: deleted, then changed", [](User &u) { u.GetSpaceMonitors()->ClearAll(); },
         [](User &u) { Monitor(u)->SetFrequency(5); }, Monitors, ""},
        {"monitor: both add actions", [](User &u) { Monitor(u)->AddAction(KLT_SpaceMonAction(), nullptr); },
         [](User &u) {
             // The first program adds an action with default values and this one adds a condition
             // of 30. Both must survive under separate ids, so the monitor ends with 1/10/, 2/0/
             // and 3/30/.
             KLT_SpaceMonAction a;
             a.SetCondValue(30);
             Monitor(u)->AddAction(a, nullptr);
         },
         Monitors, "/mnt/m(60: 1/10/ 2/0/ 3/30/) "},
        // network drives
        {"drive: two connect two drives with new log-ins", [](User &u) { Connect(u, "//srvB/share", "ub2", "pb2"); },
         [](User &u) { Connect(u, "//srvA/share", "ua2", "pa2"); }, Drives,
         "//srvB/share=ub2:pb2 //srvA/share=ua2:pa2 "},
        {"drive: one moved to the head, another's log-in changed", [](User &u) { Connect(u, "//srvB/share", "ub", "pb"); },
         [](User &u) {
             // Sets the log-in directly instead of calling Connect, so this program changes fields
             // without touching the order. The first program's move then decides the order, with
             // srvB at the head, while srvA behind it carries the new log-in.
             KLT_NetDisk *a = nullptr;
             u.GetNetDiskList()->GetDiskNoCase("//srvA/share", &a);
             a->SetUserName("ua2");
             a->SetPassword("pa2");
         },
         Drives, "//srvB/share=ub:pb //srvA/share=ua2:pa2 "},
        {"drive: removed, another connected", [](User &u) { RemoveDrive(u, "//srvA/share"); },
         [](User &u) { Connect(u, "//srvB/share", "ub2", "pb2"); }, Drives, "//srvB/share=ub2:pb2 "},
        {"drive: removed, then connected again", [](User &u) { RemoveDrive(u, "//srvA/share"); },
         [](User &u) { Connect(u, "//srvA/share", "ua2", "pa2"); }, Drives, "//srvB/share=ub:pb "},
        {"drive: both connect new drives", [](User &u) { Connect(u, "//srvC/share", "uc", "pc"); },
         [](User &u) { Connect(u, "//srvD/share", "ud", "pd"); }, Drives,
         "//srvA/share=ua:pa //srvB/share=ub:pb //srvC/share=uc:pc //srvD/share=ud:pd "},
        // jobs
        {"job: renamed, then changed", [](User &u) { RenameJob(u, "J1", "J1x"); },
         [](User &u) { Job(u, "J1")->SetTimeValue(9); },
         Jobs, "J1x(9) "},
        {"job: deleted, then changed", [](User &u) { u.GetPeriodicJobs()->ClearAll(); },
         [](User &u) { Job(u, "J1")->SetTimeValue(9); },
         Jobs, ""},
        {"job: both add", [](User &u) {
             // The time is left unset, so the expected text shows JA(0), and the same goes for JB.
             // J1 keeps its seeded 1.
             KLT_PeriodicJob j;
             j.SetJobName("JA");
             u.GetPeriodicJobs()->AddJob(j, nullptr);
         },
         [](User &u) {
             KLT_PeriodicJob j;
             j.SetJobName("JB");
             u.GetPeriodicJobs()->AddJob(j, nullptr);
         },
         Jobs, "J1(1) JA(0) JB(0) "},
        // sounds
        {"sound: different fields",
         [](User &u) { Sound(u)->SetFileName("/a.wav"); }, [](User &u) { Sound(u)->SetEnabled(1); },
         Sounds, "/a.wav:1"},
        // custom rule lists and their rules
        {"rule: a list's field and a rule added", [](User &u) { RuleList(u, "R1")->SetMatchRequired(1); },
         [](User &u) { AddExtRule(u, RuleList(u, "R1"), "tmp"); }, Rules, "R1(1: 1/LOG 2/TMP) "},
        {"rule: both add rules", [](User &u) { AddExtRule(u, RuleList(u, "R1"), "bak"); },
         [](User &u) { AddExtRule(u, RuleList(u, "R1"), "tmp"); }, Rules, "R1(0: 1/LOG 2/BAK 3/TMP) "},
        {"rule: rule deleted, list changed", [](User &u) { RuleList(u, "R1")->DeleteRule(1); },
         [](User &u) { RuleList(u, "R1")->SetMatchRequired(1); }, Rules, "R1(1:) "},
        {"rule: both add lists",
         [](User &u) {
             // The list is added without rules, so it reads "RA(0:) ". An empty list has to
             // survive the save as well.
             KLT_SearchRuleFactory factory(&u, 1);
             u.GetCustomRules()->AddRuleList("RA", &factory, nullptr);
         },
         [](User &u) {
             KLT_SearchRuleFactory factory(&u, 1);
             u.GetCustomRules()->AddRuleList("RB", &factory, nullptr);
         },
         Rules, "R1(0: 1/LOG) RA(0:) RB(0:) "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Seed();
        // Both programs must read before either saves. If the second were loaded after the first
        // save, it would already hold the first's change and nothing would be left to merge.
        auto first = Program(), second = Program();
        c.first(*first);
        c.second(*second);
        ASSERT_TRUE(first->SaveConfig());
        ASSERT_TRUE(second->SaveConfig());
        // Looks through a newly loaded program, so the comparison is with the file and not with
        // what either saver holds in memory. The temporary program lives until the end of the
        // statement.
        EXPECT_EQ(c.look(*Program()), c.expected);
        // Saved again with nothing changed, neither program takes anything back.
        ASSERT_TRUE(first->SaveConfig());
        ASSERT_TRUE(second->SaveConfig());
        EXPECT_EQ(c.look(*Program()), c.expected);
    }
}

// A rename in one window and a new input of the same profile in another leave one profile under
// its id, with both changes; a start reads the file (before, the file held the profile twice under
// one id and the next start reset the configuration to the defaults). The analysis dialog's save
// on a worker does the same.
TEST_F(ConfigMerge, ARenameAndAChangeOfOneProfileLoadAtTheNextStart)
{
    // Runs the same steps once with the direct save and once with the save on a worker, each from
    // a fresh seed.
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "SaveConfigLater" : "SaveConfig");
        Seed();
        auto window1 = Program(), window2 = Program();
        // Noted before any rename, to show at the end that P1x is the same profile and not a new
        // one under another id.
        const KLT_U32 id = Profile(*window1, "P1")->GetId();
        ASSERT_TRUE(window2->GetCommandList()->RenameCommand("P1", "P1x"));
        ASSERT_TRUE(window2->SaveConfig());
        // window1 read the file before the rename and still knows the profile as P1, so its save
        // has to be matched to P1x by something other than the name.
        Profile(*window1, "P1")->AddInputDir("/in/b");
        if (later) {
            ASSERT_TRUE(window1->SaveConfigLater());
            // Without this wait the load below could read the file before the worker has written
            // it, and the new input would seem lost.
            window1.reset(); // waits for its write
        } else {
            ASSERT_TRUE(window1->SaveConfig());
        }
        auto start = std::make_unique<User>(&m_config, nullptr);
        ASSERT_TRUE(start->Init(&m_config, nullptr));
        // Stricter than Program(), which accepts anything but a failed load: here the existing
        // file has to load as VRM_LOAD_OK.
        ASSERT_EQ(start->LoadConfig(&m_config), VRM_LOAD_OK);
        EXPECT_EQ(Profiles(*start), "P1x(T,100) ");
        KLT_SizeCommand *p1x = Profile(*start, "P1x");
        ASSERT_TRUE(p1x);
        EXPECT_EQ(p1x->GetId(), id);
        // The seeded /in/a and the added /in/b.
        EXPECT_EQ(p1x->GetInputs()->Count(), 2u);
    }
}

// Two windows renaming two profiles to one name: the second save would write a file that the
// program refuses (two profiles of one name), so it writes nothing and says so; the file stays as
// the first save left it, and every profile with its actions is still there.
TEST_F(ConfigMerge, ASaveThatWouldNotLoadIsNotWritten)
{
    Seed();
    {
        // P2 is saved in a step of its own so that both windows read it. The action "keep" is
        // there to show later that the refused save cost nothing.
        auto user = Program();
        ASSERT_TRUE(user->GetCommandList()->AddCommand("P2", nullptr));
        AddAction(Profile(*user, "P2")->GetActionList(), "keep");
        ASSERT_TRUE(user->SaveConfig());
    }
    auto window1 = Program(), window2 = Program();
    // Each rename is valid within its own window, where no other profile is called Same. The clash
    // arises only when window2's change meets the name window1 has already saved.
    ASSERT_TRUE(window1->GetCommandList()->RenameCommand("P1", "Same"));
    ASSERT_TRUE(window2->GetCommandList()->RenameCommand("P2", "Same"));
    ASSERT_TRUE(window1->SaveConfig());
    // Read after window1's save and before window2's, so the comparison below covers exactly the
    // refused save.
    const std::string before = ReadFile(UserFile());
    KLT_ReportCapture capture;
    EXPECT_FALSE(window2->SaveConfig());
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "two profiles are named Same"), 1u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "would not load"), 1u);
    EXPECT_EQ(ReadFile(UserFile()), before);
    auto start = Program();
    // P2 keeps its old name, with the empty title and 0 files it was added with, and the profile
    // window1 renamed keeps the seeded values.
    EXPECT_EQ(Profiles(*start), "Same(T,100) P2(,0) ");
    EXPECT_EQ(Profile(*start, "P2")->GetActionList()->Count(), 1u);
}

// Where both programs changed one field, the later save's value is kept and the save says so,
// naming the field, never its value.
TEST_F(ConfigMerge, AFieldBothChangedKeepsTheLaterSaveAndIsReported)
{
    Seed();
    auto first = Program(), second = Program();
    Profile(*first, "P1")->SetReportTitle("first");
    // The user name stays "ua" in both programs, so of the log-in only the password is in
    // conflict.
    Connect(*first, "//srvA/share", "ua", "first-secret");
    Profile(*second, "P1")->SetReportTitle("second");
    Connect(*second, "//srvA/share", "ua", "second-secret");
    ASSERT_TRUE(first->SaveConfig());
    // Created after the first save so that the counts cover the second one alone, where the
    // conflict is found.
    KLT_ReportCapture capture;
    ASSERT_TRUE(second->SaveConfig());
    EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "/ReportTitle was changed here and by another program"), 1u);
    EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "NetDisk[//srvA/share]/Password was changed here and by another program"),
              1u);
    // Both passwords contain "secret", so a count of zero covers the discarded value as well as
    // the kept one.
    EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "secret"), 0u);
    auto start = Program();
    EXPECT_STREQ(Profile(*start, "P1")->GetReportTitle(), "second");
    EXPECT_EQ(Drives(*start), "//srvA/share=ua:second-secret //srvB/share=ub:pb ");
}

// Programs that save at once, each one reading, changing and saving its own objects and one
// shared profile over and over (renames, deletes, adds, drives connected with new log-ins): the
// file loads after every save, and at the end it holds every change each program said it saved,
// each log-in on its own drive, and nothing a program deleted.
TEST_F(ConfigMerge, ProgramsEditingAtOnceKeepEveryChange)
{
    Seed();
    constexpr int kPrograms = 6, kRounds = 12;
    std::vector<pid_t> children;
    for (int p = 0; p < kPrograms; ++p) {
        // The parent only collects the child ids and goes on to the next fork. Each child runs the
        // rounds below and must leave through _exit, or it would go on to fork children of its own
        // and run the rest of the test a second time.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child != 0) {
            children.push_back(child);
            continue;
        }
        KLT_SetReportEcho(false);
        const std::string me = std::to_string(p);
        std::unique_ptr<User> user;
        // An exception must not leave the child's loop, as gtest would catch it in the child and
        // carry on there as if it were the parent.
        try {
        for (int round = 0; round < kRounds; ++round) {
            // A program starts now and then; the others keep what they read long ago.
            if (!user || round % 4 == p % 4)
                user = Program();
            const std::string r = std::to_string(round);
            // Its profile renamed every round and changed; one more added, the oldest deleted.
            const std::string old_name = "own" + me + "-" + std::to_string(round - 1), name = "own" + me + "-" + r;
            // In round 0 the old name ends in "--1" and is not found, so the profile is added.
            // From round 1 on it is renamed, for example own2-0 to own2-1, and stays one profile
            // throughout.
            if (!FindProfile(*user, old_name.c_str()) ||
                !user->GetCommandList()->RenameCommand(old_name.c_str(), name.c_str()))
                user->GetCommandList()->AddCommand(name.c_str(), nullptr);
            Profile(*user, name.c_str())->SetReportTitle(r.c_str());
            user->GetCommandList()->AddCommand(("add" + me + "-" + r).c_str(), nullptr);
            // Round 5 deletes the profile added in round 3, so two remain after each round. Rounds
            // 0 and 1 find nothing to delete.
            if (KLT_SizeCommand *gone = FindProfile(*user, ("add" + me + "-" + std::to_string(round - 2)).c_str()))
                user->GetCommandList()->DeleteCommand(gone->GetId());
            // Its input of the shared profile moves on; its drive gets a new log-in.
            KLT_SizeCommand *shared = Profile(*user, "P1");
            // rfind with position 0 tests for a prefix, and the slash after the number keeps the
            // match to this program's own input. The loop stops at once after the delete because
            // the item it stands on is gone.
            for (auto *it = shared->GetInputs()->GetHead(); it; it = it->next)
                if (std::string(it->GetName()).rfind("/p" + me + "/", 0) == 0) {
                    shared->GetInputs()->DeleteListItem(it);
                    break;
                }
            shared->AddInputDir(("/p" + me + "/" + r).c_str());
            Connect(*user, ("//srv" + me + "/share").c_str(), ("u" + me + "-" + r).c_str(), ("pw" + me + "-" + r).c_str());
            // gtest results recorded in a child do not reach the parent, so failures travel as
            // exit codes: 10 plus the round for a failed save, 50 plus the round for a file that
            // does not load, 99 for an exception.
            if (!user->SaveConfig())
                _exit(10 + round);
            // Whoever starts now reads the file.
            auto check = std::make_unique<User>(&m_config, nullptr);
            if (!check->Init(&m_config, nullptr) || check->LoadConfig(&m_config) != VRM_LOAD_OK)
                _exit(50 + round);
        }
        } catch (const std::exception &) {
            _exit(99);
        }
        // _exit skips destructors and exit handlers, so the child does not run TearDown and remove
        // the directory the others are still using.
        _exit(0);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        // The status is printed on failure and tells the step and the round: 13 is a save that
        // failed in round 3, 53 a load that failed in round 3.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    }
    auto start = Program();
    const std::string last = std::to_string(kRounds - 1);
    std::set<std::string> inputs;
    for (auto *it = Profile(*start, "P1")->GetInputs()->GetHead(); it; it = it->next)
        inputs.insert(it->GetName());
    // The seeded input must survive next to one input per program, seven in all. Sets are compared
    // because the order depends on how the programs' saves interleaved.
    std::set<std::string> expected_inputs = {"/in/a"};
    for (int p = 0; p < kPrograms; ++p) {
        SCOPED_TRACE(p);
        const std::string me = std::to_string(p);
        KLT_SizeCommand *own = FindProfile(*start, ("own" + me + "-" + last).c_str());
        ASSERT_TRUE(own);
        EXPECT_STREQ(own->GetReportTitle(), last.c_str());
        for (int round = 0; round < kRounds; ++round) {
            const std::string r = std::to_string(round);
            // With 12 rounds, own exists only under its round 11 name, and add exists for rounds
            // 10 and 11. An older name found here would be a rename or delete undone by a save
            // from an old copy.
            EXPECT_EQ(FindProfile(*start, ("own" + me + "-" + r).c_str()) != nullptr, round == kRounds - 1) << r;
            EXPECT_EQ(FindProfile(*start, ("add" + me + "-" + r).c_str()) != nullptr, round >= kRounds - 2) << r;
        }
        KLT_NetDisk *drive = nullptr;
        ASSERT_TRUE(start->GetNetDiskList()->GetDiskNoCase(("//srv" + me + "/share").c_str(), &drive));
        // User name and password both have to come from this program's last round, which shows
        // that no log-in was mixed with another drive's or put back to an earlier one.
        EXPECT_EQ(std::string(drive->GetUserName()), "u" + me + "-" + last);
        EXPECT_EQ(std::string(drive->GetPassword()), "pw" + me + "-" + last);
        expected_inputs.insert("/p" + me + "/" + last);
    }
    EXPECT_EQ(inputs, expected_inputs);
}

} // namespace
