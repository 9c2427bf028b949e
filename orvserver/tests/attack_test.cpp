// orvserver tried as an outside attacker would, over real sockets to a server process that the
// test starts: memory before log-on, log-on attempts at once, account changes reaching open
// sessions, slots held by idle sockets, crafted uploads, files left behind, over-long log-on
// texts and server paths.
#include "KLT_ReportStoreLock.h"
#include "orvserver_fixture.h"
#include "orvserver_peers.h"
#include "report_store_fixture.h"

#include "KLT_NetFrame.h"
#include "KLT_NetLink.h"
#include "KLT_ServerAccounts.h"
#include "KLT_ServerLock.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeTreeWriter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr auto kOutsideEvent = kPeerWait; // the least a wait on the server may take

// A sanitizer's allocator keeps freed memory in quarantine and adds shadow memory: the server's
// resident size then says nothing about the server's own use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Polls a condition on the server process until it holds or the deadline passes.
template <class F> bool Eventually(F condition)
{
    auto deadline = std::chrono::steady_clock::now() + kOutsideEvent;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A report file whose record and tree agree (dirs + files = entries).
std::string SaveReport(ReportStoreEnv &env, const std::string &name, int files, const char *label = "label",
                       KLT_U64 time = 1000)
{
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    ReportTexts texts;
    texts.label = label;
    FillSmallReport(report, texts, time, files);
    std::string path = env.Path(name);
    KLT_U32 error = 0;
    EXPECT_TRUE(report.Save(path.c_str(), nullptr, nullptr, &error)) << error;
    return path;
}

// Uploads a local file under a name the server hands out; the name, or empty.
std::string Upload(KLT_OrvandiInterface *c, const std::string &local)
{
    char next[260] = "";
    KLT_U32 error = 0;
    if (!c->GetNextReportFileName(next) || !c->GetNetTransport()->UploadFile(local.c_str(), next, 1, &error, nullptr))
        return "";
    return next;
}

// The files of the reports directory, the server's lock file aside.
std::vector<std::string> ReportsDirEntries(const ServerProcess &server)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(server.ReportsDir()))
        if (e.path().filename() != KLT_ServerLock::kFileName && e.path().filename() != KLT_REPORT_STORE_LOCK_NAME)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// 64 connections that never log on, each sending the largest frames it may and starting more
// (one frame announced far over the bounds, one left half-sent), hold the server's memory within
// 64 MB of idle, and it falls back to within 16 MB of idle once they have gone. Memory is read
// from /proc: the peak (VmHWM, reset first) and the resident size.
TEST(OrvServerAttack, MemoryBeforeLogOnStaysBounded)
{
    KLT_ReportCapture quiet;
    ServerProcess server("F\tMaxConnections\t80\nF\tMaxConnectionsPerAddress\t80\nF\tConnectBurst\t80\n"
                         "F\tLogonTimeout\t600000\n"
                         "F\tHandshakeTimeout\t600000\nF\tStallTimeout\t600000\n");
    ASSERT_TRUE(server.Running());
    const long idle = server.StatusKiB("VmRSS");
    ASSERT_GT(idle, 0);
    std::ofstream(std::string("/proc/") + std::to_string(server.Pid()) + "/clear_refs") << "5";
    constexpr int kPeers = 64;
    // The attackers come from another address than the admin, whose log-on they must not lock.
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<RawPeer>(server.Port(), "127.0.0.2"));
        ASSERT_TRUE(peers.back()->Hello()) << i;
    }
    // Whole frames at the bound, each answered before the next.
    for (int i = 0; i < kPeers; ++i) {
        for (KLT_U32 n = 1; n <= 3; ++n) {
            ASSERT_TRUE(peers[i]->Send(WorstLogOnFrame(n))) << i;
            KLT_NetMessage reply;
            ASSERT_TRUE(peers[i]->Read(&reply)) << i;
            EXPECT_STREQ(reply.GetCommandName(), "ERR");
        }
    }
    // Then, all at once, a frame that announces far more than may come, with its first MiB, or
    // the largest allowed frame cut short, which the server waits for.
    for (int i = 0; i < kPeers; ++i) {
        std::string frame = WorstLogOnFrame(9);
        if (i % 2 == 0) {
            const KLT_U32 announced = (64u << 20) - 64; // within the bound after log-on
            for (int b = 0; b < 4; ++b)
                frame[16 + b] = static_cast<char>((announced >> (8 * b)) & 0xFF);
            frame.resize(1u << 20, 'y');
            peers[i]->Send(frame); // the server may close before it is all written
        } else {
            ASSERT_TRUE(peers[i]->Send(frame.substr(0, frame.size() - 10))) << i;
        }
    }
    // The server still serves a log-on meanwhile.
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    for (int i = 0; i < kPeers; i += 2)
        EXPECT_TRUE(peers[i]->ClosedByServer()) << i;
    const long peak = server.StatusKiB("VmHWM");
    peers.clear();
    admin.reset();
    if (!kMemoryMeasurable)
        return;
    EXPECT_LT(peak - idle, 64 * 1024) << "peak " << peak << " KiB, idle " << idle << " KiB";
    long now = 0;
    EXPECT_TRUE(Eventually([&] { return (now = server.StatusKiB("VmRSS")) - idle < 16 * 1024; }))
        << "resident " << now << " KiB, idle " << idle << " KiB";
}

