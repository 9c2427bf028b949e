#include "KLT_OutputFormat.h"
#include "unicode_lines.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

struct EscapeCase
{
    const char *input;
    const char *html;
    const char *xml; // null: as the HTML form
    const char *json;
    const char *csv;
};

TEST(OutputFormat, EscapesEveryFormat)
{
    const EscapeCase cases[] = {
        {"plain name.txt", "plain name.txt", nullptr, "plain name.txt", "plain name.txt"},
        {"<script>x</script>.txt", "&lt;script&gt;x&lt;/script&gt;.txt", nullptr, "<script>x</script>.txt",
         "<script>x</script>.txt"},
        {"a&b 'q' \"d\"", "a&amp;b &#39;q&#39; &quot;d&quot;", nullptr, "a&b 'q' \\\"d\\\"", "\"a&b 'q' \"\"d\"\"\""},
        {"a,b\nc", "a,b\nc", "a,b&#10;c", "a,b\\nc", "\"a,b\nc\""},
        {"cr\r\nx", "cr\r\nx", "cr&#13;&#10;x", "cr\\r\\nx", "\"cr\r\nx\""},
        {"tab\there\\", "tab\there\\", "tab&#9;here\\", "tab\\there\\\\", "\"tab\there\\\""},
        {" lead", " lead", nullptr, " lead", "\" lead\""},
        {"ctl\x01x", "ctl\xEF\xBF\xBDx", nullptr, "ctl\\u0001x", "\"ctl\x01x\""},
        // any control character makes a CSV field quoted: a form feed, DEL, a C1 control
        {"page\fbreak", "page\xEF\xBF\xBD" "break", nullptr, "page\\fbreak", "\"page\fbreak\""},
        {"del\x7F", "del\x7F", nullptr, "del\x7F", "\"del\x7F\""},
        {"csi\xC2\x9B" "1m", "csi\xEF\xBF\xBD" "1m", "csi\xC2\x9B" "1m", "csi\xC2\x9B" "1m", "\"csi\xC2\x9B" "1m\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC", nullptr, "caf\xC3\xA9 \xE2\x82\xAC",
         "caf\xC3\xA9 \xE2\x82\xAC"},
        // invalid UTF-8: a lone continuation byte, a cut sequence, an over-long slash
        {"x\x80y\xE2\x82", "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD", nullptr, "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD",
         "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", nullptr, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", "", nullptr, "", ""},
        // characters XML forbids: U+FFFE, U+FFFF and their kind in the upper planes, ESC, a
        // surrogate encoded in bytes (never valid UTF-8)
        {"n\xEF\xBF\xBE\xEF\xBF\xBFp\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF", "n\xEF\xBF\xBE\xEF\xBF\xBFp\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF",
         "n\xEF\xBF\xBD\xEF\xBF\xBDp\xEF\xBF\xBD\xEF\xBF\xBD", "n\xEF\xBF\xBE\xEF\xBF\xBFp\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF",
         "n\xEF\xBF\xBE\xEF\xBF\xBFp\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF"},
        {"\xEF\xBF\xBD\xEF\xBF\xBC\xF0\x9F\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBC\xF0\x9F\xBF\xBD", nullptr,
         "\xEF\xBF\xBD\xEF\xBF\xBC\xF0\x9F\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBC\xF0\x9F\xBF\xBD"},
        {"esc\x1B[31m", "esc\xEF\xBF\xBD[31m", nullptr, "esc\\u001b[31m", "\"esc\x1B[31m\""},
        {"s\xED\xA0\x80", "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", nullptr, "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // a CSV text field that a spreadsheet would take for a formula gets a "'" in front
        {"=1+2", "=1+2", nullptr, "=1+2", "'=1+2"},
        {"+x", "+x", nullptr, "+x", "'+x"},
        {"-x,y", "-x,y", nullptr, "-x,y", "\"'-x,y\""},
        {"@SUM(A1)", "@SUM(A1)", nullptr, "@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "\tx", "&#9;x", "\\tx", "\"'\tx\""},
        {"\rx", "\rx", "&#13;x", "\\rx", "\"'\rx\""},
        {"a=b-c", "a=b-c", nullptr, "a=b-c", "a=b-c"},
    };
    for (const auto &c : cases) {
        std::string html, xml, json, csv;
        KLT_AppendHtmlString(html, c.input);
        KLT_AppendXmlString(xml, c.input);
        KLT_AppendJsonString(json, c.input);
        KLT_AppendCsvField(csv, c.input);
        EXPECT_EQ(html, c.html) << c.input;
        EXPECT_EQ(xml, c.xml ? c.xml : c.html) << c.input;
        EXPECT_EQ(json, c.json) << c.input;
        EXPECT_EQ(csv, c.csv) << c.input;
    }
}

// The other forms: XML replacements without entities (for the workbooks), CSV values the
// program made itself (no formula guard), and text lines (every control character replaced).
TEST(OutputFormat, XmlTextCsvValuesAndTextLines)
{
    const struct
    {
        const char *input;
        const char *xml_text;
        const char *csv_value;
        const char *line;
    } cases[] = {
        {"<a&b> \t\n\r", "<a&b> \t\n\r", "\"<a&b> \t\n\r\"", "<a&b> \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x01\x1B\xEF\xBF\xBE\xF0\x9F\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "\"\x01\x1B\xEF\xBF\xBE\xF0\x9F\xBF\xBF\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBE\xF0\x9F\xBF\xBF"},
        {"-1.5 MB", "-1.5 MB", "-1.5 MB", "-1.5 MB"},
        {"+2,000 Files", "+2,000 Files", "\"+2,000 Files\"", "+2,000 Files"},
    };
    for (const auto &c : cases) {
        std::string xml_text, csv_value, line;
        KLT_AppendXmlText(xml_text, c.input);
        KLT_AppendCsvValue(csv_value, c.input);
        KLT_AppendTextLine(line, c.input);
        EXPECT_EQ(xml_text, c.xml_text) << c.input;
        EXPECT_EQ(csv_value, c.csv_value) << c.input;
        EXPECT_EQ(line, c.line) << c.input;
    }
}

// The Unicode line ends beyond line feed and carriage return, the bidirectional formatting
// characters, the invisible format characters and the C1 controls: every document keeps its
// lines, and only the formats that give texts back unchanged (XML, JSON, CSV, the workbooks)
// carry what people would misread. The joiners of scripts and emoji stay in every format.
TEST(OutputFormat, UnicodeLineEndsBidiControlsAndC1Controls)
{
    const std::string R = "\xEF\xBF\xBD", NEL = "\xC2\x85", LS = "\xE2\x80\xA8", PS = "\xE2\x80\xA9",
                      LRE = "\xE2\x80\xAA", PDF = "\xE2\x80\xAC", RLO = "\xE2\x80\xAE", LRI = "\xE2\x81\xA6",
                      PDI = "\xE2\x81\xA9", CSI = "\xC2\x9B", ALM = "\xD8\x9C", LRM = "\xE2\x80\x8E",
                      RLM = "\xE2\x80\x8F", NNBSP = "\xE2\x80\xAF", BOM = "\xEF\xBB\xBF", ZWSP = "\xE2\x80\x8B",
                      WJ = "\xE2\x81\xA0", SHY = "\xC2\xAD", TAG = "\xF3\xA0\x80\x81", ZWNJ = "\xE2\x80\x8C",
                      ZWJ = "\xE2\x80\x8D";
    // A family emoji (man, woman, girl joined) and a Persian word with its non-joiner.
    const std::string family = "\xF0\x9F\x91\xA8" + ZWJ + "\xF0\x9F\x91\xA9" + ZWJ + "\xF0\x9F\x91\xA7",
                      persian = "\xD9\x85\xDB\x8C" + ZWNJ + "\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85";
    const struct
    {
        std::string input, html, xml, json, csv, line, xml_text;
    } cases[] = {
        {"a" + NEL + "z", "a" + R + "z", "a&#x0085;z", "a\\u0085z", "\"a" + NEL + "z\"", "a" + R + "z", "a" + NEL + "z"},
        {"a" + LS + "z", "a&#x2028;z", "a&#x2028;z", "a\\u2028z", "\"a" + LS + "z\"", "a" + R + "z", "a" + LS + "z"},
        {"a" + PS + "z", "a&#x2029;z", "a&#x2029;z", "a\\u2029z", "\"a" + PS + "z\"", "a" + R + "z", "a" + PS + "z"},
        // "evil" + RIGHT-TO-LEFT OVERRIDE + "txt.exe" reads as "evilexe.txt"
        {"evil" + RLO + "txt.exe", "evil" + R + "txt.exe", "evil&#x202e;txt.exe", "evil\\u202etxt.exe",
         "evil" + R + "txt.exe", "evil" + R + "txt.exe", "evil" + RLO + "txt.exe"},
        {LRE + "a" + PDF + "b" + LRI + "c" + PDI, R + "a" + R + "b" + R + "c" + R, "&#x202a;a&#x202c;b&#x2066;c&#x2069;",
         "\\u202aa\\u202cb\\u2066c\\u2069", R + "a" + R + "b" + R + "c" + R, R + "a" + R + "b" + R + "c" + R,
         LRE + "a" + PDF + "b" + LRI + "c" + PDI},
        // the implicit marks: Arabic letter mark, left-to-right and right-to-left mark
        {ALM + "a" + LRM + "b" + RLM, R + "a" + R + "b" + R, "&#x061c;a&#x200e;b&#x200f;", "\\u061ca\\u200eb\\u200f",
         R + "a" + R + "b" + R, R + "a" + R + "b" + R, ALM + "a" + LRM + "b" + RLM},
        // the invisible format characters: byte-order mark, zero width space, word joiner, soft
        // hyphen, and the language tag beyond the basic plane (a surrogate pair in JSON)
        {"bom" + BOM + "mark" + ZWSP + WJ + SHY + TAG, "bom" + R + "mark" + R + R + R + R,
         "bom&#xfeff;mark&#x200b;&#x2060;&#x00ad;&#xe0001;", "bom\\ufeffmark\\u200b\\u2060\\u00ad\\udb40\\udc01",
         "bom" + R + "mark" + R + R + R + R, "bom" + R + "mark" + R + R + R + R,
         "bom" + BOM + "mark" + ZWSP + WJ + SHY + TAG},
        {family + persian, family + persian, family + persian, family + persian, family + persian, family + persian,
         family + persian},
        // a C1 control other than U+0085 (CSV quotes its field); a blank beside it stays
        {"csi" + CSI + "1m" + NNBSP, "csi" + R + "1m" + NNBSP, "csi" + CSI + "1m" + NNBSP, "csi" + CSI + "1m" + NNBSP,
         "\"csi" + CSI + "1m" + NNBSP + "\"", "csi" + R + "1m" + NNBSP, "csi" + CSI + "1m" + NNBSP},
    };
    for (const auto &c : cases) {
        std::string html, xml, json, csv, line, xml_text;
        KLT_AppendHtmlString(html, c.input.c_str());
        KLT_AppendXmlString(xml, c.input.c_str());
        KLT_AppendJsonString(json, c.input.c_str());
        KLT_AppendCsvField(csv, c.input.c_str());
        KLT_AppendTextLine(line, c.input.c_str());
        KLT_AppendXmlText(xml_text, c.input.c_str());
        EXPECT_EQ(html, c.html) << c.input;
        EXPECT_EQ(xml, c.xml) << c.input;
        EXPECT_EQ(json, c.json) << c.input;
        EXPECT_EQ(csv, c.csv) << c.input;
        EXPECT_EQ(line, c.line) << c.input;
        EXPECT_EQ(xml_text, c.xml_text) << c.input;
        for (const std::string *out : {&html, &xml, &json, &line})
            EXPECT_EQ(UnicodeLines(*out), 0u) << *out;
        char buffer[64];
        EXPECT_STREQ(KLT_FormatXmlString(c.input.c_str(), buffer, sizeof buffer), c.xml.c_str());
        EXPECT_STREQ(KLT_FormatJsonValue(c.input.c_str(), buffer, sizeof buffer), c.json.c_str());
    }
}

TEST(OutputFormat, BufferFormsCutBeforeAnEscapeOrCharacter)
{
    char buffer[8];
    // "a&amp;" fits in 7 bytes, the next "&lt;" does not: never half an entity.
    EXPECT_STREQ(KLT_FormatXmlString("a&<b", buffer, sizeof buffer), "a&amp;");
    EXPECT_STREQ(KLT_FormatJsonValue("abcdef\"x", buffer, sizeof buffer), "abcdef");
    EXPECT_STREQ(KLT_FormatJsonName("ab\xE2\x82\xAC\xE2\x82\xAC", buffer, sizeof buffer), "ab\xE2\x82\xAC");
    EXPECT_STREQ(KLT_FormatHtmlString("short", buffer, sizeof buffer), "short");
    char one[1];
    EXPECT_STREQ(KLT_FormatXmlString("abc", one, sizeof one), "");
    EXPECT_STREQ(KLT_FormatXmlString(nullptr, buffer, sizeof buffer), "");
}

bool RunProgram(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(OutputFormat, NumbersIgnoreADecimalCommaLocale)
{
    const char *name = "de_DE.UTF-8";
    std::filesystem::path dir;
    if (!std::setlocale(LC_ALL, name)) {
        char pattern[] = "/tmp/kbase-locale-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", (dir / name).string()}))
            << "localedef (package locales) is needed";
        ::setenv("LOCPATH", dir.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr);
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    EXPECT_STREQ(probe, "1,50"); // the locale is really in force

    const struct
    {
        double value;
        int decimals;
        const char *text;
    } cases[] = {{1.5, 2, "1.50"}, {0, 2, "0.00"}, {99.999, 2, "100.00"}, {1234567.25, 1, "1234567.2"},
                 {-3.5, 0, "-4"}, {0.0 / 0.0, 2, "0"}, {1e300 * 1e300, 2, "0"}};
    for (const auto &c : cases) {
        std::string text;
        KLT_AppendDecimal(text, c.value, c.decimals);
        EXPECT_EQ(text, c.text) << c.value;
        char buffer[32];
        EXPECT_STREQ(KLT_FormatDecimal(c.value, c.decimals, buffer, sizeof buffer), c.text);
    }
    {
        KLT_CLocaleScope scope;
        std::snprintf(probe, sizeof probe, "%.2f", 1.5);
        EXPECT_STREQ(probe, "1.50");
    }
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    EXPECT_STREQ(probe, "1,50"); // the thread's locale is back

    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    if (!dir.empty())
        std::filesystem::remove_all(dir);
}

} // namespace
