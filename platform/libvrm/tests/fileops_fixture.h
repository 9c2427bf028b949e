// A small tree for the file-operation engines: names with a newline and with invalid UTF-8,
// symbolic links pointing outside the tree (to a file and to a directory), hard links, a sparse
// file, an empty directory; helpers to run a manager to its end while polling it.
#pragma once

#include "KLT_Types.h"

#include <functional>
#include <string>
#include <vector>

class KLT_SearchRule;
class VRM_Command;
class VRM_ProcManager;

class FopFixture
{
public:
    // Builds <base>/src and <base>/outside in a new temporary directory; base/dst is made empty.
    FopFixture();
    ~FopFixture();
    FopFixture(const FopFixture &) = delete;
    FopFixture &operator=(const FopFixture &) = delete;

    const std::string &Base() const { return m_base; }
    std::string Src() const { return m_base + "/src"; }
    std::string Dst() const { return m_base + "/dst"; }
    std::string Outside() const { return m_base + "/outside"; }
    // Regular files of the tree (full paths), hard-link names included.
    std::vector<std::string> Files() const;
    // Sets XDG_DATA_HOME and HOME below the base.
    void IsolateHome() const;

    static std::string Read(const std::string &path);
    static void Write(const std::string &path, const std::string &data);
    static bool Exists(const std::string &path);
    // Names in a directory, "." and ".." left out.
    static std::vector<std::string> Names(const std::string &dir);
    // Removes a tree (links not followed, other file systems mounted in it not entered).
    static void RemoveTree(const std::string &path);

private:
    std::string m_base;
};

// Enters a private mount namespace of this process (once; call it while the process has one
// thread, from a global test environment's SetUp): mounts made then are this process's alone.
// 0 with the reason in *skip when it cannot.
int FopPrivateMounts(std::string *skip);
// A tmpfs with the mount options (e.g. "size=8m") on a new temporary directory, in the private
// mount namespace; its path, or "" with the reason in *skip. FopUnmount removes it again.
std::string FopMountTmpfs(const char *options, std::string *skip);
void FopUnmount(const std::string &dir);

// A new directory on another file system than the fixture's (/dev/shm), for moves that copy;
// "" when there is none. The caller removes it.
std::string FopOtherFileSystemDir(const FopFixture &fx);

// A hook for KLT_SetRenameLinkHook that, the first time it is called (from any thread), puts a
// new file holding "new\n" in the old name, as another program would; that name in *replaced
// ("" until then; "failed: ..." when the file could not be put there).
std::function<void(int olddir, const char *oldname)> FopReplaceOnce(std::string *replaced);

// Makes the directories `names` beneath dir, each below the one before (those there already
// kept), by descriptors: no path limit. The deepest as an O_PATH descriptor that the caller
// closes (-1 on failure), its path in *path.
int FopMakeChain(const std::string &dir, const std::vector<std::string> &names, std::string *path);
// Makes a move within one file system go entry by entry, as one that does not take its selection
// whole goes (it then moves no directory as a whole): a directory excluded that holds nothing (a
// name in base that is not there).
void FopEntryByEntry(VRM_Command *cmd, const std::string &base);
// Adds a rule of the type to the command's rules; the rule, for the caller to set.
KLT_SearchRule *FopAddRule(VRM_Command *cmd, KLT_U32 type);

// Polls the manager (status rows, texts, progress) until its status leaves 11; the final status.
KLT_U32 FopRunToEnd(VRM_ProcManager *manager, int seconds = 600);
// The same for a run that must not wait on the FIFO at fifo: one still running after a minute
// is looked at, *waits set when it holds the FIFO open to read (a writer then opens it without
// waiting), and released so that it can end.
KLT_U32 FopRunToEndPastFifo(VRM_ProcManager *manager, const std::string &fifo, bool *waits);
// Runs a tool (absolute path, no shell); its exit status, its output in *out.
int FopTool(const std::vector<std::string> &argv, std::string *out = nullptr, const std::string &cwd = "");
