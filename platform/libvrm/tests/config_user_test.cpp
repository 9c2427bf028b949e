// Product and user configurations on disk: directories, defaults, load and save, damaged
// files, sealed secrets, backups, clones.
#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "VRM_Config.h"
#include "record_testkit.h"
#include "test_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/wait.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

void RemoveTree(const std::string &path)
{
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> List(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ConfigFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/vrm-config-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_root = dir;
        setenv("HOME", m_root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_root + "/state").c_str(), 1);
        ASSERT_TRUE(m_config.Init("orvmain"));
        ASSERT_TRUE(m_config.LoadConfig());
    }
    void TearDown() override { RemoveTree(m_root); }

    std::string ConfigDir() const { return m_root + "/config/orvandi"; }
    std::string UserFile() const { return ConfigDir() + "/orvmain-user.msx"; }

    // A user configuration with its defaults and some changes of every kind.
    void Customise(KLT_SizeConfigUser &user)
    {
        ASSERT_TRUE(user.InitDefConfig(&m_config));
        user.SetEmailPassword("smtp-Pa55word");
        user.SetOdbcPassword("odbc-Pa55word");
        user.SetServerPassword("server-Pa55word");
        user.SetConnectPassword("connect-Pa55word");
        KLT_VrmUser account;
        account.SetUserName("operator");
        account.SetPassword("account-Pa55word");
        account.SetPermissions(3);
        ASSERT_TRUE(user.GetUserList()->AddUser(account, nullptr));
        user.SetMaxTotalErrors(77);
        user.AddTotalTasks();
        user.AddTotalFiles(12);
        user.AddTotalSpace(1ull << 40);
        user.SetProxyPort(3128);
        user.ToggleAdvancedOption("Show Main Toolbar");
        KLT_U32 id = 0;
        ASSERT_TRUE(user.GetCommandList()->AddCommand("Media", &id));
        KLT_SizeCommand *media = nullptr;
        user.GetCommand(id, &media);
        media->AddInputDir("/media/user");
        media->SetShortcut("Ctrl+M");
        KLT_PeriodicJob job;
        job.SetJobName("Nightly");
        job.AddCommand(id);
        ASSERT_TRUE(user.GetPeriodicJobs()->AddJob(job, nullptr));
        KLT_SpaceMon mon;
        mon.SetPath("/");
        ASSERT_TRUE(user.GetSpaceMonitors()->AddMonitor(mon, nullptr, nullptr));
        KLT_SearchRuleFactory factory(&user, 1);
        ASSERT_TRUE(user.GetCustomRules()->AddRuleList("Scratch", &factory, nullptr));
        user.GetCustomConfigs()->AddConfigObj("Layout")->AddField("Width", 640, 0);
        user.SetReportsDirectory((m_root + "/reports").c_str());
    }

    static std::string Text(KLT_SizeConfigUser &user)
    {
        // Compared through an in-memory clone's clear serialisation: secrets included.
        KLT_ConfigObj obj("UserConfig");
        user.Serialize(&obj);
        obj.RemoveField("SaveTime");
        std::string text;
        KLT_U32 error = 0;
        obj.SaveToBuffer(text, KLT_GetDck(), &error);
        return text;
    }

    std::string m_root;
    VRM_Config m_config;
};

TEST_F(ConfigFiles, ProductConfigurationUsesTheXdgDirectories)
{
    EXPECT_EQ(std::string(m_config.GetConfigFileName()), ConfigDir() + "/orvmain.msx");
    EXPECT_EQ(m_config.GetProductType(), VRM_PRODUCT_ORVANDI);
    EXPECT_STREQ(m_config.GetProductName(), "Orvandi");
    EXPECT_NE(std::string(m_config.GetRootDir()).find("/share/orvandi"), std::string::npos);
    EXPECT_NE(std::string(m_config.GetPluginsDir()).find("/lib/orvandi/plugins"), std::string::npos);
    EXPECT_STRNE(m_config.GetProductPageUrl(), "");
    EXPECT_STRNE(m_config.GetOnlineHelpUrl(), "");
    EXPECT_EQ(access(m_config.GetConfigFileName(), R_OK), 0) << "the first load writes the file";

    // Settings in the file survive; the installation's directories come from Init.
    m_config.SetOemProductName("Acme Space");
    m_config.SetRootDir("/elsewhere");
    ASSERT_TRUE(m_config.SaveConfig());
    VRM_Config again;
    ASSERT_TRUE(again.Init("orvmain"));
    ASSERT_TRUE(again.LoadConfig());
    EXPECT_STREQ(again.GetProductName(), "Acme Space");
    EXPECT_STRNE(again.GetRootDir(), "/elsewhere");

    // A damaged product file is kept beside and replaced.
    std::ofstream(m_config.GetConfigFileName()) << "not a configuration file";
    KLT_ReportCapture capture;
    VRM_Config damaged;
    ASSERT_TRUE(damaged.Init("orvmain"));
    EXPECT_TRUE(damaged.LoadConfig());
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "damaged product configuration"), 1u);
    auto names = List(ConfigDir());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string &n) { return n.rfind("orvmain.msx.corrupt-", 0) == 0; }), 1);

    unsetenv("XDG_CONFIG_HOME");
    VRM_Config home_based;
    ASSERT_TRUE(home_based.Init("orvmain"));
    EXPECT_EQ(std::string(home_based.GetConfigFileName()), m_root + "/.config/orvandi/orvmain.msx");
}

