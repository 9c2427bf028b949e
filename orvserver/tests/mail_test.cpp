// The mail server commands over a real orvserver: the setup is kept (its password sealed, never
// in a reply, the log or a file in the clear), tested against a local STARTTLS SMTP server with
// a private certificate, and refused to accounts without the administer permission.
#include "orvserver_fixture.h"

#include "KLT_ConfigObj.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const char kPassword[] = "s3cret-Mail-Pw";

// Polls until pred holds, for the test mail server's start and end; false after two minutes.
template <class Pred> bool PollUntil(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int RunTool(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Mails(const std::string &dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".eml")
            out.push_back(ReadFile(e.path()));
    return out;
}

// The test SMTP server (platform/libvrm/tests/smtp_test_server.py): STARTTLS required, log-in
// required; it stops when its standard input closes.
class SmtpServer
{
public:
    bool Start(const std::string &dir, const std::string &cert, const std::string &key)
    {
        out = dir + "/mail";
        std::filesystem::create_directories(out);
        const std::string port_file = dir + "/smtp-port";
        std::vector<std::string> args = {"/usr/bin/python3", ORV_SMTP_SERVER, port_file, out, "--cert", cert,
                                         "--key", key, "--user", "mailer", "--password", kPassword};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[0]);
        input = fds[1];
        if (rc != 0) {
            pid = -1;
            return false;
        }
        return PollUntil([&] {
            std::ifstream in(port_file);
            return static_cast<bool>(in >> port);
        });
    }
    ~SmtpServer()
    {
        if (input >= 0)
            ::close(input);
        if (pid > 0) {
            int status = 0;
            if (!PollUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; })) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
    }
    std::string out;
    unsigned port = 0;
    pid_t pid = -1;
    int input = -1;
};

bool HaveSmtpServer()
{
    return RunTool({"/usr/bin/python3", "-c", "import aiosmtpd"}) == 0 && ::access("/usr/bin/openssl", X_OK) == 0;
}

// A port nothing listens on: bound on the loopback address and never listened on, so that a
// connection to it is refused, and held while this lives, so that no other process takes it.
class UnusedPort
{
public:
    UnusedPort()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~UnusedPort() { ::close(fd); }
    UnusedPort(const UnusedPort &) = delete;
    UnusedPort &operator=(const UnusedPort &) = delete;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unsigned port = 0;
};

// Every file under the directory that holds the text.
std::vector<std::string> FilesHolding(const std::string &dir, const std::string &text)
{
    std::vector<std::string> hits;
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file() && ReadFile(e.path()).find(text) != std::string::npos)
            hits.push_back(e.path());
    return hits;
}

class OrvServerMail : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveSmtpServer())
            GTEST_SKIP() << "python3-aiosmtpd or openssl missing (scripts/setup.sh installs them)";
        char tmpl[] = "/tmp/orvserver-mail-XXXXXX";
        dir = ::mkdtemp(tmpl);
        cert = dir + "/cert.pem";
        const std::string key = dir + "/key.pem";
        ASSERT_EQ(RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                           "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                           "subjectAltName=IP:127.0.0.1,DNS:localhost"}),
                  0);
        ASSERT_TRUE(smtp.Start(dir, cert, key));
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    std::string dir, cert;
    SmtpServer smtp;
};

} // namespace

