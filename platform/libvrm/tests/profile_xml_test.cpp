// Profiles exported to XML files and imported back; hostile or malformed files are refused
// and change nothing.
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeCommand.h"
#include "VRM_Config.h"
#include "record_testkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Turns the whole command into one text, so that a single string comparison covers its lists and
// rules as well as its plain fields.
std::string Serialized(KLT_SizeCommand &command)
{
    KLT_ConfigObj obj("SizeCommand");
    command.Serialize(&obj);
    std::string text;
    KLT_U32 error = 0;
    obj.SaveToBuffer(text, KLT_GetDck(), &error);
    return text;
}

// Gives each test a fresh temporary directory, a profile path inside it and a configuration to
// pass to export and import.
class ProfileXml : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/vrm-profile-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
        m_path = m_dir + "/Default Profile.xml";
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the profile goes first. A test that writes
        // other files here must delete them itself.
        unlink(m_path.c_str());
        rmdir(m_dir.c_str());
    }

    std::string m_dir;
    std::string m_path;
    VRM_Config m_config;
};

TEST_F(ProfileXml, ExportedProfileImportsEqual)
{
    KLT_SizeCommand command(nullptr);
    testkit::Fill(command);
    // Starting the count at 200 keeps the option values apart from the command's own: a 32-bit
    // field visited first gets 1201 here and 1001 in the command.
    testkit::Fill(*command.GetSendReportOptions(), 200);
    // Holds the five characters that XML has to escape in markup or attribute values: both angle
    // brackets, the ampersand and both kinds of quote.
    command.SetReportTitle("Usage <of> \"disks\" & 'shares'");
    command.AddInputDir("/home/user");
    command.AddInput(1, "/data/odd\x01name\xfe.bin"); // bytes that XML cannot carry as they are
    KLT_SizeAction *action = nullptr;
    command.GetActionList()->AddAction(&action);
    action->SetActionType(5);
    action->SetActionValue("/usr/bin/notify-send \"Disk usage\" --urgency=low");
    KLT_SearchRuleList *nested = nullptr;
    command.GetSearchRules()->AddRuleList(&nested);
    nested->SetRuleLogic(2);
    command.GetExcludeDirs()->AddField("/proc", "", 1);

    ASSERT_TRUE(command.ExportXml(&m_config, m_path.c_str()));
    KLT_SizeCommand imported(nullptr);
    ASSERT_TRUE(imported.ImportXml(&m_config, m_path.c_str()));
    // The text comparison reaches inputs, actions, nested rules and excluded directories; the
    // field comparison lists names with values, so a failure shows which field differs.
    EXPECT_EQ(Serialized(imported), Serialized(command));
    EXPECT_EQ(testkit::Fields(imported), testkit::Fields(command));
}

TEST_F(ProfileXml, HostileOrMalformedFilesAreRefused)
{
    KLT_SizeCommand valid(nullptr);
    valid.SetName("From file");
    ASSERT_TRUE(valid.ExportXml(&m_config, m_path.c_str()));
    std::ifstream in(m_path);
    std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The exported text from its root element on is reused behind a DOCTYPE below. That body does
    // not refer to the declared entities, so the declaration alone must be enough for a refusal.
    size_t body = good.find("<OrvandiProfile");
    ASSERT_NE(body, std::string::npos);

    // The cases reach different stages of reading: the XML syntax, the root and its version, the
    // elements allowed, and last the field values, such as a percent code with one digit where two
    // are needed.
    struct Case
    {
        const char *what;
        std::string text;
    } cases[] = {
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
             good.substr(body)},
        {"external entity",
         "<!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><OrvandiProfile version=\"1\"><Object name=\"SizeCommand\">"
         "<Field name=\"Name\" value=\"&x;\"/></Object></OrvandiProfile>"},
        {"huge attribute",
         "<OrvandiProfile version=\"1\"><Object name=\"SizeCommand\"><Field name=\"Name\" value=\"" + std::string(200000, 'n') +
             "\"/></Object></OrvandiProfile>"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"other root", "<Profile version=\"1\"><Object name=\"SizeCommand\"/></Profile>"},
        {"other version", "<OrvandiProfile version=\"9\"><Object name=\"SizeCommand\"/></OrvandiProfile>"},
        {"unknown element", "<OrvandiProfile version=\"1\"><Object name=\"SizeCommand\"><Script/></Object></OrvandiProfile>"},
        {"malformed number",
         "<OrvandiProfile version=\"1\"><Object name=\"SizeCommand\"><Field name=\"MaxScanThreads\" value=\"four\"/>"
         "</Object></OrvandiProfile>"},
        {"bad percent code",
         "<OrvandiProfile version=\"1\"><Object name=\"SizeCommand\"><Field name=\"Name\" value=\"%0\" valueEnc=\"pct\"/>"
         "</Object></OrvandiProfile>"},
    };
    KLT_SizeCommand command(nullptr);
    command.SetName("Kept");
    command.SetMaxScanThreads(3);
    // The same command is used for all cases and compared with this one text, so even a partial
    // change left by an earlier case would show.
    std::string before = Serialized(command);
    for (const Case &c : cases) {
        // The stream is a temporary that closes at the end of this statement, so the text is
        // completely written before ImportXml opens the file.
        std::ofstream(m_path, std::ios::trunc) << c.text;
        KLT_ReportCapture capture;
        EXPECT_FALSE(command.ImportXml(&m_config, m_path.c_str())) << c.what;
        EXPECT_GE(capture.Count(KLT_LOG_ERROR, "KLT_SizeCommand::ImportXml"), 1u) << c.what;
        EXPECT_EQ(Serialized(command), before) << c.what << ": nothing changed";
    }
    KLT_ReportCapture capture;
    EXPECT_FALSE(command.ImportXml(&m_config, (m_dir + "/missing.xml").c_str()));
    EXPECT_FALSE(command.ExportXml(&m_config, (m_dir + "/no/such/dir/p.xml").c_str()));
}

