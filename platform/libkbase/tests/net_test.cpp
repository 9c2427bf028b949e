// The transport: frame bounds, TLS with a pinned certificate, the hello, commands, transfers and
// peers that break the rules while other clients go on being served.
#include "KLT_NetFrame.h"
#include "KLT_NetLink.h"
#include "KLT_NetServer.h"
#include "KLT_NetTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <dirent.h>
#include <filesystem>

namespace {

std::string MakeTempDir()
{
    char tmpl[] = "/tmp/orv-net-XXXXXX";
    return ::mkdtemp(tmpl);
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

int CountEntries(const std::string &dir)
{
    int n = 0;
    DIR *d = ::opendir(dir.c_str());
    while (dirent *e = d ? ::readdir(d) : nullptr)
        n += e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != "..");
    if (d)
        ::closedir(d);
    return n;
}

class EchoServer : public KLT_NetServer<EchoServer>
{
public:
    explicit EchoServer(const std::string &dir, const std::string &files)
        : KLT_NetServer(this, "1.0.0", 0, &m_error), m_files(files)
    {
        Settings().config_dir = dir;
        RegisterCommand("Echo", &EchoServer::Echo);
        RegisterCommand("Fail", &EchoServer::FailCmd);
    }
    ~EchoServer() override { StopAll(); }
    int Echo(KLT_NetServerAgent *, KLT_NetMessage *request, KLT_NetMessage *reply)
    {
        char text[260];
        if (!request->GetData()->GetField("Text", text, sizeof text))
            return 0;
        reply->GetData()->AddField("Text", text, 0);
        reply->SetCommandName("OK");
        return 1;
    }
    int FailCmd(KLT_NetServerAgent *, KLT_NetMessage *, KLT_NetMessage *reply)
    {
        reply->GetData()->AddField("Partial", "yes", 0);
        return 0;
    }
    int ConnectEvent(KLT_NetServerAgent *agent) override
    {
        KLT_NetTransport *t = agent->GetTransport();
        std::lock_guard<std::mutex> guard(m_timesLock);
        m_times = {t->GetServerStartTime(), t->GetServerConnectTime(), t->GetClientStartTime(),
                   t->GetClientConnectTime()};
        return 1;
    }
    int DisconnectEvent(KLT_NetServerAgent *) override { return 1; }
    KLT_U32 GetLoginMode() { return 1; }
    int ResolveTransfer(KLT_NetServerAgent *, const char *name, int, std::string *path) override
    {
        if (std::string(name).find('/') != std::string::npos || std::string(name).find("..") != std::string::npos)
            return 0;
        *path = m_files + "/" + name;
        return 1;
    }
    std::vector<KLT_U64> Times()
    {
        std::lock_guard<std::mutex> guard(m_timesLock);
        return m_times;
    }

private:
    KLT_U32 m_error = 0;
    std::string m_files;
    std::mutex m_timesLock;
    std::vector<KLT_U64> m_times;
};

class NetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = MakeTempDir();
        m_files = m_root + "/files";
        ::mkdir(m_files.c_str(), 0700);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/xdg").c_str(), 1);
        m_server = std::make_unique<EchoServer>(m_root + "/server", m_files);
        ::mkdir((m_root + "/server").c_str(), 0700);
        m_server->Settings().stall_timeout = 700;
        KLT_U32 error = 0;
        ASSERT_TRUE(m_server->Start(&error)) << error;
    }
    void TearDown() override
    {
        m_server.reset();
        std::filesystem::remove_all(m_root);
    }
    bool Echo(KLT_NetTransport &t, const char *text)
    {
        KLT_NetMessage request, reply;
        request.Init("Echo");
        request.GetData()->AddField("Text", text, 0);
        KLT_U32 status = 0;
        char back[260] = "";
        return t.SendMessageA(0, &request, &status) && t.WaitForMessage(5000, &reply, &status) &&
               std::string(reply.GetCommandName()) == "OK" && reply.GetData()->GetField("Text", back, sizeof back) &&
               std::string(back) == text;
    }
    int RawSocket()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(m_server->GetPort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        return fd;
    }

    std::string m_root, m_files;
    std::unique_ptr<EchoServer> m_server;
};

} // namespace


