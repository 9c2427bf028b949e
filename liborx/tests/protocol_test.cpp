// The command table end to end: every command through the client, the dispatcher, the server's
// handlers and an engine, over a real TLS connection; the log-on and permission gates; replies
// that lack items.
#include "KLT_OrvandiClient.h"
#include "KLT_OrvandiInterface.h"
#include "KLT_OrvandiConformance.h"
#include "KLT_OrvandiServer.h"
#include "KLT_Report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

namespace {

class TestFactory : public KLT_OrvandiVirtualFactory
{
public:
    explicit TestFactory(KLT_ConformanceLog *log) : m_log(log) { m_nValid = 1; }
    ~TestFactory() override
    {
        for (auto &e : m_engines)
            delete e.second;
    }
    int ConnectEvent(KLT_NetServerAgent *agent) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_engines[agent->GetId()] = new KLT_ConformanceEngine(m_log);
        return 1;
    }
    KLT_OrvandiVirtual *GetEngine(KLT_U32 id) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_engines.find(id);
        return it == m_engines.end() || m_noEngine ? nullptr : it->second;
    }
    int DisconnectEvent(KLT_U32 id) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        delete m_engines[id];
        m_engines.erase(id);
        return 1;
    }
    KLT_U32 GetLoginMode() override { return 1; }
    KLT_U32 GetPermissions(KLT_U32) override { return m_permissions; }
    int ResolveTransfer(KLT_NetServerAgent *, KLT_NetTransfer *) override { return 0; }
    void TransferDone(KLT_U32, const char *, int, int) override {}

    std::atomic<KLT_U32> m_permissions{KLT_PERM_ALL};
    std::atomic<bool> m_noEngine{false};

private:
    KLT_ConformanceLog *m_log;
    std::mutex m_lock;
    std::map<KLT_U32, KLT_ConformanceEngine *> m_engines;
};

class ProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orv-proto-XXXXXX";
        m_root = ::mkdtemp(tmpl);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/xdg").c_str(), 1);
        std::filesystem::create_directories(m_root + "/server");
        m_factory = std::make_unique<TestFactory>(&m_log);
        StartServer();
    }
    // A server in place of the running one; with a clock, its rates run on that clock.
    void StartServer(std::function<std::chrono::steady_clock::time_point()> clock = {}, KLT_U64 max_upload = 0)
    {
        m_server.reset();
        KLT_U32 error = 0;
        m_server = std::make_unique<KLT_OrvandiServer>(m_factory.get(), 0, &error);
        ASSERT_TRUE(m_server->IsValid());
        m_server->Settings().config_dir = m_root + "/server";
        if (max_upload)
            m_server->Settings().max_upload = max_upload;
        if (clock)
            m_server->SetClock(std::move(clock));
        ASSERT_TRUE(m_server->Start(&error)) << error;
    }
    void TearDown() override
    {
        m_server.reset();
        std::filesystem::remove_all(m_root);
    }
    std::unique_ptr<KLT_OrvandiClient> Client()
    {
        auto c = std::make_unique<KLT_OrvandiClient>();
        KLT_U32 error = 0;
        EXPECT_TRUE(c->Connect("127.0.0.1", m_server->GetPort(), 0, &error)) << error;
        return c;
    }
    static bool LogIn(KLT_OrvandiClient *c)
    {
        KLT_ConfigObj data("LoginData");
        KLT_ConfigObj *results = nullptr;
        if (!c->LoginEx2(&data, &results))
            return false;
        results->Destroy();
        return true;
    }

    std::string m_root;
    KLT_ConformanceLog m_log;
    std::unique_ptr<TestFactory> m_factory;
    std::unique_ptr<KLT_OrvandiServer> m_server;
};

} // namespace

