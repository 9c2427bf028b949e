// Listening thread, per-connection threads, command dispatch and file transfers of the server.
#include "KLT_VirtualCmdServer.h"

#include "KLT_NetLink.h"
#include "KLT_Report.h"
#include "KLT_Time.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Stores the code if the caller asked for one and returns 0, so that a failing step can report and
// leave in one statement.
int Fail(KLT_U32 *error, KLT_U32 code)
{
    if (error)
        *error = code;
    return 0;
}

std::string PeerAddress(const sockaddr_storage &addr)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(addr).sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(addr).sin6_addr, text, sizeof text);
    return text;
}

} // namespace

// The agent owns its transport and its own duplicate of the socket. Reap joins the connection's
// thread before deleting the agent, so nothing uses either by then.
KLT_NetServerAgent::~KLT_NetServerAgent()
{
    delete m_transport;
    if (m_socket >= 0)
        ::close(m_socket);
}

// Called from other threads than the connection's own, so it only raises flags and wakes blocked
// calls; closing is left to Serve. The flag is set before the shutdown, so that a read that ends
// because of it finds the stop already requested.
void KLT_NetServerAgent::Stop()
{
    m_stop.store(true, std::memory_order_release);
    m_stopSource.request_stop();
    // A read under way ends at once; the connection's thread then closes it as usual, so that
    // the peer sees an orderly close.
    std::lock_guard<std::mutex> guard(m_socketLock);
    // Only the reading side is shut down, so data can still be sent. The shutdown acts on the
    // connection itself and thus also reaches the transport's descriptor, of which m_socket is a
    // duplicate.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RD);
}

void KLT_NetServerAgent::Close()
{
    m_transport->Close();
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_socket >= 0)
        ::close(m_socket);
    // Cleared under the lock, so that a later Stop or the destructor cannot act on a descriptor
    // number the system has since given to something else.
    m_socket = -1;
}

KLT_VirtualCmdServer::KLT_VirtualCmdServer(const char *version, unsigned short port, KLT_U32 *error)
    : m_version(version ? version : "")
{
    m_settings.port = port;
    m_startTime = KLT_GetAbsTime();
    if (error)
        *error = 0;
    m_nValid = 1;
}

// The threads are stopped first, because their links were created with m_ctx.
KLT_VirtualCmdServer::~KLT_VirtualCmdServer()
{
    StopAll();
    if (m_ctx)
        SSL_CTX_free(static_cast<SSL_CTX *>(m_ctx));
}

// Refuses every transfer. An implementation that returns nonzero has to fill in the transfer's
// path, which Serve then hands to the transport.
int KLT_VirtualCmdServer::ResolveTransfer(KLT_NetServerAgent *, KLT_NetTransfer *)
{
    return 0;
}

void KLT_VirtualCmdServer::TransferDone(KLT_NetServerAgent *, const char *, int, int) {}

// Counts every connection as logged on, so Serve applies neither the log-on limits nor the log-on
// deadline. Admit and EndLateLogOns call this with m_lock held, so an implementation must not take
// that lock, for example through GetAgentCount.
int KLT_VirtualCmdServer::IsAgentLoggedOn(KLT_NetServerAgent *)
{
    return 1;
}

int KLT_VirtualCmdServer::RequestMayBeLarge(KLT_NetServerAgent *, const char *)
{
    return 1;
}

// The name under which the connection's memory is booked. Serve asks again before each frame, so
// the owner may change during a connection, for example at log-on.
std::string KLT_VirtualCmdServer::MemoryOwner(KLT_NetServerAgent *agent)
{
    return "connection " + std::to_string(agent->GetId());
}

// Picks the limits from the frame's code and command name. The transport gets this as a callback
// from Admit. Only a command that RequestMayBeLarge accepts gets the configured limits; a chunk is
// bounded by its size alone.
KLT_NetLimits KLT_VirtualCmdServer::FrameLimits(KLT_NetServerAgent *agent, KLT_U32 code, const char *name)
{
    if (code == KLT_NET_CODE_CHUNK)
        return {KLT_NET_CHUNK_SIZE, 0, 0}; // raw bytes, never parsed
    if (code == KLT_NET_CODE_COMMAND && RequestMayBeLarge(agent, name))
        return m_settings.limits;
    return KLT_NET_SCALAR_LIMITS;
}