// Logged-on clients that each send one request carrying an object of 1,048,000 fields (7 MB;
// the server builds about 150 MB of objects from each) at once: as many as the request memory
// budget holds are read at once, the others are answered ERR; once the replies have gone out,
// the server's resident memory falls back to within twice its idle size, with the connections
// still open and again after they have closed (the goal of a few seconds is measured by
// protocol_attack_bench).
TEST(OrvServerAttack, MemoryFallsBackAfterLargeFramesOfLoggedOnClients)
{
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    // Idle: after one connection came and went (its thread ended), so that what the first one
    // sets up counts.
    const long threads = server.StatusKiB("Threads");
    ASSERT_TRUE(server.Connect("reader", "reader secret"));
    long idle = 0;
    ASSERT_TRUE(Eventually([&] { return server.StatusKiB("Threads") == threads; }));
    idle = server.StatusKiB("VmRSS");
    constexpr int kClients = 7;
    KLT_NetMessage large;
    large.Init("SetUserObj");
    ASSERT_TRUE(large.GetData()->AddField("UserName", "reader", 0));
    KLT_ConfigObj *user = large.GetData()->AddConfigObj("UserObj");
    ASSERT_TRUE(user && user->AddField("Permissions", KLT_PERM_READ, 0));
    for (KLT_U32 f = 0; f < 1048000; ++f)
        ASSERT_TRUE(user->AddField("F", f, 0));
    std::vector<std::unique_ptr<KLT_OrvandiInterface>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(server.Connect("admin", "admin secret"));
        ASSERT_TRUE(clients.back());
    }
    // All sent before any reply is read, so that the server holds them at once.
    for (auto &c : clients) {
        KLT_U32 status = 0;
        large.SetSequence(c->GetNetTransport()->NextSequence());
        ASSERT_TRUE(c->GetNetTransport()->SendMessageA(0, &large, &status)) << status;
    }
    int served = 0;
    for (auto &c : clients) {
        KLT_NetMessage reply;
        KLT_U32 status = 0;
        ASSERT_TRUE(c->GetNetTransport()->WaitForMessage(60000, &reply, &status)) << status;
        served += std::string(reply.GetCommandName()) == "OK" ? 1 : 0;
    }
    EXPECT_GE(served, 1);
    const long peak = server.StatusKiB("VmHWM");
    if (!kMemoryMeasurable)
        return;
    EXPECT_GT(peak, 8 * idle); // the requests were held at once
    long now = 0;
    EXPECT_TRUE(Eventually([&] { return (now = server.StatusKiB("VmRSS")) <= 2 * idle; }))
        << "open: resident " << now << " KiB, idle " << idle << " KiB, peak " << peak << " KiB";
    clients.clear();
    EXPECT_TRUE(Eventually([&] {
        return server.StatusKiB("Threads") == threads && (now = server.StatusKiB("VmRSS")) <= 2 * idle;
    }))
        << "closed: resident " << now << " KiB, idle " << idle << " KiB, peak " << peak << " KiB";
}