TEST_F(ProtocolTest, EveryCommandTravelsWithItsItems)
{
    auto c = Client();
    EXPECT_STREQ(c->GetName(), "127.0.0.1");
    EXPECT_EQ(std::string(c->GetFullName()), "127.0.0.1:" + std::to_string(m_server->GetPort()));
    std::string expected;
    const char *name = nullptr;
    // Log on first (command 3), then the whole table in order.
    ASSERT_EQ(KLT_ConformanceCall(c.get(), 3, &expected, &name), 1);
    for (int n = 1; n <= static_cast<int>(KLT_ORVANDI_COMMAND_COUNT); ++n) {
        m_log.calls.clear();
        ASSERT_EQ(KLT_ConformanceCall(c.get(), n, &expected, &name), 1) << n << " " << name;
        ASSERT_EQ(m_log.calls.size(), 1u) << name;
        EXPECT_EQ(m_log.calls[0], expected);
        EXPECT_STREQ(KLT_GetOrvandiCommands()[n - 1].name, name);
    }
    EXPECT_EQ(KLT_ConformanceCall(c.get(), 115, &expected, &name), -1);
    // The two spellings travel as the table writes them.
    m_log.calls.clear();
    KLT_ConformanceCall(c.get(), 95, &expected, &name);
    EXPECT_NE(m_log.calls[0].find("AddRunTimeData="), std::string::npos);
    KLT_ConformanceCall(c.get(), 99, &expected, &name);
    EXPECT_NE(m_log.calls[1].find("AddRuntimeData="), std::string::npos);
}

TEST_F(ProtocolTest, LogOnAndPermissionsGateEveryCommand)
{
    std::string expected;
    const char *name = nullptr;
    {
        auto c = Client();
        for (int n = 1; n <= static_cast<int>(KLT_ORVANDI_COMMAND_COUNT); ++n) {
            if (n == 3)
                continue;
            EXPECT_EQ(KLT_ConformanceCall(c.get(), n, &expected, &name), 0) << name;
        }
        EXPECT_TRUE(m_log.calls.empty()); // no engine was asked
        ASSERT_TRUE(LogIn(c.get()));
        m_log.calls.clear();
        m_factory->m_permissions = KLT_PERM_READ;
        EXPECT_EQ(KLT_ConformanceCall(c.get(), 4, &expected, &name), 1);           // GetStatus: read
        EXPECT_EQ(KLT_ConformanceCall(c.get(), 66, &expected, &name), 0);          // ImportReport: store
        EXPECT_EQ(KLT_ConformanceCall(c.get(), 46, &expected, &name), 0);          // StartCommand: run
        EXPECT_EQ(KLT_ConformanceCall(c.get(), 108, &expected, &name), 0);         // AddUser: admin
        EXPECT_EQ(m_log.calls.size(), 1u);
        m_factory->m_permissions = KLT_PERM_ALL;
        m_factory->m_noEngine = true;
        EXPECT_EQ(KLT_ConformanceCall(c.get(), 4, &expected, &name), 0);          // no engine: fails
        m_factory->m_noEngine = false;
    }
    // A new connection logs on again.
    auto again = Client();
    EXPECT_EQ(KLT_ConformanceCall(again.get(), 4, &expected, &name), 0);
    ASSERT_TRUE(LogIn(again.get()));
    EXPECT_EQ(KLT_ConformanceCall(again.get(), 4, &expected, &name), 1);
}

