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

TEST_F(NetTest, TransfersAreCheckedAndNeverReplaceAFile)
{
    KLT_NetTransport t(nullptr);
    KLT_U32 error = 0;
    ASSERT_TRUE(t.Connect("127.0.0.1", m_server->GetPort(), 0, &error));
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919) >> 3);
    WriteAll(m_files + "/report.msr", data);
    WriteAll(m_root + "/local.msr", "old content");
    EXPECT_FALSE(t.DownloadFile("report.msr", (m_root + "/local.msr").c_str(), 1, &error, nullptr));
    EXPECT_EQ(error, KLT_NET_ERR_EXISTS);
    EXPECT_EQ(ReadAll(m_root + "/local.msr"), "old content");
    ::unlink((m_root + "/local.msr").c_str());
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
        EXPECT_EQ(admission.Admit({"a", "a"}, {}).action, Action::ACCEPT) << i;
    EXPECT_EQ(admission.Admit({"a", "a"}, {}).action, Action::REFUSE);
    EXPECT_EQ(admission.Admit({"b", "b"}, {}).action, Action::ACCEPT);
    now += std::chrono::milliseconds(500); // one more token
    EXPECT_EQ(admission.Admit({"a", "a"}, {}).action, Action::ACCEPT);
    EXPECT_EQ(admission.Admit({"a", "a"}, {}).action, Action::REFUSE);
    now += std::chrono::seconds(10); // refilled to the burst, not beyond
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(admission.Admit({"a", "a"}, {}).action, Action::ACCEPT) << i;
    EXPECT_EQ(admission.Admit({"a", "a"}, {}).action, Action::REFUSE);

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

namespace {

using Held = KLT_NetAdmission::Held;
using Action = KLT_NetAdmission::Action;

// A connection from the address, with its group and network.
Held From(const std::string &address, bool known = false)
{
    return {KLT_NetAddressGroup(address), KLT_NetAddressPrefix(address), false, false, known};
}

Held LoggedOn(const std::string &address)
{
    Held h = From(address);
    h.logged_on = true;
    return h;
}

Held LogOnSent(const std::string &address)
{
    Held h = From(address);
    h.logon_sent = true;
    return h;
}

// A connection whose log-on waits for its password check.
Held WaitingForCheck(const std::string &address)
{
    Held h = LogOnSent(address);
    h.waiting_for_server = true;
    return h;
}

// A connection whose handshake has just ended (those of a table that are not young ended theirs
// a second before).
Held Young(const std::string &address)
{
    Held h = From(address);
    h.since = std::chrono::steady_clock::time_point{};
    return h;
}

} // namespace

