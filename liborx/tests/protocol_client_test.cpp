// The client end of the protocol facing a faulty or hostile server. A fake server made of the
// project's own transport (TLS 1.3, a server identity, frames) answers each request as told: at
// once, trickling, stalling, dropping the connection, announcing a wrong size, streaming without
// end or sending a damaged report. The client's transport runs on a clock that moves only while
// the server holds back, one step each time the client is about to wait, and a trickling server
// sends its next piece then: the tests measure how long the client waits without depending on
// the machine's speed.
#include "KLT_KeepFree.h"
#include "KLT_NetFrame.h"
#include "KLT_NetLink.h"
#include "KLT_OrvandiInterface.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeDirList.h"
#include "KLT_SizeReportLoader.h"
#include "report_store_fixture.h"
#include "test_child.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string g_tmpfs, g_skip;

// A 64 MiB tmpfs in a private mount namespace, mounted before any thread starts, holds the
// process's temporary directory (where the loader receives the reports it works on).
class TmpfsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            g_skip = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        char dir[] = "/tmp/orx-client-tmp-XXXXXX";
        if (!::mkdtemp(dir)) {
            g_skip = "no temporary directory";
            return;
        }
        if (::mount("tmpfs", dir, "tmpfs", 0, "size=64m,mode=0700") != 0) {
            g_skip = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            ::rmdir(dir);
            return;
        }
        g_tmpfs = dir;
        ::setenv("TMPDIR", dir, 1);
    }
    void TearDown() override
    {
        if (!g_tmpfs.empty()) {
            ::umount2(g_tmpfs.c_str(), MNT_DETACH);
            ::rmdir(g_tmpfs.c_str());
        }
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new TmpfsEnvironment);

enum class Fault
{
    NONE,
    TRICKLE,  // the answer one byte each time the client waits, the first at once
    STALL,    // the answer (a download's: after its first answer and half its file) never comes
    DROP,     // half the answer, then the connection closes
    ENDLESS,  // a download announces a petabyte and streams chunks (up to 96 MiB, then closes)
    SHORT,    // a download announces more than it sends
    LONG,     // a download sends more than it announces
    DAMAGED,  // a download of 453 random bytes, its hash right
    NO_HELLO, // the TLS handshake, then the connection closes
};

const char *FaultName(Fault f)
{
    static const char *const names[] = {"none",  "trickle", "stall",   "drop",    "endless",
                                        "short", "long",    "damaged", "no hello"};
    return names[static_cast<int>(f)];
}

std::string Frame(const KLT_NetMessage &m)
{
    std::string out;
    KLT_U32 error = 0;
    EXPECT_TRUE(KLT_NetEncodeFrame(m, KLT_NetLimits{}, &out, &error)) << error;
    return out;
}

std::string ChunkFrame(const char *data, size_t size)
{
    std::string out;
    KLT_U32 error = 0;
    EXPECT_TRUE(KLT_NetEncodeRawFrame(KLT_NET_CODE_CHUNK, data, static_cast<KLT_U32>(size), KLT_NetLimits{}, &out,
                                      &error));
    return out;
}

std::string HashText(const std::string &bytes)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
    return text;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FakeServer
{
public:
    explicit FakeServer(const std::string &dir) : m_dir(dir)
    {
        fs::create_directories(dir);
        KLT_U32 error = 0;
        m_ctx = KLT_NetServerContext(dir.c_str(), &error);
        char fingerprint[80] = "";
        KLT_NetCertFingerprint((dir + "/cert.pem").c_str(), fingerprint, sizeof fingerprint);
        m_fingerprint = fingerprint;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (!m_ctx || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] { Accept(); });
    }
    ~FakeServer()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closing = true;
            m_changed.notify_all();
        }
        m_stop.store(true);
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_accept.joinable())
            m_accept.join();
        for (std::thread &t : m_sessions)
            t.join();
        ::close(m_listen);
        SSL_CTX_free(m_ctx);
    }

    unsigned short Port() const { return m_port; }
    const std::string &Fingerprint() const { return m_fingerprint; }
    void Serve(KLT_U32 id, std::string bytes)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_files["report_" + std::to_string(id) + ".msr"] = std::move(bytes);
    }
    // How the server answers the requests named `on`: a command's name, DOWNLOAD, UPLOAD or HELLO.
    void SetFault(Fault fault, const std::string &on)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_fault = fault;
        m_faultOn = on;
    }
    std::vector<KLT_U32> Deleted() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_deleted;
    }
    int Requests(const std::string &name) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_requests.find(name);
        return it == m_requests.end() ? 0 : it->second;
    }
    // Bytes of answers written to clients so far.
    KLT_U64 BytesSent() const { return m_bytesSent.load(); }
    // Once the clients are gone: ends a trickle that nobody waits for any more, and returns once
    // every connection so far has ended.
    void WaitSessions()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_abandoned = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_live == 0; });
        m_abandoned = false;
    }

    // The client's clock and wait hook.
    Clock::time_point Now() const { return m_now.load(); }
    void SetStep(Clock::duration step)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_step = step;
    }
    // The client is about to wait: while the server holds back, time moves by a step, and a
    // trickle's next piece goes out (the call returns once it has).
    void Tick()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_trickling && !m_stalling)
            return;
        m_now.store(m_now.load() + m_step);
        if (!m_trickling)
            return;
        ++m_released;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_sent >= m_released || !m_trickling || m_closing; });
    }
    // Hands the clock and the hook (and an extra hook after it) to the client's transport.
    void Attach(KLT_OrvandiClient *c, std::function<void()> also = {})
    {
        KLT_NetTransport *t = c->GetNetTransport();
        t->SetClock([this] { return Now(); });
        t->SetWaitHook([this, also] {
            Tick();
            if (also)
                also();
        });
    }
    // A client of this server with the clock and the hook, connected (or not: the error).
    std::unique_ptr<KLT_OrvandiInterface> Connect(KLT_U32 *error = nullptr, std::function<void()> also = {})
    {
        auto c = std::make_unique<KLT_OrvandiInterface>();
        Attach(c.get(), std::move(also));
        KLT_U32 e = 0;
        const int ok = c->Connect("127.0.0.1", m_port, 0, &e);
        if (error)
            *error = e;
        return ok ? std::move(c) : nullptr;
    }