// Every request of a connection that has not logged on is refused with a notice: a command, an
// unknown name, a download and an upload over the size limit. Those notices share the one rate
// of notices about connections before log-on: under a clock that stands still a flood of them
// leaves 20 lines, and the next one that goes out a second later counts the ones left out. After
// log-on the notices of refused requests all go out.
TEST_F(ProtocolTest, NoticesBeforeLogOnAreHeldToOneRate)
{
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    StartServer([&] { return now.load(); }, 4);
    KLT_ReportCapture log;
    const std::string local = m_root + "/upload.msr";
    std::ofstream(local) << std::string(100, 'u');
    auto c = std::make_unique<KLT_OrvandiInterface>();
    KLT_U32 error = 0, status = 0;
    ASSERT_TRUE(c->Connect("127.0.0.1", m_server->GetPort(), 0, &error)) << error;
    KLT_NetTransport *t = c->GetNetTransport();
    auto unknown = [&] {
        KLT_NetMessage request, reply;
        request.Init("NoSuchCommand");
        request.SetSequence(t->NextSequence());
        return t->SendMessageA(0, &request, &status) && t->WaitForMessage(60000, &reply, &status) &&
               std::string(reply.GetCommandName()) == "ERR";
    };
    auto notices = [&] {
        size_t n = 0;
        for (const KLT_ReportMessage &m : log.Messages())
            for (const char *text : {"refused before log-on (connection", "Invalid command - NoSuchCommand",
                                     "from 127.0.0.1 refused - over the limit",
                                     "refused, the account lacks its permission"})
                n += m.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    constexpr int kRounds = 50; // four refused requests each
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_FALSE(c->GetStatus(&status)) << i;
        ASSERT_TRUE(unknown()) << i;
        ASSERT_FALSE(t->DownloadFile("report.msr", (m_root + "/got").c_str(), 1, &error, nullptr)) << i;
        ASSERT_FALSE(t->UploadFile(local.c_str(), "up.msr", 1, &error, nullptr)) << i;
        ASSERT_TRUE(t->IsConnected()) << i;
    }
    EXPECT_EQ(notices(), 20u);
    now = now.load() + std::chrono::seconds(1);
    ASSERT_FALSE(c->GetStatus(&status));
    EXPECT_EQ(notices(), 21u);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "(180 more notices of connections before log-on left out)"), 1u);

    // Logged on, with read only: every refusal is told, with the clock standing still.
    ASSERT_TRUE(LogIn(c.get()));
    m_factory->m_permissions = KLT_PERM_READ;
    std::string expected;
    const char *name = nullptr;
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(KLT_ConformanceCall(c.get(), 66, &expected, &name), 0) << i; // ImportReport: store
        ASSERT_TRUE(unknown()) << i;
    }
    EXPECT_EQ(notices(), 81u);
}

TEST_F(ProtocolTest, MissingAndOverlongItemsFail)
{
    auto c = Client();
    ASSERT_TRUE(LogIn(c.get()));
    m_log.calls.clear();
    // A request text longer than the server's buffer is refused, never cut.
    KLT_U32 status = 0, id = 0;
    std::string long_name(300, 'n');
    EXPECT_FALSE(c->GetCommandStatus(long_name.c_str(), &status, &id));
    EXPECT_TRUE(c->GetCommandStatus(std::string(259, 'n').c_str(), &status, &id));
    std::string long_path(5000, 'p');
    KLT_ConfigObj *dir = nullptr;
    EXPECT_FALSE(c->GetDirectory(long_path.c_str(), "", 0, 0, 0, &status, &dir));
    EXPECT_EQ(m_log.calls.size(), 1u);
    // A lent object that is linked elsewhere is not sent, and stays where it was.
    KLT_ConfigObj parent("P");
    KLT_ConfigObj *child = parent.AddConfigObj("C");
    EXPECT_FALSE(c->SetCommandObj("x", child));
    EXPECT_EQ(child->GetParent(), &parent);
    // A lent object comes back unlinked and intact after a failed exchange too.
    m_factory->m_permissions = KLT_PERM_READ;
    KLT_ConfigObj lent("Mine");
    lent.AddField("Keep", "yes", 0);
    EXPECT_FALSE(c->SetUserConfig(&lent, 1));
    EXPECT_EQ(lent.GetParent(), nullptr);
    char keep[8] = "";
    EXPECT_TRUE(lent.GetField("Keep", keep, sizeof keep));
}

namespace {

// A server that answers "OK" (or "ERR") with whatever items the test puts in.
class CannedServer : public KLT_NetServer<CannedServer>
{
public:
    CannedServer() : KLT_NetServer(this, "1.0.0", 0, &m_error)
    {
        for (const char *n : {"GetStatusEx", "GetCommandStatusFull", "AddReportObj", "GetStatus"})
            RegisterCommand(n, &CannedServer::Answer);
    }
    ~CannedServer() override { StopAll(); }
    int Answer(KLT_NetServerAgent *, KLT_NetMessage *, KLT_NetMessage *reply)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        *reply->GetData() = m_items;
        reply->SetCommandName(m_name.c_str());
        return 1;
    }
    int ConnectEvent(KLT_NetServerAgent *) override { return 1; }
    int DisconnectEvent(KLT_NetServerAgent *) override { return 1; }
    KLT_U32 GetLoginMode() { return 1; }
    void Set(const char *name, const KLT_ConfigObj &items)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_name = name;
        m_items = items;
    }

