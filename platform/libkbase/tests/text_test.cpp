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

TEST(Text, DecoderAcceptsOnlyWellFormedCharacters)
{
    struct Case
    {
        const char *bytes;
        size_t avail;
        size_t len;
        KLT_U32 cp;
    } cases[] = {
        {"A", 1, 1, 0x41},
        {"\xC3\xA9", 2, 2, 0xE9},
        {"\xE2\x82\xAC", 3, 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 4, 0x10FFFF},
        {"\xC3\xA9", 1, 0, 0},         // cut by the available bytes
        {"\xE2\x82", 4, 0, 0},         // cut by the terminator
        {"\xC0\xAF", 2, 0, 0},         // over-long
        {"\xE0\x80\xAF", 3, 0, 0},    // over-long
        {"\xED\xA0\x80", 3, 0, 0},    // surrogate
        {"\xF4\x90\x80\x80", 4, 0, 0}, // beyond U+10FFFF
        {"\x80", 1, 0, 0},              // continuation byte
        {"\xFF", 1, 0, 0},
        {"A", 0, 0, 0},
    };
    for (const Case &c : cases) {
        KLT_U32 cp = 0;
        EXPECT_EQ(KLT_Utf8Decode(c.bytes, c.avail, &cp), c.len) << c.bytes;
        if (c.len) {
            EXPECT_EQ(cp, c.cp);
        }
    }
}

} // namespace
