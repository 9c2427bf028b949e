/*
 * Builds real directory trees on disk and, with each entry created, adds what a scan should report
 * to three sets of totals: one for root, one for an unprivileged user and one for root following
 * links. The constructor does all the work in order, parents before children and link targets
 * before their sizes are read. Entries that look the same to every scan go through AddAll; links
 * and the owner-only directory are added to each set separately, because there the totals differ.
 * The destructor removes both trees through RemoveTree, which works from directory descriptors so
 * that path length doesn't limit it.
 */
#include "scan_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Check(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string MakeTempDir(const char *stem)
{
    const char *tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp then overwrites the six X characters in
    // place, so the string must be writable.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "XXXXXX";
    Check(mkdtemp(templ.data()) != nullptr, "mkdtemp");
    char resolved[4096];
    // Resolved so that the recorded paths have no symbolic link in their leading part, even when
    // the temporary directory is reached through one.
    Check(realpath(templ.c_str(), resolved) != nullptr, "realpath");
    // mkdtemp creates the directory with mode 0700; without this an unprivileged scan could not
    // enter the root at all.
    Check(chmod(resolved, 0755) == 0, "chmod");
    return resolved;
}

KLT_U64 Allocated(const std::string &path)
{
    struct stat st;
    Check(lstat(path.c_str(), &st) == 0, "lstat " + path);
    // st_blocks counts units of 512 bytes, whatever the block size of the filesystem. With lstat,
    // a link yields its own blocks, not those of its target.
    return static_cast<KLT_U64>(st.st_blocks) * 512;
}

// Takes ownership of dirfd: closedir closes it, or the explicit close does when fdopendir fails. A
// failed entry clears the result but doesn't stop the loop, so as much as possible is removed.
// Each level keeps its descriptor open while its subdirectories are emptied.
int RemoveAt(int dirfd)
{
    DIR *d = fdopendir(dirfd);
    if (!d) {
        close(dirfd);
        return 0;
    }
    int ok = 1;
    while (struct dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        // Links must not be followed here: "ext" and "loop" are unlinked as entries, and their
        // targets are left alone.
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = 0;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Gives the owner access to a directory whose mode would block listing or deleting.
            // The result is ignored because a directory that stays closed fails at openat.
            fchmodat(dirfd, e->d_name, 0700, 0);
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !RemoveAt(sub))
                ok = 0;
            if (unlinkat(dirfd, e->d_name, AT_REMOVEDIR) != 0)
                ok = 0;
        } else if (unlinkat(dirfd, e->d_name, 0) != 0) {
            ok = 0;
        }
    }
    closedir(d);
    return ok;
}

} // namespace

int RemoveTree(const std::string &path)
{
    if (path.empty())
        return 1;
    chmod(path.c_str(), 0700);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A tree that is already gone counts as removed.
    if (fd < 0)
        return errno == ENOENT ? 1 : 0;
    int ok = RemoveAt(fd);
    // rmdir comes first in the condition so that it is tried even after an earlier failure.
    return rmdir(path.c_str()) == 0 && ok;
}

void ScanFixture::Add(ScanExpect &e, bool dir, const std::string &rel, KLT_U64 size, KLT_U64 allocated)
{
    // An empty rel stands for the root itself, which avoids a trailing slash in the recorded path.
    std::string full = rel.empty() ? m_root : m_root + "/" + rel;
    if (dir) {
        ++e.dirs;
        e.dirPaths.insert(full);
    } else {
        ++e.files;
        e.bytes += size;
        e.allocated += allocated;
        e.filePaths.insert(full);
    }
}

void ScanFixture::AddAll(bool dir, const std::string &rel, KLT_U64 size, KLT_U64 allocated)
{
    for (ScanExpect *e : {&m_root_expect, &m_user_expect, &m_follow_expect})
        Add(*e, dir, rel, size, allocated);
}

void ScanFixture::Dir(const std::string &rel)
{
    std::string full = m_root + "/" + rel;
    // The umask can strip bits from the mode given to mkdir, so chmod sets 0755 exactly.
    Check(mkdir(full.c_str(), 0755) == 0 && chmod(full.c_str(), 0755) == 0, "mkdir " + full);
    AddAll(true, rel, 0, 0);
}

void ScanFixture::File(const std::string &rel, KLT_U64 size, bool sparse)
{
    std::string full = m_root + "/" + rel;
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    Check(fd >= 0, "create " + full);
    if (sparse) {
        // One byte is written and the file is then extended without data. For the 10 MiB file,
        // bytes grows by 10485760, while allocated grows only by the blocks lstat reports.
        Check(write(fd, "x", 1) == 1 && ftruncate(fd, static_cast<off_t>(size)) == 0, "sparse " + full);
    } else {
        std::string data(size, 'z');
        Check(write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()), "write " + full);
    }
    close(fd);
    AddAll(false, rel, size, Allocated(full));
}

void ScanFixture::Link(const std::string &rel, const std::string &target, KLT_U64 followed_size, bool follow_as_file)
{
    std::string full = m_root + "/" + rel;
    Check(symlink(target.c_str(), full.c_str()) == 0, "symlink " + full);
    KLT_U64 own = Allocated(full);
    // Unfollowed, a link's size is the length of its target text: "a/f1" counts as 4 bytes.
    Add(m_root_expect, false, rel, target.size(), own);
    Add(m_user_expect, false, rel, target.size(), own);
    if (follow_as_file) {
        // A relative target starts at the link's own directory. For "link_file" the text up to the
        // last slash is the root, giving root/a/f1; the entry is still recorded under the link's
        // path, with 100 bytes.
        std::string resolved = target[0] == '/' ? target : full.substr(0, full.rfind('/') + 1) + target;
        Add(m_follow_expect, false, rel, followed_size, Allocated(resolved));
    } else {
        // A dangling link, or one to a directory already in the tree, counts as a link even when
        // following; followed_size is then unused.
        Add(m_follow_expect, false, rel, target.size(), own);
    }
}

