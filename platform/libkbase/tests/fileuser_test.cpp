// Owner names: a file's owner, an unknown id as its number, a failing user database, and names
// cut on a character boundary.
#include "KLT_FileUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

TEST(FileUser, OwnerOfAFileAndUnknownIds)
{
    char name[64];
    KLT_U32 detail = 1;
    ASSERT_EQ(KLT_GetFileUser("/", name, sizeof name, &detail), 1);
    EXPECT_STREQ(name, "root");
    EXPECT_EQ(detail, 0u);
    // An id without an entry is shown as its number.
    ASSERT_EQ(KLT_GetUserNameById(3999999u, name, sizeof name, &detail), 1);
    EXPECT_STREQ(name, "3999999");
    EXPECT_EQ(KLT_GetFileUser("/no/such/file", name, sizeof name, &detail), 0);
    EXPECT_NE(detail, 0u);
    EXPECT_NE(detail, KLT_USER_DATABASE_FAILED);
    EXPECT_STREQ(name, "");
}

TEST(FileUser, DatabaseFailureEndsWith100187)
{
    char name[64];
    KLT_U32 detail = 0;
    KLT_SetUserDatabaseFailure(1);
    EXPECT_EQ(KLT_GetUserNameById(3999998u, name, sizeof name, &detail), 0);
    EXPECT_EQ(detail, KLT_USER_DATABASE_FAILED);
    KLT_SetUserDatabaseFailure(0);
    EXPECT_EQ(KLT_GetUserNameById(3999998u, name, sizeof name, &detail), 1);
}

TEST(FileUser, NamesAreCutOnACharacterBoundary)
{
    // "3999997" in a 5-byte buffer: 4 characters.
    char small[5];
    KLT_U32 detail = 0;
    ASSERT_EQ(KLT_GetUserNameById(3999997u, small, sizeof small, &detail), 1);
    EXPECT_STREQ(small, "3999");
}

// A file deeper than a path the kernel takes at once (over 4,096 bytes) is looked at from its
// directory: its owner is named, not left unknown.
TEST(FileUser, OwnerOfAFilePastThePathLimit)
{
    char base[] = "/tmp/fileuser-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string name(200, 'd');
    std::string path = base;
    std::vector<int> dirs = {open(base, O_PATH | O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; dirs.back() >= 0 && i < 22; ++i) {
        mkdirat(dirs.back(), name.c_str(), 0700);
        dirs.push_back(openat(dirs.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        path += "/" + name;
    }
    ASSERT_GE(dirs.back(), 0);
    close(openat(dirs.back(), "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    path += "/f";
    ASSERT_GT(path.size(), 4096u);
    char owner[64], mine[64];
    KLT_U32 detail = 1;
    ASSERT_EQ(KLT_GetUserNameById(static_cast<KLT_U32>(getuid()), mine, sizeof mine, &detail), 1);
    EXPECT_EQ(KLT_GetFileUser(path.c_str(), owner, sizeof owner, &detail), 1) << detail;
    EXPECT_STREQ(owner, mine);
    unlinkat(dirs.back(), "f", 0);
    for (size_t i = dirs.size() - 1; i > 0; --i) {
        close(dirs[i]);
        unlinkat(dirs[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    close(dirs[0]);
    EXPECT_EQ(rmdir(base), 0);
}