// A request of a command that carries no object is held to a small frame (16 KiB): a `read`
// session that sends a GetStatus carrying 100 KiB of fields is closed before the server reads
// them, while the longest such request a client makes (GetDirectory of a path of 4095 bytes, each
// written as an escape) is served; the account logs on again at once.
TEST(OrvServerAttack, RequestsWithoutAnObjectAreSmall)
{
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto reader = server.Connect("reader", "reader secret");
    ASSERT_TRUE(reader);
    const std::string path = "/" + std::string(4094, '\x01');
    KLT_U32 code = 0, status = 0;
    KLT_ConfigObj *listing = nullptr;
    EXPECT_FALSE(reader->KLT_OrvandiClient::GetDirectory(path.c_str(), "*", 0, 0, 0, &code, &listing));
    EXPECT_GT(reader->GetNetTransport()->GetLastSentSize(), KLT_U64(12) << 10);
    EXPECT_TRUE(reader->GetStatus(&status)); // refused by the engine, not closed

    KLT_NetMessage large, reply;
    large.Init("GetStatus");
    for (int f = 0; f < 1000; ++f)
        ASSERT_TRUE(large.GetData()->AddField(("F" + std::to_string(f)).c_str(), std::string(100, 'x').c_str(), 0));
    large.SetSequence(reader->GetNetTransport()->NextSequence());
    reader->GetNetTransport()->SendMessageA(0, &large, &status); // the server may close before it is all written
    EXPECT_FALSE(reader->GetNetTransport()->WaitForMessage(60000, &reply, &status));
    EXPECT_TRUE(server.Connect("reader", "reader secret"));
}

// Log-ons of one account arriving at once: no more than the limit are checked, however many
// come; a log-on of another account from another address is not held up.
TEST(OrvServerAttack, LogOnAttemptsAtOnceStayWithinTheLimit)
{
    KLT_ReportCapture quiet;
    ServerProcess server("F\tMaxConnections\t80\nF\tMaxConnectionsPerAddress\t80\nF\tConnectBurst\t80\n"
                         "F\tLoginLockSeconds\t600\n",
                         true);
    ASSERT_TRUE(server.Running());
    constexpr int kAttempts = 20; // the fixture's limit is 3
    std::vector<std::unique_ptr<KLT_OrvandiInterface>> clients;
    for (int i = 0; i < kAttempts; ++i) {
        clients.push_back(server.Connect());
        ASSERT_TRUE(clients.back());
    }
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (auto &c : clients) {
        threads.emplace_back([&, client = c.get()] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            KLT_U32 status = 0, id = 0, permissions = 0;
            if (client->Login("admin", "wrong password", &status, &id, &permissions))
                ++succeeded;
        });
    }
    while (ready.load() < kAttempts)
        std::this_thread::yield();
    go = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(succeeded.load(), 0);
    // Each checked password leaves one "failed" line; the others were refused before the check.
    std::string log = server.Log();
    EXPECT_EQ(Count(log, "log-on of \"admin\" from 127.0.0.1 failed"), 3u) << log;
}

// An open session follows its account: deleted, it ends; demoted, it loses the rights; a
// logged-on connection that idles past the idle time-out is closed.
TEST(OrvServerAttack, OpenSessionsFollowAccountChanges)
{
    KLT_ReportCapture quiet;
    {
        ServerProcess server;
        ASSERT_TRUE(server.Running());
        auto admin = server.Connect("admin", "admin secret");
        ASSERT_TRUE(admin);
        KLT_U32 uid = 0;
        ASSERT_TRUE(admin->AddUser("boss", "boss secret", KLT_PERM_ALL, &uid));
        ASSERT_TRUE(admin->AddUser("clerk", "clerk secret", KLT_PERM_READ | KLT_PERM_STORE, &uid));
        auto boss = server.Connect("boss", "boss secret");
        auto clerk = server.Connect("clerk", "clerk secret");
        ASSERT_TRUE(boss && clerk);
        char next[260];
        ASSERT_TRUE(clerk->GetNextReportFileName(next)); // store: allowed

        // The clerk is demoted to read; the boss is deleted and an account of that name made
        // again, which is another account.
        KLT_ConfigObj user("UserObj");
        user.AddField("Permissions", KLT_PERM_READ, 0);
        ASSERT_TRUE(admin->SetUserObj("clerk", &user));
        ASSERT_TRUE(admin->DeleteUser("boss"));
        ASSERT_TRUE(admin->AddUser("boss", "new boss secret", KLT_PERM_ALL, &uid));
        EXPECT_FALSE(clerk->GetNextReportFileName(next));
        KLT_U32 st = 0;
        EXPECT_TRUE(clerk->GetStatus(&st)); // read stays
        EXPECT_FALSE(boss->AddUser("mallory", "mallory secret", KLT_PERM_ALL, &uid));
        EXPECT_FALSE(boss->GetStatus(&st)); // the session has ended
        KLT_U32 exists = 1;
        ASSERT_TRUE(admin->IsUserExists("mallory", &exists));
        EXPECT_EQ(exists, 0u);
    }
    {
        // A logged-on connection that idles past the idle time-out is closed by the server.
        ServerProcess server("F\tIdleTimeout\t300\n");
        ASSERT_TRUE(server.Running());
        auto reader = server.Connect("reader", "reader secret");
        ASSERT_TRUE(reader);
        EXPECT_TRUE(ClosedByServer(reader.get()));
    }
}

