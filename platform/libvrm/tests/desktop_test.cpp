#include "KLT_ConfigObj.h"
#include "KLT_NetDiskManager.h"
#include "KLT_Report.h"
#include "VRM_ShellExtension.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct TempDir
{
    TempDir()
    {
        char templ[] = "/tmp/vrm_desktop_XXXXXX";
        path = mkdtemp(templ);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ShellExtension, ExecArgumentsQuotedByTheDesktopEntryRules)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/usr/bin/orvmain", "\"/usr/bin/orvmain\""},
        {"/opt/my app/orvmain", "\"/opt/my app/orvmain\""},
        {"/opt/a\"b/x", "\"/opt/a\\\\\"b/x\""},
        {"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
        {"/opt/100%/x", "\"/opt/100%%/x\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/new\nline", ""},
        {"", ""},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(VRM_QuoteDesktopExecArg(in), out) << in;
}

TEST(ShellExtension, WrittenAndRemovedUnderTheDataDirectory)
{
    TempDir dir;
    setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    KLT_U32 error = 0;
    ASSERT_EQ(VRM_RegisterShellExtension(1, "/nonexistent", "Analyze Disk Space ...", "analyze", &error), 1) << error;
    std::string path = VRM_GetShellExtensionPath(1);
    EXPECT_EQ(path, dir.path + "/applications/orvandi-analyze.desktop");
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("MimeType=inode/directory;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Actions=analyze;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Desktop Action analyze]\nName=Analyze Disk Space ...\nExec=\""), std::string::npos) << text;
    EXPECT_NE(text.find("\" --analyze %F\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Icon="), std::string::npos);
    ASSERT_EQ(VRM_UnregisterShellExtension(1, &error), 1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(VRM_UnregisterShellExtension(1, &error), 0);
    EXPECT_EQ(error, VRM_ERR_SHELLEXT_MISSING);
    unsetenv("XDG_DATA_HOME");
}

TEST(ShellExtension, UnwritableDirectoryIsDenied)
{
    TempDir dir;
    // A file where the applications directory belongs: not writable as a directory, even as root.
    std::ofstream(dir.path + "/applications") << "x";
    setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    KLT_U32 error = 0;
    EXPECT_EQ(VRM_RegisterShellExtension(1, "", "Analyze Disk Space ...", "analyze", &error), 0);
    EXPECT_EQ(error, VRM_ERR_SHELLEXT_DENIED);
    unsetenv("XDG_DATA_HOME");
}

TEST(NetDiskManager, Locations)
{
    const std::pair<const char *, const char *> cases[] = {
        {"smb://nas/share", "smb://nas/share"},
        {"\\\\nas\\share\\sub", "smb://nas/share/sub"},
        {"//nas/share", "smb://nas/share"},
        {"sftp://host/home", "sftp://host/home"},
        {"smb://user:secret@nas/share", ""},
        {"smb://user@nas/share", "smb://user@nas/share"},
        {"nas/share", ""},
        {"", ""},
        {"smb://nas/a\nb", ""},
        {"s b://nas", ""},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(KLT_NetDiskManager::GetLocation(in), out) << in;
}

// A gio on PATH that records its arguments and what it reads.
struct RecordingGio
{
    explicit RecordingGio(int exit_code)
    {
        std::string script = dir.path + "/gio";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir.path << "/args'\ncat > '" << dir.path
                              << "/stdin'\nexit " << exit_code << "\n";
        chmod(script.c_str(), 0755);
        old = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir.path + ":" + old).c_str(), 1);
    }
    ~RecordingGio() { setenv("PATH", old.c_str(), 1); }
    TempDir dir;
    std::string old;
};

// Waits while the disk's gio runs (polled, two minutes at most); its final status.
KLT_U32 WaitDone(KLT_NetDisk &disk)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (disk.GetProgressObj()->GetProcessStatus() == KLT_PROCESS_RUNNING &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return disk.GetProgressObj()->GetProcessStatus();
}

