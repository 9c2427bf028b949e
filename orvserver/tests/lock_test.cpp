// One server per directory: a second server on the configuration directory or on the reports
// directory of a running one does not start (so it cannot remove the first one's uploads or
// overwrite its index); one started while the server before it is still ending waits for it;
// the start-up clean-up passes by an upload that a writer still holds.
#include "orvserver_fixture.h"
#include "report_store_fixture.h"

#include "KLT_Report.h"
#include "KLT_ServerLock.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A server started beside the test's: its first line of output, its log and how it ended.
class SecondServer
{
public:
    SecondServer(const std::string &config_dir, const std::string &log) : m_log(log)
    {
        m_pid = SpawnServer(config_dir, &m_out, log);
    }
    ~SecondServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    // Its first line: the listening line once it came up, "" when it ended without one.
    std::string Line() { return ReadServerLine(m_out); }
    // Waits for it to end; its exit status.
    int Exit()
    {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Polls its log until it holds the text (an outside event, with a deadline a loaded machine
    // meets).
    bool Says(const std::string &text) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (ReadFile(m_log).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string Log() const { return ReadFile(m_log); }

private:
    std::string m_log;
    pid_t m_pid = -1;
    int m_out = -1;
};

// A configuration directory of its own whose server.cfg holds the lines.
std::string ConfigDirWith(const std::string &root, const std::string &lines)
{
    const std::string dir = root + "/other";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    std::ofstream(dir + "/server.cfg") << "KLTCFG 1 orv-config\nO\tServer\n" << lines << "E\n";
    return dir;
}

std::string UploadReport(KLT_OrvandiInterface *c, const std::string &local)
{
    char next[260] = "";
    KLT_U32 error = 0;
    if (!c->GetNextReportFileName(next) || !c->GetNetTransport()->UploadFile(local.c_str(), next, 1, &error, nullptr))
        return "";
    return next;
}

} // namespace

TEST(OrvServerLock, ASecondServerOnTheSameDirectoriesDoesNotStart)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server("F\tStartWait\t0\n");
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    // An upload that waits for its import.
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    FillSmallReport(report, ReportTexts{}, 1000, 3);
    const std::string local = env.Path("local.msr");
    KLT_U32 error = 0, status = 0, id = 0;
    ASSERT_TRUE(report.Save(local.c_str(), nullptr, nullptr, &error));
    const std::string uploaded = UploadReport(admin.get(), local);
    ASSERT_FALSE(uploaded.empty());

    const std::string running = "process " + std::to_string(server.Pid());
    struct Case
    {
        const char *what;
        std::string config_dir;
        std::string directory; // named by the refusal
        std::string holder;    // as the refusal names it
        bool remove_lock_files = false;
    };
    const Case cases[] = {
        {"the same configuration directory", server.ConfigDir(), server.ConfigDir(), running},
        {"another configuration directory with the same reports directory",
         ConfigDirWith(server.Root(), "F\tStartWait\t0\nF\tReportsDirectory\t" + server.ReportsDir() + "\n"),
         server.ReportsDir(), running},
        // An administrator's clean-up of lock files that look stale, and new ones that name
        // another process: the directories stay held, and the refusal names the server.
        {"the same directories after their lock files were replaced", server.ConfigDir(), server.ConfigDir(),
         running, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.remove_lock_files) {
            for (const std::string &dir : {server.ConfigDir(), server.ReportsDir()}) {
                ASSERT_TRUE(fs::remove(dir + "/" + KLT_ServerLock::kFileName));
                std::ofstream(dir + "/" + KLT_ServerLock::kFileName) << "1\n";
            }
        }
        SecondServer second(c.config_dir, server.Root() + "/second" + std::to_string(n++) + ".log");
        ASSERT_EQ(second.Line(), "") << "it came up";
        EXPECT_EQ(second.Exit(), 1);
        EXPECT_NE(second.Log().find("another server (" + c.holder + ") uses " + c.directory + "; stop it first"),
                  std::string::npos)
            << second.Log();
    }
    // The first server's upload is still there to import, and its store is its own.
    ASSERT_TRUE(admin->ImportReport(0, uploaded.c_str(), &status, &id));
    KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
    ASSERT_TRUE(admin->GetReportIndex(0, &status, &index));
    EXPECT_EQ(index.Count(), 1u);
}

// The reports directory is taken as the configuration directory is: only when it is the server
// user's own and closed to others, who could plant the lock file (as a link, a FIFO or a hard
// link) or a report there, and when so is the way to it: a directory on it that another user
// owns or that others may write to without the sticky bit, or another user's link in a directory
// others may write to, would let them put a directory of theirs in its place. The refusal says
// why. The reports directory lies in a parent of the case's mode and owner.
TEST(OrvServerLock, TheReportsDirectoryMustBeTheServersOwn)
{
    KLT_ReportCapture quiet;
    char tmpl[] = "/tmp/orv-reports-dir-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    struct Case
    {
        const char *what;
        mode_t mode;
        uid_t owner;
        const char *why; // null: the server starts; "@" stands for the parent
        mode_t parent_mode = 0700;
        uid_t parent_owner = ::geteuid();
        uid_t link_owner = 0; // not 0: the reports directory is named through a link of this user in the parent
    };
    const uid_t me = ::geteuid();
    const Case cases[] = {
        {"its user's own", 0700, me, nullptr},
        {"writable by everyone, sticky", 01777, me, "others may write to it (mode 1777)"},
        {"writable by its group", 0770, me, "its group may write to it (mode 0770)"},
        {"another user's", 0755, 65534, "it belongs to user 65534"}, // given away only by root
        {"in a parent others may write to", 0700, me,
         "@ on the way to it may be written by others (mode 0777, no sticky bit)", 0777},
        {"in a parent its group may write to", 0700, me,
         "@ on the way to it may be written by its group (mode 0770, no sticky bit)", 0770},
        {"in a sticky parent others may write to", 0700, me, nullptr, 01777},
        {"in another user's parent", 0700, me, "@ on the way to it belongs to user 65534", 0755, 65534},
        {"through another user's link in a sticky parent", 0700, me,
         "@/link on the way to it is a link of user 65534 in a directory others may write to", 01777, me, 65534},
        {"through its user's link in a sticky parent", 0700, me, nullptr, 01777, me, me},
    };
    int n = 0;
    for (const Case &c : cases) {
        if ((c.owner != me || c.parent_owner != me || (c.link_owner && c.link_owner != me)) && me != 0)
            continue;
        SCOPED_TRACE(c.what);
        const std::string parent = root + "/parent" + std::to_string(n);
        std::string reports = parent + "/reports";
        fs::create_directory(parent);
        fs::create_directory(reports);
        ASSERT_EQ(::chmod(reports.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(reports.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        if (c.link_owner) {
            fs::create_directory_symlink(reports, parent + "/link");
            ASSERT_EQ(::lchown((parent + "/link").c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
            reports = parent + "/link";
        }
        ASSERT_EQ(::chmod(parent.c_str(), c.parent_mode), 0);
        ASSERT_EQ(::chown(parent.c_str(), c.parent_owner, static_cast<gid_t>(-1)), 0);
        std::string why = c.why ? c.why : "";
        if (!why.empty() && why[0] == '@')
            why = parent + why.substr(1);
        const std::string config =
            ConfigDirWith(root + "/" + std::to_string(n), "F\tStartWait\t0\nF\tReportsDirectory\t" + reports + "\n");
        SecondServer server(config, root + "/server" + std::to_string(n++) + ".log");
        if (!c.why) {
            EXPECT_NE(server.Line().find("orvserver listening on"), std::string::npos) << server.Log();
            continue;
        }
        ASSERT_EQ(server.Line(), "") << "it came up";
        EXPECT_EQ(server.Exit(), 1);
        EXPECT_NE(server.Log().find(reports + " is refused: " + why), std::string::npos) << server.Log();
        EXPECT_FALSE(fs::exists(reports + "/" + KLT_ServerLock::kFileName));
    }
    fs::remove_all(root);
}

TEST(OrvServerLock, AServerStartedWhileTheOneBeforeEndsWaitsForIt)
{
    KLT_ReportCapture quiet;
    ServerProcess server("F\tStartWait\t600000\n");
    ASSERT_TRUE(server.Running());
    SecondServer next(server.ConfigDir(), server.Root() + "/next.log");
    ASSERT_TRUE(next.Says(server.ConfigDir() + " is in use by process " + std::to_string(server.Pid()) +
                          "; waiting up to 600 s for it to end"))
        << next.Log();
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_NE(next.Line().find("orvserver listening on"), std::string::npos) << next.Log();
}

TEST(OrvServerLock, StartUpPassesByAnUploadAWriterHolds)
{
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    ASSERT_EQ(server.Stop(), 0);
    // Two uploads left half-received: one still written (its writer holds it), one abandoned.
    const std::string held = server.ReportsDir() + "/.upload_1_1.msr.part.AbCdEf";
    const std::string left = server.ReportsDir() + "/.upload_1_2.msr.part.GhIjKl";
    std::ofstream(left) << "partial";
    int fd = ::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ASSERT_TRUE(server.Restart());
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(left));
    ::close(fd);
}
