// The transport: frame bounds, TLS with a pinned certificate, the hello, commands, transfers and
// peers that break the rules while other clients go on being served.
#include "KLT_EncodedConfigObj.h"
#include "KLT_NetAdmission.h"
#include "KLT_NetFrame.h"
#include "KLT_NetLink.h"
#include "KLT_NetServer.h"
#include "KLT_NetTransport.h"

#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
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
        RegisterCommand("LogOn", &EchoServer::LogOn);
    }
    ~EchoServer() override { StopAll(); }
    int Echo(KLT_NetServerAgent *, KLT_NetMessage *request, KLT_NetMessage *reply)
    {
        ++m_echoes;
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
        int on = 0;
        socklen_t len = sizeof on;
        ::getsockopt(t->GetSocket(), SOL_SOCKET, SO_KEEPALIVE, &on, &len);
        m_keepAlive.push_back(on);
        return 1;
    }
    int DisconnectEvent(KLT_NetServerAgent *) override
    {
        std::lock_guard<std::mutex> guard(m_timesLock);
        ++m_disconnects;
        m_disconnected.notify_all();
        return 1;
    }
    // Seam: waits (for the server's side, up to 60 s) until n connections have ended.
    bool WaitForDisconnects(int n)
    {
        std::unique_lock<std::mutex> lock(m_timesLock);
        return m_disconnected.wait_for(lock, std::chrono::seconds(60), [&] { return m_disconnects >= n; });
    }
    KLT_U32 GetLoginMode() { return 1; }
    // With log-on required, a connection counts as logged on after its "LogOn" command.
    int IsAgentLoggedOn(KLT_NetServerAgent *agent) override
    {
        std::lock_guard<std::mutex> guard(m_timesLock);
        return !m_requireLogOn || m_loggedOn.count(agent->GetId()) ? 1 : 0;
    }
    int LogOn(KLT_NetServerAgent *agent, KLT_NetMessage *, KLT_NetMessage *reply)
    {
        std::lock_guard<std::mutex> guard(m_timesLock);
        m_loggedOn.insert(agent->GetId());
        reply->SetCommandName("OK");
        return 1;
    }
    bool m_requireLogOn = false;
    std::atomic<int> m_echoes{0}; // Echo commands run
    std::vector<int> m_keepAlive; // SO_KEEPALIVE of each accepted socket
    int ResolveTransfer(KLT_NetServerAgent *, KLT_NetTransfer *transfer) override
    {
        if (transfer->name.find('/') != std::string::npos || transfer->name.find("..") != std::string::npos)
            return 0;
        transfer->path = m_files + "/" + transfer->name;
        return 1;
    }
    std::vector<int> KeepAlive()
    {
        std::lock_guard<std::mutex> guard(m_timesLock);
        return m_keepAlive;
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
    std::condition_variable m_disconnected;
    int m_disconnects = 0;
    std::set<KLT_U32> m_loggedOn;
    std::vector<KLT_U64> m_times;
};

// A link over bytes in memory that records the largest read the frame reader asks for.
class MemoryLink : public KLT_NetLink
{
public:
    MemoryLink(std::string bytes, size_t *largest) : m_bytes(std::move(bytes)), m_largest(largest) {}
    bool IsOpen() const override { return true; }
    int Read(void *buffer, size_t size, const KLT_NetWait &, const std::atomic<bool> *, KLT_U32 *error) override
    {
        if (m_largest)
            *m_largest = std::max(*m_largest, size);
        if (size > m_bytes.size() - m_pos) {
            *error = KLT_NET_ERR_TIMEOUT; // nothing more comes
            return 0;
        }
        std::memcpy(buffer, m_bytes.data() + m_pos, size);
        m_pos += size;
        return 1;
    }
    int Write(const void *, size_t, const KLT_NetWait &, const std::atomic<bool> *, KLT_U32 *) override
    {
        return 1;
    }
private:
    std::string m_bytes;
    size_t *m_largest; // the reader's link goes with its connection
    size_t m_pos = 0;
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
        request.SetSequence(t.NextSequence());
        request.GetData()->AddField("Text", text, 0);
        KLT_U32 status = 0;
        char back[260] = "";
        return t.SendMessageA(0, &request, &status) && t.WaitForMessage(60000, &reply, &status) &&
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

    // A frame whose object was encoded once is the frame of the plain object; its pieces send
    // the shared text itself, and its length counts the text against the bound.
    auto text = std::make_shared<std::string>();
    KLT_EncodedConfigObj::EncodeChildren(*child, text.get());
    KLT_NetMessage encoded;
    encoded.Init("GetStatus");
    encoded.GetData()->AddField("Name", "value", 0);
    encoded.GetData()->AddField("Child", new KLT_EncodedConfigObj("Child", text), 0);
    KLT_ConfigText pieces;
    ASSERT_TRUE(KLT_NetEncodeFrame(encoded, limits, &pieces, &error));
    bool shared = false;
    for (size_t i = 0; i < pieces.Count(); ++i)
        shared = shared || pieces.Piece(i).data() == text->data();
    EXPECT_TRUE(shared);
    EXPECT_EQ(std::move(pieces).Join(), bytes);
    KLT_NetLimits tight;
    tight.max_frame = static_cast<KLT_U32>(bytes.size() - KLT_NET_HEADER_SIZE - 1);
    EXPECT_FALSE(KLT_NetEncodeFrame(encoded, tight, &pieces, &error));
    EXPECT_EQ(error, KLT_NET_ERR_TOO_LARGE);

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
        request.SetSequence(t.NextSequence());
        KLT_U32 status = 0;
        ASSERT_TRUE(t.SendMessageA(0, &request, &status));
        ASSERT_TRUE(t.WaitForMessage(60000, &reply, &status)) << name;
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
    // A short stall time-out here only: elsewhere a transfer on a loaded machine may pause.
    m_server->StopAll();
    m_server = std::make_unique<EchoServer>(m_root + "/server", m_files);
    m_server->Settings().stall_timeout = 700;
    KLT_U32 error = 0;
    ASSERT_TRUE(m_server->Start(&error));
    KLT_NetTransport good(nullptr);
    ASSERT_TRUE(good.Connect("127.0.0.1", m_server->GetPort(), 0, &error));

