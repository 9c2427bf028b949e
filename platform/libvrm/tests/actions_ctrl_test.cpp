// Action controller: a custom command runs as an argument vector (no shell), only for a local
// report whose profile still holds the action; StopAll ends a running command; result records.
#include "KLT_SizeActionsCtrl.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_MailSender.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Report.h"
#include "KLT_Time.h"
#include "KLT_System.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// Polls until pred holds, for the outside events of these tests (a command or a server at
// work); false after two minutes.
template <class Pred> bool PollUntil(Pred pred)
{
    // The steady clock does not follow changes of the system time. The condition is tested before
    // the deadline, so one that already holds returns at once, and it is tested once more after
    // the last sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Gives a test its own directory, a user with the profile "Nightly" and a report from this host
// that names that profile, so that custom commands are allowed to run. The title holds markup
// characters and the file name a comma and quotes, which the report writers have to escape.
class ActionsCtrl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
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
        report.SetReportTitle("Nightly <scan> & co");
        report.SetAbsTime(KLT_GetAbsTime());
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), "/data", 5, {});
        KLT_SizeEntryInfo info;
        info.size = 1234;
        w.AddFile(top, "a,\"b\".txt", 11, info, info.size);
        report.SetTotalFiles(1);
        report.SetTotalSpace(1234);
    }
    void TearDown() override
    {
        FopFixture::RemoveTree(dir);
    }

    KLT_SizeActionResult *AddCommand(const std::string &line) { return AddAction(KLT_SIZE_ACTION_CUSTOM_CMD, line); }
    // An action of the profile and its triggered result in the report.
    KLT_SizeActionResult *AddAction(KLT_U32 type, const std::string &value)
    {
        KLT_SizeAction *action = nullptr;
        EXPECT_TRUE(profile->GetActionList()->AddAction(&action));
        action->SetActionType(type);
        action->SetActionValue(value.c_str());
        auto *r = new KLT_SizeActionResult();
        // The same id on both sides ties the result to the action in the profile. SetActionData
        // then copies the action's values, so a test can change one side afterwards and make the
        // two differ.
        r->SetResultId(action->GetActionId());
        r->SetActionData(action);
        r->SetDirName(dir.c_str());
        // 1 is also the status that results have when the evaluation at the end of a scan has
        // triggered them.
        r->SetProcessStatus(1);
        report.GetActionsResultList()->AddItemToTail(r);
        return r;
    }

    // Runs the actions and polls the controller while its commands run (two minutes at most).
    KLT_U32 Run(KLT_SizeActionsCtrl *ctrl)
    {
        EXPECT_TRUE(ctrl->ExecuteActions(&report));
        PollUntil([&] {
            (void)ctrl->GetProgress();
            (void)ctrl->GetStatusString();
            // 11 stands while the commands run. In these tests the run then ends with 1 when the
            // actions succeeded, 22 when one failed or was refused, and 17 after StopAll.
            return ctrl->GetProcessStatus() != 11;
        });
        // After a timeout this is still 11, so the caller's comparison fails instead of the test
        // hanging.
        return ctrl->GetProcessStatus();
    }

    static std::string Read(const std::string &path)
    {
        // A file that cannot be opened reads as an empty string, which fails the comparison in the
        // test.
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

// Writes its second argument to the file named by its first. The quotes make the whole program one
// argument, and the space at the end lets a test append the two others.
const char *kWriter = "python3 -c 'import sys; open(sys.argv[1], \"w\").write(sys.argv[2])' ";

} // namespace

TEST_F(ActionsCtrl, CustomCommandGetsItsArgumentsLiterally)
{
    // The last argument contains a space, so the quotes have to keep it in one piece and must
    // themselves be gone when the program receives it.
    AddCommand(std::string(kWriter) + dir + "/out '$(touch " + dir + "/x)'");
    KLT_SizeActionsCtrl ctrl(nullptr, &user, nullptr);
    EXPECT_EQ(Run(&ctrl), 1u);
    EXPECT_EQ(Read(dir + "/out"), "$(touch " + dir + "/x)");
    EXPECT_NE(access((dir + "/x").c_str(), F_OK), 0) << "no shell ran the argument";
    EXPECT_EQ(ctrl.GetProgress(), 100u);
}