// Full slots: of the sources that waste most (their charge for connections left without log-on,
// fading, plus each connection they hold that has not logged on and a connection a second it has
// been held; for a source no account has logged on from, its network's share of the same when
// that is more), one connection goes at random, where the new one would waste less by the margin
// (a tenth), and else the new one is refused; the fewer connections it could displace, the less
// likely it goes ahead. Logged-on connections are never displaced, nor those whose log-on waits
// for its answer, for at most half the slots, the least wasteful first. An address of a network
// not seen lately is turned away once, unless an account has logged on from it. Past half the slots without log-on,
// an address charged to its cap (or a network to its cap shares) is refused. A group over its
// share is refused, the last slot is kept for a group that holds none, and while as many
// displaced connections are still closing as there are slots, new ones are refused. Eight
// slots, four for a group; the connections held came a second before, unless young.
TEST(NetAdmission, FullSlotsGoToTheSourcesThatWasteLeast)
{
    const Held on = LoggedOn("10.0.9.9");
    const Held a = From("10.0.1.1"), b = From("10.0.2.1"), c = From("10.0.3.1");
    const std::vector<Held> full = {a, a, a, b, b, on, on, on};
    std::vector<Held> ones, known;
    for (int i = 1; i <= 8; ++i) {
        ones.push_back(From("10.1." + std::to_string(i) + ".1"));
        known.push_back(From("10.2." + std::to_string(i) + ".1", true));
    }
    struct Case
    {
        const char *what;
        std::vector<Held> held;
        Held incoming;
        std::set<Action> actions;        // every one of them comes in some trial
        std::set<size_t> victims = {};   // every one of them is picked in some trial
        std::vector<std::pair<std::string, int>> charged = {}; // addresses and their charges
        size_t closing = 0;
        bool seen = true; // the incoming group came before
        KLT_U32 slots = 8;
    };
    // Addresses of a network, each charged to the cap: what the network answers for of them.
    auto spread = [](const std::string &network, int addresses) {
        std::vector<std::pair<std::string, int>> charged;
        for (int i = 0; i < addresses; ++i)
            charged.push_back({network + std::to_string(2 + i), 4});
        return charged;
    };
    std::vector<Held> young;
    for (int i = 1; i <= 15; ++i)
        young.push_back(Young("10.5." + std::to_string(i) + ".1"));
    std::vector<Held> young_but_one = young;
    young_but_one.push_back(From("10.5.99.1"));
    // 16 users of one /24 whose log-ons wait for their checks.
    std::vector<Held> checked;
    for (int i = 1; i <= 16; ++i)
        checked.push_back(WaitingForCheck("10.3.0." + std::to_string(i)));
    const std::vector<Held> spared_half = {LogOnSent("10.2.1.1"), LogOnSent("10.2.2.1"), LogOnSent("10.2.3.1"),
                                           LogOnSent("10.2.4.1"), LogOnSent("10.2.5.1"), LogOnSent("10.2.6.1"),
                                           on, on};
    const Case cases[] = {
        {"the source that holds most gives way", full, From("10.0.4.1"), {Action::DISPLACE}, {0, 1, 2}},
        {"a charge counts as connections held", {a, a, b, on, on, on, on, on}, From("10.0.4.1"), {Action::DISPLACE},
         {2}, {{"10.0.2.1", 3}}},
        {"equal ones go at random", ones, From("10.0.4.1"), {Action::DISPLACE}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"connections just admitted stay for a source as clean", {young.begin(), young.begin() + 8},
         From("10.0.4.1"), {Action::REFUSE}},
        {"one it could displace among many: it goes ahead by chance", young_but_one, From("10.0.4.1"),
         {Action::DISPLACE, Action::REFUSE}, {15}, {}, 0, true, 16},
        {"a source that would waste more than all is refused", ones, From("10.0.4.1"), {Action::REFUSE}, {},
         {{"10.0.4.1", 2}}},
        {"its own connections count for it", {a, b, c, on, on, on, on, on}, a, {Action::REFUSE}},
        {"an address of a network never seen is turned away once", ones, From("10.0.4.1"), {Action::REFUSE}, {}, {},
         0, false},
        {"not another address of a network seen lately", ones, From("10.0.4.1"), {Action::DISPLACE},
         {0, 1, 2, 3, 4, 5, 6, 7}, {{"10.0.4.8", 1}}, 0, false},
        {"unless an account has logged on from it", ones, From("10.0.4.1", true), {Action::DISPLACE},
         {0, 1, 2, 3, 4, 5, 6, 7}, {}, 0, false},
        {"waiting connections from such addresses are not spared", known, From("10.0.4.1"), {Action::DISPLACE},
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"logged-on connections are never displaced", std::vector<Held>(8, on), From("10.0.4.1"), {Action::REFUSE}},
        {"a log-on waiting for its answer is spared", {LogOnSent("10.0.1.1"), b, on, on, on, on, on, on},
         From("10.0.4.1"), {Action::DISPLACE}, {1}, {{"10.0.1.1", 5}, {"10.0.2.1", 1}}},
        {"for half the slots, the least wasteful first", spared_half, From("10.0.4.1"), {Action::DISPLACE}, {4, 5},
         {{"10.2.5.1", 2}, {"10.2.6.1", 2}}},
        {"log-ons waiting for their checks count for their addresses, not their network", checked,
         From("10.3.0.99"), {Action::DISPLACE}, {8, 9, 10, 11, 12, 13, 14, 15}, {}, 0, true, 16},
        {"only spared ones wait: refused", {LogOnSent("10.0.1.1"), LogOnSent("10.0.2.1"), on, on, on, on, on, on},
         From("10.0.4.1"), {Action::REFUSE}},
        {"a network's charge counts for its addresses",
         {From("10.3.0.1"), From("10.4.0.1"), From("10.5.0.1"), From("10.6.0.1"), on, on, on, on}, From("10.0.4.1"),
         {Action::DISPLACE}, {0}, spread("10.3.0.", 12)},
        {"but not for one an account has logged on from",
         {From("10.3.0.1", true), From("10.4.0.1"), From("10.5.0.1"), From("10.6.0.1"), on, on, on, on},
         From("10.0.4.1"), {Action::DISPLACE}, {0, 1, 2, 3}, spread("10.3.0.", 12)},
        {"an address past the cap no longer counts for its network",
         {From("10.3.0.1"), From("10.4.0.1"), From("10.5.0.1"), From("10.6.0.1"), on, on, on, on}, From("10.0.4.1"),
         {Action::DISPLACE}, {0, 1, 2, 3}, {{"10.3.0.2", 48}}},
        {"IPv6: a /64 is a group and a /48 a network",
         {From("2001:db8:1:1::1"), From("2001:db8:1:1::2"), From("2001:db8:2:1::1"), From("192.0.2.1"), on, on, on, on},
         From("::ffff:192.0.2.9"), {Action::DISPLACE}, {0, 1}},
        {"past half the slots waiting, an address charged to its cap is refused", {a, b, c, From("10.0.5.1")},
         From("10.0.4.1"), {Action::REFUSE}, {}, {{"10.0.4.1", 4}}},
        {"and a network charged to its cap shares", {a, b, c, From("10.0.5.1")}, From("10.0.4.1"), {Action::REFUSE},
         {}, spread("10.0.4.", 16)},
        {"below it such an address is let in", {a, b, c, on}, From("10.0.4.1"), {Action::ACCEPT}, {},
         {{"10.0.4.1", 4}, {"10.0.4.2", 32}}},
        {"over its share: refused", {a, a, a, a}, a, {Action::REFUSE}},
        {"room: accepted", {a, b}, a, {Action::ACCEPT}},
        {"as many still closing as there are slots: refused", full, From("10.0.4.1"), {Action::REFUSE}, {}, {}, 8},
        {"fewer still closing: displaced", full, From("10.0.4.1"), {Action::DISPLACE}, {0, 1, 2}, {}, 7},
        {"the last slot for another group", {a, a, on, on, on, on, on}, From("10.0.4.1"), {Action::ACCEPT}},
        {"the last slot not for a group that holds one", {a, a, on, on, on, on, on}, a, {Action::REFUSE}},
    };
    for (const Case &c : cases) {
        std::set<Action> actions;
        std::set<size_t> victims;
        for (unsigned seed = 0; seed < 200; ++seed) {
            auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
            KLT_NetAdmission admission([&] { return now; }, seed);
            admission.SetLimits({c.slots, 4, 1, 1000});
            std::vector<Held> held = c.held;
            for (Held &h : held)
                h.since = h.since == std::chrono::steady_clock::time_point{} ? now : now - std::chrono::seconds(1);
            for (const auto &[address, n] : c.charged)
                for (int i = 0; i < n; ++i)
                    admission.Ended(From(address));
            if (c.seen)
                admission.Admit(c.incoming, {});
            for (const Held &h : c.held)
                admission.Admit(h, {});
            const KLT_NetAdmission::Verdict v = admission.Admit(c.incoming, held, c.closing);
            actions.insert(v.action);
            if (v.action == Action::DISPLACE) {
                ASSERT_LT(v.victim, c.held.size()) << c.what;
                EXPECT_FALSE(c.held[v.victim].logged_on) << c.what;
                victims.insert(v.victim);
            }
        }
        EXPECT_EQ(actions, c.actions) << c.what;
        EXPECT_EQ(victims, c.victims) << c.what;
    }
}

