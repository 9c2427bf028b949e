// Action controller: a custom command runs as an argument vector (no shell), only for a local
// report whose profile still holds the action; StopAll ends a running command; result records.
#include "KLT_SizeActionsCtrl.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_System.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class ActionsCtrl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orv-actions-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        auto *cmd = new KLT_SizeCommand(&user);
        cmd->SetName("Nightly");
        ASSERT_TRUE(user.GetCommandList()->AddItemToTail(cmd, "Nightly"));
        profile = cmd;
        char host[256];
        ASSERT_TRUE(KLT_GetHostName(host, sizeof host));
        report.SetHostName(host);
        report.SetCommandName("Nightly");
    }
    void TearDown() override
    {
        FopFixture::RemoveTree(dir);
    }

    // An action of the profile and its triggered result in the report.
    KLT_SizeActionResult *AddCommand(const std::string &line)
    {
        KLT_SizeAction *action = nullptr;
        EXPECT_TRUE(profile->GetActionList()->AddAction(&action));
        action->SetActionType(KLT_SIZE_ACTION_CUSTOM_CMD);
        action->SetActionValue(line.c_str());
        auto *r = new KLT_SizeActionResult();
        r->SetResultId(action->GetActionId());
        r->SetActionData(action);
        r->SetDirName(dir.c_str());
        r->SetProcessStatus(1);
        report.GetActionsResultList()->AddItemToTail(r);
        return r;
    }

    KLT_U32 Run(KLT_SizeActionsCtrl *ctrl)
    {
        EXPECT_TRUE(ctrl->ExecuteActions(&report));
        for (int i = 0; i < 3000 && ctrl->GetProcessStatus() == 11; ++i) {
            (void)ctrl->GetProgress();
            (void)ctrl->GetStatusString();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ctrl->GetProcessStatus();
    }

    static std::string Read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir;
    KLT_SizeConfigUser user{nullptr, nullptr};
    KLT_SizeCommand *profile = nullptr;
    KLT_SizeReport report{nullptr, &user, nullptr};
};

const char *kWriter = "python3 -c 'import sys; open(sys.argv[1], \"w\").write(sys.argv[2])' ";

} // namespace

TEST_F(ActionsCtrl, CustomCommandGetsItsArgumentsLiterally)
{
    AddCommand(std::string(kWriter) + dir + "/out '$(touch " + dir + "/x)'");
    KLT_SizeActionsCtrl ctrl(nullptr, &user, nullptr);
    EXPECT_EQ(Run(&ctrl), 1u);
    EXPECT_EQ(Read(dir + "/out"), "$(touch " + dir + "/x)");
    EXPECT_NE(access((dir + "/x").c_str(), F_OK), 0) << "no shell ran the argument";
    EXPECT_EQ(ctrl.GetProgress(), 100u);
}

TEST_F(ActionsCtrl, CommandsOfForeignOrChangedReportsAreRefused)
{
    struct
    {
        const char *host;
        bool changeProfile;
        bool userCmd;
    } cases[] = {{"another-host.example", false, false}, {nullptr, true, false}, {nullptr, false, true}};
    for (auto &c : cases) {
        TearDown();
        SetUp();
        if (c.host)
            report.SetHostName(c.host);
        KLT_SizeActionResult *r = AddCommand(std::string(kWriter) + dir + "/out ran");
        if (c.changeProfile)
            r->SetActionValue((std::string(kWriter) + dir + "/out changed").c_str());
        if (c.userCmd)
            r->SetActionType(KLT_SIZE_ACTION_USER_CMD);
        KLT_SizeActionsCtrl ctrl(nullptr, &user, nullptr);
        EXPECT_EQ(Run(&ctrl), 22u);
        EXPECT_NE(access((dir + "/out").c_str(), F_OK), 0);
    }
}

TEST_F(ActionsCtrl, StopAllEndsARunningCommand)
{
    AddCommand("sleep 60");
    AddCommand(std::string(kWriter) + dir + "/after ran");
    KLT_SizeActionsCtrl ctrl(nullptr, &user, nullptr);
    ASSERT_TRUE(ctrl.ExecuteActions(&report));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    ctrl.StopAll();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(ctrl.GetProcessStatus(), 17u);
    EXPECT_NE(access((dir + "/after").c_str(), F_OK), 0) << "nothing runs after the stop";
}

TEST(ActionResult, SetActionDataCopiesAMaximalValueWhole)
{
    KLT_SizeAction action;
    action.SetCondType(2);
    action.SetCondValue(7);
    action.SetCondUnits(4);
    action.SetActionType(KLT_SIZE_ACTION_CUSTOM_CMD);
    std::string value(4095, 'v');
    action.SetActionValue(value.c_str());
    KLT_SizeActionResult r;
    r.SetDirName("/data");
    r.SetProcessStatus(1);
    r.SetActionData(&action);
    EXPECT_EQ(std::string(r.GetActionValue()), value);
    EXPECT_EQ(r.GetCondType(), 2u);
    EXPECT_EQ(r.GetCondValue(), 7u);
    EXPECT_EQ(r.GetCondUnits(), 4u);
    EXPECT_EQ(r.GetActionType(), KLT_SIZE_ACTION_CUSTOM_CMD);
    EXPECT_STREQ(r.GetDirName(), "/data");
    EXPECT_EQ(r.GetProcessStatus(), 1u);
}