// Knows no accounts, so Admit treats no address as known. It is called with m_lock held, like
// IsAgentLoggedOn in Admit.
std::vector<KLT_U32> KLT_VirtualCmdServer::AccountsKnownAt(const std::string &)
{
    return {};
}

// Ended connections stay in m_agents until Reap removes them, so they are skipped here. One that
// was told to stop but has not finished still counts.
KLT_U32 KLT_VirtualCmdServer::GetAgentCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    KLT_U32 n = 0;
    for (KLT_NetServerAgent *a : m_agents)
        n += a->m_done.load() ? 0 : 1;
    return n;
}

KLT_U32 KLT_VirtualCmdServer::GetAgentCount(const std::string &address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    KLT_U32 n = 0;
    for (KLT_NetServerAgent *a : m_agents)
        n += !a->m_done.load() && a->m_peer == address ? 1 : 0;
    return n;
}

// Returns 1 once the listening thread runs, or 0 with the reason in error. The thread is started
// last, when the certificate, the socket and the memory limit are all in place.
int KLT_VirtualCmdServer::Start(KLT_U32 *error)
{
    if (m_listener.joinable())
        return Fail(error, KLT_NET_ERR_CONNECT);
    SSL_CTX *ctx = KLT_NetServerContext(m_settings.config_dir.c_str(), error);
    if (!ctx)
        return 0;
    // StopAll keeps the context, so a second Start finds the one from the first. It is replaced
    // only after the new one was created.
    if (m_ctx)
        SSL_CTX_free(static_cast<SSL_CTX *>(m_ctx));
    m_ctx = ctx;
    char fp[80];
    if (!KLT_NetCertFingerprint((m_settings.config_dir + "/cert.pem").c_str(), fp, sizeof fp))
        return Fail(error, KLT_NET_ERR_FILE);
    m_fingerprint = fp;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The listen address must be numeric; a host name makes the lookup fail and is reported as a
    // connect error.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo *list = nullptr;
    char service[16];
    std::snprintf(service, sizeof service, "%u", m_settings.port);
    // With no address configured, only this machine can connect.
    const char *address = m_settings.listen_address.empty() ? "127.0.0.1" : m_settings.listen_address.c_str();
    if (::getaddrinfo(address, service, &hints, &list) != 0 || !list)
        return Fail(error, KLT_NET_ERR_CONNECT);
    int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool ok = fd >= 0 && ::bind(fd, list->ai_addr, list->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
    ::freeaddrinfo(list);
    if (!ok) {
        KLT_U32 code = static_cast<KLT_U32>(errno);
        if (fd >= 0)
            ::close(fd);
        return Fail(error, code ? code : KLT_NET_ERR_CONNECT);
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    // The port is read back from the socket, so that a configured port of 0 yields the one the
    // system chose.
    m_boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port
                                                    : reinterpret_cast<sockaddr_in &>(bound).sin_port);
    m_listenFd = fd;
    // A setting of 0 means four times the largest frame: with max_frame at 16 MiB the budget is 64
    // MiB. The 4ull makes the product 64 bits wide.
    m_requestMemory.SetLimit(m_settings.request_memory ? m_settings.request_memory
                                                       : 4ull * m_settings.limits.max_frame);
    // Must come before the thread starts: after an earlier StopAll the flag is still set, and
    // ListenLoop would return at once.
    m_stop.store(false);
    m_listener = std::thread([this] { ListenLoop(); });
    return 1;
}

// The order matters. The listener is joined first, so no connection can be added after the loop
// below has stopped those in the list. The join may take about one poll interval, 200 ms. The
// listening socket is closed only after it, so the loop never polls a closed descriptor. Reap then
// waits for each connection's thread.
void KLT_VirtualCmdServer::StopAll()
{
    m_stop.store(true, std::memory_order_release);
    if (m_listener.joinable())
        m_listener.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (KLT_NetServerAgent *agent : m_agents)
            agent->Stop();
    }
    Reap(true);
}

