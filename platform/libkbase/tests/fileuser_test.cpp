// Owner names: a file's owner, an unknown id as its number, a failing user database, and names
// cut on a character boundary.
#include "KLT_FileUser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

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
