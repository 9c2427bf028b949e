/*
 * Builds a small file tree in a temporary directory, then gives tests the tools to run an engine
 * over it and look at the result. Most helpers here work through raw system calls, so the tests do
 * not lean on the engines they check. A test usually constructs the fixture, configures a command
 * and manager, polls the manager with FopRunToEnd, and compares the outcome by Read, Exists or an
 * external program run by FopTool. Mount helpers share one process-wide flag, and cleanup goes
 * through RemoveTree.
 */
#include "fileops_fixture.h"

#include "KLT_SearchRuleKinds.h"
#include "VRM_Command.h"
#include "VRM_ProcManager.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// Paths relative to Src(), which must match what the constructor makes. Nine names stand for seven
// files, since the three hard-link names share one inode; tests that count files depend on that.
const char *const kFiles[] = {"plain.txt", "new\nline.txt", "bad\xff\xfe.bin", "back\\slash.txt", "sub/deep/file.dat",
                              "sub/hard1", "sub/hard2", "other/hard3", "sparse.img"};

} // namespace

FopFixture::FopFixture()
{
    char path[] = "/tmp/orv-fop-XXXXXX";
    // mkdtemp writes the final name into path itself, so the array must be writable. Going on
    // without a base would put the tree at /src and /dst.
    if (!mkdtemp(path))
        std::abort();
    m_base = path;
    std::string s = Src();
    mkdir(s.c_str(), 0755);
    mkdir(Dst().c_str(), 0755);
    mkdir(Outside().c_str(), 0755);
    Write(Outside() + "/target.txt", "outside data\n");
    // Parents come before children because mkdir makes one level at a time.
    for (const char *d : {"sub", "sub/deep", "other", "empty"})
        mkdir((s + "/" + d).c_str(), 0755);
    Write(s + "/plain.txt", "hello\n");
    Write(s + "/new\nline.txt", "newline name\n");
    // The length 10 (three control bytes and seven of " binary") is needed: without it the string
    // would end at the leading zero byte and be empty.
    Write(s + "/bad\xff\xfe.bin", std::string("\x00\x01\x02 binary", 10));
    Write(s + "/back\\slash.txt", "backslash\n");
    std::string big;
    unsigned x = 12345;
    for (int i = 0; i < 300000; ++i) {
        // A fixed seed with wrapping unsigned arithmetic gives the same 300000 bytes in each run.
        // Every seventh byte is noise and the rest cycle through a to m: i = 14 takes noise, i =
        // 15 gives 'c'.
        x = x * 1103515245u + 12345u;
        big.push_back(static_cast<char>(i % 7 == 0 ? (x >> 16) & 0xFF : 'a' + i % 13));
    }
    Write(s + "/sub/deep/file.dat", big);
    Write(s + "/sub/hard1", "hard linked\n");
    link((s + "/sub/hard1").c_str(), (s + "/sub/hard2").c_str());
    link((s + "/sub/hard1").c_str(), (s + "/other/hard3").c_str());
    int fd = open((s + "/sparse.img").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd >= 0) {
        pwrite(fd, "head", 4, 0);
        // Writing at 3 MiB leaves a hole after "head", and extending to 4 MiB leaves another after
        // "tail", so the file also ends in a hole.
        pwrite(fd, "tail", 4, 3 << 20);
        ftruncate(fd, 4 << 20);
        close(fd);
    }
    // A relative target is resolved from the directory holding the link, so this reaches
    // base/outside from src.
    symlink("../outside/target.txt", (s + "/link_out").c_str());
    symlink((Outside() + "/target.txt").c_str(), (s + "/link_abs").c_str());
    symlink("plain.txt", (s + "/link_in").c_str());
    symlink("../outside", (s + "/dirlink").c_str());
}

FopFixture::~FopFixture() { RemoveTree(m_base); }

std::vector<std::string> FopFixture::Files() const
{
    std::vector<std::string> out;
    for (const char *f : kFiles)
        out.push_back(Src() + "/" + f);
    return out;
}

void FopFixture::IsolateHome() const
{
    // The environment belongs to the whole process, and FopTool hands it on to the programs it
    // starts.
    setenv("HOME", m_base.c_str(), 1);
    std::string data = m_base + "/xdg-data";
    mkdir(data.c_str(), 0700);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
}