// The accounts file is the one truth. Password and permission changes made with the command
// line beside the running server take effect at once: a new password ends the account's open
// session and the old one no longer logs on, a permission change with the same password demotes
// the open session, and an account made on the command line logs on. A later change over the
// protocol keeps them all (no account lost, no id given twice), and so does a restart.
TEST(OrvServerAttack, CommandLineAccountChangesTakeEffectInTheRunningServer)
{
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    KLT_U32 pw_id = 0, perm_id = 0;
    ASSERT_TRUE(admin->AddUser("pwuser", "old-pass-1", KLT_PERM_ALL, &pw_id));
    ASSERT_TRUE(admin->AddUser("permuser", "perm-pass", KLT_PERM_ALL, &perm_id));
    auto pw = server.Connect("pwuser", "old-pass-1");
    auto perm = server.Connect("permuser", "perm-pass");
    ASSERT_TRUE(pw && perm);
    KLT_U32 exists = 0, st = 0;
    ASSERT_TRUE(pw->IsUserExists("admin", &exists)); // admin rights so far

    ASSERT_EQ(server.AddUser("pwuser", "new-pass-2", "read"), 0);
    ASSERT_EQ(server.AddUser("permuser", "perm-pass", "read"), 0);
    ASSERT_EQ(server.AddUser("cliuser", "cli-pass", "read"), 0);

    // The session of the changed password has ended; the demoted one reads and no more.
    EXPECT_FALSE(pw->GetStatus(&st));
    EXPECT_TRUE(ClosedByServer(pw.get()));
    EXPECT_FALSE(perm->IsUserExists("admin", &exists));
    EXPECT_TRUE(perm->GetStatus(&st));
    // Log-ons as the file holds them now.
    auto log_on = [&](const char *user, const char *password, KLT_U32 *permissions) {
        KLT_OrvandiInterface c;
        KLT_U32 error = 0, status = 0, id = 0;
        return c.Connect("127.0.0.1", server.Port(), 0, &error) && c.Login(user, password, &status, &id, permissions) &&
               status == 1;
    };
    struct Case
    {
        const char *user, *password;
        bool logs_on;
        KLT_U32 permissions;
    };
    const Case cases[] = {
        {"pwuser", "old-pass-1", false, 0},
        {"pwuser", "new-pass-2", true, KLT_PERM_READ},
        {"permuser", "perm-pass", true, KLT_PERM_READ},
        {"cliuser", "cli-pass", true, KLT_PERM_READ},
        {"newuser", "new-user-pass", true, KLT_PERM_STORE},
    };
    auto check = [&](const char *when) {
        for (const Case &c : cases) {
            KLT_U32 permissions = 0;
            EXPECT_EQ(log_on(c.user, c.password, &permissions), c.logs_on) << when << ": " << c.user << " " << c.password;
            if (c.logs_on) {
                EXPECT_EQ(permissions, c.permissions) << when << ": " << c.user;
            }
        }
    };
    // An account command over the protocol works on the file as it is, not on a copy.
    KLT_U32 new_id = 0;
    ASSERT_TRUE(admin->AddUser("newuser", "new-user-pass", KLT_PERM_STORE, &new_id));
    check("running");
    KLT_ConfigObj *users = nullptr;
    ASSERT_TRUE(admin->KLT_OrvandiClient::GetUserListObj(&users));
    std::set<KLT_U32> ids;
    std::set<std::string> names;
    for (KLT_Field *f = users->GetHead(); f; f = f->GetNext()) {
        char name[260] = "";
        KLT_U32 id = 0;
        if (f->IsConfigObj() && static_cast<KLT_ConfigObj *>(f)->GetField("UserName", name, sizeof name) &&
            static_cast<KLT_ConfigObj *>(f)->GetField("UserId", &id)) {
            names.insert(name);
            ids.insert(id);
        }
    }
    users->Destroy();
    EXPECT_EQ(names, (std::set<std::string>{"admin", "reader", "pwuser", "permuser", "cliuser", "newuser"}));
    EXPECT_EQ(ids.size(), 6u);
    admin.reset();
    perm.reset();
    ASSERT_TRUE(server.Restart());
    check("after a restart");
}