// Replaces the admission and notice state along with the clock, so what they had counted is lost.
// Call it before Start: the threads read m_now and m_admission without a lock that this method
// takes.
void KLT_VirtualCmdServer::SetClock(std::function<std::chrono::steady_clock::time_point()> now)
{
    m_now = now;
    m_admission = KLT_NetAdmission(now);
    std::lock_guard<std::mutex> guard(m_noticeLock);
    m_notices = KLT_NoticeLimit(kNoticeRate, kNoticeBurst, std::move(now));
}

void KLT_VirtualCmdServer::Report(const KLT_NetServerAgent *agent, KLT_U32 level, const char *format, va_list args)
{
    KLT_U32 left_out = 0;
    // Notices without an agent, or about one not logged on, share one rate limit, so that
    // strangers cannot flood the log. Those about logged-on connections bypass it, and left_out
    // stays 0 for them.
    if (!agent || !agent->m_loggedOn.load()) {
        std::lock_guard<std::mutex> guard(m_noticeLock);
        if (!m_notices.Allow(&left_out))
            return;
    }
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (left_out)
        KLT_REPORT(level, "%s (%u more notices of connections before log-on left out)", text, left_out);
    else
        KLT_REPORT(level, "%s", text);
}

void KLT_VirtualCmdServer::ConnectionNotice(const KLT_NetServerAgent *agent, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Report(agent, KLT_LOG_NOTICE, format, args);
    va_end(args);
}

void KLT_NetServerAgent::Report(KLT_U32 level, const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    m_server->Report(this, level, format, args);
    va_end(args);
}

