// A directory tree for scan tests, with the totals a scan of it must give, counted while it
// is built (independently of any scanner).
#pragma once

#include "KLT_Types.h"

#include <set>
#include <string>

struct ScanExpect
{
    KLT_U64 files = 0; // reported entries that are not entered: files, links, FIFOs
    KLT_U64 dirs = 0;  // directories reported, the input included
    KLT_U64 bytes = 0;
    KLT_U64 allocated = 0;
    KLT_U64 errors = 0;
    KLT_U64 skippedLinks = 0;
    std::multiset<std::string> filePaths;
    std::multiset<std::string> dirPaths;
};

class ScanFixture
{
public:
    // Builds the tree in a new directory below the system's temporary directory. The tree
    // holds nested and empty directories, a sparse file, hard links, symbolic links (to a
    // file, to a directory, back to an ancestor, outside the tree, dangling), a FIFO, names
    // with a newline and with invalid UTF-8, a chain of directories whose paths are far longer
    // than the kernel resolves at once, and a directory that only its owner (root) may read.
    ScanFixture();
    ~ScanFixture();
    ScanFixture(const ScanFixture &) = delete;
    ScanFixture &operator=(const ScanFixture &) = delete;

    const std::string &Root() const { return m_root; }
    // A directory beside the tree that the link "ext" points to.
    const std::string &Outside() const { return m_outside; }

    // Totals of a scan that does not follow links, by root (reads everything) or by an
    // unprivileged user (cannot read "locked").
    const ScanExpect &AsRoot() const { return m_root_expect; }
    const ScanExpect &AsUser() const { return m_user_expect; }
    // Totals of a scan by root that follows links.
    const ScanExpect &Following() const { return m_follow_expect; }

private:
    void Dir(const std::string &rel);
    void File(const std::string &rel, KLT_U64 size, bool sparse = false);
    void Link(const std::string &rel, const std::string &target, KLT_U64 followed_size, bool follow_as_file);
    void Add(ScanExpect &e, bool dir, const std::string &rel, KLT_U64 size, KLT_U64 allocated);
    void AddAll(bool dir, const std::string &rel, KLT_U64 size, KLT_U64 allocated);

    std::string m_root;
    std::string m_outside;
    ScanExpect m_root_expect;
    ScanExpect m_user_expect;
    ScanExpect m_follow_expect;
};

// Removes a tree of any depth; returns 0 when something stayed.
int RemoveTree(const std::string &path);