private:
    KLT_U32 m_error = 0;
    std::mutex m_lock;
    std::string m_name = "OK";
    KLT_ConfigObj m_items{"Data"};
};

} // namespace

TEST(ProtocolReplies, ReplyNamesAndMissingItems)
{
    char tmpl[] = "/tmp/orv-canned-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
    CannedServer server;
    server.Settings().config_dir = root;
    KLT_U32 error = 0;
    ASSERT_TRUE(server.Start(&error));
    KLT_OrvandiClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", server.GetPort(), 0, &error));

    KLT_ConfigObj three("Data");
    for (const char *n : {"ServerStatus", "CommandsStatus", "MonitorsStatus"})
        three.AddConfigObj(n)->AddField("Which", n, 0);
    KLT_ConfigObj *a = nullptr, *b = nullptr, *m = nullptr;
    server.Set("OK", three);
    ASSERT_TRUE(c.GetStatusEx(&a, &b, &m));
    char which[32] = "";
    EXPECT_TRUE(m->GetField("Which", which, sizeof which));
    EXPECT_STREQ(which, "MonitorsStatus");
    a->Destroy();
    b->Destroy();
    m->Destroy();

    // "ERR" with every item fails; a name neither "OK" nor "ERR" is read.
    a = b = m = nullptr;
    server.Set("ERR", three);
    EXPECT_FALSE(c.GetStatusEx(&a, &b, &m));
    server.Set("Fine", three);
    EXPECT_TRUE(c.GetStatusEx(&a, &b, &m));
    a->Destroy();
    b->Destroy();
    m->Destroy();

    // One object missing: nothing is handed out.
    KLT_ConfigObj two(three);
    two.RemoveField("CommandsStatus");
    server.Set("OK", two);
    a = b = m = nullptr;
    EXPECT_FALSE(c.GetStatusEx(&a, &b, &m));

    // Six of seven items fail GetCommandStatusFull.
    KLT_ConfigObj six("Data");
    for (const char *n : {"Status", "LastTaskId", "LastReportId", "TotalFiles", "ErrorCount"})
        six.AddField(n, KLT_U32(1), 0);
    six.AddConfigObj("StatusList");
    server.Set("OK", six);
    KLT_U32 v[6];
    KLT_ConfigObj *list = nullptr;
    EXPECT_FALSE(c.GetCommandStatusFull("x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &list));
    six.AddField("PerfMode", KLT_U32(2), 0);
    server.Set("OK", six);
    EXPECT_TRUE(c.GetCommandStatusFull("x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &list));
    list->Destroy();

    // AddReportObj needs both pStatus and pReportId; the lent report stays the caller's.
    KLT_ConfigObj status_only("Data");
    status_only.AddField("pStatus", KLT_U32(1), 0);
    server.Set("OK", status_only);
    KLT_ConfigObj report("R");
    report.AddField("Kept", "1", 0);
    KLT_U32 st = 0, id = 0;
    EXPECT_FALSE(c.AddReportObj(0, &report, &st, &id));
    EXPECT_EQ(report.GetParent(), nullptr);
    EXPECT_EQ(report.GetFieldCount(), 1u);

    // An unconnected client: port 0xFFFF and empty names after a failed connect.
    KLT_OrvandiClient fresh;
    EXPECT_FALSE(fresh.Connect("127.0.0.1", 1, 0, &error));
    EXPECT_EQ(fresh.GetPort(), 0xFFFF);
    EXPECT_STREQ(fresh.GetName(), "");
    EXPECT_STREQ(fresh.GetFullName(), "");
    server.StopAll();
    std::filesystem::remove_all(root);
}

namespace {

// A server whose GetStatus answers Status 6 and may be held at a gate before it answers, or
// send a stray reply to another request first.
class HeldServer : public KLT_NetServer<HeldServer>
{
public:
    HeldServer() : KLT_NetServer(this, "1.0.0", 0, &m_error) { RegisterCommand("GetStatus", &HeldServer::Status); }
    ~HeldServer() override { StopAll(); }
    int Status(KLT_NetServerAgent *agent, KLT_NetMessage *request, KLT_NetMessage *reply)
    {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_arrived = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        if (m_stray) {
            KLT_NetMessage stray;
            stray.Init("OK");
            stray.SetControlCode(KLT_NET_CODE_COMMAND);
            stray.SetSequence(request->GetSequence() + 1000);
            stray.GetData()->AddField("Status", KLT_U32(7), 0);
            KLT_U32 status = 0;
            agent->GetTransport()->SendMessageA(0, &stray, &status);
        }
        reply->GetData()->AddField("Status", KLT_U32(6), 0);
        reply->SetCommandName("OK");
        return 1;
    }
    bool WaitArrived()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_arrived; });
    }
    void Open(bool open)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = open;
        m_changed.notify_all();
    }
    int ConnectEvent(KLT_NetServerAgent *) override { return 1; }
    int DisconnectEvent(KLT_NetServerAgent *) override { return 1; }
    KLT_U32 GetLoginMode() { return 1; }
    std::atomic<bool> m_stray{false};

private:
    KLT_U32 m_error = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

} // namespace

// A reply that comes after the client's time-out is never read as the answer to a later
// command: the client closes the connection and fails until it connects again. A reply that
// answers another request fails the command the same way.
TEST(ProtocolReplies, LateAndStrayRepliesAreNeverTakenAsAnswers)
{
    char tmpl[] = "/tmp/orv-held-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
    HeldServer server;
    server.Settings().config_dir = root;
    KLT_U32 error = 0;
    ASSERT_TRUE(server.Start(&error));
    KLT_OrvandiClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", server.GetPort(), 0, &error));
    c.SetReplyTimeout(200); // the server is held until the client has given up
    KLT_U32 status = 0;
    EXPECT_FALSE(c.GetStatus(&status));
    EXPECT_EQ(c.GetStatusCode(), KLT_NET_ERR_TIMEOUT);
    ASSERT_TRUE(server.WaitArrived());
    server.Open(true); // the late reply goes out now
    status = 0;
    EXPECT_FALSE(c.GetStatus(&status));
    EXPECT_EQ(status, 0u);
    EXPECT_FALSE(c.GetNetTransport()->IsConnected());

    // Connected again, the client is served; a stray reply first fails the command.
    c.SetReplyTimeout(60000);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.GetPort(), 0, &error));
    ASSERT_TRUE(c.GetStatus(&status));
    EXPECT_EQ(status, 6u);
    server.m_stray = true;
    status = 0;
    EXPECT_FALSE(c.GetStatus(&status));
    EXPECT_EQ(c.GetStatusCode(), KLT_NET_ERR_SEQUENCE);
    EXPECT_FALSE(c.GetNetTransport()->IsConnected());
    server.StopAll();
    std::filesystem::remove_all(root);
}