// Takes agents out of the list under the lock, then joins and deletes them without it, since a
// join may last and a connection's thread may itself need m_lock. With all set, also agents still
// running are taken; StopAll has told them to stop before.
void KLT_VirtualCmdServer::Reap(bool all)
{
    std::list<KLT_NetServerAgent *> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_agents.begin(); it != m_agents.end();) {
            if (all || (*it)->m_done.load()) {
                finished.push_back(*it);
                it = m_agents.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (KLT_NetServerAgent *agent : finished) {
        // A set m_done means the thread has at most its closing steps left, so this join is short
        // in the regular rounds of ListenLoop.
        if (agent->m_thread.joinable())
            agent->m_thread.join();
        // A connection that went before it logged on, not displaced (which Admit charged) and not
        // while it waited for the server: its address and network are charged with it.
        if (!all && !agent->m_displaced && !agent->m_waitingForServer.load() && !TellLoggedOn(agent))
            m_admission.Ended({agent->m_group, agent->m_network});
        delete agent;
    }
    // What the connections' threads freed goes back to the system, so that a burst of
    // connections does not leave the server's memory high: at most once a second while
    // connections keep ending, and once more after the last.
    const auto now = std::chrono::steady_clock::now();
    // The flag carries a trim over to a later round. If connections end at 0.0 s and 0.4 s, the
    // first is trimmed for at once and the second in the first round from 1.0 s on, even if
    // nothing ends then.
    m_trimPending = m_trimPending || !finished.empty();
    if (m_trimPending && now - m_lastTrim >= std::chrono::seconds(1)) {
        ::malloc_trim(0);
        m_trimPending = false;
        m_lastTrim = now;
    }
}

// Tells the admission of a log-on once per connection and returns whether there was one. Admit and
// Reap both call it from the listening thread, so m_loggedOnTold needs no lock. Calling it from
// Reap catches a connection that logged on and ended before the next Admit.
bool KLT_VirtualCmdServer::TellLoggedOn(KLT_NetServerAgent *agent)
{
    if (!agent->m_wasLoggedOn.load())
        return false;
    if (!agent->m_loggedOnTold) {
        agent->m_loggedOnTold = true;
        m_admission.LoggedOn(agent->m_group);
    }
    return true;
}

// Stops connections whose handler may still be waiting when the log-on time is over, which Serve
// cannot notice while it is inside DoCommand. IsAgentLoggedOn is asked last, only for those past
// their time, because m_loggedOn may lag behind a log-on just made.
void KLT_VirtualCmdServer::EndLateLogOns()
{
    const auto now = m_now();
    std::lock_guard<std::mutex> guard(m_lock);
    for (KLT_NetServerAgent *a : m_agents) {
        if (a->m_done.load() || a->m_stop.load() || a->m_loggedOn.load() || now < a->m_logonBy.load() ||
            IsAgentLoggedOn(a))
            continue;
        // Told before the stop, which its peer sees at once.
        ConnectionNotice(a, "KLT_VirtualCmdServer: connection %u from %s closed - no log-on in time", a->GetId(),
                         a->m_peer.c_str());
        a->Stop();
    }
}

// The one thread that admits connections and, while the server runs, reaps them. The 200 ms poll
// bounds how late finished connections are collected, late log-ons are ended and a stop is
// noticed.
void KLT_VirtualCmdServer::ListenLoop()
{
    while (!m_stop.load(std::memory_order_acquire)) {
        Reap(false);
        EndLateLogOns();
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Held until m_thread is assigned, so that whoever sees the agent in the list under the
        // lock also finds its thread set.
        std::lock_guard<std::mutex> guard(m_lock);
        if (KLT_NetServerAgent *agent = Admit(fd, PeerAddress(peer)))
            agent->m_thread = std::thread([this, agent] { Serve(agent); });
    }
}

// Decides on a new connection and builds its agent, or closes fd and returns null. The caller must
// hold m_lock, since m_agents is walked and extended here. No data is exchanged with the peer yet;
// that is left to Serve in the connection's own thread.
KLT_NetServerAgent *KLT_VirtualCmdServer::Admit(int fd, const std::string &address)
{
    const std::string group = KLT_NetAddressGroup(address), network = KLT_NetAddressPrefix(address);
    // The connections that hold a slot: not ended, and not on their way out.
    std::vector<KLT_NetServerAgent *> agents;
    // Runs parallel to agents: the verdict's victim is an index into held and so finds its agent.
    // Both must be filled in the same step.
    std::vector<KLT_NetAdmission::Held> held;
    size_t closing = 0;
    // AccountsKnownAt is asked at most once per group and Admit; the answer for the first address
    // of a group stands for its other addresses.
    std::map<std::string, bool> known; // per group
    auto known_at = [&](const std::string &of, const std::string &peer) {
        auto k = known.find(of);
        if (k == known.end())
            k = known.emplace(of, !AccountsKnownAt(peer).empty()).first;
        return k->second;
    };
    for (KLT_NetServerAgent *a : m_agents) {
        if (a->m_done.load())
            continue;
        // Such a connection is only counted, so that it cannot be picked as a victim a second
        // time.
        if (a->m_stop.load()) {
            ++closing;
            continue;
        }
        agents.push_back(a);
        const bool logged_on = a->m_loggedOn.load();
        TellLoggedOn(a);
        const auto hello = a->m_helloDone.load();
        // While the handshake runs, m_helloDone holds the maximum time. The time of admission plus
        // the grace then stands in for it, so an unfinished handshake still has a finite time to
        // be compared by.
        held.push_back({a->m_group, a->m_network, logged_on, a->m_logOnSent.load(),
                        !logged_on && known_at(a->m_group, a->m_peer),
                        hello != std::chrono::steady_clock::time_point::max() ? hello : a->m_admitted + kHandshakeGrace,
                        a->m_waitingForServer.load()});
    }
    KLT_NetAdmission::Limits limits;
    limits.max_connections = m_settings.max_connections;
    limits.max_per_group = m_settings.max_per_address;
    limits.connect_rate = m_settings.connect_rate;
    limits.connect_burst = m_settings.connect_burst;
    // Set anew for each connection, so changed settings apply from the next one on.
    m_admission.SetLimits(limits);
    const KLT_NetAdmission::Held incoming{group, network, false, false, known_at(group, address)};
    const KLT_NetAdmission::Verdict verdict = m_admission.Admit(incoming, held, closing);
    if (verdict.action == KLT_NetAdmission::Action::REFUSE) {
        ConnectionNotice(nullptr, "KLT_VirtualCmdServer: %s, closing a connection from %s", verdict.reason,
                         address.c_str());
        ::close(fd);
        return nullptr;
    }
    if (verdict.action == KLT_NetAdmission::Action::DISPLACE) {
        KLT_NetServerAgent *victim = agents[verdict.victim];
        victim->m_displaced = true;
        // Only asks the victim to end. Its own thread closes it and a later Reap deletes it, so
        // its memory lives on for a while beside the new connection's.
        victim->Stop();
        ConnectionNotice(nullptr,
                         "KLT_VirtualCmdServer: %s, connection %u from %s closed before log-on for one from %s",
                         verdict.reason, victim->GetId(), victim->m_peer.c_str(), address.c_str());
    }
    // Also switches on keepalive below: a silent peer is given up after 60 seconds idle plus 6
    // probes 10 seconds apart, about 120 seconds.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A peer that vanishes without a word is found out and its slot freed.
    int idle = 60, interval = 10, count = 6;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // From here fd belongs to the link and the link to the transport, which the agent deletes.
    KLT_NetLink *link = new KLT_NetLink(fd, static_cast<SSL_CTX *>(m_ctx), true);
    KLT_NetTransport *transport = new KLT_NetTransport(link);
    transport->SetLimits(m_settings.logon_limits);
    transport->SetMemoryBudget(&m_requestMemory);
    transport->SetStallTimeout(m_settings.stall_timeout);
    KLT_NetServerAgent *agent = new KLT_NetServerAgent(this, transport, m_nextId++);
    // The callback and the stop flag below refer to the agent by plain pointer. That holds because
    // the agent deletes the transport and so outlives it.
    transport->SetFrameLimits([this, agent](const KLT_NetFrameHeader &header, const char *name) {
        return FrameLimits(agent, header.code, name);
    });
    transport->SetStopFlag(&agent->m_stop);
    agent->m_peer = address;
    agent->m_group = group;
    agent->m_network = network;
    agent->m_admitted = m_now();
    // A duplicate of its own lets Stop reach the socket from another thread without touching the
    // transport.
    agent->m_socket = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // Where no log-on is needed, a connection counts as logged on from the start.
    agent->SetLoggedOn(IsAgentLoggedOn(agent) != 0);
    m_agents.push_back(agent);
    return agent;
}

// Runs in the connection's own thread: handshake, then one frame per round until the peer leaves,
// a stop is requested or a frame is not acceptable. Commands go through DoCommand, transfers
// through ResolveTransfer and the transport.
void KLT_VirtualCmdServer::Serve(KLT_NetServerAgent *agent)
{
    KLT_NetTransport *t = agent->GetTransport();
    t->SetPeerAddress(agent->m_peer.c_str());
    KLT_U32 error = 0;
    if (!t->ServerHello(GetServerLoginMode(), m_startTime, m_settings.handshake_timeout, &error)) {
        if (error != KLT_NET_ERR_STOPPED)
            ConnectionNotice(agent, "KLT_VirtualCmdServer: handshake with %s failed - %s", agent->m_peer.c_str(),
                             KLT_GetNetErrorText(error));
        // ConnectEvent has not been called yet, so this way out skips DisconnectEvent and the two
        // stay paired.
        agent->m_done.store(true);
        agent->Close();
        return;
    }
    agent->m_helloDone.store(m_now());
    ConnectEvent(agent);
    KLT_NetMessage request;
    KLT_NetMessage reply;
    // The same time-out is kept on two clocks: this one for the transport's reads, and m_logonBy
    // on m_now for EndLateLogOns, which compares it with that clock.
    const auto logon_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.logon_timeout);
    // A handler that waits (a log-on waiting for its check) is stopped at that time too.
    agent->m_logonBy.store(m_now() + std::chrono::milliseconds(m_settings.logon_timeout));
    while (t->IsConnected() && !m_stop.load(std::memory_order_acquire) && !agent->m_stop.load() &&
           !agent->m_closeRequested.load()) {
        error = 0;
        // Until it logs on, a connection sends small frames and waits for its next one only
        // until the log-on deadline; afterwards it may idle for the idle time-out.
        KLT_U32 wait = m_settings.idle_timeout;
        const bool logged_on = IsAgentLoggedOn(agent) != 0;
        agent->SetLoggedOn(logged_on);
        t->SetLimits(logged_on ? m_settings.limits : m_settings.logon_limits);
        const std::string owner = MemoryOwner(agent);
        t->SetMemoryOwner(owner);
        // Before log-on, a frame that keeps trickling in ends with the log-on time all the same.
        t->SetDeadline(logged_on ? std::chrono::steady_clock::time_point::max() : logon_deadline);
        if (!logged_on) {
            // With a time-out of 30000 ms of which 12000 have passed, the next read waits at most
            // 18000 ms. Less than a whole millisecond left counts as none.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(logon_deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ConnectionNotice(agent, "KLT_VirtualCmdServer: connection %u from %s closed - no log-on in time",
                                 agent->GetId(), agent->m_peer.c_str());
                break;
            }
            wait = static_cast<KLT_U32>(left.count());
        }
        // A reply to the request, and the request's and the reply's objects freed at once, not
        // with the next frame or the connection; what a large one held goes back to the system.
        auto answer = [&] {
            reply.SetControlCode(KLT_NET_CODE_COMMAND);
            reply.SetSequence(request.GetSequence());
            KLT_U32 status = 0;
            const bool sent = t->SendMessageA(0, &reply, &status);
            request.Init("");
            reply.Init("");
            agent->m_replyMemory.Release();
            if (t->GetLastReadSize() + t->GetLastSentSize() >= KLT_NET_LARGE_FRAME)
                ::malloc_trim(0);
            return sent;
        };
        // A request runs once: one whose number this connection used before (or an older one)
        // is a replay, and the stream is not read any further.
        auto fresh = [&] {
            if (t->TakeRequestSequence(request.GetSequence()))
                return true;
            ConnectionNotice(agent,
                             "KLT_VirtualCmdServer: connection %u from %s closed - request number %u used before",
                             agent->GetId(), agent->m_peer.c_str(), request.GetSequence());
            return false;
        };
        // A request or a reply the request memory budget has no room for is answered ERR, and
        // the connection goes on.
        auto refuse = [&](const char *why) {
            agent->Report(KLT_LOG_NOTICE, "KLT_VirtualCmdServer: %s of connection %u from %s refused - %s",
                          request.GetCommandName(), agent->GetId(), agent->m_peer.c_str(), why);
            reply.Init("ERR");
        };
        if (!t->ReadFrame(wait, &request, nullptr, &error)) {
            // Such a request was read whole and dropped.
            if (error == KLT_NET_ERR_BUDGET && request.GetControlCode() == KLT_NET_CODE_COMMAND) {
                // The refused request still uses up its number, so it cannot be sent again under
                // the same one.
                if (!fresh())
                    break;
                refuse(t->GetRefusal());
                if (!answer())
                    break;
                continue;
            }
            if (error == KLT_NET_ERR_TIMEOUT && !logged_on)
                continue; // the log-on deadline is checked above
            if (error == KLT_NET_ERR_TIMEOUT)
                ConnectionNotice(agent, "KLT_VirtualCmdServer: connection %u from %s closed - idle for %u ms",
                                 agent->GetId(), agent->m_peer.c_str(), m_settings.idle_timeout);
            else if (error != KLT_NET_ERR_CLOSED && error != KLT_NET_ERR_STOPPED)
                ConnectionNotice(agent, "KLT_VirtualCmdServer: connection %u from %s closed - %s", agent->GetId(),
                                 agent->m_peer.c_str(), KLT_GetNetErrorText(error));
            break;
        }
        KLT_U32 code = request.GetControlCode();
        // Any other code, a chunk outside a transfer included, falls to the last branch and ends
        // the connection.
        const bool is_request =
            code == KLT_NET_CODE_COMMAND || code == KLT_NET_CODE_DOWNLOAD || code == KLT_NET_CODE_UPLOAD;
        if (is_request && !fresh())
            break;
        if (code == KLT_NET_CODE_COMMAND) {
            // Before log-on, spared from displacement while it is answered (a log-on waits for
            // its check).
            agent->m_logOnSent.store(!logged_on);
            // Set beforehand, so that a handler that leaves the reply untouched counts as failed.
            reply.Init("ERR");
            agent->m_replyMemory.Reset(&m_requestMemory, owner);
            // Starting the reply afresh drops fields a handler had added before it failed.
            if (!DoCommand(agent, &request, &reply) || std::string(reply.GetCommandName()) == "ERR")
                reply.Init("ERR"); // a failed command carries nothing but its name
            if (agent->m_replyMemory.IsRefused())
                refuse(agent->m_replyMemory.GetRefusal().c_str()); // never part of a reply
            // Known before the reply goes out: a connection that has just logged on is never
            // displaced as one that has not, and one that was answered without is spared no more.
            agent->SetLoggedOn(IsAgentLoggedOn(agent) != 0);
            agent->m_logOnSent.store(false);
            // Lifted before the reply is sent, so that a log-on finished just in time is not cut
            // off by the old deadline while its answer goes out.
            if (agent->m_loggedOn.load())
                t->SetDeadline(std::chrono::steady_clock::time_point::max());
            if (!answer())
                break;
        } else if (code == KLT_NET_CODE_DOWNLOAD || code == KLT_NET_CODE_UPLOAD) {
            char name[4096];
            KLT_U64 size = 0;
            int upload = code == KLT_NET_CODE_UPLOAD;
            // A name that fills the buffer may have been cut short, and is refused: the longest
            // accepted one has 4094 characters. An upload must also state its size.
            bool named = request.GetData()->GetField("FileName", name, sizeof name) &&
                         std::strlen(name) < sizeof name - 1 && (!upload || request.GetData()->GetField("Size", &size));
            KLT_NetTransfer transfer;
            transfer.name = name;
            transfer.upload = upload != 0;
            transfer.size = size;
            bool within_quota = !upload || size <= m_settings.max_upload;
            if (named && !within_quota)
                agent->Report(KLT_LOG_NOTICE,
                              "KLT_VirtualCmdServer: upload of %" PRIu64 " bytes from %s refused - over the limit of %" PRIu64
                              " bytes",
                              size, agent->m_peer.c_str(), m_settings.max_upload);
            // ResolveTransfer sees only requests with a complete name and, for uploads, a size
            // within the limit.
            int allowed = named && within_quota && ResolveTransfer(agent, &transfer);
            // A refused transfer still goes to the transport, with a null path in place of a file.
            const char *path = allowed ? transfer.path.c_str() : nullptr;
            const KLT_U32 sequence = request.GetSequence();
            int ok = upload ? t->ServeUpload(path, size, sequence, &error, transfer.keep_free, transfer.refusal,
                                             transfer.charge)
                            : t->ServeDownload(path, sequence, &error);
            // Called for each permitted transfer, failed ones too, with the outcome in ok. A
            // failed transfer does not leave the loop here; the loop's condition decides whether
            // the connection goes on.
            if (allowed)
                TransferDone(agent, name, upload, ok);
        } else {
            ConnectionNotice(agent, "KLT_VirtualCmdServer: connection %u from %s sent control code %u - closed",
                             agent->GetId(), agent->m_peer.c_str(), code);
            break;
        }
    }
    // The slot is free before the peer sees the close, so that it may connect again at once.
    agent->m_done.store(true);
    // The agent is still valid although m_done is set: Reap may already have taken it from the
    // list, but joins this thread before deleting it.
    DisconnectEvent(agent);
    agent->Close();
}