// Account changes of the server, of the command line and of this process meet at the file's
// lock: while one holds it between its read and its write, the others wait, and every change
// lands.
TEST(OrvServerAttack, AccountChangesWaitForEachOtherAtTheFilesLock)
{
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    const std::string file = server.ConfigDir() + "/accounts";
    KLT_ServerAccounts mine(file, "min");
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, open = false;
    mine.SetChangeHook([&] {
        std::unique_lock<std::mutex> l(lock);
        held = true;
        changed.notify_all();
        changed.wait(l, [&] { return open; });
    });
    std::thread first([&] { EXPECT_TRUE(mine.AddUser("first", "first pass", KLT_PERM_READ, nullptr)); });
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(changed.wait_for(l, kOutsideEvent, [&] { return held; }));
    }
    // The command line and the server's AddUser now wait for the lock: /proc/locks lists them.
    const pid_t cli = server.StartAddUser("second", "second pass", "read");
    ASSERT_GT(cli, 0);
    KLT_U32 third_id = 0;
    std::thread third([&] { EXPECT_TRUE(admin->AddUser("third", "third pass", KLT_PERM_READ, &third_id)); });
    struct stat st {};
    ASSERT_EQ(::stat((file + ".lock").c_str(), &st), 0);
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    EXPECT_TRUE(Eventually([&] {
        std::ifstream locks("/proc/locks");
        std::string line;
        int waiting = 0;
        while (std::getline(locks, line))
            waiting += line.find("->") != std::string::npos && line.find(inode) != std::string::npos ? 1 : 0;
        return waiting >= 2;
    }));
    {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        changed.notify_all();
    }
    first.join();
    third.join();
    EXPECT_EQ(ServerProcess::WaitAddUser(cli), 0);
    std::set<std::string> names;
    std::set<KLT_U32> ids;
    KLT_ServerAccounts reader(file, "min");
    ASSERT_TRUE(reader.Load());
    for (const KLT_ServerAccount &a : reader.List()) {
        names.insert(a.name);
        ids.insert(a.id);
    }
    EXPECT_EQ(names, (std::set<std::string>{"admin", "reader", "first", "second", "third"}));
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_TRUE(server.Connect("second", "second pass"));
    EXPECT_TRUE(server.Connect("first", "first pass"));
}

// Plain TCP connections that send nothing: one address gets its share of the slots and no
// more, the last slot stays free for an address that holds none, and once the slots are full a
// new connection of that address is refused; a peer that does not finish its handshake in time
// is closed.
TEST(OrvServerAttack, IdleSocketsCannotFillTheServer)
{
    KLT_ReportCapture quiet;
    {
        ServerProcess server("F\tMaxConnections\t4\nF\tMaxConnectionsPerAddress\t8\nF\tHandshakeTimeout\t600000\n"
                             "F\tStallTimeout\t600000\n");
        ASSERT_TRUE(server.Running());
        std::vector<std::unique_ptr<RawPeer>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<RawPeer>(server.Port(), "127.0.0.2"));
            ASSERT_TRUE(idle.back()->Connected());
        }
        // Three were kept; the fourth was refused, its address wasting more than any other.
        std::vector<pollfd> fds;
        for (auto &p : idle)
            fds.push_back({p->Fd(), POLLIN, 0});
        ASSERT_EQ(::poll(fds.data(), fds.size(), static_cast<int>(std::chrono::milliseconds(kOutsideEvent).count())), 1);
        auto admin = server.Connect("admin", "admin secret");
        EXPECT_TRUE(admin);
    }
    {
        ServerProcess server("F\tMaxConnections\t10\nF\tMaxConnectionsPerAddress\t2\nF\tHandshakeTimeout\t600000\n"
                             "F\tStallTimeout\t600000\n");
        ASSERT_TRUE(server.Running());
        RawPeer a(server.Port(), "127.0.0.3"), b(server.Port(), "127.0.0.3"), c(server.Port(), "127.0.0.3");
        ASSERT_TRUE(a.Connected() && b.Connected() && c.Connected());
        EXPECT_TRUE(c.ClosedByServer()); // over the address's share
        EXPECT_TRUE(server.Connect("admin", "admin secret"));
    }
    {
        ServerProcess server("F\tHandshakeTimeout\t300\nF\tStallTimeout\t600000\n");
        ASSERT_TRUE(server.Running());
        RawPeer silent(server.Port(), "127.0.0.4");
        ASSERT_TRUE(silent.Connected());
        EXPECT_TRUE(silent.ClosedByServer());
    }
}