TEST(NetFrame, EncodesAndRefusesWhatBreaksTheBounds)
{
    KLT_NetLimits limits;
    KLT_NetMessage m;
    m.Init("GetStatus");
    m.GetData()->AddField("Name", "value", 0);
    m.GetData()->AddConfigObj("Child")->AddField("Deep", KLT_U32(7), 0);
    std::string bytes;
    KLT_U32 error = 0;
    ASSERT_TRUE(KLT_NetEncodeFrame(m, limits, &bytes, &error));
    KLT_NetMessage back;
    ASSERT_TRUE(KLT_NetDecodeFrame(bytes.data(), bytes.size(), limits, &back, nullptr, &error));
    EXPECT_STREQ(back.GetCommandName(), "GetStatus");
    KLT_ConfigObj *child = nullptr;
    KLT_U32 deep = 0;
    ASSERT_TRUE(back.GetData()->GetField("Child", &child));
    EXPECT_TRUE(child->GetField("Deep", &deep));
    EXPECT_EQ(deep, 7u);

    auto patched = [&](size_t offset, KLT_U32 value) {
        std::string b = bytes;
        for (int i = 0; i < 4; ++i)
            b[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return b;
    };
    struct Case
    {
        const char *what;
        std::string frame;
        KLT_U32 code;
    };
    std::string nul = bytes;
    nul[KLT_NET_HEADER_SIZE + 2] = 0;
    Case cases[] = {
        {"magic", patched(0, 0x12345678), KLT_NET_ERR_FRAME},
        {"unknown flag", patched(8, 2), KLT_NET_ERR_FRAME},
        {"name of 64 bytes", patched(12, 64), KLT_NET_ERR_FRAME},
        {"data over the bound", patched(16, 65u << 20), KLT_NET_ERR_TOO_LARGE},
        {"truncated", bytes.substr(0, bytes.size() - 3), KLT_NET_ERR_FRAME},
        {"header only", bytes.substr(0, 12), KLT_NET_ERR_FRAME},
        {"NUL inside the name", nul, KLT_NET_ERR_FRAME},
    };
    for (const Case &c : cases) {
        error = 0;
        EXPECT_FALSE(KLT_NetDecodeFrame(c.frame.data(), c.frame.size(), limits, &back, nullptr, &error)) << c.what;
        EXPECT_EQ(error, c.code) << c.what;
    }

    // Depth is checked by the codec before it builds the tree.
    KLT_ConfigObj *o = m.GetData();
    for (int i = 0; i < 70; ++i)
        o = o->AddConfigObj("N");
    KLT_NetLimits wide;
    wide.max_depth = 1000;
    ASSERT_TRUE(KLT_NetEncodeFrame(m, wide, &bytes, &error));
    EXPECT_FALSE(KLT_NetDecodeFrame(bytes.data(), bytes.size(), limits, &back, nullptr, &error));
    EXPECT_EQ(error, KLT_CFG_ERR_TOO_DEEP);

    // Over-long names are refused, never cut.
    EXPECT_FALSE(m.Init(std::string(64, 'x').c_str()));
    EXPECT_TRUE(m.Init(std::string(63, 'x').c_str()));
    // A raw frame is refused where a message is expected.
    ASSERT_TRUE(KLT_NetEncodeRawFrame(KLT_NET_CODE_CHUNK, "abc", 3, limits, &bytes, &error));
    EXPECT_FALSE(KLT_NetDecodeFrame(bytes.data(), bytes.size(), limits, &back, nullptr, &error));
}

TEST_F(NetTest, HelloCommandsAndErrReplies)
{
    KLT_NetTransport t(nullptr);
    KLT_U32 error = 0;
    ASSERT_TRUE(t.Connect("127.0.0.1", m_server->GetPort(), 0, &error)) << KLT_GetNetErrorText(error);
    EXPECT_EQ(t.GetServerLoginMode(), 1u);
    ASSERT_TRUE(Echo(t, "hello"));
    std::vector<KLT_U64> server_side = m_server->Times();
    ASSERT_EQ(server_side.size(), 4u);
    EXPECT_EQ(server_side[0], t.GetServerStartTime());
    EXPECT_EQ(server_side[1], t.GetServerConnectTime());
    EXPECT_EQ(server_side[2], t.GetClientStartTime());
    EXPECT_EQ(server_side[3], t.GetClientConnectTime());
    EXPECT_NE(t.GetClientConnectTime(), 0u);

    const char *refused[] = {"Nothing", "echo", "", "Fail", "Echo"}; // the last lacks its Text
    for (const char *name : refused) {
        KLT_NetMessage request, reply;
        request.Init(name);
        KLT_U32 status = 0;
        ASSERT_TRUE(t.SendMessageA(0, &request, &status));
        ASSERT_TRUE(t.WaitForMessage(5000, &reply, &status)) << name;
        EXPECT_STREQ(reply.GetCommandName(), "ERR") << name;
        EXPECT_EQ(reply.GetData()->GetFieldCount(), 0u) << name;
    }
    EXPECT_TRUE(Echo(t, "still served"));
}

TEST_F(NetTest, PinnedCertificateRefusesAChangedOne)
{
    KLT_NetTransport first(nullptr);
    KLT_U32 error = 0;
    ASSERT_TRUE(first.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    std::string known = ReadAll(m_root + "/xdg/orvandi/known_servers");
    EXPECT_NE(known.find(m_server->GetFingerprint()), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((m_root + "/server/key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another identity on the same host and port.
    std::string line = "127.0.0.1 " + std::to_string(m_server->GetPort()) + " ";
    WriteAll(m_root + "/xdg/orvandi/known_servers", line + std::string(64, 'a') + "\n");
    KLT_NetTransport second(nullptr);
    EXPECT_FALSE(second.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    EXPECT_EQ(error, KLT_NET_ERR_FINGERPRINT);
    EXPECT_FALSE(second.IsConnected());
    EXPECT_TRUE(Echo(first, "first still served"));
}

TEST_F(NetTest, TransfersAreCheckedAndNeverReplaceOnUpload)
{
    KLT_NetTransport t(nullptr);
    KLT_U32 error = 0;
    ASSERT_TRUE(t.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919) >> 3);
    WriteAll(m_files + "/report.msr", data);
    WriteAll(m_root + "/local.msr", "old content");
    ASSERT_TRUE(t.DownloadFile("report.msr", (m_root + "/local.msr").c_str(), 1, &error, nullptr))
        << KLT_GetNetErrorText(error);
    EXPECT_EQ(ReadAll(m_root + "/local.msr"), data);
    EXPECT_FALSE(t.DownloadFile("../outside", (m_root + "/x").c_str(), 1, &error, nullptr));
    EXPECT_EQ(error, KLT_NET_ERR_REFUSED);
    EXPECT_FALSE(t.DownloadFile("missing.msr", (m_root + "/x").c_str(), 1, &error, nullptr));
    EXPECT_EQ(::access((m_root + "/x").c_str(), F_OK), -1);

    ASSERT_TRUE(t.UploadFile((m_root + "/local.msr").c_str(), "uploaded.msr", 1, &error, nullptr));
    EXPECT_EQ(ReadAll(m_files + "/uploaded.msr"), data);
    WriteAll(m_root + "/other.msr", "other");
    EXPECT_FALSE(t.UploadFile((m_root + "/other.msr").c_str(), "uploaded.msr", 1, &error, nullptr));
    EXPECT_EQ(ReadAll(m_files + "/uploaded.msr"), data);
    EXPECT_FALSE(t.UploadFile((m_root + "/none.msr").c_str(), "new.msr", 1, &error, nullptr));
    EXPECT_EQ(error, KLT_NET_ERR_FILE);
    EXPECT_TRUE(Echo(t, "after transfers"));
    EXPECT_EQ(CountEntries(m_files), 2); // no partial files left behind
}

TEST_F(NetTest, RuleBreakingPeersAreClosedWhileOthersAreServed)
{
    KLT_NetTransport good(nullptr);
    KLT_U32 error = 0;
    ASSERT_TRUE(good.Connect("127.0.0.1", m_server->GetPort(), 0, &error));

    // Garbage before TLS.
    int garbage = RawSocket();
    ASSERT_EQ(::write(garbage, "GET / HTTP/1.0\r\n\r\n", 18), 18);
    EXPECT_TRUE(Echo(good, "one"));

    auto tls_peer = [&](KLT_NetLink **out) {
        KLT_NetLink *link = new KLT_NetLink(RawSocket(), KLT_NetClientContext(), false);
        KLT_U32 e = 0;
        EXPECT_TRUE(link->Handshake(KLT_NetClock::now() + std::chrono::seconds(5), nullptr, &e));
        unsigned char head[KLT_NET_HEADER_SIZE];
        EXPECT_TRUE(link->Read(head, sizeof head, KLT_NetClock::now() + std::chrono::seconds(5), false, nullptr, &e));
        KLT_NetFrameHeader h;
        EXPECT_TRUE(KLT_NetParseHeader(head, KLT_NetLimits{}, &h, &e));
        std::vector<char> rest(h.name_length + h.data_length);
        EXPECT_TRUE(link->Read(rest.data(), rest.size(), KLT_NetClock::now() + std::chrono::seconds(5), false, nullptr, &e));
        *out = link;
    };
    auto closed_within = [](KLT_NetLink *link, int seconds) {
        char c;
        KLT_U32 e = 0;
        bool read = link->Read(&c, 1, KLT_NetClock::now() + std::chrono::seconds(seconds), false, nullptr, &e);
        return !read && e == KLT_NET_ERR_CLOSED;
    };
    // Garbage inside TLS, an oversized frame and a frame stalled half-way.
    KLT_NetLink *inside = nullptr, *oversized = nullptr, *stalled = nullptr;
    tls_peer(&inside);
    tls_peer(&oversized);
    tls_peer(&stalled);
    KLT_U32 e = 0;
    auto deadline = KLT_NetClock::now() + std::chrono::seconds(5);
    ASSERT_TRUE(inside->Write("garbage in the tunnel....", 25, deadline, nullptr, &e));
    std::string big;
    KLT_NetMessage dummy;
    dummy.Init("X");
    ASSERT_TRUE(KLT_NetEncodeFrame(dummy, KLT_NetLimits{}, &big, &e));
    big[16] = 0;
    big[17] = 0;
    big[18] = 0;
    big[19] = 0x40; // one GiB announced
    ASSERT_TRUE(oversized->Write(big.data(), KLT_NET_HEADER_SIZE, deadline, nullptr, &e));
    ASSERT_TRUE(stalled->Write(big.data(), 7, deadline, nullptr, &e));
    EXPECT_TRUE(Echo(good, "two"));
    EXPECT_TRUE(closed_within(inside, 5));
    EXPECT_TRUE(closed_within(oversized, 5));
    auto start = KLT_NetClock::now();
    EXPECT_TRUE(closed_within(stalled, 5));
    EXPECT_LT(KLT_NetClock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(Echo(good, "three"));
    delete inside;
    delete oversized;
    delete stalled;
    ::close(garbage);
}

TEST_F(NetTest, StopAllEndsIdleConnections)
{
    std::vector<std::unique_ptr<KLT_NetTransport>> clients;
    KLT_U32 error = 0;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<KLT_NetTransport>(nullptr));
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", m_server->GetPort(), 0, &error));
        ASSERT_TRUE(Echo(*clients.back(), "x"));
    }
    EXPECT_EQ(m_server->GetAgentCount(), 8u);
    auto start = KLT_NetClock::now();
    m_server->StopAll();
    EXPECT_LT(KLT_NetClock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(m_server->GetAgentCount(), 0u);
    EXPECT_FALSE(Echo(*clients[0], "after stop"));
}

TEST_F(NetTest, ConnectionsOverTheLimitAreClosed)
{
    m_server->StopAll();
    m_server = std::make_unique<EchoServer>(m_root + "/server", m_files);
    m_server->Settings().max_connections = 2;
    KLT_U32 error = 0;
    ASSERT_TRUE(m_server->Start(&error));
    KLT_NetTransport a(nullptr), b(nullptr), c(nullptr);
    ASSERT_TRUE(a.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    ASSERT_TRUE(b.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    EXPECT_FALSE(c.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    EXPECT_TRUE(Echo(a, "a"));
    a.Close();
    // The slot is free again once the server has seen the close.
    bool again = false;
    for (int i = 0; i < 50 && !again; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        again = c.Connect("127.0.0.1", m_server->GetPort(), 0, &error) == 1;
    }
    EXPECT_TRUE(again);
    EXPECT_TRUE(Echo(b, "b"));
}
