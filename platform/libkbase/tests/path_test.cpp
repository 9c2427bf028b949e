/*
 * Exercises the path helpers in two ways: as pure text and against real files. The normalizer is
 * tested without touching the disk, in its buffer form and its string form. The FsTest cases each
 * get a fresh temporary directory from SetUp, which TearDown removes with all its content. They
 * cover the private temporary directory, creating, finding and deleting entries with the reported
 * error codes, and lookups below a path too long for a single system call.
 */
#include "KLT_Path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(Paths, NormalizeCollapsesWithoutResolving)
{
    // ok is the expected return value. Where it is 0, out is empty, so a refused input must also
    // clear the buffer.
    struct Case
    {
        const char *in;
        int ok;
        const char *out;
    } cases[] = {
        {"/", 1, "/"},
        {"//", 1, "/"},
        {"/home//user/./docs/", 1, "/home/user/docs"},
        {"///x///", 1, "/x"},
        {"a/./b", 1, "a/b"},
        {"./a", 1, "a"},
        {".", 1, "."},
        {"a/", 1, "a"},
        {"/a/../b", 1, "/a/../b"}, // ".." stays: a may be a symbolic link
        {"/a/.b/..c/.", 1, "/a/.b/..c"},
        {"/name with\\backslash", 1, "/name with\\backslash"},
        {"", 0, ""},
        {nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        // Filled beforehand, so that an untouched buffer cannot pass for an empty result.
        char out[64] = "junk";
        EXPECT_EQ(KLT_NormalizePath(c.in, out, sizeof out, 1), c.ok) << (c.in ? c.in : "null");
        EXPECT_STREQ(out, c.out) << (c.in ? c.in : "null");
    }
    char small[6] = "junk";
    // "/abcdef" needs 8 bytes with its terminator and is refused in a buffer of 6; "/abcd" needs
    // exactly 6 and fits.
    EXPECT_EQ(KLT_NormalizePath("/abcdef", small, sizeof small, 1), 0); // never cut
    EXPECT_STREQ(small, "");
    EXPECT_EQ(KLT_NormalizePath("/abcd", small, sizeof small, 1), 1);
    // The string form has no limit.
    std::string deep, expected;
    // The expected result is 40 * 201 = 8040 bytes, well past a PATH_MAX of 4096.
    for (int i = 0; i < 40; ++i) {
        deep += "//" + std::string(200, 'a' + i % 26) + "/.";
        expected += "/" + std::string(200, 'a' + i % 26);
    }
    EXPECT_EQ(KLT_NormalizePath(deep.c_str()), expected);
    EXPECT_EQ(KLT_NormalizePath(nullptr), "");
    EXPECT_EQ(KLT_NormalizePath("./"), ".");
    // Source and destination may be the same buffer.
    char inplace[32] = "/x//y/./z/";
    EXPECT_EQ(KLT_NormalizePath(inplace, inplace, sizeof inplace, 1), 1);
    EXPECT_STREQ(inplace, "/x/y/z");
}

class FsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/kbase-path-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(FsTest, TempDirIsPrivateAndComesBack)
{
    const char *old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv; old then serves
    // only to tell a set variable from an unset one.
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", m_dir.c_str(), 1);
    char a[4096], b[4096];
    ASSERT_EQ(KLT_GetTempDir(a, sizeof a, 1), 1);
    ASSERT_EQ(KLT_GetTempDir(b, sizeof b, 1), 1);
    // Two calls in one process must agree on the directory as long as it still exists.
    EXPECT_STREQ(a, b);
    struct stat st{};
    ASSERT_EQ(::lstat(a, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // a directory that another user could have prepared is not reused
    fs::remove(a);
    // Once the directory has been removed, the next call must make one under a different name.
    ASSERT_EQ(KLT_GetTempDir(b, sizeof b, 1), 1);
    EXPECT_STRNE(a, b);
    EXPECT_TRUE(fs::is_directory(b));
    char tiny[4];
    EXPECT_EQ(KLT_GetTempDir(tiny, sizeof tiny, 1), 0);
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST_F(FsTest, ExistenceCreationAndDeletion)
{
    std::string file = m_dir + "/file";
    std::ofstream(file) << "x";
    std::string nested = m_dir + "/a/b/c";
    // Starts at a nonzero value so that success is seen to write 0.
    KLT_U32 error = 99;
    EXPECT_EQ(KLT_IsPathExists(m_dir.c_str()), 1);
    EXPECT_EQ(KLT_IsFileExists(m_dir.c_str()), 0);
    EXPECT_EQ(KLT_IsFileExists(file.c_str()), 1);
    EXPECT_EQ(KLT_IsPathExists((m_dir + "/none").c_str()), 0);
    EXPECT_EQ(KLT_IsPathExists(nullptr), 0);

    ASSERT_EQ(KLT_CreateDirectory(nested.c_str(), &error), 1);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(KLT_CreateDirectory(nested.c_str(), &error), 1); // already there
    EXPECT_EQ(KLT_CreateDirectory((nested + "/").c_str(), &error), 1);
    EXPECT_EQ(KLT_CreateDirectory((file + "/sub").c_str(), &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOTDIR));
    // A regular file at the target itself gives ENOTDIR, the same code as a file in the middle of
    // the path.
    EXPECT_EQ(KLT_CreateDirectory(file.c_str(), &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOTDIR));

    EXPECT_EQ(KLT_DeleteFile(file.c_str(), &error), 1);
    EXPECT_EQ(KLT_IsFileExists(file.c_str()), 0);
    // The file is already gone here, so the second deletion must fail with ENOENT.
    EXPECT_EQ(KLT_DeleteFileEx(file.c_str(), 0xFFFFFFFFu, &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOENT));
    EXPECT_EQ(KLT_DeleteFile(nested.c_str(), &error), 0); // not a directory remover
    EXPECT_TRUE(fs::is_directory(nested));
}

TEST_F(FsTest, ExistenceBelowAPathLongerThanTheKernelTakes)
{
    // 30 levels of 200-byte names: the file's path is about 6,000 bytes.
    std::vector<int> fds{::open(m_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    std::vector<std::string> names;
    std::string path = m_dir;
    // fds holds one descriptor more than names: fds[i] is the parent in which names[i] is made,
    // and fds[i + 1] is that new directory.
    for (int level = 0; level < 30; ++level) {
        names.push_back(std::string(200, 'a' + level % 26));
        ASSERT_EQ(::mkdirat(fds.back(), names.back().c_str(), 0700), 0);
        fds.push_back(::openat(fds.back(), names.back().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        path += "/" + names.back();
    }
    int fd = ::openat(fds.back(), "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string file = path + "/f";
    ASSERT_GT(file.size(), 6000u);
    struct stat st{};
    EXPECT_EQ(KLT_StatPath(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(KLT_IsPathExists(path.c_str()), 1);
    EXPECT_EQ(KLT_IsFileExists(path.c_str()), 0);
    EXPECT_EQ(KLT_IsFileExists(file.c_str()), 1);
    EXPECT_EQ(KLT_IsPathExists((path + "/none").c_str()), 0);
    // A missing entry below the long path must give ENOENT and not an error about the length of
    // the name.
    EXPECT_EQ(KLT_StatPath((path + "/none").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    ::unlinkat(fds.back(), "f", 0);
    // Runs from the deepest level upwards, since AT_REMOVEDIR takes only empty directories. Every
    // step uses a single name, which leaves TearDown nothing but the short top directory.
    for (size_t i = names.size(); i-- > 0;) {
        ::close(fds[i + 1]);
        ::unlinkat(fds[i], names[i].c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

} // namespace