// 80 peers from 10 addresses that reconnect as soon as they are closed, either completing TLS
// and the hello or as bare TCP, never log on and would hold every slot for ever (the time-outs
// are set far beyond the test): the server's default limits still let a client log on, its
// connection taking the place of a waiting one of the addresses that have wasted most, and the
// notices about the refused and displaced connections stay few. Outcomes are counted, with
// a generous time for each log-on; the goal of 10 s per log-on is protocol_attack_bench's.
TEST(OrvServerAttack, LogOnsSucceedWhilePeersFromManyAddressesFlood)
{
    KLT_ReportCapture quiet;
    struct Case
    {
        const char *what;
        bool tls;
    };
    for (const Case c : {Case{"TLS and hello", true}, Case{"bare TCP", false}}) {
        ServerProcess server("F\tLogonTimeout\t600000\nF\tHandshakeTimeout\t600000\nF\tStallTimeout\t600000\n", true);
        ASSERT_TRUE(server.Running()) << c.what;
        const auto start = std::chrono::steady_clock::now();
        int succeeded = 0, failed = 0;
        {
            PeerFlood flood(server.Port(), 80, 8, c.tls);
            // The flood holds every slot before the first log-on: peers that hold one do not
            // connect again, so most of these connections were refused or displaced. No time
            // limit: a loaded machine opens them slowly, and a flood that stalls ends with the
            // test's time-out.
            flood.WaitOpened(1000);
            for (int i = 0; i < 10 && failed < 2; ++i) {
                // A client tries again within its time-out, as any would.
                const auto deadline = std::chrono::steady_clock::now() + kOutsideEvent;
                bool in = false;
                while (!in && std::chrono::steady_clock::now() < deadline) {
                    in = server.Connect("reader", "reader secret") != nullptr;
                    if (!in)
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                (in ? succeeded : failed)++;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(succeeded, 9) << c.what;
        // At most 20 notices at once and 2 a second after that (and a few of the log-ons' own).
        const size_t notices = Count(server.Log(), "KLT_VirtualCmdServer:");
        EXPECT_LE(notices, 30 + 2 * (seconds + 1)) << c.what << ": " << notices << " in " << seconds << " s";
    }
}

// Uploads whose tree holds more entries than their record counts, or more than the server
// takes, are refused before they are decoded; a refused or imported upload leaves no file.
TEST(OrvServerAttack, CraftedUploadsAreRefusedBeforeDecoding)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server("F\tMaxReportEntries\t1000\n");
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    KLT_U32 status = 0, id = 0;

    // The record says 4 entries, the tree holds 501.
    std::string crafted = env.Path("crafted.msr");
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, ReportTexts{}, 1000, 500);
        report.SetTotalFiles(3);
        KLT_U32 error = 0;
        ASSERT_TRUE(report.Save(crafted.c_str(), nullptr, nullptr, &error));
    }
    std::string name = Upload(admin.get(), crafted);
    ASSERT_FALSE(name.empty());
    EXPECT_FALSE(admin->ImportReport(0, name.c_str(), &status, &id));
    // Honest, but over the server's limit.
    name = Upload(admin.get(), SaveReport(env, "big.msr", 1000));
    ASSERT_FALSE(name.empty());
    EXPECT_FALSE(admin->ImportReport(0, name.c_str(), &status, &id));
    // The same through AddReportObj.
    KLT_SizeReport big(&env.config, env.user.get(), &env.params);
    FillSmallReport(big, ReportTexts{}, 1000, 1000);
    EXPECT_FALSE(admin->AddReport(0, &big, &status, &id));
    KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
    ASSERT_TRUE(admin->GetReportIndex(0, &status, &index));
    EXPECT_EQ(index.Count(), 0u);
    // Within bounds it is stored, under the store's own name.
    name = Upload(admin.get(), SaveReport(env, "fine.msr", 998));
    ASSERT_TRUE(admin->ImportReport(0, name.c_str(), &status, &id));
    EXPECT_EQ(ReportsDirEntries(server), (std::vector<std::string>{"report_000000.msr", "report_index.msx"}));
}