namespace {

// A server whose LoginEx2 opens the log-on data with the connection's times, keeps what
// arrived and answers sealed results (under the wrong key when asked).
class LoginServer : public KLT_NetServer<LoginServer>
{
public:
    LoginServer() : KLT_NetServer(this, "1.0.0", 0, &m_error) { RegisterCommand("LoginEx2", &LoginServer::Login); }
    ~LoginServer() override { StopAll(); }
    int Login(KLT_NetServerAgent *agent, KLT_NetMessage *request, KLT_NetMessage *reply)
    {
        KLT_NetTransport *t = agent->GetTransport();
        KLT_ConfigObj *data = nullptr;
        if (!request->GetData()->GetField("LoginData", &data))
            return 0;
        char key[96];
        std::snprintf(key, sizeof key, "%llu%llu%llu%llu", (unsigned long long)t->GetClientStartTime(),
                      (unsigned long long)t->GetClientConnectTime(), (unsigned long long)t->GetServerStartTime(),
                      (unsigned long long)t->GetServerConnectTime());
        KLT_ConfigObj copy(*data);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_calls;
            m_opened = copy.Decrypt(key, 0, 0);
            m_data = copy;
            m_times = std::to_string(t->GetServerStartTime()) + std::to_string(t->GetServerConnectTime());
        }
        KLT_ConfigObj *results = new KLT_ConfigObj("LoginResults");
        results->AddField("LoginStatus", KLT_U32(1), 0);
        results->AddField("ClientUserId", KLT_U32(7), 0);
        results->AddField("Permissions", KLT_U32(3), 0);
        std::snprintf(key, sizeof key, "%llu%llu%llu%llu", (unsigned long long)t->GetServerStartTime(),
                      (unsigned long long)t->GetServerConnectTime(), (unsigned long long)t->GetClientStartTime(),
                      (unsigned long long)t->GetClientConnectTime());
        results->Encrypt(m_wrongKey ? "not the key" : key, 0, 0);
        reply->GetData()->AddField("LoginResults", results, 0);
        reply->SetCommandName("OK");
        return 1;
    }
    int ConnectEvent(KLT_NetServerAgent *) override { return 1; }
    int DisconnectEvent(KLT_NetServerAgent *) override { return 1; }
    KLT_U32 GetLoginMode() { return m_mode; }