private:
    void Accept()
    {
        for (;;) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_live;
            m_sessions.emplace_back([this, fd] {
                Session(fd);
                std::lock_guard<std::mutex> done(m_lock);
                --m_live;
                m_stalling = false;
                m_changed.notify_all();
            });
        }
    }

    Fault FaultFor(const std::string &what)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_requests[what];
        return m_faultOn == what ? m_fault : Fault::NONE;
    }

    void Session(int fd)
    {
        auto *link = new KLT_NetLink(fd, m_ctx, true);
        KLT_NetTransport t(link);
        t.SetStopFlag(&m_stop);
        KLT_U32 error = 0;
        const Fault hello = FaultFor("HELLO");
        if (hello == Fault::NO_HELLO) {
            link->Handshake(Clock::now() + 60s, &m_stop, &error);
            return;
        }
        if (hello == Fault::TRICKLE) {
            if (!link->Handshake(Clock::now() + 60s, &m_stop, &error))
                return;
            KLT_NetMessage m;
            m.Init("HELLO");
            m.SetControlCode(KLT_NET_CODE_HELLO);
            m.GetData()->AddField("LoginMode", KLT_U32(1), 0);
            m.GetData()->AddField("ServerStartTime", KLT_U64(1), 0);
            m.GetData()->AddField("ServerConnectTime", KLT_U64(2), 0);
            Trickle(link, Frame(m));
            return;
        }
        if (!t.ServerHello(1, 1, 60000, &error))
            return;
        for (;;) {
            KLT_NetMessage request;
            std::string raw;
            if (!t.ReadFrame(KLT_INFINITE, &request, &raw, &error))
                break;
            const KLT_U32 code = request.GetControlCode();
            const std::string name = code == KLT_NET_CODE_DOWNLOAD ? "DOWNLOAD"
                                     : code == KLT_NET_CODE_UPLOAD ? "UPLOAD"
                                                                   : request.GetCommandName();
            const Fault fault = FaultFor(name);
            std::string head, body; // the answer: its first frame (kept whole) and what follows
            if (code == KLT_NET_CODE_DOWNLOAD)
                Download(request, fault, &head, &body);
            else if (code == KLT_NET_CODE_UPLOAD && fault == Fault::NONE) {
                if (!Upload(t, request))
                    break;
                continue;
            } else {
                KLT_NetMessage reply;
                Answer(request, code, &reply);
                body = Frame(reply);
            }
            if (!Deliver(link, head, body, fault, fd))
                break;
        }
    }

    // A command's reply, or the refusal of an upload.
    void Answer(KLT_NetMessage &request, KLT_U32 code, KLT_NetMessage *message)
    {
        KLT_NetMessage &reply = *message;
        reply.Init("OK");
        reply.SetControlCode(code == KLT_NET_CODE_UPLOAD ? KLT_NET_CODE_RESULT : KLT_NET_CODE_COMMAND);
        reply.SetSequence(request.GetSequence());
        const std::string name = request.GetCommandName();
        KLT_ConfigObj *in = request.GetData();
        KLT_ConfigObj *out = reply.GetData();
        KLT_U32 id = 0;
        if (code == KLT_NET_CODE_UPLOAD) {
            out->AddField("Status", KLT_U32(0), 0);
        } else if (name == "GetStatus") {
            out->AddField("Status", KLT_U32(6), 0);
        } else if (name == "GetReportFileName" && in->GetField("ReportId", &id)) {
            out->AddField("ReportFileName", ("report_" + std::to_string(id) + ".msr").c_str(), 0);
        } else if (name == "DeleteReport" && in->GetField("ReportId", &id)) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_deleted.push_back(id);
        } else if (name == "IsReportExists") {
            out->AddField("ReportId", KLT_U32(0xFFFFFFFFu), 0);
        } else if (name == "GetNextReportFileName") {
            out->AddField("ReportFileName", "upload.msr", 0);
        } else if (name == "ImportReport") {
            out->AddField("pStatus", KLT_U32(1), 0);
            out->AddField("pReportId", KLT_U32(99), 0);
        } else {
            reply.Init("ERR");
        }
    }

    void Download(KLT_NetMessage &request, Fault fault, std::string *head, std::string *body)
    {
        char name[260] = "";
        request.GetData()->GetField("FileName", name, sizeof name);
        std::string bytes;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_files.find(name);
            found = it != m_files.end();
            if (found)
                bytes = it->second;
        }
        if (fault == Fault::DAMAGED) {
            std::mt19937 random(453);
            bytes.assign(453, '\0');
            for (char &c : bytes)
                c = static_cast<char>(random());
        }
        KLT_NetMessage answer;
        answer.Init("RESULT");
        answer.SetControlCode(KLT_NET_CODE_RESULT);
        answer.SetSequence(request.GetSequence());
        answer.GetData()->AddField("Status", found ? KLT_U32(0) : KLT_NET_ERR_FILE, 0);
        KLT_U64 announced = bytes.size();
        if (fault == Fault::ENDLESS)
            announced = KLT_U64(1) << 50;
        else if (fault == Fault::SHORT)
            announced += 1000;
        else if (fault == Fault::LONG)
            announced /= 2;
        if (found)
            answer.GetData()->AddField("Size", announced, 0);
        *head = Frame(answer);
        if (!found || fault == Fault::ENDLESS)
            return;
        for (size_t at = 0; at < bytes.size(); at += KLT_NET_CHUNK_SIZE)
            *body += ChunkFrame(bytes.data() + at, std::min<size_t>(KLT_NET_CHUNK_SIZE, bytes.size() - at));
        KLT_NetMessage end;
        end.Init("END");
        end.SetControlCode(KLT_NET_CODE_END);
        end.GetData()->AddField("Status", KLT_U32(0), 0);
        end.GetData()->AddField("Hash", HashText(bytes).c_str(), 0);
        *body += Frame(end);
    }

    bool Upload(KLT_NetTransport &t, KLT_NetMessage &request)
    {
        KLT_U64 size = 0;
        request.GetData()->GetField("Size", &size);
        const std::string target = m_dir + "/upload-" + std::to_string(m_uploads++) + ".msr";
        KLT_U32 error = 0;
        t.ServeUpload(target.c_str(), size, request.GetSequence(), &error);
        return t.IsConnected();
    }

    bool Write(KLT_NetLink *link, const char *data, size_t size)
    {
        KLT_U32 error = 0;
        if (size && !link->Write(data, size, KLT_NetWait{}, &m_stop, &error))
            return false;
        m_bytesSent += size;
        return true;
    }

    // Sends the head whole and the body as the fault says; false when the session ends.
    bool Deliver(KLT_NetLink *link, const std::string &head, const std::string &body, Fault fault, int fd)
    {
        if (!Write(link, head.data(), head.size()))
            return false;
        switch (fault) {
        case Fault::TRICKLE:
            return Trickle(link, body);
        case Fault::STALL: {
            const bool ok = Write(link, body.data(), head.empty() ? 0 : body.size() / 2);
            std::lock_guard<std::mutex> lock(m_lock);
            m_stalling = true;
            return ok;
        }
        case Fault::DROP:
            Write(link, body.data(), body.size() / 2);
            ::shutdown(fd, SHUT_RDWR);
            return false;
        case Fault::ENDLESS: {
            const std::string chunk = ChunkFrame(std::string(KLT_NET_CHUNK_SIZE, '\0').data(), KLT_NET_CHUNK_SIZE);
            for (int i = 0; i < 96 && Write(link, chunk.data(), chunk.size()); ++i) {
            }
            ::shutdown(fd, SHUT_RDWR);
            return false;
        }
        default:
            return Write(link, body.data(), body.size());
        }
    }

    // The first byte at once, each next one when the client waits for it.
    bool Trickle(KLT_NetLink *link, const std::string &bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_trickling = true;
            m_released = m_sent = 0;
        }
        bool ok = !bytes.empty() && Write(link, bytes.data(), 1);
        for (size_t at = 1; ok && at < bytes.size(); ++at) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [this] { return m_released > m_sent || m_closing || m_abandoned; });
                if (m_closing || m_abandoned)
                    break;
            }
            ok = Write(link, bytes.data() + at, 1);
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_sent;
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_trickling = false;
        m_changed.notify_all();
        return ok;
    }

    std::string m_dir;
    std::string m_fingerprint;
    SSL_CTX *m_ctx = nullptr;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::thread m_accept;
    std::vector<std::thread> m_sessions;
    std::atomic<bool> m_stop{false};
    std::atomic<Clock::time_point> m_now{Clock::now()};
    std::atomic<KLT_U64> m_bytesSent{0};
    int m_uploads = 0;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_closing = false;
    bool m_abandoned = false;
    int m_live = 0; // connections being served
    bool m_trickling = false;
    bool m_stalling = false;
    long m_released = 0, m_sent = 0;
    Clock::duration m_step = 1s;
    Fault m_fault = Fault::NONE;
    std::string m_faultOn;
    std::map<std::string, std::string> m_files;
    std::map<std::string, int> m_requests;
    std::vector<KLT_U32> m_deleted;
};