    // Garbage before TLS.
    int garbage = RawSocket();
    ASSERT_EQ(::write(garbage, "GET / HTTP/1.0\r\n\r\n", 18), 18);
    EXPECT_TRUE(Echo(good, "one"));

    auto tls_peer = [&](KLT_NetLink **out) {
        KLT_NetLink *link = new KLT_NetLink(RawSocket(), KLT_NetClientContext(), false);
        KLT_U32 e = 0;
        EXPECT_TRUE(link->Handshake(KLT_NetClock::now() + std::chrono::seconds(60), nullptr, &e));
        unsigned char head[KLT_NET_HEADER_SIZE];
        EXPECT_TRUE(link->Read(head, sizeof head, KLT_NetWait{KLT_NetClock::now() + std::chrono::seconds(60)}, nullptr, &e));
        KLT_NetFrameHeader h;
        EXPECT_TRUE(KLT_NetParseHeader(head, KLT_NetLimits{}, &h, &e));
        std::vector<char> rest(h.name_length + h.data_length);
        EXPECT_TRUE(link->Read(rest.data(), rest.size(), KLT_NetWait{KLT_NetClock::now() + std::chrono::seconds(60)}, nullptr, &e));
        *out = link;
    };
    // The server's closing is waited for up to 60 s: it comes after its stall time-out (0.7 s)
    // at the latest.
    auto closed = [](KLT_NetLink *link) {
        char c;
        KLT_U32 e = 0;
        bool read = link->Read(&c, 1, KLT_NetWait{KLT_NetClock::now() + std::chrono::seconds(60)}, nullptr, &e);
        return !read && e == KLT_NET_ERR_CLOSED;
    };
    // Garbage inside TLS, an oversized frame, a frame stalled half-way and raw bytes where a
    // command is due.
    KLT_NetLink *inside = nullptr, *oversized = nullptr, *stalled = nullptr, *raw = nullptr;
    tls_peer(&inside);
    tls_peer(&oversized);
    tls_peer(&stalled);
    tls_peer(&raw);
    KLT_U32 e = 0;
    const KLT_NetWait deadline{KLT_NetClock::now() + std::chrono::seconds(60)};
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
    std::string chunk;
    ASSERT_TRUE(KLT_NetEncodeRawFrame(KLT_NET_CODE_COMMAND, "not an object", 13, KLT_NetLimits{}, &chunk, &e));
    ASSERT_TRUE(raw->Write(chunk.data(), chunk.size(), deadline, nullptr, &e));
    EXPECT_TRUE(Echo(good, "two"));
    EXPECT_TRUE(closed(inside));
    EXPECT_TRUE(closed(oversized));
    EXPECT_TRUE(closed(stalled));
    EXPECT_TRUE(closed(raw));
    EXPECT_TRUE(Echo(good, "three"));
    delete inside;
    delete oversized;
    delete stalled;
    delete raw;
    ::close(garbage);
}

