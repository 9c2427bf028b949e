// Profiles exported to XML files and imported back; hostile or malformed files are refused
// and change nothing.
#include "KLT_Report.h"
#include "KLT_SizeCommand.h"
#include "VRM_Config.h"
#include "record_testkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string Serialized(KLT_SizeCommand &command)
{
    KLT_ConfigObj obj("SizeCommand");
    command.Serialize(&obj);
    std::string text;
    KLT_U32 error = 0;
    obj.SaveToBuffer(text, KLT_GetDck(), &error);
    return text;
}

class ProfileXml : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/vrm-profile-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
        m_path = m_dir + "/Default Profile.xml";
    }
    void TearDown() override
    {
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
    testkit::Fill(*command.GetSendReportOptions(), 200);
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
    size_t body = good.find("<OrvandiProfile");
    ASSERT_NE(body, std::string::npos);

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
    std::string before = Serialized(command);
    for (const Case &c : cases) {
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

} // namespace