// The records of the loader's requests: reports of the ids, the first the oldest.
class Records
{
public:
    explicit Records(std::initializer_list<KLT_U32> ids)
    {
        KLT_U64 time = 100;
        for (KLT_U32 id : ids) {
            m_infos.push_back(std::make_unique<KLT_SizeReportInfo>());
            m_infos.back()->SetReportId(id);
            m_infos.back()->SetAbsTime(time += 100);
            m_list.AddItemToTail(m_infos.back().get());
        }
    }
    KLT_List<KLT_SizeReportInfo *> *List() { return &m_list; }

private:
    std::vector<std::unique_ptr<KLT_SizeReportInfo>> m_infos;
    KLT_List<KLT_SizeReportInfo *> m_list;
};

KLT_U32 Finish(KLT_SizeReportLoader &loader)
{
    loader.Wait(KLT_INFINITE);
    return loader.GetProcessStatus();
}

// The names in a directory and their contents.
std::map<std::string, std::string> Contents(const std::string &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = ReadFile(e.path().string());
    return out;
}

std::string TempDir()
{
    char temp[4096] = "";
    EXPECT_TRUE(KLT_GetTempDir(temp, sizeof temp, 1));
    return temp;
}

class ClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        out = env.Path("out");
        fs::create_directories(out);
        for (int i = 0; i < 2; ++i) {
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            ReportTexts texts;
            texts.label = i ? "second" : "first";
            FillSmallReport(report, texts, 1000 + i, 3 + i);
            const std::string path = env.Path("report" + std::to_string(i) + ".msr");
            KLT_U32 error = 0;
            ASSERT_TRUE(report.Save(path.c_str(), nullptr, nullptr, &error)) << error;
            reports.push_back(ReadFile(path));
        }
    }
    std::unique_ptr<FakeServer> Server(const std::string &name)
    {
        return std::make_unique<FakeServer>(env.Path("server-" + name));
    }
    std::unique_ptr<KLT_SizeReportLoader> Loader(KLT_OrvandiInterface *c)
    {
        return std::make_unique<KLT_SizeReportLoader>(&env.config, env.user.get(), &env.params, c);
    }

    KLT_ReportCapture log;
    ReportStoreEnv env;
    std::string out;
    std::vector<std::string> reports;
};

} // namespace