ScanFixture::ScanFixture()
{
    m_root = MakeTempDir("scanfix-");
    m_outside = MakeTempDir("scanout-");
    AddAll(true, "", 0, 0);

    Dir("a");
    File("a/f1", 100);
    Dir("a/b");
    File("a/b/f2", 5000);
    Dir("a/b/c");
    File("a/b/c/f3", 0);
    Dir("empty");
    File("sparse", 10 * 1024 * 1024, true);

    // Two names of one file: the scan reports one of them and skips the other.
    File("hl1", 777);
    Check(link((m_root + "/hl1").c_str(), (m_root + "/a/hl2").c_str()) == 0, "link");
    // Only "hl1" enters the file totals, so its 777 bytes count once; the second name shows up
    // just in skippedLinks.
    for (ScanExpect *e : {&m_root_expect, &m_user_expect, &m_follow_expect})
        ++e->skippedLinks;

    Link("link_file", "a/f1", 100, true);
    Link("link_dir", "a", 0, false);       // inside the tree: never walked twice
    Link("a/b/loop", "../..", 0, false);  // back to the top
    Link("dangling", "nowhere", 0, false);

    // A link out of the tree: followed, it brings the outside directory in.
    {
        std::string out1 = m_outside + "/out1";
        int fd = open(out1.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        Check(fd >= 0 && write(fd, "0123456789012345678901234567890123456789ab", 42) == 42, "out1");
        close(fd);
        Check(symlink(m_root.c_str(), (m_outside + "/back").c_str()) == 0, "back");
        std::string ext = m_root + "/ext";
        Check(symlink(m_outside.c_str(), ext.c_str()) == 0, "ext");
        Add(m_root_expect, false, "ext", m_outside.size(), Allocated(ext));
        Add(m_user_expect, false, "ext", m_outside.size(), Allocated(ext));
        // When following, "ext" becomes a directory and its contents are recorded below "ext", not
        // below the outside path. "back" leads to the root, which is already part of the scan, so
        // it stays a link.
        Add(m_follow_expect, true, "ext", 0, 0);
        Add(m_follow_expect, false, "ext/out1", 42, Allocated(out1));
        Add(m_follow_expect, false, "ext/back", m_root.size(), Allocated(m_outside + "/back"));
    }

    Check(mkfifo((m_root + "/fifo").c_str(), 0644) == 0, "mkfifo");
    AddAll(false, "fifo", 0, 0);

    File("new\nline", 3);
    File("\xff\xfe bad", 4);
    // The byte 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it.
    Dir("dir\xc3\x28");
    File("dir\xc3\x28/x", 1);

    // A chain of directories that goes far past the longest path the kernel resolves at once
    // (25 levels of 200-byte names), with a file at the bottom: all of it is counted.
    {
        Dir("deep");
        std::string comp(200, 'd');
        std::string rel = "deep";
        int fd = open((m_root + "/deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        Check(fd >= 0, "open deep");
        for (int level = 0; level < 25; ++level) {
            // Each step names one component relative to the parent's descriptor. The full path
            // grows by 201 bytes a level, 5025 in all, so a call given that path would fail.
            Check(mkdirat(fd, comp.c_str(), 0755) == 0, "mkdirat");
            int next = openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            Check(next >= 0, "openat");
            close(fd);
            fd = next;
            rel += "/" + comp;
            AddAll(true, rel, 0, 0);
        }
        int f = openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        Check(f >= 0 && write(f, "bottom!", 7) == 7, "bottom");
        struct stat st;
        // The size is read through the open descriptor because Allocated takes a path, and this
        // one is too long for lstat.
        Check(fstat(f, &st) == 0, "fstat bottom");
        AddAll(false, rel + "/bottom", 7, static_cast<KLT_U64>(st.st_blocks) * 512);
        close(f);
        close(fd);
    }

    // Readable by its owner only: root reads it, an unprivileged scan counts an error.
    {
        std::string locked = m_root + "/locked";
        Check(mkdir(locked.c_str(), 0700) == 0, "mkdir locked");
        int fd = open((locked + "/secret").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        Check(fd >= 0 && write(fd, "0123456789", 10) == 10, "secret");
        close(fd);
        Check(chmod(locked.c_str(), 0700) == 0, "chmod locked");
        Add(m_root_expect, true, "locked", 0, 0);
        Add(m_follow_expect, true, "locked", 0, 0);
        // The user still sees the directory as an entry of the root, so it counts in dirs; its
        // 10-byte file is missing from the user totals and one error takes its place.
        Add(m_user_expect, true, "locked", 0, 0);
        Add(m_root_expect, false, "locked/secret", 10, Allocated(locked + "/secret"));
        Add(m_follow_expect, false, "locked/secret", 10, Allocated(locked + "/secret"));
        ++m_user_expect.errors;
    }
}

ScanFixture::~ScanFixture()
{
    RemoveTree(m_root);
    RemoveTree(m_outside);
}
