#include "KLT_Text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, BoundedCopyCutsOnCharacterBoundaries)
{
    struct Case
    {
        const char *src;
        size_t size;
        const char *expect;
    } cases[] = {
        {"hello", 6, "hello"},
        {"hello", 3, "he"},
        {"\xC3\xA9\xC3\xA9", 4, "\xC3\xA9"},        // 2-byte char would be split
        {"a\xE2\x82\xAC", 4, "a"},                  // 3-byte euro sign would be split
        {"a\xE2\x82\xAC", 5, "a\xE2\x82\xAC"},      // fits
        {"\xF0\x9F\x98\x80x", 5, "\xF0\x9F\x98\x80"}, // 4-byte char fits exactly
        {"\xF0\x9F\x98\x80", 4, ""},
        {"\xFF\xFE\xFD", 3, "\xFF\xFE"}, // not UTF-8: bytes kept
        {"", 1, ""},
    };
    for (const Case &c : cases) {
        char buf[16];
        std::memset(buf, 'Z', sizeof buf);
        size_t n = KLT_StrCopy(buf, c.src, c.size);
        EXPECT_STREQ(buf, c.expect) << c.src << " size " << c.size;
        EXPECT_EQ(n, std::strlen(c.expect));
        EXPECT_EQ(buf[c.size], 'Z'); // nothing past the buffer
    }
    char one[1] = {'x'};
    KLT_StrCopy(one, nullptr, 1);
    EXPECT_EQ(one[0], 0);
}

} // namespace