TEST_F(ProfileXml, AReceivedProfileIsHeldToTheBoundsOfAModule)
{
    KLT_SearchRuleFactory factory(nullptr, 1);
    // The rules a profile may hold at most, and one more; lists nested as deep as a module's
    // may be, and one deeper.
    auto withRules = [&](KLT_U32 count, KLT_U32 depth) {
        // Builds a command with count rules in all, where a nested list counts as a rule too. For
        // count 10 and depth 8 the first loop adds seven lists, and the second starts at 7 and
        // adds three rules to the innermost one.
        auto command = std::make_unique<KLT_SizeCommand>(nullptr);
        command->SetName("Received");
        KLT_SearchRuleList *list = command->GetSearchRules();
        // The call replaces list with the list it has just added, so each turn goes one level
        // further down.
        for (KLT_U32 level = 1; level < depth; ++level)
            EXPECT_EQ(list->AddRuleList(&list), 1);
        for (KLT_U32 i = depth - 1; i < count; ++i) {
            KLT_SearchRule *rule = nullptr;
            EXPECT_EQ(list->AddRule(&factory, 6, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        }
        return command;
    };
    const char *const kRules = "the profile holds more than 10000 rules or nests them deeper than 8";
    // Each limit is tried at its last allowed value and one past it. Twice the rule count expects
    // a different message, because the limit on elements stops the reader before it can count
    // rules.
    const struct
    {
        const char *what;
        KLT_U32 count, depth;
        const char *refused; // what the refusal says; null: imported
    } cases[] = {
        {"as many rules as a module may hold", KLT_RULES_MAX_COUNT, 1, nullptr},
        {"one rule more", KLT_RULES_MAX_COUNT + 1, 1, kRules},
        {"twice as many", 2 * KLT_RULES_MAX_COUNT, 1, "too many elements"}, // refused before it is built
        {"lists nested as deep as a module's", 10, KLT_RULES_MAX_DEPTH, nullptr},
        {"one level deeper", 10, KLT_RULES_MAX_DEPTH + 1, kRules},
    };
    for (const auto &c : cases) {
        // Export must succeed for commands past the limits as well, since the refusal under test
        // is that of the import.
        ASSERT_TRUE(withRules(c.count, c.depth)->ExportXml(&m_config, m_path.c_str())) << c.what;
        KLT_SizeCommand imported(nullptr);
        KLT_ReportCapture capture;
        EXPECT_EQ(imported.ImportXml(&m_config, m_path.c_str()) != 0, !c.refused) << c.what;
        if (c.refused) {
            EXPECT_EQ(capture.Count(KLT_LOG_ERROR, c.refused), 1u) << c.what;
        }
    }

    // A field given twice, which the reader would take the first of unseen; a file far larger
    // than any profile, of fields the profile does not know.
    const std::string head = "<OrvandiProfile version=\"1\"><Object name=\"SizeCommand\">";
    const std::string tail = "</Object></OrvandiProfile>";
    std::string unknown;
    // Grows to at least 15728640 bytes. The current length goes into each field name and rises
    // every turn, so no name repeats and the check for fields given twice cannot be what refuses
    // the file.
    while (unknown.size() < (15u << 20))
        unknown += "<Field name=\"Unknown" + std::to_string(unknown.size()) + "\" value=\"" + std::string(40, 'u') + "\"/>";
    const struct
    {
        const char *what;
        std::string text;
        const char *said;
    } refused[] = {
        {"two Name fields",
         head + "<Field name=\"Name\" value=\"Shown\"/><Field name=\"Name\" value=\"Used\"/>" + tail,
         "the field Name is given twice"},
        {"15 MB of unknown fields", head + unknown + tail, "too many elements"},
    };
    for (const auto &c : refused) {
        std::ofstream(m_path, std::ios::trunc) << c.text;
        KLT_SizeCommand imported(nullptr);
        KLT_ReportCapture capture;
        EXPECT_FALSE(imported.ImportXml(&m_config, m_path.c_str())) << c.what;
        // Exactly one entry is expected: the refusal must give this reason and must not report it
        // again on the way out.
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, c.said), 1u) << c.what;
    }
}

} // namespace