// Report 5 of server A is archived; report 5 of server B (another server, or A after its
// numbering started again) finds the name taken: it fails with the reason, the file that is
// there is kept, and B keeps its report. A download that does not load is never published, so an
// archived report is never replaced by it, and it stays on the server too. Export in the
// report-file format goes the same way.
TEST_F(ClientTest, ArchiveNeverReplacesAFileAndDeletesOnlyWhatItPublished)
{
    auto a = Server("a");
    a->Serve(5, reports[0]);
    auto ca = a->Connect();
    ASSERT_TRUE(ca);
    auto loader = Loader(ca.get());
    Records five({5});
    ASSERT_TRUE(loader->ArchiveReports(five.List(), out.c_str()));
    ASSERT_EQ(Finish(*loader), KLT_PROCESS_READY);
    const std::string archived = out + "/orvandi_report_000005.msr";
    EXPECT_EQ(ReadFile(archived), reports[0]);
    EXPECT_EQ(a->Deleted(), std::vector<KLT_U32>{5});

    auto b = Server("b");
    b->Serve(5, reports[1]);
    b->Serve(6, reports[1]);
    auto cb = b->Connect();
    ASSERT_TRUE(cb);
    const auto before = Contents(out);
    struct Case
    {
        const char *what;
        KLT_U32 id;
        Fault fault;
        bool archive; // else export in the report-file format
        KLT_U32 status;
        const char *message;
    } cases[] = {
        {"archive onto a taken name", 5, Fault::NONE, true, KLT_NET_ERR_EXISTS, "a file of that name exists and is kept"},
        {"export onto a taken name", 5, Fault::NONE, false, KLT_NET_ERR_EXISTS, "a file of that name exists and is kept"},
        {"archive of a taken name that would not load", 5, Fault::DAMAGED, true, KLT_NET_ERR_EXISTS, "exists"},
        {"archive that does not load", 6, Fault::DAMAGED, true, KLT_ERR_INVALID_REPORT, "does not load"},
        {"export that does not load", 6, Fault::DAMAGED, false, KLT_ERR_INVALID_REPORT, "does not load"},
    };
    for (const Case &c : cases) {
        b->SetFault(c.fault, "DOWNLOAD");
        log.Clear();
        auto second = Loader(cb.get());
        Records records({c.id});
        ASSERT_TRUE(c.archive ? second->ArchiveReports(records.List(), out.c_str())
                              : second->ExportReports(records.List(), 3, out.c_str()));
        EXPECT_EQ(Finish(*second), KLT_PROCESS_FAILED) << c.what;
        EXPECT_EQ(second->GetStatusCode(), c.status) << c.what;
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, c.message), 1u) << c.what;
        EXPECT_EQ(Contents(out), before) << c.what;
        EXPECT_TRUE(b->Deleted().empty()) << c.what;
        EXPECT_TRUE(cb->GetNetTransport()->IsConnected()) << c.what;
    }
    // A free name takes the report, once it loads.
    b->SetFault(Fault::NONE, "");
    auto third = Loader(cb.get());
    Records six({6});
    ASSERT_TRUE(third->ArchiveReports(six.List(), out.c_str()));
    ASSERT_EQ(Finish(*third), KLT_PROCESS_READY);
    EXPECT_EQ(ReadFile(out + "/orvandi_report_000006.msr"), reports[1]);
    EXPECT_EQ(ReadFile(archived), reports[0]);
    EXPECT_EQ(b->Deleted(), std::vector<KLT_U32>{6});
    EXPECT_EQ(Contents(out).size(), 2u);
}

// A reply that trickles in, one byte each step, ends within the reply time-out: the whole reply
// must be there by then, not only its first byte.
TEST_F(ClientTest, ATrickledReplyEndsWithinItsTimeout)
{
    auto server = Server("trickle");
    for (auto step : {Clock::duration(5s), Clock::duration(500ms)}) {
        server->SetStep(step);
        server->SetFault(Fault::TRICKLE, "GetStatus");
        auto c = server->Connect();
        ASSERT_TRUE(c);
        c->SetReplyTimeout(2000);
        const Clock::time_point start = server->Now();
        KLT_U32 status = 0;
        EXPECT_FALSE(c->GetStatus(&status));
        EXPECT_EQ(c->GetStatusCode(), KLT_NET_ERR_TIMEOUT);
        EXPECT_LT(server->Now() - start, 2s + step);
        EXPECT_FALSE(c->GetNetTransport()->IsConnected());
        // At once, the same reply is taken.
        server->SetFault(Fault::NONE, "");
        auto again = server->Connect();
        ASSERT_TRUE(again);
        again->SetReplyTimeout(2000);
        ASSERT_TRUE(again->GetStatus(&status));
        EXPECT_EQ(status, 6u);
    }
}

