/*
 * Checks which relative names KLT_OpenBeneath opens from a directory descriptor and which errno it
 * sets when it refuses. The single test builds two sibling trees, in and out, puts links to out
 * and to a neighbour inside in, and grows a chain of long names below in/a. A table of names then
 * runs against the descriptor of in. Each name that opens is walked again one component at a time
 * with openat, and SameFile compares the two ends. RemoveAt clears the deep chain afterwards.
 */
#include "KLT_OpenBeneath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// 1 when the two descriptors are open on one file.
bool SameFile(int a, int b)
{
    // Device and inode number together identify a file, so two descriptors opened by different
    // routes still compare equal. If either fstat fails, the answer is false.
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Removes the entry name of dirfd and everything below it, by descriptors (no path limit).
void RemoveAt(int dirfd, const char *name)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so the recursion never leaves the tree
    // through one.
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR *d = fd >= 0 ? fdopendir(fd) : nullptr) {
        while (struct dirent *e = readdir(d)) {
            if (e->d_type == DT_DIR && std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                RemoveAt(fd, e->d_name);
            else if (e->d_type != DT_DIR)
                unlinkat(fd, e->d_name, 0);
        }
        closedir(d);
    }
    unlinkat(dirfd, name, AT_REMOVEDIR);
}

TEST(OpenBeneath, OpensWhatLiesBeneathAndNothingThroughALinkOrOutside)
{
    char tmpl[] = "/tmp/kbase-beneath-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string top = tmpl;
    fs::create_directories(top + "/in/a/b");
    fs::create_directories(top + "/out/b");
    fs::create_directory_symlink(top + "/out", top + "/in/l");
    fs::create_directory_symlink("a", top + "/in/rel");
    int in = open((top + "/in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // Deeper than the kernel resolves at once, with a link far down the way.
    const std::string name(200, 'd');
    std::string deep = "a", deepLinkParent;
    int at = openat(in, "a", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Each level adds a slash and 200 bytes. At level 25 the path is 1 + 25 * 201 = 5026 bytes,
    // which already exceeds a PATH_MAX of 4096, and the link l is planted there. Only mkdirat and
    // openat with one name at a time can build this.
    for (int level = 0; at >= 0 && level < 30; ++level) {
        if (level == 25) {
            deepLinkParent = deep;
            ASSERT_EQ(symlinkat((top + "/out").c_str(), at, "l"), 0);
        }
        ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0);
        int next = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = next;
        deep += "/" + name;
    }
    ASSERT_GE(at, 0);
    close(at);
    ASSERT_GT(deepLinkParent.size(), size_t(PATH_MAX));
    struct Case
    {
        std::string rel;
        int error; // 0: opens the file named
    };
    // Links give ELOOP wherever they stand: first, last, or deep down, and even when the target
    // lies inside the tree, as rel does. Climbing out with ".." and absolute paths give EXDEV.
    for (const Case &c : {Case{"a/b", 0}, Case{"a//b/", 0}, Case{deep, 0}, Case{"l/b", ELOOP}, Case{"rel", ELOOP},
                          Case{"rel/b", ELOOP}, Case{deepLinkParent + "/l/b", ELOOP}, Case{"a/../../out", EXDEV},
                          Case{top + "/in/a", EXDEV}, Case{"missing", ENOENT}}) {
        SCOPED_TRACE(c.rel.substr(0, 60));
        // Cleared so that an errno left from an earlier case cannot match the expected one.
        errno = 0;
        int fd = KLT_OpenBeneath(in, c.rel.c_str(), O_RDONLY | O_DIRECTORY);
        if (c.error) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_GE(fd, 0) << errno;
        // The call passes no O_CLOEXEC, yet the descriptor must carry the flag.
        EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
        // The same directory as a walk of one name at a time reaches.
        int walked = dup(in);
        for (size_t at = 0; walked >= 0 && at < c.rel.size();) {
            size_t end = c.rel.find('/', at);
            end = end == std::string::npos ? c.rel.size() : end;
            // Empty components are skipped, so "a//b/" walks a and then b.
            if (end > at) {
                int next = openat(walked, c.rel.substr(at, end - at).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                close(walked);
                walked = next;
            }
            at = end + 1;
        }
        ASSERT_GE(walked, 0);
        EXPECT_TRUE(SameFile(fd, walked));
        close(walked);
        close(fd);
    }
    // The deep chain goes first, by descriptors, which leaves remove_all with short paths only.
    RemoveAt(in, "a");
    close(in);
    fs::remove_all(top);
}

} // namespace