// An import whose reply was lost is tried again with a new upload of the same report: the
// server stores it once and answers with the stored report's id.
TEST(OrvServerAttack, ImportingTheSameReportAgainStoresItOnce)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    std::string local = SaveReport(env, "once.msr", 5);
    KLT_U32 status = 0, first = 0, second = 0, other = 0;
    ASSERT_TRUE(admin->ImportReport(0, Upload(admin.get(), local).c_str(), &status, &first));
    ASSERT_TRUE(admin->ImportReport(0, Upload(admin.get(), local).c_str(), &status, &second));
    EXPECT_EQ(first, second);
    // Another analysis (another time) is another report.
    ASSERT_TRUE(
        admin->ImportReport(0, Upload(admin.get(), SaveReport(env, "two.msr", 5, "label", 2000)).c_str(), &status, &other));
    EXPECT_NE(other, first);
    KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
    ASSERT_TRUE(admin->GetReportIndex(0, &status, &index));
    EXPECT_EQ(index.Count(), 2u);
    EXPECT_EQ(ReportsDirEntries(server),
              (std::vector<std::string>{"report_000000.msr", "report_000001.msr", "report_index.msx"}));
}

// A server killed during an upload, or before an upload was imported, leaves nothing that a
// restart keeps or serves; a deleted report leaves no file; only catalogued reports are served.
TEST(OrvServerAttack, NoFileIsLeftBehindOrServedUncatalogued)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server("F\tStallTimeout\t600000\n");
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    auto reader = server.Connect("reader", "reader secret");
    ASSERT_TRUE(admin && reader);
    KLT_U32 status = 0, id = 0, error = 0;
    std::string local = SaveReport(env, "kept.msr", 4);

    // Imported, then deleted: no file stays.
    std::string name = Upload(admin.get(), local);
    ASSERT_TRUE(admin->ImportReport(0, name.c_str(), &status, &id));
    ASSERT_TRUE(admin->DeleteReport(0, id));
    EXPECT_EQ(ReportsDirEntries(server), (std::vector<std::string>{"report_index.msx"}));
    EXPECT_FALSE(reader->GetNetTransport()->DownloadFile(name.c_str(), env.Path("x").c_str(), 1, &error, nullptr));

    // A report file that the index does not list is not served.
    fs::copy_file(local, server.ReportsDir() + "/stray.msr");
    EXPECT_FALSE(reader->GetNetTransport()->DownloadFile("stray.msr", env.Path("x").c_str(), 1, &error, nullptr));

    // One upload complete but not imported, one cut off half-way, then the server dies.
    std::string uploaded = Upload(admin.get(), local);
    ASSERT_FALSE(uploaded.empty());
    char half[260] = "";
    ASSERT_TRUE(admin->GetNextReportFileName(half));
    {
        KLT_NetMessage request;
        request.Init("UPLOAD");
        request.SetControlCode(KLT_NET_CODE_UPLOAD);
        request.SetSequence(admin->GetNetTransport()->NextSequence());
        request.GetData()->AddField("FileName", half, 0);
        request.GetData()->AddField("Size", KLT_U64(1000), 0);
        ASSERT_TRUE(admin->GetNetTransport()->SendMessageA(0, &request, &status));
        ASSERT_TRUE(admin->GetNetTransport()->SendRaw(KLT_NET_CODE_CHUNK, "partial", 7, &error));
    }
    ASSERT_TRUE(Eventually([&] {
        for (const std::string &n : ReportsDirEntries(server))
            if (n.find(".part.") != std::string::npos)
                return true;
        return false;
    }));
    server.Kill();
    admin.reset();
    reader.reset();
    ASSERT_TRUE(server.Restart());
    EXPECT_EQ(ReportsDirEntries(server), (std::vector<std::string>{"report_index.msx", "stray.msr"}));
    reader = server.Connect("reader", "reader secret");
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->GetNetTransport()->DownloadFile(uploaded.c_str(), env.Path("x").c_str(), 1, &error, nullptr));
    EXPECT_FALSE(fs::exists(env.Path("x")));

    // An upload that an earlier server catalogued under its upload name goes with its record.
    reader.reset();
    ASSERT_EQ(server.Stop(), 0);
    const std::string legacy = server.ReportsDir() + "/upload_1_1.msr";
    fs::copy_file(local, legacy);
    KLT_U32 legacy_id = 0;
    {
        env.user->SetReportsDirectory(server.ReportsDir().c_str());
        KLT_SizeReportManager store(&env.config, env.user.get(), &env.params);
        ASSERT_TRUE(store.Init());
        ASSERT_TRUE(store.ImportReport(0, legacy.c_str(), &error, &legacy_id));
    }
    ASSERT_TRUE(server.Restart());
    admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->DeleteReport(0, legacy_id));
    EXPECT_FALSE(fs::exists(legacy));
}