// A stop reaches a download whose chunk trickles in, and a reply that trickles in: 3 s into it,
// a stop ends the operation. Made from the loader's own thread (as StopAll makes it, without the
// join) it ends within a second: each wait after the stop counts a fifth of a second, the
// longest a wait goes before it looks at the stop. Made by StopAll from another thread (time
// standing still meanwhile, so that nothing else ends the operation), it ends the operation
// there and then.
TEST_F(ClientTest, AStopEndsATrickledTransferWithinASecond)
{
    struct Case
    {
        const char *what;
        const char *on;
        bool archive; // else download
    } cases[] = {
        {"download whose chunk trickles", "DOWNLOAD", false},
        {"archive whose file name trickles", "GetReportFileName", true},
    };
    for (const Case &c : cases) {
        for (bool from_own_thread : {true, false}) {
            const std::string what = std::string(c.what) + (from_own_thread ? ", own thread" : ", StopAll");
            auto server = Server(std::string("stop-") + c.on + (from_own_thread ? "-own" : "-all"));
            server->Serve(5, reports[0]);
            server->SetStep(1s);
            server->SetFault(Fault::TRICKLE, c.on);
            auto client = server->Connect();
            ASSERT_TRUE(client);
            auto loader = Loader(client.get());
            std::mutex lock;
            std::condition_variable changed;
            bool three_seconds = false;
            Clock::time_point started{}, stopped{};
            server->Attach(client.get(), [&] {
                std::lock_guard<std::mutex> guard(lock);
                if (three_seconds)
                    return;
                if (started == Clock::time_point{})
                    started = server->Now();
                if (server->Now() - started < 3s)
                    return;
                three_seconds = true;
                if (from_own_thread) {
                    loader->Unlock("test");
                    stopped = server->Now();
                    server->SetStep(200ms);
                } else {
                    server->SetStep(0s); // no time-out ends it before the stop comes
                }
                changed.notify_all();
            });
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            Records five({5});
            ASSERT_TRUE(c.archive ? loader->ArchiveReports(five.List(), out.c_str())
                                  : loader->DownloadReport(5, &report));
            if (from_own_thread) {
                EXPECT_EQ(Finish(*loader), KLT_PROCESS_FAILED) << what;
                EXPECT_LE(server->Now() - stopped, 1s) << what;
            } else {
                std::unique_lock<std::mutex> guard(lock);
                ASSERT_TRUE(changed.wait_for(guard, 60s, [&] { return three_seconds; })) << what;
                guard.unlock();
                loader->StopAll();
                EXPECT_EQ(loader->GetProcessStatus(), KLT_PROCESS_IDLE) << what;
            }
            EXPECT_EQ(loader->GetStatusCode(), KLT_NET_ERR_STOPPED) << what;
            EXPECT_FALSE(client->GetNetTransport()->IsConnected()) << what;
            EXPECT_EQ(client->GetNetTransport()->GetStopFlag(), nullptr) << what;
            EXPECT_TRUE(fs::is_empty(TempDir())) << what;
            EXPECT_TRUE(fs::is_empty(out)) << what;
            EXPECT_TRUE(server->Deleted().empty()) << what;
        }
    }
}

// A server that announces a petabyte and streams without end is refused before the first byte;
// a disk that fills while a download runs ends it at its next chunk, not at the server's end.
TEST_F(ClientTest, ADownloadTheDiskCannotHoldEndsAtOnce)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    struct statvfs before {};
    ASSERT_EQ(::statvfs(g_tmpfs.c_str(), &before), 0);
    auto server = Server("endless");
    server->Serve(5, reports[0]);
    server->SetFault(Fault::ENDLESS, "DOWNLOAD");
    auto c = server->Connect();
    ASSERT_TRUE(c);
    auto loader = Loader(c.get());
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    ASSERT_TRUE(loader->DownloadReport(5, &report));
    EXPECT_EQ(Finish(*loader), KLT_PROCESS_FAILED);
    EXPECT_EQ(loader->GetStatusCode(), KLT_NET_ERR_LOCAL_SPACE);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "Cannot download report file (ERR:100217)"), 1u);
    EXPECT_FALSE(c->GetNetTransport()->IsConnected());
    EXPECT_TRUE(fs::is_empty(TempDir()));
    // The server found the connection closed long before the disk could have filled.
    c.reset();
    server->WaitSessions();
    EXPECT_LT(server->BytesSent(), KLT_U64(32) << 20);
    struct statvfs after {};
    ASSERT_EQ(::statvfs(g_tmpfs.c_str(), &after), 0);
    EXPECT_EQ(after.f_bfree, before.f_bfree);

    // 32 MiB fit, and the disk fills (another program) as the first chunk is written.
    std::string big(32u << 20, 'b');
    server->Serve(7, big);
    server->SetFault(Fault::NONE, "");
    c = server->Connect();
    ASSERT_TRUE(c);
    const std::string filler = g_tmpfs + "/filler", got = g_tmpfs + "/got.msr";
    KLT_SetKeepFreeHook([&] {
        KLT_SetKeepFreeHook({});
        std::ofstream fill(filler, std::ios::binary);
        const std::string block(1u << 20, 'f');
        while (fill.write(block.data(), block.size()))
            ;
    });
    KLT_U32 error = 0;
    const KLT_U64 sent_before = server->BytesSent();
    EXPECT_FALSE(c->GetNetTransport()->DownloadFile("report_7.msr", got.c_str(), 1, &error, nullptr));
    KLT_SetKeepFreeHook({});
    EXPECT_EQ(error, KLT_NET_ERR_LOCAL_SPACE);
    EXPECT_FALSE(c->GetNetTransport()->IsConnected());
    c.reset();
    server->WaitSessions();
    EXPECT_LT(server->BytesSent() - sent_before, KLT_U64(16) << 20);
    fs::remove(filler);
    EXPECT_EQ(Contents(g_tmpfs).size(), 1u); // the temporary directory alone
    EXPECT_TRUE(fs::is_empty(TempDir()));
}

