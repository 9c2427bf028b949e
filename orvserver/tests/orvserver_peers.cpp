/*
 * Plays the client side of test connections to a server on loopback. A raw peer connects from a
 * chosen source address, can add TLS and the hello exchange, and then sends and reads whole frames
 * over one link. The flood runs such peers on threads that share a stop flag, a counter of opened
 * connections and a rotating source index. The held upload works on a logged-on client instead, in
 * the order announce, send, end, and keeps a running hash of its chunks for the last step.
 */
#include "orvserver_peers.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Taken anew for each read or write, so a call made of several steps may last longer than
// kPeerWait in total.
KLT_NetClock::time_point Deadline()
{
    return KLT_NetClock::now() + kPeerWait;
}

} // namespace

// The source text picks the address family; one that parses as neither leaves m_fd at -1 and the
// peer unconnected. The source port stays 0, so the system chooses it.
RawPeer::RawPeer(unsigned short port, const char *source)
{
    sockaddr_storage from{}, to{};
    socklen_t length = sizeof(sockaddr_in);
    auto &from4 = reinterpret_cast<sockaddr_in &>(from), &to4 = reinterpret_cast<sockaddr_in &>(to);
    auto &from6 = reinterpret_cast<sockaddr_in6 &>(from), &to6 = reinterpret_cast<sockaddr_in6 &>(to);
    if (::inet_pton(AF_INET, source, &from4.sin_addr) == 1) {
        from4.sin_family = to4.sin_family = AF_INET;
        to4.sin_port = htons(port);
        to4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (::inet_pton(AF_INET6, source, &from6.sin6_addr) == 1) {
        from6.sin6_family = to6.sin6_family = AF_INET6;
        to6.sin6_port = htons(port);
        to6.sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        return;
    }
    // Binding before connecting is what makes the server see the chosen source address.
    m_fd = ::socket(from.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_connected = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&from), length) == 0 &&
                  ::connect(m_fd, reinterpret_cast<sockaddr *>(&to), length) == 0;
}

RawPeer::~RawPeer()
{
    // Once Hello has made the link, the link owns the descriptor; closing m_fd here as well could
    // hit a number that another thread has since been given.
    if (m_link)
        delete m_link; // closes the socket
    else if (m_fd >= 0)
        ::close(m_fd);
}

bool RawPeer::Hello(const std::atomic<bool> *stop)
{
    if (!m_connected)
        return false;
    m_link = new KLT_NetLink(m_fd, KLT_NetClientContext(), false);
    KLT_U32 e = 0;
    KLT_NetMessage hello;
    // The server speaks first. Its two times are kept because LogOnFrame builds its key from them.
    if (!m_link->Handshake(Deadline(), stop, &e) || !ReadFrame(&hello, stop) ||
        hello.GetControlCode() != KLT_NET_CODE_HELLO || !hello.GetData()->GetField("ServerStartTime", &m_serverStart) ||
        !hello.GetData()->GetField("ServerConnectTime", &m_serverConnect))
        return false;
    KLT_NetMessage answer;
    answer.Init("HELLO");
    answer.SetControlCode(KLT_NET_CODE_HELLO);
    // LogOnFrame repeats these two values as the "12" at the start of its key, so they must change
    // together.
    answer.GetData()->AddField("ClientStartTime", KLT_U64(1), 0);
    answer.GetData()->AddField("ClientConnectTime", KLT_U64(2), 0);
    return Send(Encode(answer));
}

bool RawPeer::Send(const std::string &bytes)
{
    KLT_U32 e = 0;
    return m_link && m_link->Write(bytes.data(), bytes.size(), KLT_NetWait{Deadline()}, nullptr, &e);
}

// The key is the four hello times written one after another: with server times 1000 and 1005 it is
// "1210001005". The unreadable variant starts with "21", which does not match the times sent in
// Hello.
std::string RawPeer::LogOnFrame(const char *user, const char *password, KLT_U32 sequence, bool unreadable) const
{
    KLT_NetMessage m;
    m.Init("LoginEx2");
    m.SetControlCode(KLT_NET_CODE_COMMAND);
    m.SetSequence(sequence);
    KLT_ConfigObj *data = m.GetData()->AddConfigObj("LoginData");
    data->AddField("HostName", "peer", 0);
    data->AddField("UserName", user, 0);
    data->AddField("Password", password, 0);
    // The client's times of Hello, then the server's.
    const std::string key = (unreadable ? "21" : "12") + std::to_string(m_serverStart) + std::to_string(m_serverConnect);
    data->Encrypt(key.c_str(), 0, 0);
    return Encode(m);
}