    std::atomic<KLT_U32> m_mode{1};
    std::atomic<bool> m_wrongKey{false};
    std::mutex m_lock;
    int m_calls = 0;
    int m_opened = 0;
    KLT_ConfigObj m_data{"LoginData"};
    std::string m_times;

private:
    KLT_U32 m_error = 0;
};

} // namespace

TEST(ProtocolLogin, DataFollowsTheLogonMode)
{
    char tmpl[] = "/tmp/orv-login-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
    LoginServer server;
    server.Settings().config_dir = root;
    KLT_U32 error = 0;
    ASSERT_TRUE(server.Start(&error));
    auto login = [&](KLT_U32 mode, const char *user, const char *password, KLT_U32 *permissions) {
        server.m_mode = mode;
        KLT_OrvandiInterface c;
        KLT_U32 e = 0, status = 0, id = 0;
        EXPECT_TRUE(c.Connect("127.0.0.1", server.GetPort(), 0, &e));
        return c.Login(user, password, &status, &id, permissions);
    };
    KLT_U32 permissions = 0;
    {
        KLT_ReportCapture capture;
        EXPECT_EQ(login(3, "user", "pw", &permissions), 0);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_OrvandiInterface::Login: invaid server login mode - 3"), 1u);
        EXPECT_EQ(login(0, "root", "surely not the password", &permissions), 0);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "User authentication error ("), 1u);
    }
    EXPECT_EQ(server.m_calls, 0); // nothing was sent

    ASSERT_EQ(login(1, "user", "secret", &permissions), 1);
    EXPECT_EQ(permissions, 3u);
    char text[260] = "";
    EXPECT_TRUE(server.m_opened);
    EXPECT_TRUE(server.m_data.GetField("Password", text, sizeof text));
    EXPECT_STREQ(text, "secret");
    EXPECT_TRUE(server.m_data.GetField("HostName", text, sizeof text));

    ASSERT_EQ(login(2, "user", "secret", &permissions), 1);
    EXPECT_FALSE(server.m_data.IsFieldExists("Password"));
    ASSERT_TRUE(server.m_data.GetField("AuthSig", text, sizeof text));
    std::string input = "user_" + server.m_times + "_secret";
    char sig[260];
    ASSERT_TRUE(KLT_CalcSigSHA256(input.data(), static_cast<KLT_U32>(input.size()), sig, sizeof sig));
    EXPECT_STREQ(text, sig);

    server.m_wrongKey = true;
    {
        KLT_ReportCapture capture;
        EXPECT_EQ(login(1, "user", "secret", &permissions), 0);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_OrvandiInterface::Login: login results error"), 1u);
    }
    server.StopAll();
    std::filesystem::remove_all(root);
}