// A file that cannot be opened and an empty one both give "", so use Exists where the difference
// matters.
std::string FopFixture::Read(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Truncates and rewrites in place, keeping the inode: writing to one hard-link name changes the
// content seen under the others. Failures are not reported.
void FopFixture::Write(const std::string &path, const std::string &data)
{
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return;
    size_t at = 0;
    while (at < data.size()) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    close(fd);
}

bool FopFixture::Exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> FopFixture::Names(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string FopOtherFileSystemDir(const FopFixture &fx)
{
    char tmpl[] = "/dev/shm/orv-fop-XXXXXX";
    struct stat a, b;
    if (!mkdtemp(tmpl))
        return "";
    // Differing device numbers prove that a rename between the two directories cannot work. When
    // they match, the new directory is of no use and is removed.
    if (stat(tmpl, &a) != 0 || stat(fx.Base().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        rmdir(tmpl);
        return "";
    }
    return tmpl;
}

int FopMakeChain(const std::string &dir, const std::vector<std::string> &names, std::string *path)
{
    *path = dir;
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::string &name : names) {
        if (fd < 0)
            break;
        // The result is ignored because the directory may be there already; the openat below
        // decides. O_NOFOLLOW there refuses a symbolic link in its place.
        mkdirat(fd, name.c_str(), 0755);
        int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The parent is closed once the child is open, so one descriptor is held however deep the
        // chain. A failed open leaves -1, which ends the loop at the next name.
        close(fd);
        fd = next;
        *path += "/" + name;
    }
    return fd;
}

void FopEntryByEntry(VRM_Command *cmd, const std::string &base)
{
    cmd->GetExcludeDirs()->AddField((base + "/excluded-none").c_str(), "", 0);
}

KLT_SearchRule *FopAddRule(VRM_Command *cmd, KLT_U32 type)
{
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRule *rule = nullptr;
    cmd->GetSearchRules()->AddRule(&factory, type, &rule, KLT_NO_ID, KLT_NO_ID);
    return rule;
}

void FopFixture::RemoveTree(const std::string &path)
{
    if (path.empty())
        return;
    // FTW_DEPTH reports contents before their directory, so rmdir finds it empty. The callback
    // returns 0 even after a failed removal, so the walk goes on with the rest.
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *, int type, struct FTW *) {
            if (type == FTW_DP || type == FTW_D)
                chmod(p, 0700), rmdir(p);
            else
                unlink(p);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

int FopPrivateMounts(std::string *skip)
{
    static int entered = 0;
    if (entered)
        return 1;
    // The order matters: unshare first, then private propagation from the root down. Without the
    // second step, mounts made here could still spread to the original namespace through shared
    // mounts.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *skip = std::string("no private mount namespace: ") + std::strerror(errno);
        return 0;
    }
    entered = 1;
    return 1;
}

std::string FopMountTmpfs(const char *options, std::string *skip)
{
    if (!FopPrivateMounts(skip))
        return std::string();
    char dir[] = "/tmp/orv-fop-tmpfs-XXXXXX";
    if (!mkdtemp(dir)) {
        *skip = "no temporary directory";
        return std::string();
    }
    if (mount("tmpfs", dir, "tmpfs", 0, options) != 0) {
        *skip = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        // The reason is stored before rmdir, which could overwrite errno.
        rmdir(dir);
        return std::string();
    }
    return dir;
}

void FopUnmount(const std::string &dir)
{
    if (dir.empty())
        return;
    // A lazy unmount succeeds even while files on it are open, and leaves the empty directory for
    // rmdir.
    umount2(dir.c_str(), MNT_DETACH);
    rmdir(dir.c_str());
}

KLT_U32 FopRunToEnd(VRM_ProcManager *m, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char label[260], value[260], line[260];
    // Status 11 is taken as still running. The getters are called while the workers run, to
    // exercise them concurrently; on a timeout the function returns 11.
    while (m->GetProcessStatus() == 11 && std::chrono::steady_clock::now() < end) {
        for (KLT_U32 i = 0; i < m->GetStatusCount(); ++i) {
            m->GetStatusInfo(i, label, value);
            m->GetStatusValue(i, value);
            m->GetStatusIcon(i);
        }
        m->UpdateStatusString();
        std::strncpy(line, m->GetStatusString(), sizeof line - 1);
        m->GetProgress();
        m->GetTotalFiles();
        m->GetTotalSpace();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m->GetProcessStatus();
}

KLT_U32 FopRunToEndPastFifo(VRM_ProcManager *m, const std::string &fifo, bool *waits)
{
    *waits = false;
    KLT_U32 status = FopRunToEnd(m, 60);
    if (status != 11)
        return status;
    // A run that never waits holds the FIFO for no more than a moment.
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    *waits = w >= 0;
    // Opening for writing without blocking fails unless a reader holds the FIFO. Closing this end
    // then gives that reader an end of file, so the second wait can finish.
    if (w >= 0)
        close(w);
    return FopRunToEnd(m);
}

int FopTool(const std::vector<std::string> &argv, std::string *out, const std::string &cwd)
{
    char outPath[] = "/tmp/orv-fop-tool-XXXXXX";
    // Output goes to a file, not a pipe, so a tool with much output cannot block while this
    // process sits in waitpid.
    int fd = mkstemp(outPath);
    if (fd < 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH when the name has no slash, as with "md5sum". A failed start or a
    // death by signal gives -1.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (rc == 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (out) {
        out->clear();
        // The child shares this descriptor's offset, which its output has moved to the end.
        lseek(fd, 0, SEEK_SET);
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            out->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    unlink(outPath);
    return status;
}

std::function<void(int, const char *)> FopReplaceOnce(std::string *replaced)
{
    // std::function must be copyable and a mutex is not, so copies of the hook share one through
    // the pointer. The caller's string must outlive the hook and start empty, since a non-empty
    // value marks the replacement as done.
    auto lock = std::make_shared<std::mutex>();
    return [lock, replaced](int olddir, const char *oldname) {
        std::lock_guard<std::mutex> hold(*lock);
        if (!replaced->empty())
            return;
        *replaced = oldname;
        int fd = openat(olddir, "new.tmp", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        bool put = fd >= 0 && write(fd, "new\n", 4) == 4;
        if (fd >= 0)
            close(fd);
        // Renaming within the same directory swaps the new file in atomically, so the old name is
        // never absent.
        if (!put || renameat(olddir, "new.tmp", olddir, oldname) != 0)
            *replaced = std::string("failed: ") + std::strerror(errno);
    };
}
