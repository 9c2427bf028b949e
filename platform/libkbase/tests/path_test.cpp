#include "KLT_Path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(Paths, NormalizeCollapsesWithoutResolving)
{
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
        char out[64] = "junk";
        EXPECT_EQ(KLT_NormalizePath(c.in, out, sizeof out, 1), c.ok) << (c.in ? c.in : "null");
        EXPECT_STREQ(out, c.out) << (c.in ? c.in : "null");
    }
    char small[6] = "junk";
    EXPECT_EQ(KLT_NormalizePath("/abcdef", small, sizeof small, 1), 0); // never cut
    EXPECT_STREQ(small, "");
    EXPECT_EQ(KLT_NormalizePath("/abcd", small, sizeof small, 1), 1);
    char inplace[32] = "/x//y/./z/";
    EXPECT_EQ(KLT_NormalizePath(inplace, inplace, sizeof inplace, 1), 1);
    EXPECT_STREQ(inplace, "/x/y/z");
}

class FsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kbase-path-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(FsTest, TempDirIsPrivateAndComesBack)
{
    const char *old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", m_dir.c_str(), 1);
    char a[4096], b[4096];
    ASSERT_EQ(KLT_GetTempDir(a, sizeof a, 1), 1);
    ASSERT_EQ(KLT_GetTempDir(b, sizeof b, 1), 1);
    EXPECT_STREQ(a, b);
    struct stat st{};
    ASSERT_EQ(::lstat(a, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // a directory that another user could have prepared is not reused
    fs::remove(a);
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
    EXPECT_EQ(KLT_CreateDirectory(file.c_str(), &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOTDIR));

    EXPECT_EQ(KLT_DeleteFile(file.c_str(), &error), 1);
    EXPECT_EQ(KLT_IsFileExists(file.c_str()), 0);
    EXPECT_EQ(KLT_DeleteFileEx(file.c_str(), 0xFFFFFFFFu, &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOENT));
    EXPECT_EQ(KLT_DeleteFile(nested.c_str(), &error), 0); // not a directory remover
    EXPECT_TRUE(fs::is_directory(nested));
}

} // namespace
