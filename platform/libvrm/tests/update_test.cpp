// Update records: names, bounded texts, no password kept, and a check that ends at once.
#include "VRM_Update.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UpdateRecords, NamesTextsAndNoPassword)
{
    VRM_Update u;
    for (auto [type, name] : {std::pair<KLT_U32, const char *>{0, "Update"}, {1, "Setup"}, {2, "INV"}}) {
        u.SetPackageType(type);
        EXPECT_STREQ(u.GetPackageTypeName(), name);
    }
    // A text over the limit is cut, not refused: of these 300 characters the first 259 must come
    // back and the last 41 are dropped.
    std::string longer(300, 'v');
    u.SetVersion(longer.c_str());
    EXPECT_EQ(std::string(u.GetVersion()), std::string(259, 'v'));
    u.SetFtpPassword("secret");
    EXPECT_STREQ(u.GetFtpPassword(), "");
}

TEST(UpdateRecords, TheCheckEndsAtOnceWithSuccess)
{
    VRM_UpdateManager m;
    KLT_U32 error = 0;
    ASSERT_EQ(m.Lock(&error), 1);
    EXPECT_EQ(m.Wait(120000), 1u);
    EXPECT_EQ(m.GetProcessStatus(), 1u);
    EXPECT_EQ(m.GetProgress(), 100u);
    // A zero timeout polls without blocking, so this holds only if the event is already set;
    // asking before StopAll rules out the stop as what set it.
    EXPECT_EQ(m.GetReadyEvent()->Wait(0), KLT_WAIT_OK);
    EXPECT_EQ(m.StopAll(), 1);
}

} // namespace