bool RawPeer::Read(KLT_NetMessage *m, const std::atomic<bool> *stop)
{
    return ReadFrame(m, stop);
}

bool RawPeer::Skip(const std::atomic<bool> *stop)
{
    unsigned char head[KLT_NET_HEADER_SIZE];
    KLT_U32 e = 0;
    KLT_NetFrameHeader h;
    KLT_NetLimits wide;
    if (!m_link->Read(head, sizeof head, KLT_NetWait{Deadline()}, stop, &e) || !KLT_NetParseHeader(head, wide, &h, &e))
        return false;
    // The header is parsed only to learn how many bytes follow; taking them all leaves the stream
    // at the start of the next frame.
    std::string rest(h.name_length + h.data_length, '\0');
    return m_link->Read(rest.data(), rest.size(), KLT_NetWait{Deadline()}, stop, &e);
}

bool RawPeer::ReadFrame(KLT_NetMessage *m, const std::atomic<bool> *stop)
{
    unsigned char head[KLT_NET_HEADER_SIZE];
    KLT_U32 e = 0;
    KLT_NetFrameHeader h;
    KLT_NetLimits wide;
    if (!m_link->Read(head, sizeof head, KLT_NetWait{Deadline()}, stop, &e) || !KLT_NetParseHeader(head, wide, &h, &e))
        return false;
    std::string rest(h.name_length + h.data_length, '\0');
    return m_link->Read(rest.data(), rest.size(), KLT_NetWait{Deadline()}, stop, &e) &&
           KLT_NetParseBody(h, rest.data(), wide, m, nullptr, &e);
}

// With a link, pending bytes are read and dropped until an error, and only KLT_NET_ERR_CLOSED
// counts, so a time-out gives false. Without one, a single received byte already gives false,
// while an orderly end (0) or a reset (-1) gives true.
bool RawPeer::ClosedByServer()
{
    char c;
    KLT_U32 e = 0;
    if (m_link) {
        while (m_link->Read(&c, 1, KLT_NetWait{Deadline()}, nullptr, &e)) {
        }
        return e == KLT_NET_ERR_CLOSED;
    }
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPeerWait).count())) == 1 &&
           ::recv(m_fd, &c, 1, 0) <= 0;
}

std::string RawPeer::Encode(const KLT_NetMessage &m)
{
    KLT_NetLimits wide;
    std::string bytes;
    KLT_U32 e = 0;
    KLT_NetEncodeFrame(m, wide, &bytes, &e);
    return bytes;
}

std::string WorstLogOnFrame(KLT_U32 sequence)
{
    KLT_NetMessage m;
    m.Init("LoginEx2");
    m.SetControlCode(KLT_NET_CODE_COMMAND);
    KLT_ConfigObj *data = m.GetData()->AddConfigObj("LoginData");
    // The values alone come to 29 * 240 = 6960 bytes; the data is left unencrypted.
    for (int i = 0; i < 29; ++i)
        data->AddField(("F" + std::to_string(i)).c_str(), std::string(240, 'x').c_str(), 0);
    m.SetSequence(sequence);
    return RawPeer::Encode(m);
}

PeerFlood::PeerFlood(unsigned short port, const std::vector<std::string> &sources, Kind kind, Options options)
    : m_sources(sources), m_user(std::move(options.user)), m_unreadable(options.unreadable), m_leave(options.leave)
{
    // An empty source tells Run to draw from m_sources for each connection, so the list must not
    // be empty in this mode.
    if (options.rotating > 0) {
        for (int i = 0; i < options.rotating; ++i)
            m_threads.emplace_back(&PeerFlood::Run, this, port, std::string(), kind);
        return;
    }
    for (const std::string &source : sources)
        m_threads.emplace_back(&PeerFlood::Run, this, port, source, kind);
}

PeerFlood::PeerFlood(unsigned short port, int peers, int per_source, bool tls)
{
    for (int i = 0; i < peers; ++i)
        m_threads.emplace_back(&PeerFlood::Run, this, port, "127.0.0." + std::to_string(2 + i / per_source),
                               tls ? Kind::TLS : Kind::TCP);
}

PeerFlood::~PeerFlood()
{
    // The flag must be set before joining, since Run loops until it sees it.
    m_stop.store(true);
    for (std::thread &t : m_threads)
        t.join();
}

