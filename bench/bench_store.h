// Shared pieces of the benchmarks over stored reports: a make-tree tree read into a report, a
// private report store that stores it many times under ten host names, and small helpers.
#pragma once

#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Time.h"
#include "VRM_Config.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// Prepares stored reports for benchmarks to work on. MakeTree supplies a directory tree on disk,
// ReadTreeReport walks it into a report and fills in the header, and Bench stamps that report with
// a new identity and adds it to its store as often as the caller asks. Bench remembers the ids in
// the order of storing, and List turns the first of them back into index records. A caller
// therefore goes from tree to report to store to list, and each step needs the one before it.
extern char **environ;

namespace bench_store {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Gives the program's exit code, so 0 means success; -1 means it could not be started or was ended
// by a signal. No file actions are passed, so its output goes where the benchmark's own output
// goes.
inline int RunProgram(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Reads a directory tree into the report, one entry per file and directory, as lstat sees them.
class TreeReader
{
public:
    explicit TreeReader(KLT_SizeReport *report) : m_report(report), m_writer(report->GetSizeTree()) {}

    bool Read(const std::string &top)
    {
        struct stat st;
        // A top that is a symbolic link fails this test, because lstat looks at the link itself.
        if (lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        KLT_SizeTree *node = m_writer.AddDirectory(m_report->GetSizeTree(), top.c_str(), top.size(), Info(st));
        int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return node && fd >= 0 && ReadDir(fd, node);
    }

private:
    KLT_SizeEntryInfo Info(const struct stat &st)
    {
        // Fields not assigned below, such as the size on disk, keep what the default constructor
        // gives them.
        KLT_SizeEntryInfo info;
        info.size = static_cast<KLT_U64>(st.st_size);
        info.modificationTime = KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        info.creationTime = info.modificationTime;
        info.accessTime = KLT_AbsTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        // The owner is looked up by name once per uid and then taken from the map. An unknown uid
        // is entered under its number, and a user that cannot be added is remembered as KLT_NO_ID.
        auto found = m_owners.find(st.st_uid);
        if (found == m_owners.end()) {
            char buffer[4096];
            struct passwd pw, *result = nullptr;
            std::string name = getpwuid_r(st.st_uid, &pw, buffer, sizeof buffer, &result) == 0 && result
                                   ? result->pw_name
                                   : std::to_string(st.st_uid);
            KLT_UserInfo *user = nullptr;
            m_report->GetUserList()->AddUser(name.c_str(), &user);
            found = m_owners.emplace(st.st_uid, user ? user->GetUserId() : KLT_NO_ID).first;
        }
        info.ownerId = found->second;
        // The same value for files and directories alike; the mode bits from stat are not carried
        // over.
        info.attributes = 0x20;
        return info;
    }

    bool ReadDir(int fd, KLT_SizeTree *node)
    {
        // The stream now owns fd. The number stays valid for the fstatat and openat calls below
        // until closedir closes it.
        DIR *dir = fdopendir(fd);
        if (!dir)
            return false;
        while (struct dirent *e = readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            struct stat st;
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            size_t len = std::strlen(e->d_name);
            if (S_ISDIR(st.st_mode)) {
                KLT_SizeTree *sub = m_writer.AddDirectory(node, e->d_name, len, Info(st));
                int sub_fd = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                // A sub-directory that cannot be read ends the whole walk: each level closes its
                // own stream and passes false up, so the caller never goes on with a partial
                // report.
                if (!sub || sub_fd < 0 || !ReadDir(sub_fd, sub)) {
                    closedir(dir);
                    return false;
                }
            } else {
                KLT_SizeEntryInfo info = Info(st);
                m_writer.AddFile(node, e->d_name, len, info, static_cast<KLT_U64>(st.st_size));
                // The owner's counts, as a scan with owners gives them.
                KLT_UserInfo *owner = nullptr;
                // Adding a file to the tree does not by itself touch the user record here, so the
                // owner's count and space are raised separately. Directories are not counted.
                if (m_report->GetUserList()->GetUserInfo(info.ownerId, &owner) && owner)
                    owner->AddFile(static_cast<KLT_U64>(st.st_size));
            }
        }
        closedir(dir);
        return true;
    }

    KLT_SizeReport *m_report;
    KLT_SizeTreeWriter m_writer;
    std::unordered_map<uid_t, KLT_U32> m_owners;
};

// A private report store and the objects every writer is built with.
struct Bench
{
    // The order of the members matters: user is built from config and params, and store from all
    // three. Destruction runs the other way, so the store goes before the objects it was given.
    std::string dir;
    VRM_Config config;
    KLT_ConfigObj params{"Params"};
    std::unique_ptr<KLT_SizeConfigUser> user;
    std::unique_ptr<KLT_SizeReportManager> store;
    std::vector<KLT_U32> ids;

    explicit Bench(const std::string &work)
    {
        dir = work + "/reports";
        user = std::make_unique<KLT_SizeConfigUser>(&config, &params);
        // The directory and the limit are set before the store is built from this object. The
        // limit is set high to leave room for many stored reports.
        user->SetReportsDirectory(dir.c_str());
        user->SetMaxReportsInDatabase(100000);
        store = std::make_unique<KLT_SizeReportManager>(&config, user.get(), &params);
    }

    // Stamps the report with an identity derived from n, then stores it; the tree stays the same.
    // For n = 90061 the host is host-01, the time 01:01:01, the date 2026/12/02, the absolute time
    // 91061 and the input /data/1. Hosts repeat after 10 and inputs after 3, so their pairs repeat
    // after 30, while the absolute time differs for each n.
    bool Store(KLT_SizeReport &report, int n)
    {
        char host[32], time[32], date[32];
        std::snprintf(host, sizeof host, "host-%02d", n % 10);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", n / 3600 % 24, n / 60 % 60, n % 60);
        std::snprintf(date, sizeof date, "2026/12/%02d", 1 + n / 86400);
        report.SetHostName(host);
        report.SetTime(time);
        report.SetDate(date);
        report.SetAbsTime(1000 + static_cast<KLT_U64>(n));
        report.SetInputSignature(("/data/" + std::to_string(n % 3)).c_str());
        KLT_U32 id = KLT_NO_ID;
        if (!store->AddReport(nullptr, &report, &id, nullptr))
            return false;
        // Only stored reports get here, so after a failure the position in ids no longer equals n.
        ids.push_back(id);
        return true;
    }

    // The index records of the first count reports.
    void List(size_t count, KLT_List<KLT_SizeReportInfo *> *list)
    {
        // A count beyond the number of stored reports is cut to that number, and an id the index
        // does not find is left out, so the list can be shorter than asked.
        for (size_t i = 0; i < count && i < ids.size(); ++i) {
            KLT_SizeReportInfo *info = nullptr;
            if (store->GetReportIndex()->GetReportInfo(0, ids[i], &info))
                list->AddItemToTail(info, ids[i]);
        }
    }
};

// The tree of `make-tree DIR --files FILES --seed 7` under $REPORT_BENCH_TREES (default
// /tmp/scan-bench), made when missing; empty on failure.
inline std::string MakeTree(const char *program, long files)
{
    namespace fs = std::filesystem;
    const char *trees_env = std::getenv("REPORT_BENCH_TREES");
    // An empty variable counts as not set.
    std::string trees = trees_env && *trees_env ? trees_env : "/tmp/scan-bench";
    std::string tree = trees + "/t" + std::to_string(files);
    std::string make_tree = std::string(ORV_SOURCE_DIR) + "/../shared/bench/make-tree";
    if (const char *shared = std::getenv("SHARED"))
        make_tree = std::string(shared) + "/bench/make-tree";
    // A directory that exists is taken as it is; its contents are not compared with the file
    // count.
    if (!fs::exists(tree)) {
        std::printf("%s: making the tree of %ld files in %s ...\n", program, files, tree.c_str());
        std::fflush(stdout);
        fs::create_directories(trees);
        if (RunProgram({"python3", make_tree, tree, "--files", std::to_string(files), "--seed", "7"}) != 0) {
            std::fprintf(stderr, "%s: cannot make the tree with %s\n", program, make_tree.c_str());
            return "";
        }
    }
    return tree;
}

// Reads the tree into the report as a finished analysis with owners.
inline bool ReadTreeReport(const std::string &tree, KLT_SizeReport &report, const char *title)
{
    TreeReader reader(&report);
    if (!reader.Read(tree))
        return false;
    report.SetReportStatus(1);
    report.SetCommandName("Bench Profile");
    report.SetLabel("bench");
    report.SetReportTitle(title);
    report.SetShowUsers(1);
    // The totals are taken from the root tree, so they must follow the read.
    report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
    report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
    return true;
}

} // namespace bench_store
