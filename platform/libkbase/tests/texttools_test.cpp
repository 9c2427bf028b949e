/*
 * Checks the text helpers, most of them through tables of inputs and expected results: shortening
 * a name around an ellipsis, splitting a text into tokens, and reducing a text to one path
 * component. The token calls work as a sequence: the caller sets the position to 0 and hands the
 * same variable back, and each call moves it on.
 */
#include "KLT_PerfCounter.h"
#include "KLT_TextTools.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextTools, ShortNameKeepsStartAndEndOnCharacterBoundaries)
{
    struct Case { const char *text; KLT_U32 max; const char *expected; };
    // The limit counts characters, not bytes. Eleven letters with a limit of 10 leave 7 beside the
    // three dots, split 4 and 3; eight umlauts with a limit of 7 leave 4, split 2 and 2.
    const Case cases[] = {
        {"short", 34, "short"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "abcd...ijk"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6", 7,
         "\xC3\xA4\xC3\xB6...\xC3\xA4\xC3\xB6"},
        {"", 5, ""},
    };
    for (const Case &c : cases) {
        char buffer[260];
        KLT_BuildShortName(c.text, c.max, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expected) << c.text;
    }
    // Both characters and the terminator need 5 bytes, so only the first one is kept whole.
    char tiny[4];
    KLT_BuildShortName("\xC3\xA4\xC3\xB6", 10, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "\xC3\xA4");
}

TEST(TextTools, TokensWithRunningPosition)
{
    const char *text = "  Created  2024/03/15 10:00 ";
    KLT_U32 pos = 0;
    char token[16];
    ASSERT_EQ(KLT_GetToken1(text, &pos, token, sizeof token), 1);
    EXPECT_STREQ(token, "Created");
    ASSERT_EQ(KLT_GetToken1(text, &pos, token, sizeof token), 1);
    EXPECT_STREQ(token, "2024/03/15");
    ASSERT_EQ(KLT_GetToken1(text, &pos, token, sizeof token), 1);
    EXPECT_STREQ(token, "10:00");
    EXPECT_EQ(KLT_GetToken1(text, &pos, token, sizeof token), 0);

    pos = 0;
    char small[4];
    // "toolong" needs 8 bytes. The result is 0, yet the position moves past the token, so 0 does
    // not prove that the text has ended.
    EXPECT_EQ(KLT_GetToken1("toolong x", &pos, small, sizeof small), 0);
    EXPECT_EQ(KLT_GetToken1("toolong x", &pos, small, sizeof small), 1);
    EXPECT_STREQ(small, "x");

    pos = 0;
    // Blanks around a token are trimmed, and the separator itself is consumed.
    const char *range = "07 - 08:";
    ASSERT_EQ(KLT_GetToken2(range, &pos, '-', token, sizeof token), 1);
    EXPECT_STREQ(token, "07");
    ASSERT_EQ(KLT_GetToken2(range, &pos, ':', token, sizeof token), 1);
    EXPECT_STREQ(token, "08");
    EXPECT_EQ(KLT_GetToken2(range, &pos, ':', token, sizeof token), 0);
}

TEST(TextTools, NormalizedFileNamesStayOneComponent)
{
    struct Case { const char *in; const char *out; int unchanged; };
    const Case cases[] = {
        {"Images", "Images", 1},
        {"a/../b", "a_.._b", 0},
        {"..", "_", 0},
        {".", "_", 0},
        {"", "_", 0},
        {"-rf", "_rf", 0},
        {"tab\there", "tab_here", 0},
        {"name. ", "name", 0},
        {"Files \xC3\xA4", "Files \xC3\xA4", 1},
        // formatting characters and line ends that make a listed name read as another
        {"evil\xE2\x80\xAEtxt.exe", "evil_txt.exe", 0},
        {"a\xD8\x9C" "b\xE2\x80\x8E" "c\xE2\x80\x8F" "d\xE2\x81\xA6", "a_b_c_d_", 0},
        {"l\xC2\x85m\xE2\x80\xA8n\xE2\x80\xA9o\xC2\x9Bp", "l_m_n_o_p", 0},
        // invisible format characters that make two names read the same
        {"bom\xEF\xBB\xBF" "mark\xE2\x80\x8B" "z\xC2\xAD", "bom_mark_z_", 0},
        {"bad\xFFutf", "bad\xFFutf", 1},
    };
    for (const Case &c : cases) {
        char name[260];
        // The name is changed in place, so it needs a writable copy. The result is 1 only when
        // nothing had to change.
        std::snprintf(name, sizeof name, "%s", c.in);
        EXPECT_EQ(KLT_NormalizeFileName(name, sizeof name), c.unchanged) << c.in;
        EXPECT_STREQ(name, c.out) << c.in;
    }
}

TEST(TextTools, PerfCounterRuns)
{
    KLT_PerfCounter counter;
    EXPECT_GE(counter.GetTime(), 0.0);
}