TEST_F(ActionsCtrl, CommandsOfForeignOrChangedReportsAreRefused)
{
    // Each case departs from an allowed command in one way: another host, another command line or
    // another action type.
    struct
    {
        const char *host;
        // It is the result that gets the other value, while the profile keeps its action; what
        // counts is that the two no longer agree.
        bool changeProfile;
        bool userCmd;
    } cases[] = {{"another-host.example", false, false}, {nullptr, true, false}, {nullptr, false, true}};
    for (auto &c : cases) {
        // Starts each case in a fresh directory, so an "out" of an earlier case cannot be mistaken
        // for this one's. SetUp also puts back the local host name that the first case replaced.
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
        // The status alone would not tell a refused command from one that ran and failed; the
        // absent file does.
        EXPECT_NE(access((dir + "/out").c_str(), F_OK), 0);
    }
}

// The first command says that it runs and then never ends by itself: only the stop ends it
// (a stop that waited for it would hang here).
TEST_F(ActionsCtrl, StopAllEndsARunningCommand)
{
    // The file is created before the sleep and so reports that the command is running. 10 ** 6
    // seconds are more than eleven days, far beyond the two minutes of PollUntil.
    AddCommand("python3 -c 'import sys, time; open(sys.argv[1], \"w\").close(); time.sleep(10 ** 6)' " + dir +
               "/started");
    AddCommand(std::string(kWriter) + dir + "/after ran");
    KLT_SizeActionsCtrl ctrl(nullptr, &user, nullptr);
    // Called directly because Run would wait for the end of the command.
    ASSERT_TRUE(ctrl.ExecuteActions(&report));
    // Without this wait the stop could arrive before the command has started, and the test would
    // not show that a running one is ended.
    ASSERT_TRUE(PollUntil([&] { return access((dir + "/started").c_str(), F_OK) == 0; }));
    ctrl.StopAll();
    // Read without polling: when StopAll returns, the final status has to be set already.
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
    // With its terminator the value takes 4096 bytes, so a copy through anything smaller would cut
    // it.
    std::string value(4095, 'v');
    action.SetActionValue(value.c_str());
    KLT_SizeActionResult r;
    // Directory and status are set before SetActionData, so the checks at the end also show that
    // copying an action leaves them alone.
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

namespace {

std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    // readdir promises no order, and the tests pick files by position. A directory that cannot be
    // opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

// The test SMTP server (smtp_test_server.py on the system's python3 with aiosmtpd), stopped
// when its standard input closes.
class SmtpServer
{
public:
    // Returns true only once the server has written its port to the port file, so port may be used
    // after that and not before. The server's standard input is a pipe whose write end stays here
    // in input.
    bool Start(const std::string &dir, const std::vector<std::string> &extra)
    {
        out = dir + "/mail";
        mkdir(out.c_str(), 0700);
        const std::string port_file = dir + "/port";
        std::vector<std::string> args = {"/usr/bin/python3", ORV_SMTP_SERVER, port_file, out};
        args.insert(args.end(), extra.begin(), extra.end());
        // Holds pointers into the strings of args, which therefore must not change or go away
        // before posix_spawn has returned.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        // If the child kept the write end, its own copy would hold the pipe open and it would
        // never see the end of its input.
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        // Stored before the result is checked, so that the destructor closes it after a failed
        // start too.
        input = fds[1];
        if (rc != 0)
            return false;
        return PollUntil([&] {
            // Opened anew on each poll; while the file is missing or empty the extraction fails
            // and the wait goes on.
            std::ifstream in(port_file);
            return static_cast<bool>(in >> port);
        });
    }
    ~SmtpServer()
    {
        // Has to come before the wait below, since the end of its input is what makes the server
        // stop.
        if (input >= 0)
            close(input);
        // With -1 the calls below would not mean this server: waitpid would take any child and
        // kill would signal every process it may reach.
        if (pid > 0) {
            int status = 0;
            // waitpid gives 0 while the server still runs. If it outlasts the two minutes it is
            // killed and then waited for, so that no zombie is left.
            if (!PollUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; })) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
    }
    std::string out;
    int port = 0;
    pid_t pid = -1;
    int input = -1;
};

bool HaveSmtpServer()
{
    // Asks the same interpreter that Start uses, as another python3 on the path might have other
    // modules.
    return FopTool({"/usr/bin/python3", "-c", "import aiosmtpd"}) == 0 && access("/usr/bin/openssl", X_OK) == 0;
}

} // namespace