// A server's certificate is pinned only once its hello has come and the program accepted it:
// a server that closes before its hello, or whose hello trickles on past the connect time-out,
// is not pinned; a program that refuses the certificate pins nothing and logs nothing on; and a
// certificate that another program pinned for the server meanwhile holds.
TEST_F(ClientTest, ANewServerIsPinnedOnlyAfterItsHelloAndTheProgramsYes)
{
    auto server = Server("new");
    const std::string known = env.Path("config") + "/orvandi/known_servers";
    auto pinned = [&] { return ReadFile(known).find(server->Fingerprint()) != std::string::npos; };
    KLT_U32 error = 0;
    server->SetFault(Fault::NO_HELLO, "HELLO");
    EXPECT_FALSE(server->Connect(&error));
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(pinned());

    server->SetFault(Fault::TRICKLE, "HELLO");
    server->SetStep(5s);
    const Clock::time_point start = server->Now();
    EXPECT_FALSE(server->Connect(&error));
    EXPECT_EQ(error, KLT_NET_ERR_TIMEOUT);
    EXPECT_LT(server->Now() - start, 30s + 5s); // the stall time-out, for the whole connect
    EXPECT_FALSE(pinned());
    server->WaitSessions();

    server->SetFault(Fault::NONE, "");
    std::vector<std::string> asked;
    int answer = 0;
    std::function<void()> meanwhile;
    auto connect = [&] {
        KLT_OrvandiInterface c;
        server->Attach(&c);
        c.GetNetTransport()->SetNewServerCheck([&](const char *host, unsigned short port, const char *fingerprint) {
            asked.push_back(std::string(host) + " " + std::to_string(port) + " " + fingerprint);
            if (meanwhile)
                meanwhile();
            return answer;
        });
        error = 0;
        return c.Connect("127.0.0.1", server->Port(), 0, &error) == 1;
    };
    const std::string line = "127.0.0.1 " + std::to_string(server->Port()) + " " + server->Fingerprint();
    EXPECT_FALSE(connect());
    EXPECT_EQ(error, KLT_NET_ERR_UNTRUSTED);
    EXPECT_EQ(asked, std::vector<std::string>{line});
    EXPECT_FALSE(pinned());
    EXPECT_EQ(server->Requests("LoginEx2"), 0);

    // Another program pins another certificate for the server while the user is asked.
    answer = 1;
    meanwhile = [&] {
        fs::create_directories(fs::path(known).parent_path());
        std::ofstream(known, std::ios::app) << "127.0.0.1 " << server->Port() << " " << std::string(64, '0') << "\n";
    };
    EXPECT_FALSE(connect());
    EXPECT_EQ(error, KLT_NET_ERR_FINGERPRINT);
    EXPECT_FALSE(pinned());

    fs::remove(known);
    meanwhile = nullptr;
    asked.clear();
    EXPECT_TRUE(connect()) << error;
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(pinned());
    EXPECT_TRUE(connect()) << error; // pinned: not asked again
    EXPECT_EQ(asked.size(), 1u);
}

