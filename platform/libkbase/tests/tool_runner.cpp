/*
 * Runs a tool as a child process whose output goes to temporary files, which are read back once it
 * has ended. Files rather than pipes let the tool write a lot while the parent is still waiting
 * for it. A temporary directory class gives tests a place for their own files.
 */
#include "tool_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

void ReadAll(int fd, std::string *out)
{
    out->clear();
    // The child wrote through the same open file, so the shared offset stands at the end; without
    // the rewind nothing would be read.
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        out->append(buffer, static_cast<size_t>(n));
}

} // namespace

int RunTool(const std::vector<std::string> &argv, std::string *out, std::string *err)
{
    char outPath[] = "/tmp/orv-tool-XXXXXX";
    char errPath[] = "/tmp/orv-tool-XXXXXX";
    int fd = mkstemp(outPath);
    if (fd < 0)
        return -1;
    int errFd = err ? mkstemp(errPath) : -1;
    if (err && errFd < 0) {
        close(fd);
        unlink(outPath);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    if (err)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // The argument array must end with a null pointer. The first argument has to be a path, as
    // posix_spawn does not search PATH.
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (rc == 0) {
        // A signal can interrupt the wait, which is then simply repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A tool ended by a signal has no exit status and gives -1, like one that did not start.
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (out)
        ReadAll(fd, out);
    close(fd);
    unlink(outPath);
    if (err) {
        ReadAll(errFd, err);
        close(errFd);
        unlink(errPath);
    }
    return status;
}

TempDir::TempDir()
{
    char path[] = "/tmp/orv-test-XXXXXX";
    if (mkdtemp(path))
        m_path = path;
}

TempDir::~TempDir()
{
    // The path is empty when mkdtemp failed, and then there is nothing to remove.
    if (m_path.empty())
        return;
    // Make a read-only directory of a test removable again.
    chmod(m_path.c_str(), 0700);
    for (const std::string &name : List())
        unlink((m_path + "/" + name).c_str());
    // rmdir takes only an empty directory, so the files go first.
    rmdir(m_path.c_str());
}

std::vector<std::string> TempDir::List() const
{
    std::vector<std::string> names;
    DIR *dir = opendir(m_path.c_str());
    if (!dir)
        return names;
    while (dirent *e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}