// What a source is charged fades over the window, a displaced connection and one that went
// without log-on charge its group and network alike (not one displaced while it waited for the
// server's own work, its password check), and a log-on clears its group (not its network).
// Under an injected clock.
TEST(NetAdmission, ChargesFadeAndALogOnClearsItsAddress)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    KLT_NetAdmission admission([&] { return now; }, 1);
    admission.SetLimits({2, 4, 1, 1000});
    const Held user = From("10.0.1.1"), other = From("10.0.2.1"), third = From("10.0.3.1");
    for (const Held &h : {user, other, third})
        ASSERT_EQ(admission.Admit(h, {}).action, Action::ACCEPT);
    admission.Ended(user);
    admission.Ended(user);
    EXPECT_DOUBLE_EQ(admission.Charged(user.group), 2);
    // Displaced by a third source, which holds nothing: the other's charge.
    admission.Ended(other);
    ASSERT_EQ(admission.Admit(third, {other, LoggedOn("10.0.9.9")}).action, Action::DISPLACE);
    EXPECT_DOUBLE_EQ(admission.Charged(other.group), 2);
    EXPECT_DOUBLE_EQ(admission.Charged(other.network, true), 2);
    Held checked = other;
    checked.waiting_for_server = true;
    ASSERT_EQ(admission.Admit(third, {checked, LoggedOn("10.0.9.9")}).action, Action::DISPLACE);
    EXPECT_DOUBLE_EQ(admission.Charged(other.group), 2);
    EXPECT_DOUBLE_EQ(admission.Charged(other.network, true), 2);
    now += std::chrono::seconds(60); // one window: to 1/e
    EXPECT_NEAR(admission.Charged(user.group), 2 / std::exp(1.0), 1e-9);
    admission.LoggedOn(user.group);
    EXPECT_EQ(admission.Charged(user.group), 0);
    EXPECT_NEAR(admission.Charged(user.network, true), 2 / std::exp(1.0), 1e-9);
}