TEST(NetDiskManager, PasswordGoesOnStandardInputOnly)
{
    RecordingGio gio(0);
    KLT_NetDisk disk;
    disk.SetShareName("\\\\nas\\data");
    disk.SetUseCustomLogin(1);
    disk.SetUserName("alice");
    disk.SetPassword("s3cr3t-pw");
    KLT_NetDiskManager manager;
    ASSERT_EQ(manager.StartProcess(1), 1);
    ASSERT_EQ(manager.ConnectDisk(&disk), 1);
    EXPECT_EQ(WaitDone(disk), KLT_PROCESS_READY);
    manager.StopAll();
    EXPECT_EQ(ReadFile(gio.dir.path + "/args"), "mount\nsmb://nas/data\n");
    EXPECT_EQ(ReadFile(gio.dir.path + "/stdin"), "alice\n\ns3cr3t-pw\n");
    EXPECT_EQ(disk.GetStatus(), 1u);
}

TEST(NetDiskManager, AnonymousMountAndFailure)
{
    RecordingGio gio(2);
    KLT_NetDisk disk;
    disk.SetShareName("smb://nas/pub");
    KLT_NetDiskManager manager;
    ASSERT_EQ(manager.StartProcess(1), 1);
    ASSERT_EQ(manager.ConnectDisk(&disk), 1);
    EXPECT_EQ(WaitDone(disk), KLT_PROCESS_FAILED);
    EXPECT_EQ(ReadFile(gio.dir.path + "/args"), "mount\n--anonymous\nsmb://nas/pub\n");
    EXPECT_EQ(ReadFile(gio.dir.path + "/stdin"), "");
    EXPECT_EQ(disk.GetStatusCode(), 2u);
    KLT_NetDisk bad;
    bad.SetShareName("no-location");
    EXPECT_EQ(manager.ConnectDisk(&bad), 0);
}

// The remembered drives: a log-in's password is stored only sealed with the per-user key and
// read back with it; another key leaves it empty, an anonymous drive stores none.
TEST(NetDiskList, PasswordsStoredSealedAndOpenedWithTheKey)
{
    TempDir dir;
    std::string key = dir.path + "/secret.key";
    KLT_NetDiskList list;
    KLT_NetDisk disk;
    disk.SetShareName("smb://nas/data");
    disk.SetUseCustomLogin(1);
    disk.SetUserName("alice");
    disk.SetPassword("s3cr3t-pw");
    ASSERT_EQ(list.AddDisk(&disk, nullptr), 1);
    KLT_NetDisk open;
    open.SetShareName("smb://nas/pub");
    open.SetPassword("left-over");
    ASSERT_EQ(list.AddDisk(&open, nullptr), 1);

    KLT_ConfigObj obj("NetworkDrives");
    ASSERT_EQ(list.Serialize(&obj, key.c_str()), 1);
    std::string text;
    KLT_U32 error = 0;
    ASSERT_TRUE(obj.SaveToBuffer(text, KLT_GetDck(), &error));
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(text.find("left-over"), std::string::npos) << "no password stored for an anonymous drive";
    EXPECT_NE(text.find("sealed:1:"), std::string::npos);

    KLT_NetDiskList read;
    ASSERT_EQ(read.Deserialize(&obj, key.c_str()), 1);
    KLT_NetDisk *found = nullptr;
    ASSERT_EQ(read.GetDisk("smb://nas/data", &found), 1);
    EXPECT_STREQ(found->GetPassword(), "s3cr3t-pw");
    EXPECT_STREQ(found->GetUserName(), "alice");
    ASSERT_EQ(read.GetDisk("smb://nas/pub", &found), 1);
    EXPECT_STREQ(found->GetPassword(), "");

    // Without a usable key nothing is written in the clear: the list is not stored at all.
    KLT_ConfigObj unsealed("NetworkDrives");
    {
        KLT_ReportCapture quiet;
        EXPECT_EQ(list.Serialize(&unsealed, ""), 0);
    }

    // Another key: the drive loads and asks again; the log names the drive, never the secret.
    std::string other = dir.path + "/other.key";
    std::ofstream(other, std::ios::binary) << std::string(32, 'k');
    chmod(other.c_str(), 0600);
    KLT_ReportCapture capture;
    ASSERT_EQ(read.Deserialize(&obj, other.c_str()), 1);
    ASSERT_EQ(read.GetDisk("smb://nas/data", &found), 1);
    EXPECT_STREQ(found->GetPassword(), "");
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "smb://nas/data"), 1u);
    for (const auto &m : capture.Messages())
        EXPECT_EQ(m.text.find("s3cr3t"), std::string::npos);
}

} // namespace