void PeerFlood::Run(unsigned short port, std::string own, Kind kind)
{
    for (unsigned n = 0; !m_stop.load(); ++n) {
        // The shared counter deals out sources across all threads: with three of them, draws 0, 1,
        // 2, 3 give indexes 0, 1, 2, 0.
        const std::string source = own.empty() ? m_sources[m_next++ % m_sources.size()] : own;
        RawPeer peer(port, source.c_str());
        if (!peer.Connected())
            continue;
        // Counted after the TCP connect and before TLS, so connections whose handshake fails are
        // included. The notification wakes WaitOpened.
        ++m_opened;
        m_opened.notify_all();
        if (kind != Kind::TCP && !peer.Hello(&m_stop))
            continue;
        if (kind == Kind::LOGON) {
            const std::string user = m_user.empty() ? "guess-" + source + "-" + std::to_string(n) : m_user;
            if (!peer.Send(peer.LogOnFrame(user.c_str(), "wrong password", 1, m_unreadable)) || m_leave)
                continue;
        }
        // Held until the server answers or lets go of it.
        pollfd p{peer.Fd(), POLLIN, 0};
        // Polling in 100 ms slices lets the thread notice m_stop; data, a close or an error ends
        // the wait, and the peer's destructor then closes the connection.
        while (!m_stop.load() && ::poll(&p, 1, 100) == 0) {
        }
    }
}

struct HeldUpload::Hash
{
    XXH3_state_t state;
};

HeldUpload::HeldUpload(std::unique_ptr<KLT_OrvandiInterface> c) : m_c(std::move(c)), m_hash(std::make_unique<Hash>())
{
    // The hash is reset only here and runs over every later Send, so one object serves one upload.
    XXH3_64bits_reset(&m_hash->state);
}

// Defined here because destroying m_hash needs the complete Hash type.
HeldUpload::~HeldUpload() = default;

KLT_U32 HeldUpload::Announce(KLT_U64 size)
{
    char name[260] = "";
    // A missing client or name gives the same code as a refusal by the server.
    if (!m_c || !m_c->GetNextReportFileName(name))
        return KLT_NET_ERR_REFUSED;
    m_name = name;
    KLT_NetMessage request;
    request.Init("UPLOAD");
    request.SetControlCode(KLT_NET_CODE_UPLOAD);
    request.SetSequence(m_c->GetNetTransport()->NextSequence());
    request.GetData()->AddField("FileName", name, 0);
    request.GetData()->AddField("Size", size, 0);
    return Exchange(&request);
}

bool HeldUpload::Send(KLT_U64 size)
{
    const std::vector<char> chunk(KLT_NET_CHUNK_SIZE, 'u');
    KLT_U32 error = 0;
    // The size is rounded up to whole chunks: 1 byte sends one full chunk, and 0 sends none.
    for (KLT_U64 sent = 0; sent < size; sent += chunk.size()) {
        XXH3_64bits_update(&m_hash->state, chunk.data(), chunk.size());
        if (!m_c->GetNetTransport()->SendRaw(KLT_NET_CODE_CHUNK, chunk.data(), KLT_NET_CHUNK_SIZE, &error))
            return false;
    }
    return true;
}

KLT_U32 HeldUpload::End()
{
    char hash[24];
    // Sixteen hex digits with leading zeros, plus the terminator, take 17 of the 24 bytes.
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits_digest(&m_hash->state)));
    KLT_NetMessage end;
    end.Init("END");
    end.SetControlCode(KLT_NET_CODE_END);
    end.SetSequence(m_c->GetNetTransport()->NextSequence());
    end.GetData()->AddField("Status", KLT_U32(0), 0);
    end.GetData()->AddField("Hash", hash, 0);
    return Exchange(&end);
}

// The next frame is taken as the answer, so only one request may be outstanding. A failed send, a
// 60-second time-out and an answer without a status all return KLT_NET_ERR_CLOSED.
KLT_U32 HeldUpload::Exchange(KLT_NetMessage *request)
{
    KLT_NetTransport *t = m_c->GetNetTransport();
    KLT_U32 status = 0, error = 0;
    KLT_NetMessage answer;
    if (!t->SendMessageA(0, request, &status) || !t->ReadFrame(60000, &answer, nullptr, &error) ||
        !answer.GetData()->GetField("Status", &status))
        return KLT_NET_ERR_CLOSED;
    return status;
}