// A frame goes out for as long as its bytes keep moving, however long the whole takes: the
// writer gives up only when none has moved for the stall time-out, or at the transport's
// deadline. The writer's clock is the test's: each time the writer must wait for the socket,
// 600 ms pass, and a reader that keeps up then takes everything sent so far. The socket (its
// send buffer set to 64 KiB) holds a small part of the frame, so the frame waits many times.
TEST(NetLinkStall, AFrameGoesOutWhileItsBytesKeepMoving)
{
    const std::string dir = MakeTempDir();
    KLT_U32 error = 0;
    SSL_CTX *server_ctx = KLT_NetServerContext(dir.c_str(), &error);
    ASSERT_NE(server_ctx, nullptr) << error;
    struct Case
    {
        const char *what;
        bool reads;       // the reader takes what came each time the writer waits
        bool deadline;    // the transport must be done 3 s after the start
        bool sent;
    } cases[] = {
        {"a slow reader that keeps reading", true, false, true},
        {"a reader that stops", false, false, false},
        {"a slow reader past the deadline", true, true, false},
    };
    for (const Case &c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        const int buffer = 64 << 10;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        auto *writer = new KLT_NetLink(fds[0], server_ctx, true);
        KLT_NetLink reader(fds[1], KLT_NetClientContext(), false);
        const auto handshake = KLT_NetClock::now() + std::chrono::seconds(60);
        std::thread peer([&] { EXPECT_TRUE(reader.Handshake(handshake, nullptr, &error)); });
        KLT_U32 e = 0;
        ASSERT_TRUE(writer->Handshake(handshake, nullptr, &e));
        peer.join();

        KLT_NetTransport transport(writer);
        transport.SetStallTimeout(1000);
        const KLT_NetClock::time_point start = KLT_NetClock::now();
        KLT_NetClock::time_point now = start;
        writer->SetClock([&] { return now; });
        if (c.deadline)
            transport.SetDeadline(start + std::chrono::seconds(3));
        writer->SetWaitHook([&] {
            now += std::chrono::milliseconds(600);
            char sink[64 << 10];
            while (c.reads && ::recv(fds[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        });
        KLT_NetMessage reply;
        reply.Init("OK");
        reply.GetData()->AddField("Text", std::string(16u << 20, 'x').c_str(), 0);
        KLT_U32 status = 0;
        EXPECT_EQ(transport.SendMessageA(0, &reply, &status) == 1, c.sent) << c.what;
        if (c.sent) {
            EXPECT_GT(now - start, std::chrono::seconds(3)) << c.what << ": the frame took longer than 3 stall times";
        } else {
            EXPECT_EQ(status, KLT_NET_ERR_TIMEOUT) << c.what;
        }
    }
    SSL_CTX_free(server_ctx);
    std::filesystem::remove_all(dir);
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
    m_server->StopAll(); // returns once every connection's thread has ended
    EXPECT_EQ(m_server->GetAgentCount(), 0u);
    EXPECT_FALSE(Echo(*clients[0], "after stop"));
}

TEST_F(NetTest, ConnectionsOverTheLimitAreClosed)
{
    m_server->StopAll();
    m_server = std::make_unique<EchoServer>(m_root + "/server", m_files);
    m_server->Settings().max_connections = 3;
    KLT_U32 error = 0;
    ASSERT_TRUE(m_server->Start(&error));
    KLT_NetTransport a(nullptr), b(nullptr), c(nullptr);
    ASSERT_TRUE(a.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    ASSERT_TRUE(b.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    // The last slot is kept for an address that holds none.
    EXPECT_FALSE(c.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    EXPECT_TRUE(Echo(a, "a"));
    a.Close();
    // The slot is free again once the server has seen the close.
    ASSERT_TRUE(m_server->WaitForDisconnects(1));
    EXPECT_TRUE(c.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    EXPECT_TRUE(Echo(b, "b"));
    EXPECT_TRUE(Echo(c, "c"));
}

// Every answer carries the number of the request it answers: a command's reply (an ERR reply
// too), a download's answer, and both answers of an upload, the last of which answers the
// client's end frame under that frame's own number. Accepted sockets keep their peers alive.
TEST_F(NetTest, EveryAnswerCarriesItsOwnRequestsNumber)
{
    KLT_NetTransport t(nullptr);
    KLT_U32 error = 0, status = 0;
    ASSERT_TRUE(t.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    KLT_NetMessage request, answer;
    for (const char *name : {"Echo", "Nothing"}) {
        const KLT_U32 sequence = t.NextSequence();
        request.Init(name);
        request.GetData()->AddField("Text", "x", 0);
        request.SetSequence(sequence);
        ASSERT_TRUE(t.SendMessageA(0, &request, &status));
        ASSERT_TRUE(t.WaitForMessage(60000, &answer, &status));
        EXPECT_EQ(answer.GetSequence(), sequence);
    }
    // An upload by hand: the request, its answer, a chunk, the end frame and its answer.
    const std::string data = "uploaded bytes";
    request.Init("UPLOAD");
    request.SetControlCode(KLT_NET_CODE_UPLOAD);
    const KLT_U32 upload = t.NextSequence(), end = t.NextSequence();
    request.SetSequence(upload);
    request.GetData()->AddField("FileName", "by-hand.msr", 0);
    request.GetData()->AddField("Size", KLT_U64(data.size()), 0);
    ASSERT_TRUE(t.SendMessageA(0, &request, &status));
    ASSERT_TRUE(t.ReadFrame(60000, &answer, nullptr, &error));
    EXPECT_EQ(answer.GetControlCode(), KLT_NET_CODE_RESULT);
    EXPECT_EQ(answer.GetSequence(), upload);
    ASSERT_TRUE(t.SendRaw(KLT_NET_CODE_CHUNK, data.data(), static_cast<KLT_U32>(data.size()), &error));
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(XXH3_64bits(data.data(), data.size())));
    request.Init("END");
    request.SetControlCode(KLT_NET_CODE_END);
    request.SetSequence(end);
    request.GetData()->AddField("Status", KLT_U32(0), 0);
    request.GetData()->AddField("Hash", hash, 0);
    ASSERT_TRUE(t.SendMessageA(0, &request, &status));
    ASSERT_TRUE(t.ReadFrame(60000, &answer, nullptr, &error));
    KLT_U32 result = 1;
    EXPECT_TRUE(answer.GetData()->GetField("Status", &result));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(answer.GetSequence(), end);
    EXPECT_EQ(ReadAll(m_files + "/by-hand.msr"), data);

    // The transport's own transfers go the same way.
    WriteAll(m_files + "/f.msr", "data");
    EXPECT_TRUE(t.DownloadFile("f.msr", (m_root + "/f").c_str(), 1, &error, nullptr)) << error;
    EXPECT_TRUE(t.UploadFile((m_root + "/f").c_str(), "f2.msr", 1, &error, nullptr)) << error;
    EXPECT_EQ(ReadAll(m_files + "/f2.msr"), "data");
    EXPECT_EQ(m_server->KeepAlive(), std::vector<int>({1}));
}

// A request runs once: a command or an upload's end frame whose number the connection used
// before (or an older one, or 0) is not run, and the connection is closed.
TEST_F(NetTest, RequestsWithUsedNumbersAreNotRun)
{
    auto send = [](KLT_NetTransport &t, const char *name, KLT_U32 code, KLT_U32 sequence) {
        KLT_NetMessage m;
        m.Init(name);
        m.SetControlCode(code);
        m.SetSequence(sequence);
        m.GetData()->AddField("Text", "x", 0);
        m.GetData()->AddField("FileName", "replayed.msr", 0);
        m.GetData()->AddField("Size", KLT_U64(3), 0);
        m.GetData()->AddField("Status", KLT_U32(0), 0);
        KLT_U32 status = 0;
        return t.SendMessageA(0, &m, &status) == 1;
    };
    struct Case
    {
        const char *what;
        KLT_U32 first, second; // numbers of an Echo, then of the replay
        KLT_U32 code;          // of the replay
    };
    const Case cases[] = {
        {"a command again", 5, 5, KLT_NET_CODE_COMMAND},
        {"an older command", 9, 7, KLT_NET_CODE_COMMAND},
        {"a command numbered 0", 0, 0, KLT_NET_CODE_COMMAND},
        {"a download again", 5, 5, KLT_NET_CODE_DOWNLOAD},
        {"an upload's end frame under the upload's number", 0, 6, KLT_NET_CODE_UPLOAD},
    };
    WriteAll(m_files + "/replayed.msr", "old");
    for (const Case &c : cases) {
        KLT_NetTransport t(nullptr);
        KLT_U32 error = 0, status = 0;
        ASSERT_TRUE(t.Connect("127.0.0.1", m_server->GetPort(), 0, &error)) << c.what;
        const int echoes = m_server->m_echoes.load();
        KLT_NetMessage answer;
        if (c.first) {
            ASSERT_TRUE(send(t, "Echo", KLT_NET_CODE_COMMAND, c.first)) << c.what;
            ASSERT_TRUE(t.WaitForMessage(60000, &answer, &status)) << c.what;
        }
        if (c.code == KLT_NET_CODE_UPLOAD) {
            ::unlink((m_files + "/replayed.msr").c_str());
            ASSERT_TRUE(send(t, "UPLOAD", KLT_NET_CODE_UPLOAD, c.second)) << c.what;
            ASSERT_TRUE(t.ReadFrame(60000, &answer, nullptr, &error)) << c.what;
            ASSERT_TRUE(t.SendRaw(KLT_NET_CODE_CHUNK, "abc", 3, &error)) << c.what;
            ASSERT_TRUE(send(t, "END", KLT_NET_CODE_END, c.second)) << c.what;
        } else {
            ASSERT_TRUE(send(t, c.code == KLT_NET_CODE_DOWNLOAD ? "DOWNLOAD" : "Echo", c.code, c.second)) << c.what;
        }
        EXPECT_FALSE(t.ReadFrame(60000, &answer, nullptr, &error)) << c.what;
        EXPECT_EQ(error, KLT_NET_ERR_CLOSED) << c.what;
        EXPECT_EQ(m_server->m_echoes.load() - echoes, c.first ? 1 : 0) << c.what;
        EXPECT_FALSE(std::filesystem::exists(m_files + "/replayed.msr") && c.code == KLT_NET_CODE_UPLOAD) << c.what;
    }
    // Nothing of the replayed upload is left behind.
    EXPECT_EQ(CountEntries(m_files), 0);
}

// Before log-on a frame may hold a few KiB; afterwards the full bounds apply.
TEST_F(NetTest, FramesBeforeLogOnAreSmall)
{
    m_server->StopAll();
    m_server = std::make_unique<EchoServer>(m_root + "/server", m_files);
    m_server->m_requireLogOn = true;
    KLT_U32 error = 0;
    ASSERT_TRUE(m_server->Start(&error));
    KLT_NetTransport small(nullptr), large(nullptr);
    ASSERT_TRUE(small.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    ASSERT_TRUE(large.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    EXPECT_TRUE(Echo(small, std::string(200, 's').c_str()));
    KLT_NetMessage big, reply;
    big.Init("Echo");
    big.GetData()->AddField("Text", std::string(10000, 'b').c_str(), 0);
    big.SetSequence(large.NextSequence());
    KLT_U32 status = 0;
    ASSERT_TRUE(large.SendMessageA(0, &big, &status));
    EXPECT_FALSE(large.WaitForMessage(60000, &reply, &status));
    EXPECT_EQ(status, KLT_NET_ERR_CLOSED);
    KLT_NetMessage logon;
    logon.Init("LogOn");
    logon.SetSequence(small.NextSequence());
    ASSERT_TRUE(small.SendMessageA(0, &logon, &status));
    ASSERT_TRUE(small.WaitForMessage(60000, &reply, &status));
    big.SetSequence(small.NextSequence());
    ASSERT_TRUE(small.SendMessageA(0, &big, &status));
    ASSERT_TRUE(small.WaitForMessage(60000, &reply, &status)); // read whole and answered
    EXPECT_TRUE(Echo(small, "still served"));
}

// A request that the request memory budget has no room for is answered ERR, counts as a request
// (its number is used), and the connection goes on; what it held is given back.
TEST_F(NetTest, RequestsOverTheMemoryBudgetGetErrAndTheConnectionGoesOn)
{
    m_server->StopAll();
    m_server = std::make_unique<EchoServer>(m_root + "/server", m_files);
    m_server->Settings().request_memory = 256u << 10;
    KLT_U32 error = 0;
    ASSERT_TRUE(m_server->Start(&error));
    KLT_NetTransport t(nullptr);
    ASSERT_TRUE(t.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    KLT_NetMessage big, reply;
    big.Init("Echo");
    big.GetData()->AddField("Text", "small", 0);
    big.GetData()->AddField("Padding", std::string(300u << 10, 'p').c_str(), 0);
    big.SetSequence(t.NextSequence());
    KLT_U32 status = 0;
    ASSERT_TRUE(t.SendMessageA(0, &big, &status));
    ASSERT_TRUE(t.WaitForMessage(60000, &reply, &status)) << status;
    EXPECT_STREQ(reply.GetCommandName(), "ERR");
    EXPECT_EQ(reply.GetSequence(), big.GetSequence());
    EXPECT_EQ(m_server->m_echoes.load(), 0);
    EXPECT_EQ(m_server->GetRequestMemory().GetUsed(), 0u); // given back before the answer
    EXPECT_TRUE(Echo(t, "still served"));
}

// The reader's buffer grows with the bytes that arrive: a frame that announces 64 MiB and brings
// 100 KiB is never read into 64 MiB. Raw bytes where an object is due are refused.
TEST(NetFrameReader, GrowsWithTheDataAndRefusesMisplacedRawFrames)
{
    KLT_NetMessage m;
    m.Init("Big");
    m.GetData()->AddField("Text", std::string(100 << 10, 't').c_str(), 0);
    std::string frame;
    KLT_U32 error = 0;
    ASSERT_TRUE(KLT_NetEncodeFrame(m, KLT_NetLimits{}, &frame, &error));
    const KLT_U32 announced = 60u << 20;
    for (int i = 0; i < 4; ++i)
        frame[16 + i] = static_cast<char>((announced >> (8 * i)) & 0xFF);
    size_t largest = 0;
    KLT_NetTransport reader(new MemoryLink(frame, &largest));
    KLT_NetMessage out;
    EXPECT_FALSE(reader.ReadFrame(1000, &out, nullptr, &error));
    EXPECT_EQ(error, KLT_NET_ERR_TIMEOUT);
    EXPECT_LE(largest, size_t(256) << 10);

    std::string raw_frame;
    ASSERT_TRUE(KLT_NetEncodeRawFrame(KLT_NET_CODE_CHUNK, "abc", 3, KLT_NetLimits{}, &raw_frame, &error));
    KLT_NetTransport strict(new MemoryLink(raw_frame, nullptr));
    EXPECT_FALSE(strict.ReadFrame(1000, &out, nullptr, &error));
    EXPECT_EQ(error, KLT_NET_ERR_FRAME);
    std::string raw;
    KLT_NetTransport lenient(new MemoryLink(raw_frame, nullptr));
    ASSERT_TRUE(lenient.ReadFrame(1000, &out, &raw, &error));
    EXPECT_EQ(raw, "abc");
}

// An object frame that may be large takes its buffer of the request memory budget as its data
// arrive, and what its objects take once they are all there; the message holds the second until
// it is emptied. One that finds no room is read to its end and dropped: it is refused with its
// name and number, the connection stays open and the frame behind it is read as usual. A frame
// that announces 60 MiB and brings 100 KiB never holds more than its buffer's steps so far. A
// frame held to a small bound takes nothing, and one over its own bound is refused before its
// data are read.
TEST(NetFrameReader, LargeFramesTakeTheirMemoryFromTheBudget)
{
    auto frame = [](const char *name, KLT_U32 sequence, KLT_U32 fields, size_t value_size) {
        KLT_NetMessage m;
        m.Init(name);
        m.SetSequence(sequence);
        const std::string value(value_size, 'v');
        for (KLT_U32 f = 0; f < fields; ++f)
            m.GetData()->AddField("F", value.c_str(), 0);
        std::string bytes;
        KLT_U32 error = 0;
        EXPECT_TRUE(KLT_NetEncodeFrame(m, KLT_NetLimits{}, &bytes, &error));
        return bytes;
    };
    const std::string one_value = frame("OneValue", 7, 1, 1u << 20); // takes about 2 MiB
    const std::string many = frame("Many", 7, 100000, 1);            // 1.3 MB that take about 16 MB
    const std::string next = frame("Next", 8, 1, 10);
    const struct
    {
        const char *what;
        std::string first;
        KLT_U64 limit;
        bool refused;
    } cases[] = {
        {"a frame that fits", one_value, 8u << 20, false},
        {"a frame whose buffer finds no room", one_value, 512u << 10, true},
        {"a frame whose objects find no room", many, 4u << 20, true},
    };
    for (const auto &c : cases) {
        KLT_NetMemoryBudget budget(c.limit);
        KLT_NetTransport reader(new MemoryLink(c.first + next, nullptr));
        reader.SetMemoryBudget(&budget);
        KLT_NetMessage m;
        KLT_U32 error = 0;
        const int read = reader.ReadFrame(1000, &m, nullptr, &error);
        if (c.refused) {
            EXPECT_EQ(read, 0) << c.what;
            EXPECT_EQ(error, KLT_NET_ERR_BUDGET) << c.what;
            EXPECT_EQ(m.GetSequence(), 7u) << c.what;
            EXPECT_EQ(m.GetData()->GetFieldCount(), 0u) << c.what;
            EXPECT_NE(std::string(reader.GetRefusal()).find("request memory budget"), std::string::npos) << c.what;
            EXPECT_TRUE(reader.IsConnected()) << c.what;
            EXPECT_EQ(budget.GetUsed(), 0u) << c.what;
        } else {
            EXPECT_EQ(read, 1) << c.what;
            EXPECT_GT(budget.GetUsed(), KLT_U64(1) << 20) << c.what; // held by the message
            m.Init("");
            EXPECT_EQ(budget.GetUsed(), 0u) << c.what;
        }
        EXPECT_STREQ(m.GetCommandName(), c.refused ? (c.first == many ? "Many" : "OneValue") : "") << c.what;
        ASSERT_EQ(reader.ReadFrame(1000, &m, nullptr, &error), 1) << c.what << ": " << error;
        EXPECT_STREQ(m.GetCommandName(), "Next") << c.what;
    }

    {
        std::string announcing = one_value.substr(0, 100u << 10);
        for (int i = 0; i < 4; ++i)
            announcing[16 + i] = static_cast<char>(((60u << 20) >> (8 * i)) & 0xFF);
        KLT_NetMemoryBudget budget(64u << 20);
        KLT_U64 peak = 0;
        budget.SetHook([&peak](KLT_U64 used) { peak = std::max(peak, used); });
        KLT_NetTransport reader(new MemoryLink(announcing, nullptr));
        reader.SetMemoryBudget(&budget);
        KLT_NetMessage m;
        KLT_U32 error = 0;
        EXPECT_FALSE(reader.ReadFrame(1000, &m, nullptr, &error));
        EXPECT_EQ(error, KLT_NET_ERR_TIMEOUT);
        EXPECT_LE(peak, KLT_U64(256) << 10);
        EXPECT_EQ(budget.GetUsed(), 0u);
    }

    KLT_NetMemoryBudget none(0);
    size_t largest = 0;
    KLT_NetTransport reader(new MemoryLink(next + one_value, &largest));
    reader.SetMemoryBudget(&none);
    reader.SetFrameLimits([](const KLT_NetFrameHeader &, const char *) { return KLT_NET_SCALAR_LIMITS; });
    KLT_NetMessage m;
    KLT_U32 error = 0;
    ASSERT_EQ(reader.ReadFrame(1000, &m, nullptr, &error), 1) << error;
    EXPECT_FALSE(reader.ReadFrame(1000, &m, nullptr, &error));
    EXPECT_EQ(error, KLT_NET_ERR_TOO_LARGE);
    EXPECT_LT(largest, size_t(64) << 10);
    EXPECT_FALSE(reader.IsConnected());
}

// Sources are grouped by address, IPv6 by its /64, and their networks are the IPv4 /24 and the
// IPv6 /48; mapped IPv4 counts as IPv4.
TEST(NetAdmission, AddressesGroupByHostAndIpv6Prefix)
{
    struct Case
    {
        const char *address, *group, *network;
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7", "192.0.2.0/24"},
        {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.0/24"},
        {"2001:db8:1:2::5", "2001:db8:1:2::/64", "2001:db8:1::/48"},
        {"2001:db8:1:2:ffff:1:2:3", "2001:db8:1:2::/64", "2001:db8:1::/48"},
        {"2001:db8:1:3::5", "2001:db8:1:3::/64", "2001:db8:1::/48"},
        {"2001:db8:2:3::5", "2001:db8:2:3::/64", "2001:db8:2::/48"},
        {"::1", "::/64", "::/48"},
        {"not an address", "not an address", "not an address"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KLT_NetAddressGroup(c.address), c.group) << c.address;
        EXPECT_EQ(KLT_NetAddressPrefix(c.address), c.network) << c.address;
    }
}

// Each group opens at most its burst at once and its rate a second after that, under an
// injected clock; other groups are not held up. Notices go out the same way and count the ones
// left out.
TEST(NetAdmission, RatesPerGroupAndNotices)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto clock = [&] { return now; };
    KLT_NetAdmission admission(clock, 1);
    admission.SetLimits({100, 100, 2, 3});
    using Action = KLT_NetAdmission::Action;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(admission.Admit("a", {}).action, Action::ACCEPT) << i;
    EXPECT_EQ(admission.Admit("a", {}).action, Action::REFUSE);
    EXPECT_EQ(admission.Admit("b", {}).action, Action::ACCEPT);
    now += std::chrono::milliseconds(500); // one more token
    EXPECT_EQ(admission.Admit("a", {}).action, Action::ACCEPT);
    EXPECT_EQ(admission.Admit("a", {}).action, Action::REFUSE);
    now += std::chrono::seconds(10); // refilled to the burst, not beyond
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(admission.Admit("a", {}).action, Action::ACCEPT) << i;
    EXPECT_EQ(admission.Admit("a", {}).action, Action::REFUSE);

    KLT_NoticeLimit notices(2, 3, clock);
    KLT_U32 left_out = 99;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(notices.Allow(&left_out));
    EXPECT_EQ(left_out, 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(notices.Allow(&left_out));
    now += std::chrono::seconds(1);
    EXPECT_TRUE(notices.Allow(&left_out));
    EXPECT_EQ(left_out, 5u);
}

// Full slots: of the groups that would hold most waiting connections, the new one counted, the
// one that came latest gives way: a connection of it is displaced at random, or the new one is
// refused when that is its group and it holds none (equal places go at random); logged-on ones
// are never displaced, nor the oldest waiting one of a group that an account has logged on
// from, for at most two groups of each account (also a new one that would be it); a group over
// its share is refused, and the last
// slot is kept for a group that holds none; while as many displaced connections are still
// closing as there are slots, new ones are refused. Groups come in the order given, a second
// apart (those of one step at once), before the new connection.
TEST(NetAdmission, FullSlotsGoToTheGroupsThatCameFirst)
{
    using Held = KLT_NetAdmission::Held;
    using Action = KLT_NetAdmission::Action;
    const Held on{"c", true};
    const std::vector<Held> full = {{"a"}, {"a"}, {"a"}, {"b"}, {"b"}, on, on, on};
    const std::vector<Held> ones = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}, {"h"}};
    const std::vector<std::vector<const char *>> came_ones = {{"x"}, {"a"}, {"b"}, {"c"}, {"d"},
                                                              {"e"}, {"f"}, {"g"}, {"h"}};
    struct Case
    {
        const char *what;
        std::vector<Held> held;
        const char *group;
        Action action;
        std::set<size_t> victims; // every one of them is picked in some trial
        std::vector<std::vector<const char *>> came = {};
        size_t closing = 0;              // displaced connections still closing
        std::vector<KLT_U32> known = {}; // the accounts that have logged on from the new one's group
    };
    const Case cases[] = {
        {"the group that would hold most gives way", full, "d", Action::DISPLACE, {0, 1, 2}, {{"a"}, {"b"}}},
        {"of equal ones the latest: another", full, "b", Action::DISPLACE, {0, 1, 2}, {{"b"}, {"a"}}},
        {"of equal ones the latest: its own", full, "b", Action::DISPLACE, {3, 4}, {{"a"}, {"b"}}},
        {"logged-on connections do not count", full, "c", Action::DISPLACE, {0, 1, 2}, {{"a"}, {"b"}, {"c"}}},
        {"equal places go at random", {{"a"}, {"a"}, {"b"}, {"b"}, on, on, on, on}, "d", Action::DISPLACE,
         {0, 1, 2, 3}, {{"a", "b"}}},
        {"a newcomer after all that wait: refused", ones, "i", Action::REFUSE, {}, came_ones},
        {"unless an account has logged on from it", ones, "i", Action::DISPLACE, {7}, came_ones, 0, {1}},
        {"and has room", {{"a", false, {1}}, {"b", false, {1}}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}, {"h"}}, "i",
         Action::REFUSE, {}, came_ones, 0, {1}},
        {"one that came before them displaces the latest", ones, "x", Action::DISPLACE, {7}, came_ones},
        {"all logged on: refused", std::vector<Held>(8, on), "d", Action::REFUSE, {}},
        {"over its share: refused", {{"a"}, {"a"}, {"a"}, {"a"}}, "a", Action::REFUSE, {}},
        {"room: accepted", {{"a"}, {"b"}}, "a", Action::ACCEPT, {}},
        {"as many still closing as there are slots: refused", full, "d", Action::REFUSE, {}, {{"a"}}, 8},
        {"fewer still closing: displaced", full, "d", Action::DISPLACE, {0, 1, 2}, {{"a"}}, 7},
        {"the last slot for another group", {{"a"}, {"a"}, on, on, on, on, {"b", true}}, "d", Action::ACCEPT, {}},
        {"the last slot not for a group that holds one", {{"a"}, {"a"}, on, on, on, on, {"b", true}}, "a",
         Action::DISPLACE, {0, 1}},
        {"a group that logged on before keeps its oldest waiting one",
         {{"a", false, {1}}, {"b"}, on, on, on, on, on, on}, "d", Action::DISPLACE, {1}, {{"d"}, {"b"}, {"a"}}},
        {"and loses the others as any group does",
         {{"a", false, {1}}, {"a", false, {1}}, {"a", false, {1}}, {"b"}, on, on, on, on}, "d", Action::DISPLACE,
         {1, 2}, {{"d"}, {"a"}, {"b"}}},
        {"only spared ones wait: refused", {{"a", false, {1}}, {"b", false, {2}}, on, on, on, on, on, on}, "d",
         Action::REFUSE, {}},
        {"an account spares two of its groups",
         {{"a", false, {1}}, {"b", false, {1}}, {"c", false, {1}}, {"d"}, on, on, on, on}, "f", Action::DISPLACE,
         {2}, {{"f"}, {"d"}, {"c"}, {"b"}, {"a"}}},
        {"a group of several accounts counts for one with room",
         {{"a", false, {1}}, {"b", false, {1}}, {"c", false, {1, 2}}, {"d"}, on, on, on, on}, "f", Action::DISPLACE,
         {3}, {{"f"}, {"c"}, {"d"}}},
    };
    for (const Case &c : cases) {
        std::set<size_t> victims;
        for (unsigned seed = 0; seed < 200; ++seed) {
            auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
            KLT_NetAdmission admission([&] { return now; }, seed);
            admission.SetLimits({8, 4, 1, 1000});
            for (const auto &step : c.came) {
                for (const char *group : step)
                    ASSERT_EQ(admission.Admit(group, {}).action, Action::ACCEPT) << c.what;
                now += std::chrono::seconds(1);
            }
            KLT_NetAdmission::Verdict v = admission.Admit(c.group, c.held, c.closing, c.known);
            ASSERT_EQ(v.action, c.action) << c.what;
            if (v.action == Action::DISPLACE) {
                ASSERT_LT(v.victim, c.held.size()) << c.what;
                EXPECT_FALSE(c.held[v.victim].logged_on) << c.what;
                victims.insert(v.victim);
            }
        }
        EXPECT_EQ(victims, c.victims) << c.what;
    }
}

// An address that comes back while its connection waits, with the slots full, takes that
// connection's slot: it has had its turn, as if it had closed the connection itself, and gives
// its place up. So peers that keep coming back from the addresses that hold every slot, each
// before its connection had to ask, cannot keep out a client that came after them: its next try
// takes the slot of one of them. Under an injected clock.
TEST(NetAdmission, AnAddressThatDisplacesItsOwnConnectionGivesUpItsPlace)
{
    using Action = KLT_NetAdmission::Action;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (unsigned seed = 0; seed < 20; ++seed) {
        KLT_NetAdmission admission([&] { return now; }, seed);
        admission.SetLimits({8, 4, 8, 16});
        std::vector<KLT_NetAdmission::Held> held;
        for (int i = 0; i < 8; ++i) {
            now += std::chrono::milliseconds(1);
            const std::string group = "early " + std::to_string(i);
            ASSERT_EQ(admission.Admit(group, held).action, Action::ACCEPT);
            held.push_back({group});
        }
        now += std::chrono::milliseconds(1);
        EXPECT_EQ(admission.Admit("client", held).action, Action::REFUSE) << seed;
        for (int round = 0; round < 3; ++round) {
            now += std::chrono::milliseconds(200);
            for (int i = 0; i < 8; ++i) {
                const std::string group = "early " + std::to_string(i);
                const KLT_NetAdmission::Verdict v = admission.Admit(group, held);
                ASSERT_EQ(v.action, Action::DISPLACE) << seed;
                ASSERT_EQ(held[v.victim].group, group) << seed;
            }
        }
        const KLT_NetAdmission::Verdict v = admission.Admit("client", held);
        ASSERT_EQ(v.action, Action::DISPLACE) << seed;
        EXPECT_EQ(held[v.victim].group.rfind("early ", 0), 0u) << seed;
    }
}

// A client that tries again keeps the place of its first try: among the connections of ever-new
// groups, each of which comes once, it takes a slot that one of them got after it came and then
// holds it, however many more come, while they are refused. A group whose connection was
// answered or went before log-on, other than displaced, or that opens connections faster than
// its rate, gives its place up. Under an injected clock, every group's first connection a
// millisecond after the one before.
TEST(NetAdmission, AClientThatTriesAgainKeepsItsPlace)
{
    using Action = KLT_NetAdmission::Action;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (unsigned seed = 0; seed < 20; ++seed) {
        KLT_NetAdmission admission([&] { return now; }, seed);
        admission.SetLimits({8, 4, 8, 16});
        std::vector<KLT_NetAdmission::Held> held;
        int next = 0;
        auto newcomer = [&] {
            now += std::chrono::milliseconds(1);
            return "new " + std::to_string(next++);
        };
        // One that came earlier went (its check was done): a newcomer takes its slot.
        auto replace = [&](std::vector<KLT_NetAdmission::Held>::iterator gone) {
            held.erase(gone);
            const std::string group = newcomer();
            EXPECT_EQ(admission.Admit(group, held).action, Action::ACCEPT);
            held.push_back({group});
            return group;
        };
        while (held.size() < 8) {
            const std::string group = newcomer();
            ASSERT_EQ(admission.Admit(group, held).action, Action::ACCEPT);
            held.push_back({group});
        }
        now += std::chrono::milliseconds(1);
        EXPECT_EQ(admission.Admit("client", held).action, Action::REFUSE) << seed;
        const std::string taker = replace(held.begin());
        now += std::chrono::milliseconds(200);
        KLT_NetAdmission::Verdict v = admission.Admit("client", held);
        ASSERT_EQ(v.action, Action::DISPLACE) << seed;
        EXPECT_EQ(held[v.victim].group, taker) << seed;
        held[v.victim] = {"client"};
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(admission.Admit(newcomer(), held).action, Action::REFUSE) << seed << ": " << i;
        // One that came first is answered without a log-on and stays: it has had its turn, and
        // the next newcomer takes its slot.
        const std::string answered = held.front().group;
        admission.GiveUpPlace(answered);
        const std::string next_one = newcomer();
        v = admission.Admit(next_one, held);
        ASSERT_EQ(v.action, Action::DISPLACE) << seed;
        EXPECT_EQ(held[v.victim].group, answered) << seed;
        held[v.victim] = {next_one};
        // Its connection went before log-on (closed by its peer): it starts over.
        admission.GiveUpPlace("client");
        replace(std::find_if(held.begin(), held.end(), [](const auto &h) { return h.group == "client"; }));
        now += std::chrono::milliseconds(1);
        EXPECT_EQ(admission.Admit("client", held).action, Action::REFUSE) << seed;
        // One that came first but hammers starts over too.
        const std::string early = held.front().group;
        replace(held.begin());
        now += std::chrono::milliseconds(1);
        for (int i = 0; i < 16; ++i)
            ASSERT_NE(admission.Admit(early, held).action, Action::ACCEPT) << seed << ": " << i;
        EXPECT_EQ(admission.Admit(early, held).reason, std::string("the address opens connections faster than allowed"));
        now += std::chrono::seconds(1);
        EXPECT_EQ(admission.Admit(early, held).action, Action::REFUSE) << seed;
    }
}