namespace {

// A flood through the admission alone, under an injected clock: attackers arrive one after
// another, each from a source the flood picks, end their handshake 5 ms after they are admitted,
// hold what they are given without ever logging on and come again at once when they are turned
// away or displaced. A client arrives `flooding` into the flood; its connection ends its
// handshake `handshake` after it is admitted, sends its log-on 5 ms later and logs on `check`
// after that, unless it is displaced first; a client turned away or displaced tries again after
// `retry`. The time the client took to log on, or -1 when it did not within `limit`.
struct FloodRun
{
    std::function<std::string(std::mt19937 &, size_t)> attacker; // the address of the n-th arrival
    double flooding = 1;
    double arrivals = 5000; // a second
    bool client_known = false;
    bool client_wanders = false; // each try from another address of its /24
    double handshake = 0.3, check = 0.1, retry = 0.2, limit = 10; // seconds
};

double RunFlood(const FloodRun &run, unsigned seed)
{
    using Clock = std::chrono::steady_clock;
    auto span = [](double seconds) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    const Clock::time_point start = now;
    KLT_NetAdmission admission([&] { return now; }, seed);
    std::mt19937 random(seed + 1000);
    std::vector<Held> held;
    Held client = From("192.0.2.77", run.client_known);
    int tries = 0;
    bool client_in = false;
    Clock::time_point admitted{}, next_try = start + span(run.flooding);
    auto admit = [&](Held h, double handshake) {
        h.since = now + span(handshake);
        const KLT_NetAdmission::Verdict v = admission.Admit(h, held);
        if (v.action == Action::REFUSE)
            return false;
        if (v.action == Action::DISPLACE) {
            if (held[v.victim].group == client.group) {
                client_in = false;
                next_try = now + span(run.retry);
            }
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(v.victim));
        }
        held.push_back(h);
        return true;
    };
    for (size_t n = 0; now < start + span(run.flooding + run.limit); ++n, now += span(1 / run.arrivals)) {
        if (!client_in && now >= next_try) {
            if (run.client_wanders)
                client = From("192.0.2." + std::to_string(++tries), run.client_known);
            client_in = admit(client, run.handshake);
            admitted = now;
            if (!client_in)
                next_try = now + span(run.retry);
        }
        if (client_in) {
            if (now >= admitted + span(run.handshake + 0.005 + run.check))
                return std::chrono::duration<double>(now - start).count() - run.flooding;
            auto mine = std::find_if(held.begin(), held.end(), [&](const Held &h) { return h.group == client.group; });
            mine->logon_sent = now >= admitted + span(run.handshake + 0.005);
        }
        admit(From(run.attacker(random, n)), 0.005);
    }
    return -1;
}

} // namespace

