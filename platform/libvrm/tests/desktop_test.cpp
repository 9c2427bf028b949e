#include "KLT_NetDiskManager.h"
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

KLT_U32 WaitDone(KLT_NetDisk &disk)
{
    for (int i = 0; i < 500 && disk.GetProgressObj()->GetProcessStatus() == KLT_PROCESS_RUNNING; ++i)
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

} // namespace