// Every operation of the client against every fault of a server: each ends within its time-out
// (the reply time-out, 10 s here: a reply whole, a download's chunks each), fails with a status
// that says why, writes nothing outside its folder, replaces no file there, leaves no file in
// the temporary directory and deletes nothing on the server.
TEST_F(ClientTest, EveryOperationEndsAgainstEveryFault)
{
    enum class Op
    {
        COMMAND,
        DOWNLOAD,
        ARCHIVE,
        ARCHIVE_NAME,
        EXPORT,
        EXPORT_HTML,
        COMPARE,
        IMPORT,
    };
    const Fault transfer_faults[] = {Fault::TRICKLE, Fault::STALL, Fault::DROP,   Fault::ENDLESS,
                                     Fault::SHORT,   Fault::LONG,  Fault::DAMAGED};
    const Fault reply_faults[] = {Fault::TRICKLE, Fault::STALL, Fault::DROP};
    struct Row
    {
        const char *what;
        Op op;
        const char *on;
        std::vector<Fault> faults;
    } rows[] = {
        {"command", Op::COMMAND, "GetStatus", {std::begin(reply_faults), std::end(reply_faults)}},
        {"download", Op::DOWNLOAD, "DOWNLOAD", {std::begin(transfer_faults), std::end(transfer_faults)}},
        {"archive", Op::ARCHIVE, "DOWNLOAD", {std::begin(transfer_faults), std::end(transfer_faults)}},
        {"archive, the file name", Op::ARCHIVE_NAME, "GetReportFileName",
         {std::begin(reply_faults), std::end(reply_faults)}},
        {"export", Op::EXPORT, "DOWNLOAD", {std::begin(transfer_faults), std::end(transfer_faults)}},
        {"export as HTML", Op::EXPORT_HTML, "DOWNLOAD", {std::begin(transfer_faults), std::end(transfer_faults)}},
        {"compare", Op::COMPARE, "DOWNLOAD", {std::begin(transfer_faults), std::end(transfer_faults)}},
        {"import", Op::IMPORT, "UPLOAD", {std::begin(reply_faults), std::end(reply_faults)}},
    };
    auto server = Server("faults");
    server->Serve(5, reports[0]);
    server->Serve(6, reports[1]);
    const std::string upload = env.Path("report0.msr");
    std::ofstream(out + "/keep.txt") << "the user's own file";
    const auto before = Contents(out);
    const auto step = 2500ms;
    const auto timeout = 10s;
    for (const Row &row : rows) {
        for (Fault fault : row.faults) {
            const std::string what = std::string(row.what) + ", " + FaultName(fault);
            server->SetFault(fault, row.on);
            server->SetStep(step);
            auto c = server->Connect();
            ASSERT_TRUE(c) << what;
            c->SetReplyTimeout(static_cast<KLT_U32>(std::chrono::milliseconds(timeout).count()));
            log.Clear();
            const Clock::time_point start = server->Now();
            KLT_U32 status = 0;
            {
                auto loader = Loader(c.get());
                KLT_SizeReport report(&env.config, env.user.get(), &env.params);
                KLT_SizeChangeReport changes(&env.config, env.user.get(), &env.params);
                Records five({5}), both({5, 6});
                KLT_List<KLT_U32> files;
                files.AddItemToTail(0, upload.c_str());
                switch (row.op) {
                case Op::COMMAND:
                    EXPECT_FALSE(c->GetStatus(&status)) << what;
                    status = c->GetStatusCode();
                    break;
                case Op::DOWNLOAD: ASSERT_TRUE(loader->DownloadReport(5, &report)); break;
                case Op::ARCHIVE:
                case Op::ARCHIVE_NAME: ASSERT_TRUE(loader->ArchiveReports(five.List(), out.c_str())); break;
                case Op::EXPORT: ASSERT_TRUE(loader->ExportReports(five.List(), 3, out.c_str())); break;
                case Op::EXPORT_HTML: ASSERT_TRUE(loader->ExportReports(five.List(), 0, out.c_str())); break;
                case Op::COMPARE: ASSERT_TRUE(loader->CompareReports(both.List(), &changes)); break;
                case Op::IMPORT: ASSERT_TRUE(loader->ImportReports(&files)); break;
                }
                if (row.op != Op::COMMAND) {
                    EXPECT_EQ(Finish(*loader), KLT_PROCESS_FAILED) << what;
                    status = loader->GetStatusCode();
                    EXPECT_GE(log.Count(KLT_LOG_ERROR), 1u) << what;
                }
            }
            EXPECT_NE(status, 0u) << what;
            EXPECT_LE(server->Now() - start, timeout + step) << what;
            EXPECT_EQ(Contents(out), before) << what;
            EXPECT_TRUE(fs::is_empty(TempDir())) << what;
            EXPECT_TRUE(server->Deleted().empty()) << what;
            c.reset();
            server->WaitSessions();
        }
    }
}

// An archive where the system refuses a call, as a sandbox that refuses links does (EPERM), a
// file system without unnamed files or links (a FAT stick: O_TMPFILE unsupported, linkat EPERM),
// one without RENAME_NOREPLACE either, and a process without /proc (as root and as a user): the report gets its name
// and leaves the server, nothing else stays in the folder, and a second report of the number
// finds the name taken and keeps the file there.
TEST_F(ClientTest, AnArchiveWorksWhereCallsAreRefused)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a child forked from this threaded process may not start the loader's threads";
#endif
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    const RefusedCall no_tmpfile{SYS_openat, EOPNOTSUPP, 2, 020000000}; // O_TMPFILE's own bit
    struct Case
    {
        const char *what;
        std::vector<RefusedCall> calls;
        bool no_proc;
    } cases[] = {
        {"links refused", {{SYS_linkat, EPERM}}, false},
        {"no unnamed files, no links", {no_tmpfile, {SYS_linkat, EPERM}}, false},
        {"no unnamed files, no links, no RENAME_NOREPLACE",
         {no_tmpfile, {SYS_linkat, EPERM}, {SYS_renameat2, EINVAL}},
         false},
        // A user's process may not link a descriptor itself (AT_EMPTY_PATH), only through /proc.
        {"no /proc, as a user", {{SYS_linkat, ENOENT, 4, AT_EMPTY_PATH}}, true},
        {"no /proc", {}, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        if (c.no_proc && !g_skip.empty()) {
            ADD_FAILURE() << c.what << ": " << g_skip;
            continue;
        }
        const std::string dir = out + "/" + std::to_string(++n);
        fs::create_directories(dir);
        auto a = Server("refused-a" + std::to_string(n));
        auto b = Server("refused-b" + std::to_string(n));
        a->Serve(5, reports[0]);
        b->Serve(5, reports[1]);
        auto no_proc = [&]() -> std::string {
            if (!c.no_proc)
                return {};
            if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/proc", "tmpfs", 0, "size=1m") != 0)
                return std::string("cannot hide /proc: ") + std::strerror(errno);
            return {};
        };
        const std::string why = InRefusingChild(c.calls, [&]() -> std::string {
            std::string wrong;
            auto archive = [&](FakeServer &server, KLT_U32 want, KLT_U32 want_status) {
                KLT_OrvandiInterface client;
                KLT_U32 error = 0;
                if (!client.Connect("127.0.0.1", server.Port(), 0, &error)) {
                    wrong += "cannot connect: " + std::to_string(error) + "; ";
                    return;
                }
                KLT_SizeReportLoader loader(&env.config, env.user.get(), &env.params, &client);
                Records five({5});
                if (!loader.ArchiveReports(five.List(), dir.c_str()) || Finish(loader) != want)
                    wrong += "archive of server " + std::to_string(server.Port()) + " ended " +
                             std::to_string(loader.GetProcessStatus()) + " (" +
                             std::to_string(loader.GetStatusCode()) + "); ";
                if (loader.GetStatusCode() != want_status)
                    wrong += "status " + std::to_string(loader.GetStatusCode()) + "; ";
            };
            archive(*a, KLT_PROCESS_READY, 0);
            archive(*b, KLT_PROCESS_FAILED, KLT_NET_ERR_EXISTS);
            const auto names = Contents(dir);
            if (names.size() != 1 || ReadFile(dir + "/orvandi_report_000005.msr") != reports[0]) {
                wrong += "the folder holds:";
                for (const auto &it : names)
                    wrong += " " + it.first;
            }
            return wrong;
        }, no_proc);
        EXPECT_EQ(why, "") << c.what << " (" << RefusalsName(c.calls) << ")";
        EXPECT_EQ(a->Deleted(), std::vector<KLT_U32>{5}) << c.what;
        EXPECT_TRUE(b->Deleted().empty()) << c.what;
    }
}