// A client's chance does not depend on when it comes: under floods of attackers that never log
// on and come again as soon as they are turned away, from a fixed set of addresses (300 or 2,000,
// in as many networks or all in 9), from ever-new networks, from 10,000 networks that come back
// every two seconds, and from IPv4 and IPv6 at once, a first log-on from a new address (and one
// from an address an account has logged on from; under ever-new networks, one whose address
// changes within its /24 from try to try) gets in within 10 s in every trial, arriving a
// second into the flood (three for the networks that come back), at 5,000 attackers a second,
// with a handshake of 300 ms (a loaded server). Through the admission alone, the random
// source and the clock injected.
TEST(NetAdmission, AClientGetsInWhateverOrderTheFloodCameIn)
{
    auto fixed = [](size_t count, size_t networks) {
        return [=](std::mt19937 &random, size_t) {
            const size_t i = std::uniform_int_distribution<size_t>(0, count - 1)(random);
            return networks ? "10.200." + std::to_string(i % networks) + "." + std::to_string(1 + i / networks)
                            : "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".7";
        };
    };
    struct Flood
    {
        const char *what;
        std::function<std::string(std::mt19937 &, size_t)> attacker;
        double flooding = 1;
        bool known_client = false; // also a client from an address an account has logged on from
        bool wandering_client = false; // the client's address changes within its /24 from try to try
    };
    const Flood floods[] = {
        {"300 fixed addresses", fixed(300, 0)},
        {"2,000 fixed addresses", fixed(2000, 0), 1, true},
        {"2,000 fixed addresses in 9 networks", fixed(2000, 9)},
        {"ever-new networks", [](std::mt19937 &, size_t n) {
             return "11." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
                    std::to_string(n % 256);
         }, 1, false, true},
        {"10,000 networks that come back", [](std::mt19937 &, size_t n) {
             return "12." + std::to_string(n % 10000 / 256) + "." + std::to_string(n % 256) + ".1";
         }, 3},
        {"2,000 IPv6 /64s and 2,000 IPv4 addresses", [](std::mt19937 &random, size_t) {
             const size_t i = std::uniform_int_distribution<size_t>(0, 3999)(random);
             char six[64];
             std::snprintf(six, sizeof six, "2001:db8:%zx:%zx::1", i % 3, i / 3);
             return i % 2 ? std::string(six) : "::ffff:10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256);
         }},
    };
    for (const Flood &f : floods) {
        for (bool known : {false, true}) {
            if (known && !f.known_client)
                continue;
            FloodRun run;
            run.attacker = f.attacker;
            run.flooding = f.flooding;
            run.client_known = known;
            run.client_wanders = f.wandering_client;
            for (unsigned seed = 0; seed < 2; ++seed)
                EXPECT_GE(RunFlood(run, seed), 0) << f.what << (known ? ", known client" : ", new client") << ", seed "
                                                  << seed;
        }
    }
}