// User names and passwords are never cut: a password with extra bytes after the longest an
// account may have is refused, and an account cannot be made with a longer one.
TEST(OrvServerAttack, OverlongLogOnTextsAreRefused)
{
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    const std::string longest(1023, 'p');
    ASSERT_EQ(server.AddUser("long", longest.c_str(), "read"), 0);
    EXPECT_NE(server.AddUser("longer", std::string(1500, 'p').c_str(), "read"), 0);
    EXPECT_NE(server.AddUser(std::string(65, 'n').c_str(), "secret", "read"), 0);
    EXPECT_FALSE(server.Connect("long", (longest + "GARBAGE").c_str()));
    EXPECT_TRUE(server.Connect("long", longest.c_str()));
}

// Records that travel carry the report file's name, never the server's path.
TEST(OrvServerAttack, ServerPathsAreNotGivenOut)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    FillSmallReport(report, ReportTexts{}, 1000, 3);
    KLT_U32 status = 0, id = 0;
    ASSERT_TRUE(admin->AddReport(0, &report, &status, &id));
    KLT_ConfigObj *index = nullptr, *info = nullptr;
    ASSERT_TRUE(admin->KLT_OrvandiClient::GetReportIndexObj(0, &status, &index));
    ASSERT_TRUE(admin->KLT_OrvandiClient::GetReportInfoObj(id, &info));
    for (KLT_ConfigObj *o : {index, info}) {
        std::string text;
        o->SaveToBuffer(text, nullptr, nullptr);
        o->Destroy();
        EXPECT_EQ(text.find(server.Root()), std::string::npos) << text;
        EXPECT_NE(text.find("report_000000.msr"), std::string::npos) << text;
    }
}

// What one report read takes is bounded at both ends. The server holds its loaded reports to
// MaxReportMemory: it refuses a read past it (the reason in its log), and by default imports no
// report whose record claims more entries than that memory can hold. A client holds its loads
// to its own budget, whatever the server sends.
TEST(OrvServerAttack, ReportReadsStayWithinTheMemoryBudgets)
{
    KLT_ReportCapture capture;
    ReportStoreEnv env;
    constexpr KLT_U64 kServerMemory = 4u << 20;
    ServerProcess server("F\tMaxReportMemory\t" + std::to_string(kServerMemory) + "\n", true);
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    KLT_U32 status = 0, over = 0, large = 0, mid = 0;
    const KLT_U64 most = KLT_SizeReport::EntriesWithin(kServerMemory);
    std::string name = Upload(admin.get(), SaveReport(env, "over.msr", static_cast<int>(most)));
    EXPECT_FALSE(admin->ImportReport(0, name.c_str(), &status, &over)) << "claims " << most + 1 << " entries";
    // Within that count, but too large to load there: imported, and every read of it refused.
    std::string local = SaveReport(env, "large.msr", static_cast<int>(most) - 10);
    ASSERT_GT(MeasureReportFile(local), kServerMemory);
    ASSERT_TRUE(admin->ImportReport(0, Upload(admin.get(), local).c_str(), &status, &large));
    KLT_SizeReport read(&env.config, env.user.get(), &env.params);
    EXPECT_FALSE(admin->GetReport(0, large, &read));
    EXPECT_NE(server.Log().find("GetReportObj refused - the report would take about"), std::string::npos)
        << server.Log();

    local = SaveReport(env, "mid.msr", 20000);
    ASSERT_TRUE(admin->ImportReport(0, Upload(admin.get(), local).c_str(), &status, &mid));
    {
        BudgetScope budget(MeasureReportFile(local) - 1);
        capture.Clear();
        EXPECT_FALSE(admin->GetReport(0, mid, &read));
        EXPECT_FALSE(admin->GetLocalReport(mid, &read));
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "report refused - it would take about"), 2u);
    }
    EXPECT_TRUE(admin->GetReport(0, mid, &read));
    EXPECT_EQ(TreeEntries(read), 20001u);
}