TEST_F(ConfigFiles, UserConfigurationDefaultsSaveAndLoad)
{
    KLT_SizeConfigUser user(&m_config, nullptr);
    ASSERT_TRUE(user.Init(&m_config, nullptr));
    EXPECT_EQ(std::string(user.GetConfigFileName()), UserFile());
    ASSERT_EQ(user.LoadConfig(&m_config), VRM_LOAD_MISSING);
    EXPECT_TRUE(user.IsCommandExists("Default Profile"));
    EXPECT_EQ(user.GetAdvancedOption("Save Last GUI Layout"), 1);
    EXPECT_EQ(user.GetSoundList()->Count(), 5u);
    EXPECT_EQ(std::string(user.GetReportsDirectory()), m_root + "/data/orvandi/reports");

    Customise(user);
    ASSERT_TRUE(user.SaveConfig());
    struct stat st;
    ASSERT_EQ(stat(UserFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    KLT_SizeConfigUser loaded(&m_config, nullptr);
    ASSERT_TRUE(loaded.Init(&m_config, nullptr));
    ASSERT_EQ(loaded.LoadConfig(&m_config), VRM_LOAD_OK);
    EXPECT_EQ(testkit::Fields(loaded), testkit::Fields(user));
    EXPECT_STREQ(loaded.GetEmailPassword(), "smtp-Pa55word");
    EXPECT_STREQ(loaded.GetOdbcPassword(), "odbc-Pa55word");
    EXPECT_STREQ(loaded.GetServerPassword(), "server-Pa55word");
    EXPECT_STREQ(loaded.GetConnectPassword(), "connect-Pa55word");
    KLT_VrmUser *account = nullptr;
    ASSERT_TRUE(loaded.GetUserList()->GetUser("operator", &account));
    EXPECT_STREQ(account->GetPassword(), "account-Pa55word");
    EXPECT_EQ(loaded.GetTotalSpace(), 1ull << 40);
    EXPECT_EQ(loaded.GetAdvancedOption("Show Main Toolbar"), 0);
    VRM_Command *media = nullptr;
    ASSERT_TRUE(loaded.GetCommandByKey("Ctrl+M", &media));
    EXPECT_STREQ(media->GetName(), "Media");
    EXPECT_TRUE(loaded.GetPeriodicJobs()->IsJobExists("Nightly"));
    EXPECT_TRUE(loaded.GetSpaceMonitors()->IsMonitorExists("/"));
    EXPECT_TRUE(loaded.GetCustomRules()->IsRuleListExists("Scratch"));
    EXPECT_TRUE(loaded.GetCustomConfigs()->IsFieldExists("Layout"));
    EXPECT_EQ(Text(loaded).size(), Text(user).size());
}

// Saves written on a worker and saves written at once keep their order: once the object has
// gone, the file holds the last save built, whichever way each was written.
TEST_F(ConfigFiles, SavesOnAWorkerKeepTheirOrder)
{
    struct Case
    {
        bool firstLater, secondLater;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    for (const Case &c : cases) {
        {
            KLT_SizeConfigUser user(&m_config, nullptr);
            ASSERT_TRUE(user.Init(&m_config, nullptr));
            user.LoadConfig(&m_config);
            user.SetReportsDirectory("/first");
            ASSERT_TRUE(c.firstLater ? user.SaveConfigLater() : user.SaveConfig());
            user.SetReportsDirectory("/second");
            ASSERT_TRUE(c.secondLater ? user.SaveConfigLater() : user.SaveConfig());
        }
        KLT_SizeConfigUser loaded(&m_config, nullptr);
        ASSERT_TRUE(loaded.Init(&m_config, nullptr));
        ASSERT_EQ(loaded.LoadConfig(&m_config), VRM_LOAD_OK);
        EXPECT_STREQ(loaded.GetReportsDirectory(), "/second") << c.firstLater << c.secondLater;
        struct stat st;
        ASSERT_EQ(stat(UserFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        loaded.SetReportsDirectory("/reset");
        ASSERT_TRUE(loaded.SaveConfig());
    }
}

TEST_F(ConfigFiles, SecretsNeverReachTheFileInTheClear)
{
    KLT_SizeConfigUser user(&m_config, nullptr);
    ASSERT_TRUE(user.Init(&m_config, nullptr));
    Customise(user);
    ASSERT_TRUE(user.SaveConfig());
    std::string saved = ReadFile(UserFile());
    KLT_ConfigObj backup("UserConfig");
    ASSERT_TRUE(user.Serialize(&backup));
    std::string backup_text;
    KLT_U32 error = 0;
    ASSERT_TRUE(backup.SaveToBuffer(backup_text, KLT_GetDck(), &error));
    for (const std::string &text : {saved, backup_text})
        for (const char *secret : {"smtp-Pa55word", "odbc-Pa55word", "server-Pa55word", "connect-Pa55word", "account-Pa55word", "Pa55word"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(saved.find("sealed:1:"), std::string::npos);

    std::string key = ConfigDir() + "/secret.key";
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // Another user's key cannot open the secrets: they read as empty, the rest loads.
    unlink(key.c_str());
    std::ofstream(key, std::ios::binary) << std::string(32, 'k');
    chmod(key.c_str(), 0600);
    KLT_ReportCapture capture;
    KLT_SizeConfigUser other(&m_config, nullptr);
    ASSERT_TRUE(other.Init(&m_config, nullptr));
    ASSERT_EQ(other.LoadConfig(&m_config), VRM_LOAD_OK);
    EXPECT_STREQ(other.GetEmailPassword(), "");
    EXPECT_EQ(other.GetMaxTotalErrors(), 77u);
    EXPECT_GE(capture.Count(KLT_LOG_ERROR, "cannot open the sealed secret"), 4u);
    for (const auto &m : capture.Messages())
        EXPECT_EQ(m.text.find("Pa55word"), std::string::npos) << "no secret in a log message";
}

TEST_F(ConfigFiles, DamagedUserFileIsKeptBesideAndReported)
{
    struct Case
    {
        const char *what;
        std::function<void(const std::string &)> damage;
    } cases[] = {
        {"garbage", [](const std::string &path) { std::ofstream(path) << "\x01\x02 garbage"; }},
        {"truncated",
         [](const std::string &path) {
             std::string text = ReadFile(path);
             std::ofstream(path, std::ios::trunc) << text.substr(0, text.size() / 2);
         }},
        {"another file type",
         [](const std::string &path) {
             KLT_ConfigObj obj("UserConfig");
             obj.AddField("FileType", static_cast<KLT_U32>(1010), 0);
             KLT_U32 error = 0;
             obj.Save(path.c_str(), KLT_GetDck(), &error);
         }},
        {"malformed option",
         [](const std::string &path) {
             KLT_ConfigObj obj("UserConfig");
             KLT_U32 error = 0;
             obj.Load(path.c_str(), KLT_GetDck(), &error);
             obj.RemoveField("MaxTotalErrors");
             obj.AddField("MaxTotalErrors", "many", 0);
             obj.Save(path.c_str(), KLT_GetDck(), &error);
         }},
    };
    for (const Case &c : cases) {
        {
            KLT_SizeConfigUser good(&m_config, nullptr);
            ASSERT_TRUE(good.Init(&m_config, nullptr));
            Customise(good);
            ASSERT_TRUE(good.SaveConfig()) << c.what;
        }
        c.damage(UserFile());
        std::string damaged = ReadFile(UserFile());

        KLT_ReportCapture capture;
        KLT_SizeConfigUser user(&m_config, nullptr);
        ASSERT_TRUE(user.Init(&m_config, nullptr));
        user.SetMaxTotalErrors(5);
        EXPECT_EQ(user.LoadConfig(&m_config), VRM_LOAD_FAILED) << c.what;
        EXPECT_EQ(user.GetMaxTotalErrors(), 5u) << c.what << ": the record is unchanged";
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "damaged user configuration"), 1u) << c.what;
        EXPECT_NE(access(UserFile().c_str(), F_OK), 0) << c.what;
        std::string kept;
        for (const auto &name : List(ConfigDir()))
            if (name.rfind("orvmain-user.msx.corrupt-", 0) == 0)
                kept = ConfigDir() + "/" + name;
        ASSERT_FALSE(kept.empty()) << c.what;
        EXPECT_EQ(ReadFile(kept), damaged) << c.what << ": the damaged file is kept as it was";
        unlink(kept.c_str());

        // The caller resets to the defaults and saves.
        ASSERT_TRUE(user.InitDefConfig(&m_config));
        ASSERT_TRUE(user.SaveConfig());
        KLT_SizeConfigUser reloaded(&m_config, nullptr);
        ASSERT_TRUE(reloaded.Init(&m_config, nullptr));
        EXPECT_EQ(reloaded.LoadConfig(&m_config), VRM_LOAD_OK) << c.what;
    }
}

TEST_F(ConfigFiles, BackupCarriesTheFileAndProductTypes)
{
    KLT_SizeConfigUser user(&m_config, nullptr);
    ASSERT_TRUE(user.Init(&m_config, nullptr));
    Customise(user);
    KLT_ConfigObj backup("UserConfig");
    ASSERT_TRUE(user.Serialize(&backup));
    KLT_U32 file_type = 0, product_type = 0;
    ASSERT_TRUE(backup.GetField("FileType", &file_type));
    ASSERT_TRUE(backup.GetField("ProductType", &product_type));
    EXPECT_EQ(file_type, 1011u);
    EXPECT_EQ(product_type, VRM_PRODUCT_ORVANDI);
    std::string path = m_root + "/Orvandi Config.msx";
    KLT_U32 error = 0;
    ASSERT_TRUE(backup.Save(path.c_str(), KLT_GetDck(), &error));

    KLT_ConfigObj read("UserConfig");
    ASSERT_TRUE(read.Load(path.c_str(), KLT_GetDck(), &error));
    KLT_SizeConfigUser restored(&m_config, nullptr);
    ASSERT_TRUE(restored.Init(&m_config, nullptr));
    ASSERT_TRUE(restored.InitDefConfig(&m_config));
    ASSERT_TRUE(restored.Deserialize(&m_config, &read, 0xFFFFFFFFu));
    EXPECT_EQ(testkit::Fields(restored), testkit::Fields(user));
    EXPECT_STREQ(restored.GetConnectPassword(), "connect-Pa55word");

    // An option that the backup does not know yet gets its default.
    KLT_ConfigObj *options = nullptr;
    ASSERT_TRUE(read.GetConfigObj("AdvancedOptions", &options));
    options->RemoveField("Show Confirmation Dialog on Close");
    ASSERT_TRUE(restored.Deserialize(&m_config, &read, 0xFFFFFFFFu));
    EXPECT_EQ(restored.GetAdvancedOption("Show Confirmation Dialog on Close"), 1);

    read.RemoveField("FileType");
    read.AddField("FileType", static_cast<KLT_U32>(7), 0);
    restored.SetMaxTotalErrors(1);
    EXPECT_FALSE(restored.Deserialize(&m_config, &read, 0xFFFFFFFFu));
    EXPECT_EQ(restored.GetMaxTotalErrors(), 1u);
}

TEST_F(ConfigFiles, ClonesAreIndependentAndSetConfigTakesTheAskedParts)
{
    KLT_SizeConfigUser user(&m_config, nullptr);
    ASSERT_TRUE(user.Init(&m_config, nullptr));
    Customise(user);
    std::unique_ptr<KLT_SizeConfigUser> copy(user.Clone(&m_config));
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy->GetEmailPassword(), "smtp-Pa55word");
    copy->SetMaxTotalErrors(1);
    copy->GetCommandList()->AddCommand("Only In Copy", nullptr);
    copy->GetPeriodicJobs()->ClearAll();
    KLT_SizeCommand *profile = nullptr;
    copy->GetCommand("Default Profile", &profile);
    profile->AddInputDir("/copy");
    EXPECT_EQ(user.GetMaxTotalErrors(), 77u);
    EXPECT_FALSE(user.IsCommandExists("Only In Copy"));
    user.GetCommand("Default Profile", &profile);
    EXPECT_EQ(profile->GetInputs()->Count(), 0u);

    ASSERT_TRUE(user.SetConfig(&m_config, copy.get(), 3));
    copy.reset();
    EXPECT_EQ(user.GetMaxTotalErrors(), 1u);
    EXPECT_TRUE(user.IsCommandExists("Only In Copy"));
    EXPECT_TRUE(user.GetPeriodicJobs()->IsJobExists("Nightly")) << "jobs were not asked for";
    user.GetCommand("Default Profile", &profile);
    EXPECT_EQ(profile->GetInputs()->Count(), 1u);
}

// ---- several programs on one configuration ---------------------------------------------------

class ConfigPrograms : public ConfigFiles
{
protected:
    // A program that has read the configuration file.
    std::unique_ptr<KLT_SizeConfigUser> Program()
    {
        auto user = std::make_unique<KLT_SizeConfigUser>(&m_config, nullptr);
        EXPECT_TRUE(user->Init(&m_config, nullptr));
        EXPECT_NE(user->LoadConfig(&m_config), VRM_LOAD_FAILED);
        return user;
    }
    // The profiles of the file as the next program reads them: name -> id.
    std::map<std::string, KLT_U32> ProfilesOnDisk()
    {
        auto next = Program();
        std::map<std::string, KLT_U32> profiles;
        for (auto *it = next->GetCommandList()->GetHead(); it; it = it->next)
            profiles[it->GetValue()->GetName()] = it->GetId();
        return profiles;
    }
    static KLT_U32 AddProfile(KLT_SizeConfigUser &user, const char *name)
    {
        KLT_U32 id = KLT_NO_ID;
        EXPECT_TRUE(user.GetCommandList()->AddCommand(name, &id));
        return id;
    }
};

// Each program writes what it changed into the file as it is: a window closed without a change
// drops nothing another program saved; a change, an addition and a removal each hold; a
// configuration restored in one window stays when another window closes.
TEST_F(ConfigPrograms, SavesKeepWhatOtherProgramsSaved)
{
    ASSERT_TRUE(Program()->SaveConfig());
    auto window = Program(), other = Program();
    AddProfile(*other, "Other");
    other->SetMaxTotalErrors(11);
    ASSERT_TRUE(other->SaveConfig());
    ASSERT_TRUE(window->SaveConfig()); // closed with nothing changed
    EXPECT_EQ(ProfilesOnDisk().count("Other"), 1u);
    EXPECT_EQ(Program()->GetMaxTotalErrors(), 11u);

    // The window changes an option and removes the default profile; the other program's
    // profile and option stay, and the other's next save does not bring the profile back.
    window->SetProxyPort(3128);
    KLT_SizeCommand *def = nullptr;
    ASSERT_TRUE(window->GetCommand("Default Profile", &def));
    ASSERT_TRUE(window->GetCommandList()->DeleteCommand(def->GetId()));
    ASSERT_TRUE(window->SaveConfig());
    ASSERT_TRUE(other->SaveConfig());
    auto read = Program();
    EXPECT_EQ(read->GetProxyPort(), 3128u);
    EXPECT_EQ(read->GetMaxTotalErrors(), 11u);
    EXPECT_EQ(ProfilesOnDisk(), (std::map<std::string, KLT_U32>{{"Other", ProfilesOnDisk()["Other"]}}));

    // A restore in one window is the whole configuration; closing the other keeps it.
    auto restored = Program();
    ASSERT_TRUE(restored->InitDefConfig(&m_config));
    ASSERT_TRUE(restored->SaveWholeConfig());
    ASSERT_TRUE(window->SaveConfig());
    ASSERT_TRUE(other->SaveConfig());
    EXPECT_EQ(ProfilesOnDisk().count("Other"), 0u);
    EXPECT_EQ(ProfilesOnDisk().count("Default Profile"), 1u);
    EXPECT_EQ(Program()->GetProxyPort(), restored->GetProxyPort());
}

// Eight processes add a profile each and save at once, each having read the file before any of
// them saved (so all take the same id): every profile is kept under an id of its own, and a
// process's own profile and its current profile carry the id the file gave it.
TEST_F(ConfigPrograms, ProgramsAddingProfilesAtOnceKeepEveryOne)
{
    ASSERT_TRUE(Program()->SaveConfig());
    constexpr int kPrograms = 8;
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kPrograms; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child != 0) {
            children.push_back(child);
            continue;
        }
        KLT_SetReportEcho(false);
        auto user = Program();
        const std::string name = "P" + std::to_string(p);
        user->SetCurrentCommandId(AddProfile(*user, name.c_str()));
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1 || !user->SaveConfig())
            _exit(1);
        KLT_SizeCommand *mine = nullptr;
        // What the file says of this profile is what this program holds.
        auto next = Program();
        KLT_SizeCommand *there = nullptr;
        _exit(user->GetCommand(name.c_str(), &mine) && next->GetCommand(name.c_str(), &there) &&
                      mine->GetId() == there->GetId() && user->GetCurrentCommandId() == mine->GetId()
                  ? 0
                  : 2);
    }
    for (int p = 0; p < kPrograms; ++p) {
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
    }
    ASSERT_EQ(write(go[1], std::string(kPrograms, 'g').data(), kPrograms), kPrograms);
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    const auto profiles = ProfilesOnDisk();
    std::set<KLT_U32> ids;
    for (const auto &[name, id] : profiles)
        ids.insert(id);
    EXPECT_EQ(profiles.size(), kPrograms + 1u);
    EXPECT_EQ(ids.size(), profiles.size());
}

// A configuration file that a program cannot read (its reads failing with EIO) is neither set
// aside as damaged nor written over: a program that could not read it at start saves nothing,
// not even the defaults a window resets to, and a save that cannot read the file as others left
// it fails instead of writing its whole configuration over theirs.
TEST_F(ConfigPrograms, AFileThatCannotBeReadIsNeitherSetAsideNorWrittenOver)
{
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no system-call filter on this architecture";
    ASSERT_TRUE(Program()->SaveConfig());
    auto saver = Program();
    {
        auto other = Program();
        AddProfile(*other, "Other");
        other->SetMaxTotalErrors(11);
        ASSERT_TRUE(other->SaveConfig());
    }
    const std::string before = ReadFile(UserFile());
    const std::vector<RefusedCall> unreadable = {{SYS_read, EIO}};
    const std::string why = InRefusingChild({}, [&]() -> std::string {
        KLT_SetReportEcho(false);
        KLT_SizeConfigUser starting(&m_config, nullptr);
        if (!starting.Init(&m_config, nullptr))
            return "no start";
        int loaded = -1, saved = -1;
        // The reads of one thread fail: the start, then the save of the program that read the
        // file before.
        std::thread reads([&] {
            if (RefuseInThisThread(unreadable).empty()) {
                loaded = starting.LoadConfig(&m_config);
                saver->SetProxyPort(3128);
                saved = saver->SaveConfig();
            }
        });
        reads.join();
        std::string wrong;
        if (loaded != VRM_LOAD_FAILED)
            wrong += "the start read the file; ";
        if (saved != 0)
            wrong += "a save wrote over a file it could not read; ";
        // As the window does when the start fails: the defaults, saved.
        if (!starting.InitDefConfig(&m_config) || starting.SaveConfig())
            wrong += "the defaults were saved over the file; ";
        return wrong;
    });
    EXPECT_EQ(why, "");
    EXPECT_TRUE(ReadFile(UserFile()) == before) << "the file is as it was";
    for (const std::string &name : List(ConfigDir()))
        EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;
    EXPECT_EQ(ProfilesOnDisk().count("Other"), 1u);
    EXPECT_EQ(Program()->GetMaxTotalErrors(), 11u);
}

// Temporary files that killed saves left are removed when a program reads the configuration; one
// that a save holds stays.
TEST_F(ConfigPrograms, TemporaryFilesOfKilledSavesAreRemovedAtStart)
{
    ASSERT_TRUE(Program()->SaveConfig());
    for (const char *suffix : {".tmp.Ab12Cd", ".tmp.zz99ZZ", ".tmp.HeLd00"})
        std::ofstream(UserFile() + suffix) << "a copy of the configuration";
    int held = open((UserFile() + ".tmp.HeLd00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    KLT_ReportCapture capture;
    Program();
    close(held);
    std::vector<std::string> names = List(ConfigDir());
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string &n) { return n.find(".msx.tmp.") != std::string::npos; }),
              1);
    EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "removed 2 temporary files of unfinished saves"), 1u);
}

} // namespace