TEST_F(ActionsCtrl, ReportActionsWriteDocumentsThatParse)
{
    const std::string out = dir + "/reports";
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    AddAction(KLT_SIZE_ACTION_REPORT_HTML, out);
    AddAction(KLT_SIZE_ACTION_REPORT_CSV, out);
    AddAction(KLT_SIZE_ACTION_REPORT_CSV, out); // same second: a second name, nothing replaced
    // Fails while the three others succeed: the status has to report it, yet their files must be
    // there.
    AddAction(KLT_SIZE_ACTION_REPORT_HTML, dir + "/missing");
    KLT_SizeActionsCtrl ctrl(nullptr, &user, nullptr);
    EXPECT_EQ(Run(&ctrl), 22u); // the missing directory
    std::vector<std::string> files = FilesIn(out);
    ASSERT_EQ(files.size(), 3u);
    std::string html, csv1, csv2;
    // The conditional chooses which string receives the name: the HTML file goes to html, the
    // first other file to csv1 and the next to csv2. A filled csv2 therefore proves that the
    // second CSV did not replace the first.
    for (const auto &f : files)
        (f.size() > 5 && f.compare(f.size() - 5, 5, ".html") == 0 ? html : csv1.empty() ? csv1 : csv2) = f;
    ASSERT_FALSE(html.empty());
    ASSERT_FALSE(csv2.empty());
    std::string text;
    EXPECT_EQ(FopTool({"python3", "-c",
                       "import sys, html.parser\n"
                       "class P(html.parser.HTMLParser):\n"
                       "  def __init__(s): super().__init__(); s.t=[]\n"
                       "  def handle_starttag(s, tag, a):\n"
                       "    if tag == 'scan': raise SystemExit('markup from data')\n"
                       "  def handle_data(s, d): s.t.append(d)\n"
                       "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
                       "print(''.join(p.t))\n",
                       html},
                      &text),
              0)
        << text;
    // The parser returns text with character references decoded, so the title matches only if it
    // was escaped exactly once.
    EXPECT_NE(text.find("Nightly <scan> & co"), std::string::npos) << text;
    EXPECT_EQ(FopTool({"python3", "-c",
                       "import sys, csv\n"
                       "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8', newline='')))\n"
                       "assert ['Report Title', 'Nightly <scan> & co'] in rows, rows\n",
                       csv1},
                      &text),
              0)
        << text;
}

TEST_F(ActionsCtrl, MailActionsReachTheServerOverStartTlsOnly)
{
    if (!HaveSmtpServer())
        GTEST_SKIP() << "python3-aiosmtpd or openssl missing (scripts/setup.sh installs them)";
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    ASSERT_EQ(FopTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                       cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost"}),
              0);
    SmtpServer server;
    ASSERT_TRUE(server.Start(dir, {"--cert", cert, "--key", key, "--user", "mailer", "--password", "s3cret-Pw"}));
    user.SetEnableEmail(1);
    user.SetEmailServer("127.0.0.1");
    user.SetEmailServerPort(static_cast<KLT_U16>(server.port));
    user.SetEmailAddress("orvandi@example.org");
    user.SetEmailLogin(1);
    user.SetEmailAccount("mailer");
    user.SetEmailPassword("s3cret-Pw");
    AddAction(KLT_SIZE_ACTION_EMAIL_TEXT, "ops@example.org");
    AddAction(KLT_SIZE_ACTION_SEND_HTML + 2, "ops@example.org"); // SEND-CSV
    // The line break would add a header of its own to the mail. The action has to be refused,
    // which leaves two mails for three actions.
    AddAction(KLT_SIZE_ACTION_EMAIL_HTML, "ops@example.org\r\nBcc: x@example.org");
    KLT_ReportCapture log;
    KLT_SizeActionsCtrl ctrl(nullptr, &user, nullptr);
    ctrl.SetMailCaFile(cert.c_str());
    EXPECT_EQ(Run(&ctrl), 22u); // the address with a line break is refused
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "invalid e-mail address"), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "s3cret-Pw"), 0u);
    // The script below takes the first name as the text mail and the second as the one with the
    // CSV, so the sorted names have to follow the order of sending.
    std::vector<std::string> mails = FilesIn(server.out);
    ASSERT_EQ(mails.size(), 2u);
    std::string text;
    EXPECT_EQ(FopTool({"/usr/bin/python3", "-c",
                       "import sys, email, csv, io\n"
                       "a = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                       "b = email.message_from_binary_file(open(sys.argv[2], 'rb'))\n"
                       "assert a['X-Tls'] == 'yes' and b['X-Tls'] == 'yes'\n"
                       "assert a['To'] == '<ops@example.org>', a['To']\n"
                       "assert 'Disk space analysis action triggered' in a.get_payload(decode=True).decode()\n"
                       "parts = [p for p in b.walk() if p.get_filename()]\n"
                       "assert len(parts) == 1 and parts[0].get_filename().endswith('.csv')\n"
                       "rows = list(csv.reader(io.StringIO(parts[0].get_payload(decode=True).decode())))\n"
                       "assert ['Report Title', 'Nightly <scan> & co'] in rows, rows\n",
                       mails[0], mails[1]},
                      &text),
              0)
        << text;
}