// The top lists' server mode: a stop reaches the wait for a report's file name and a download
// whose reply trickles in, and the list ends within a second of it instead of at the end of the
// trickle or the reply time-out (its StopAll, on the window's thread, waits for that end).
TEST_F(ClientTest, AStopEndsATopListsWaitsWithinASecond)
{
    auto server = Server("toplist");
    server->Serve(5, reports[0]);
    for (const char *on : {"GetReportFileName", "DOWNLOAD"}) {
        server->SetStep(1s);
        server->SetFault(Fault::TRICKLE, on);
        auto client = server->Connect();
        ASSERT_TRUE(client) << on;
        KLT_SizeDirList list(&env.config, env.user.get(), &env.params);
        Clock::time_point started{}, stopped{};
        server->Attach(client.get(), [&] {
            if (stopped != Clock::time_point{})
                return;
            if (started == Clock::time_point{})
                started = server->Now();
            if (server->Now() - started < 3s)
                return;
            list.StopAll(); // from the list's own thread: it only asks for the stop
            stopped = server->Now();
            server->SetStep(200ms);
        });
        Records five({5});
        ASSERT_TRUE(list.StartProcess(client.get(), five.List(), 10)) << on;
        list.Wait(KLT_INFINITE);
        ASSERT_NE(stopped, Clock::time_point{}) << on;
        EXPECT_LE(server->Now() - stopped, 1s) << on;
        EXPECT_FALSE(client->GetNetTransport()->IsConnected()) << on;
        EXPECT_EQ(client->GetNetTransport()->GetStopFlag(), nullptr) << on;
        EXPECT_TRUE(fs::is_empty(TempDir())) << on;
        client.reset();
        server->WaitSessions();
    }
}

// Each fetch of a server's report into the process's temporary directory has a name of its own.
// Another fetch of that report number in the process (another server's report 5, by another
// loader, top list or interface) holds its file there from its download to its load; here one
// stands at each name such a fetch took: no fetch fails on it, removes it, or loads it.
TEST_F(ClientTest, AFetchKeepsToItsOwnTemporaryFile)
{
    auto server = Server("own-name");
    server->Serve(5, reports[0]);
    server->Serve(6, reports[1]);
    auto client = server->Connect();
    ASSERT_TRUE(client);
    const std::string temp = TempDir();
    const std::string prefix = temp + "/" + std::to_string(::getpid()) + "_5.";
    const std::vector<std::string> held = {prefix + "msr", prefix + "msx"};
    for (const std::string &path : held)
        std::ofstream(path, std::ios::binary) << reports[1];
    const std::string want = "first"; // the label of report 5; the one held is "second"

    Records five({5}), both({5, 6});
    struct Case
    {
        const char *what;
        std::function<std::string()> run; // what went wrong
    } cases[] = {
        {"the loader's download", [&]() -> std::string {
             auto loader = Loader(client.get());
             KLT_SizeReport report(&env.config, env.user.get(), &env.params);
             if (!loader->DownloadReport(5, &report) || Finish(*loader) != KLT_PROCESS_READY)
                 return "failed: " + std::to_string(loader->GetStatusCode());
             return report.GetLabel() == want ? "" : std::string("loaded ") + report.GetLabel();
         }},
        {"the loader's compare", [&]() -> std::string {
             auto loader = Loader(client.get());
             KLT_SizeChangeReport changes(&env.config, env.user.get(), &env.params);
             if (!loader->CompareReports(both.List(), &changes) || Finish(*loader) != KLT_PROCESS_READY)
                 return "failed: " + std::to_string(loader->GetStatusCode());
             return "";
         }},
        {"the top list", [&]() -> std::string {
             KLT_SizeDirList list(&env.config, env.user.get(), &env.params);
             if (!list.StartProcess(client.get(), five.List(), 10))
                 return "did not start";
             list.Wait(KLT_INFINITE);
             return list.GetProcessStatus() == KLT_PROCESS_READY
                        ? ""
                        : "ended " + std::to_string(list.GetProcessStatus());
         }},
        {"the interface", [&]() -> std::string {
             KLT_SizeReport report(&env.config, env.user.get(), &env.params);
             if (!client->GetLocalReport(5, &report))
                 return "failed";
             return report.GetLabel() == want ? "" : std::string("loaded ") + report.GetLabel();
         }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.run(), "") << c.what;
        for (const std::string &path : held)
            EXPECT_TRUE(ReadFile(path) == reports[1]) << c.what << ": " << path << " changed or gone";
    }
    for (const std::string &path : held)
        fs::remove(path);
    EXPECT_TRUE(fs::is_empty(temp));
}