TEST_F(OrvServerMail, SetupIsKeptSealedAndTestedOverStartTls)
{
    ServerProcess server("F\tMailCaFile\t" + cert + "\n", true);
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    auto reader = server.Connect("reader", "reader secret");
    ASSERT_TRUE(admin && reader);
    KLT_U32 status = 7;

    // Set up and verified at once: one test message, over TLS, from the source address to itself.
    ASSERT_TRUE(admin->SetupSmtpServer("127.0.0.1", "mailer", kPassword, "orvandi@example.org", smtp.port, 0, 0, 1, 1,
                                       &status));
    EXPECT_EQ(status, 1u);
    std::vector<std::string> mails = Mails(smtp.out);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("X-Tls: yes"), std::string::npos);
    EXPECT_NE(mails[0].find("X-Envelope-To: orvandi@example.org"), std::string::npos);

    // Read back without the password.
    KLT_ConfigObj *setup = nullptr;
    ASSERT_TRUE(admin->GetSmtpServerSetup(&setup));
    ASSERT_NE(setup, nullptr);
    char text[300] = "";
    KLT_U32 value = 0;
    EXPECT_TRUE(setup->GetField("ServerName", text, sizeof text));
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_TRUE(setup->GetField("UserName", text, sizeof text));
    EXPECT_STREQ(text, "mailer");
    EXPECT_TRUE(setup->GetField("SourceAddress", text, sizeof text));
    EXPECT_STREQ(text, "orvandi@example.org");
    EXPECT_TRUE(setup->GetField("Port", &value));
    EXPECT_EQ(value, smtp.port);
    EXPECT_TRUE(setup->GetField("DoLogin", &value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(setup->GetField("HasPassword", &value));
    EXPECT_EQ(value, 1u);
    EXPECT_FALSE(setup->GetField("Password", text, sizeof text));
    for (KLT_Field *f = setup->GetHead(); f; f = f->GetNext())
        EXPECT_TRUE(!f->GetValue() || std::string(f->GetValue()).find(kPassword) == std::string::npos) << f->GetName();
    setup->Destroy();

    // Saved again without a password (as read back): the stored one is kept.
    ASSERT_TRUE(admin->SetupSmtpServer("127.0.0.1", "mailer", "", "orvandi@example.org", smtp.port, 0, 0, 1, 0,
                                       &status));
    EXPECT_EQ(status, 1u);
    status = 7;
    ASSERT_TRUE(admin->TestSmtpServer(&status));
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(Mails(smtp.out).size(), 2u);

    // Administer permission only.
    EXPECT_FALSE(reader->SetupSmtpServer("127.0.0.1", "mailer", "other", "x@example.org", smtp.port, 0, 0, 1, 0,
                                         &status));
    EXPECT_FALSE(reader->GetSmtpServerSetup(&setup));
    EXPECT_FALSE(reader->TestSmtpServer(&status));

    // Malformed setups are refused and change nothing.
    for (const char *from : {"not an address", "a@b\r\nBcc: c@d", "<a@b>"})
        EXPECT_FALSE(admin->SetupSmtpServer("127.0.0.1", "mailer", "", from, smtp.port, 0, 0, 1, 0, &status)) << from;
    EXPECT_FALSE(admin->SetupSmtpServer("127.0.0.1", "mailer", "", "a@example.org", 70000, 0, 0, 1, 0, &status));
    EXPECT_FALSE(admin->SetupSmtpServer(std::string(300, 'h').c_str(), "mailer", "", "a@example.org", smtp.port, 0, 0,
                                        1, 0, &status));

    // No server at the port: the command is answered, the test fails.
    const UnusedPort unused;
    ASSERT_NE(unused.port, 0u);
    ASSERT_TRUE(admin->SetupSmtpServer("127.0.0.1", "mailer", "", "orvandi@example.org", unused.port, 0, 0, 1, 1,
                                       &status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Mails(smtp.out).size(), 2u);

    // The password is in no reply, log line or file in the clear.
    KLT_ConfigObj *config = nullptr;
    ASSERT_TRUE(admin->GetUserConfig(&config));
    for (KLT_Field *f = config->GetHead(); f; f = f->GetNext())
        EXPECT_TRUE(!f->GetValue() || std::string(f->GetValue()).find(kPassword) == std::string::npos) << f->GetName();
    config->Destroy();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Log().find(kPassword), std::string::npos);
    EXPECT_NE(server.Log().find("mail server test failed"), std::string::npos);
    EXPECT_TRUE(FilesHolding(server.Root(), kPassword).empty());
}

TEST_F(OrvServerMail, AnUntrustedCertificateFailsTheTest)
{
    ServerProcess server; // no private CA configured
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    KLT_U32 status = 7;
    ASSERT_TRUE(admin->SetupSmtpServer("127.0.0.1", "mailer", kPassword, "orvandi@example.org", smtp.port, 0, 0, 1, 1,
                                       &status));
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(Mails(smtp.out).empty());
    // Without a server set up the test is refused.
    ASSERT_TRUE(admin->SetupSmtpServer("", "", "", "", 0, 0, 0, 0, 0, &status));
    EXPECT_FALSE(admin->TestSmtpServer(&status));
}