TEST_F(ActionsCtrl, MailIsNotSentWithoutTls)
{
    if (!HaveSmtpServer())
        GTEST_SKIP() << "python3-aiosmtpd or openssl missing (scripts/setup.sh installs them)";
    SmtpServer server;
    ASSERT_TRUE(server.Start(dir, {"--no-tls"}));
    user.SetEnableEmail(1);
    user.SetEmailServer("127.0.0.1");
    user.SetEmailServerPort(static_cast<KLT_U16>(server.port));
    user.SetEmailAddress("orvandi@example.org");
    AddAction(KLT_SIZE_ACTION_EMAIL_TEXT, "ops@example.org");
    KLT_SizeActionsCtrl ctrl(nullptr, &user, nullptr);
    EXPECT_EQ(Run(&ctrl), 22u);
    // Shows that the failed send did not fall back to an unencrypted delivery.
    EXPECT_TRUE(FilesIn(server.out).empty());
}

namespace {

// Whether libcurl was mapped when this program started, before any mail was sent.
const bool g_curlMappedAtStart = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr;

KLT_MailSettings LocalMailSettings(KLT_U16 port)
{
    KLT_MailSettings settings;
    settings.server = "127.0.0.1";
    settings.port = port;
    settings.from = "orvandi@example.org";
    return settings;
}

} // namespace

TEST(MailSender, LibcurlIsLoadedAtTheFirstSendOnly)
{
    // The flag is filled during static initialisation, so mail tests that ran earlier in the same
    // process cannot change it.
    EXPECT_FALSE(g_curlMappedAtStart) << "a program that sends no mail maps libcurl";
    // A local port that refuses connections: bound, never listening.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the system pick a free port, which getsockname then reads back. The socket stays
    // open until after the send, so no other program can take the port and answer.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    KLT_MailSender sender(LocalMailSettings(ntohs(addr.sin_port)));
    std::string error;
    EXPECT_EQ(sender.Send("ops@example.org", "Subject", "text", "text/plain", {}, &error), 0);
    EXPECT_FALSE(error.empty());
    // RTLD_NOLOAD only finds a library that is already mapped, so a handle here means that the
    // failed send had loaded it.
    EXPECT_NE(dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    close(fd);
}

TEST(MailSender, UnusableLibraryFailsTheSendWithTheReason)
{
    const struct
    {
        const char *library;
        const char *error;
    } cases[] = {
        {"liborvandi-no-such-mail.so.0", "cannot load the mail library (liborvandi-no-such-mail.so.0): "
                                         "liborvandi-no-such-mail.so.0: cannot open shared object file"},
        {"libm.so.6", "the mail library (libm.so.6) lacks curl_global_init"},
    };
    // The first library does not exist; the second loads but has none of the curl functions, so
    // the send fails at the symbol lookup instead.
    for (const auto &c : cases) {
        KLT_MailSender sender(LocalMailSettings(25));
        sender.SetLibrary(c.library);
        std::string error;
        EXPECT_EQ(sender.Send("ops@example.org", "Subject", "text", "text/plain", {}, &error), 0) << c.library;
        // rfind from position 0 matches only at the start, so the loader may add its own reason
        // after the expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}
