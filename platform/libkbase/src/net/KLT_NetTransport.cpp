// The connection: connect and hello, frames, and chunked file transfers checked with xxHash.
#include "KLT_NetTransport.h"

#include "KLT_EncodedConfigObj.h"
#include "KLT_KeepFree.h"
#include "KLT_NetLink.h"
#include "KLT_TempFiles.h"
#include "KLT_Time.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

int Fail(KLT_U32 *error, KLT_U32 code)
{
    if (error)
        *error = code;
    return 0;
}

KLT_U64 ClientStartTime()
{
    static const KLT_U64 start = KLT_GetAbsTime();
    return start;
}

// A non-blocking connect to one of the host's addresses within the time-out.
int ConnectSocket(const char *host, unsigned short port, KLT_U32 timeout, KLT_U32 *error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    char service[16];
    std::snprintf(service, sizeof service, "%u", port);
    if (::getaddrinfo(host, service, &hints, &list) != 0 || !list)
        return Fail(error, KLT_NET_ERR_CONNECT), -1;
    int fd = -1;
    for (addrinfo *a = list; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soerr = 0;
            socklen_t len = sizeof soerr;
            r = (::poll(&p, 1, static_cast<int>(timeout)) == 1 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0)
                    ? 0
                    : -1;
        }
        if (r != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0)
        return Fail(error, KLT_NET_ERR_CONNECT), -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

struct FdCloser
{
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string HashText(KLT_U64 h)
{
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
}

// Milliseconds from now to then, at least 0.
KLT_U32 Until(KLT_NetClock::time_point then, KLT_NetClock::time_point now)
{
    if (then <= now)
        return 0;
    if (then == KLT_NetClock::time_point::max())
        return KLT_INFINITE;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(then - now).count();
    return static_cast<KLT_U32>(std::min<long long>(ms, KLT_INFINITE - 1));
}

// The file a download is received into, in the target's directory: an unnamed one where the
// file system and the process allow it, else a hidden temporary one (KLT_CreateTempIn). It is
// published without replacing anything (KLT_CommitTempIn): what gets the name is exactly what
// was received and checked, and a name that anything took meanwhile stays as it is.
class Unpublished
{
public:
    Unpublished() = default;
    Unpublished(const Unpublished &) = delete;
    Unpublished &operator=(const Unpublished &) = delete;
    ~Unpublished()
    {
        if (m_fd >= 0)
            KLT_DiscardTempIn(m_fd, m_dir, m_temp);
        if (m_dir >= 0)
            ::close(m_dir);
    }

    int Open(const char *target, KLT_U32 *error)
    {
        const std::string path(target);
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        m_base = slash == std::string::npos ? path : path.substr(slash + 1);
        if (m_base.empty() || m_base == "." || m_base == "..")
            return Fail(error, KLT_NET_ERR_FILE);
        m_dir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_dir < 0)
            return Fail(error, KLT_NET_ERR_FILE);
        if (const KLT_U32 taken = Taken())
            return Fail(error, taken);
        m_fd = KLT_CreateTempIn(m_dir, 0600, &m_temp);
        return m_fd >= 0 ? 1 : Fail(error, LocalError(errno));
    }

    int Fd() const { return m_fd; }

    // 0 when the file system holds size bytes more and keeps its reserve (*reserve).
    KLT_U32 Room(KLT_U64 size, KLT_U64 *reserve) const
    {
        struct statvfs st {};
        if (::fstatvfs(m_fd, &st) != 0)
            return KLT_NET_ERR_FILE;
        const KLT_U64 total = static_cast<KLT_U64>(st.f_blocks) * st.f_frsize;
        const KLT_U64 free_bytes = static_cast<KLT_U64>(st.f_bavail) * st.f_frsize;
        *reserve = std::min<KLT_U64>(total / 20, KLT_U64(256) << 20);
        return free_bytes < *reserve || free_bytes - *reserve < size ? KLT_NET_ERR_LOCAL_SPACE : 0;
    }

    int Publish(bool sync, KLT_U32 *error)
    {
        if (sync && ::fsync(m_fd) != 0)
            return Fail(error, LocalError(errno));
        const int committed = KLT_CommitTempIn(m_fd, m_dir, m_temp, m_base.c_str(), 0);
        const int why = errno;
        m_temp.clear(); // the hidden name is gone either way
        if (!committed)
            return Fail(error, why == EEXIST ? KLT_NET_ERR_EXISTS : LocalError(why));
        ::close(m_fd);
        m_fd = -1;
        if (sync && ::fsync(m_dir) != 0)
            return Fail(error, KLT_NET_ERR_FILE); // named, but perhaps not on the disk
        return 1;
    }

private:
    static KLT_U32 LocalError(int error)
    {
        return error == ENOSPC || error == EDQUOT ? KLT_NET_ERR_LOCAL_SPACE : KLT_NET_ERR_FILE;
    }

    // KLT_NET_ERR_EXISTS for anything at the name (a dangling link too), 0 when it is free.
    KLT_U32 Taken() const
    {
        struct stat st {};
        if (::fstatat(m_dir, m_base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return KLT_NET_ERR_EXISTS;
        return errno == ENOENT ? 0 : KLT_NET_ERR_FILE;
    }

    int m_dir = -1;
    int m_fd = -1;
    std::string m_base;
    std::string m_temp; // the hidden name, where the file has one
};

} // namespace

KLT_NetTransport::KLT_NetTransport(KLT_NetLink *link) : m_link(link)
{
    m_nValid = 1;
}

KLT_NetTransport::~KLT_NetTransport()
{
    Close();
}

void KLT_NetTransport::Close()
{
    delete m_link;
    m_link = nullptr;
}

int KLT_NetTransport::IsConnected() const
{
    return m_link && m_link->IsOpen() ? 1 : 0;
}

void KLT_NetTransport::SetClock(std::function<KLT_NetClock::time_point()> now)
{
    m_now = std::move(now);
    if (m_link)
        HandSeams(m_link);
}

void KLT_NetTransport::SetWaitHook(std::function<void()> hook)
{
    m_waitHook = std::move(hook);
    if (m_link)
        HandSeams(m_link);
}

void KLT_NetTransport::HandSeams(KLT_NetLink *link) const
{
    if (m_now)
        link->SetClock(m_now);
    if (m_waitHook)
        link->SetWaitHook(m_waitHook);
}

KLT_NetClock::time_point KLT_NetTransport::Now() const
{
    return m_now ? m_now() : KLT_NetClock::now();
}

KLT_NetClock::time_point KLT_NetTransport::After(KLT_U32 ms) const
{
    return Now() + std::chrono::milliseconds(ms);
}

int KLT_NetTransport::Connect(const char *host, unsigned short port, KLT_U32, KLT_U32 *error)
{
    if (!host || !*host)
        return Fail(error, KLT_NET_ERR_CONNECT);
    SSL_CTX *ctx = KLT_NetClientContext();
    if (!ctx)
        return Fail(error, KLT_NET_ERR_HANDSHAKE);
    int fd = ConnectSocket(host, port, m_stallTimeout, error);
    if (fd < 0)
        return 0;
    auto link = std::make_unique<KLT_NetLink>(fd, ctx, false);
    if (!link->IsOpen())
        return Fail(error, KLT_NET_ERR_HANDSHAKE);
    HandSeams(link.get());
    SSL_set_tlsext_host_name(link->GetSsl(), host);
    // The TLS handshake and both hellos are done within one stall time-out, however the bytes
    // come.
    const KLT_NetClock::time_point by = std::min(m_deadline, After(m_stallTimeout));
    if (!link->Handshake(by, m_stop, error))
        return 0;
    // A pinned certificate is checked before this end sends a single frame.
    std::string fp = KLT_NetPeerFingerprint(link->GetSsl());
    if (fp.empty())
        return Fail(error, KLT_NET_ERR_HANDSHAKE);
    const int known = KLT_NetFindKnownServer(host, port, fp, error);
    if (known == 0)
        return 0;
    Close();
    m_link = link.release();
    m_client = true;
    m_peer = host;
    m_fingerprint = fp;
    m_sequence = 0;

    const KLT_NetClock::time_point outer = m_deadline;
    m_deadline = by;
    KLT_NetMessage hello;
    KLT_U64 server_start = 0, server_connect = 0;
    KLT_U32 mode = 0;
    KLT_U32 detail = 0;
    bool ok = ReadFrame(Until(by, Now()), &hello, nullptr, &detail) && hello.GetControlCode() == KLT_NET_CODE_HELLO &&
              hello.GetData()->GetField("LoginMode", &mode) &&
              hello.GetData()->GetField("ServerStartTime", &server_start) &&
              hello.GetData()->GetField("ServerConnectTime", &server_connect);
    KLT_U64 client_start = ClientStartTime();
    KLT_U64 client_connect = KLT_GetAbsTime();
    if (ok) {
        KLT_NetMessage answer;
        answer.Init("HELLO");
        answer.SetControlCode(KLT_NET_CODE_HELLO);
        answer.GetData()->AddField("ClientStartTime", client_start, 0);
        answer.GetData()->AddField("ClientConnectTime", client_connect, 0);
        ok = SendMessageA(0, &answer, &detail);
    }
    m_deadline = outer;
    if (!ok) {
        Close();
        return Fail(error, detail ? detail : KLT_NET_ERR_HANDSHAKE);
    }
    // A server seen for the first time is pinned only now that it has answered, and only when
    // the program (its user) accepts its certificate; the pin is taken under the file's lock,
    // so a certificate pinned for it meanwhile holds.
    if (known < 0) {
        if (m_newServerCheck && !m_newServerCheck(host, port, fp.c_str())) {
            Close();
            return Fail(error, KLT_NET_ERR_UNTRUSTED);
        }
        if (!KLT_NetCheckKnownServer(host, port, fp, error)) {
            Close();
            return 0;
        }
    }
    m_loginMode = mode;
    m_serverStart = server_start;
    m_serverConnect = server_connect;
    m_clientStart = client_start;
    m_clientConnect = client_connect;
    if (error)
        *error = 0;
    return 1;
}

int KLT_NetTransport::ServerHello(KLT_U32 login_mode, KLT_U64 server_start, KLT_U32 timeout, KLT_U32 *error)
{
    // The TLS handshake and both hellos within the one time-out.
    const KLT_NetClock::time_point deadline = After(timeout);
    if (!m_link || !m_link->Handshake(deadline, m_stop, error))
        return 0;
    KLT_NetMessage hello;
    hello.Init("HELLO");
    hello.SetControlCode(KLT_NET_CODE_HELLO);
    KLT_U64 connect_time = KLT_GetAbsTime();
    hello.GetData()->AddField("LoginMode", login_mode, 0);
    hello.GetData()->AddField("ServerStartTime", server_start, 0);
    hello.GetData()->AddField("ServerConnectTime", connect_time, 0);
    auto left = [&] { return std::max<KLT_U32>(Until(deadline, Now()), 1); };
    // However the bytes move, both hellos are done by the deadline.
    const KLT_NetClock::time_point outer = m_deadline;
    m_deadline = std::min(outer, deadline);
    KLT_U32 status = 0;
    int sent = SendMessageA(0, &hello, &status);
    KLT_NetMessage answer;
    int read = sent && ReadFrame(left(), &answer, nullptr, error);
    m_deadline = outer;
    if (!sent)
        return Fail(error, status);
    if (!read)
        return 0;
    KLT_U64 client_start = 0, client_connect = 0;
    if (answer.GetControlCode() != KLT_NET_CODE_HELLO || !answer.GetData()->GetField("ClientStartTime", &client_start) ||
        !answer.GetData()->GetField("ClientConnectTime", &client_connect))
        return Fail(error, KLT_NET_ERR_HANDSHAKE);
    m_loginMode = login_mode;
    m_serverStart = server_start;
    m_serverConnect = connect_time;
    m_clientStart = client_start;
    m_clientConnect = client_connect;
    return 1;
}

KLT_U32 KLT_NetTransport::NextSequence()
{
    // 0 marks frames outside a request, and a number is never used twice on a connection.
    if (m_sequence == 0xFFFFFFFFu) {
        Close();
        return 0;
    }
    return ++m_sequence;
}

int KLT_NetTransport::TakeRequestSequence(KLT_U32 sequence)
{
    if (sequence <= m_lastRequest)
        return 0;
    m_lastRequest = sequence;
    return 1;
}

int KLT_NetTransport::GetSocket() const
{
    return m_link ? m_link->GetFd() : -1;
}

int KLT_NetTransport::ReadResult(KLT_U32 sequence, KLT_NetMessage *answer, KLT_U32 *result, KLT_U32 *error)
{
    // The answer to this request and no other; anything else leaves the stream out of step.
    KLT_U32 detail = 0;
    if (!ReadFrame(m_replyTimeout, answer, nullptr, &detail)) {
        Close();
        return Fail(error, detail);
    }
    if (answer->GetControlCode() != KLT_NET_CODE_RESULT || !answer->GetData()->GetField("Status", result)) {
        Close();
        return Fail(error, KLT_NET_ERR_FRAME);
    }
    if (answer->GetSequence() != sequence) {
        Close();
        return Fail(error, KLT_NET_ERR_SEQUENCE);
    }
    return 1;
}

KLT_NetWait KLT_NetTransport::Stalling() const
{
    return {m_deadline, std::chrono::milliseconds(m_stallTimeout)};
}

KLT_NetWait KLT_NetTransport::Sending() const
{
    KLT_NetWait wait = Stalling();
    if (m_client)
        wait.deadline = std::min(wait.deadline, After(m_replyTimeout));
    return wait;
}

int KLT_NetTransport::SendFrameBytes(const char *bytes, size_t size, const KLT_NetWait &wait, KLT_U32 *error)
{
    if (!m_link)
        return Fail(error, KLT_NET_ERR_NOT_CONNECTED);
    if (!m_link->Write(bytes, size, wait, m_stop, error)) {
        Close(); // a half-sent frame leaves the stream unusable
        return 0;
    }
    return 1;
}

int KLT_NetTransport::SendMessageA(KLT_U32, KLT_NetMessage *message, KLT_U32 *status)
{
    if (!message)
        return Fail(status, KLT_NET_ERR_FRAME);
    if (message->GetControlCode() == 0)
        message->SetControlCode(KLT_NET_CODE_COMMAND);
    // The frame goes out piece by piece: the shared texts of encoded objects are sent from
    // where they are.
    KLT_ConfigText frame;
    if (!KLT_NetEncodeFrame(*message, m_limits, &frame, status))
        return 0;
    m_lastSent = frame.Size();
    const KLT_NetWait wait = Sending();
    for (size_t i = 0; i < frame.Count(); ++i)
        if (!SendFrameBytes(frame.Piece(i).data(), frame.Piece(i).size(), wait, status))
            return 0;
    if (status)
        *status = 0;
    return 1;
}

int KLT_NetTransport::SendRaw(KLT_U32 code, const void *data, KLT_U32 size, KLT_U32 *error)
{
    std::string head;
    if (!KLT_NetEncodeRawFrame(code, nullptr, 0, m_limits, &head, error))
        return 0;
    if (size > m_limits.max_frame)
        return Fail(error, KLT_NET_ERR_TOO_LARGE);
    // The header announces the data's length; the data follow without a copy.
    for (int i = 0; i < 4; ++i)
        head[16 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    const KLT_NetWait wait = Sending();
    return SendFrameBytes(head.data(), head.size(), wait, error) &&
           SendFrameBytes(static_cast<const char *>(data), size, wait, error);
}

KLT_NetTransport::Buffer::~Buffer()
{
    Free();
}

bool KLT_NetTransport::Buffer::Resize(size_t n)
{
    if (n > capacity) {
        // A large block is mapped: realloc moves its pages instead of copying them.
        char *grown = static_cast<char *>(std::realloc(data, n));
        if (!grown)
            return false;
        data = grown;
        capacity = n;
    }
    return true;
}

void KLT_NetTransport::Buffer::Free()
{
    std::free(data);
    data = nullptr;
    capacity = 0;
}

int KLT_NetTransport::ReadData(KLT_U32 length, size_t capacity, const KLT_NetWait &wait,
                               const std::function<char *(size_t)> &grow, size_t *have, KLT_U32 *error)
{
    // The buffer grows with the bytes that arrive (by at least 64 KiB, at most what has arrived
    // so far; what it already holds is used whole), never ahead of them to what the header
    // announces.
    *have = 0;
    while (*have < length) {
        const size_t room = capacity > *have ? capacity - *have : 0;
        const size_t step = std::min<size_t>(length - *have, std::max({size_t(64) << 10, *have, room}));
        char *at = grow(*have + step);
        if (!at)
            return Fail(error, KLT_NET_ERR_TOO_LARGE);
        if (!m_link->Read(at + *have, step, wait, m_stop, error))
            return 0;
        *have += step;
    }
    return 1;
}

int KLT_NetTransport::Refuse(const KLT_NetFrameHeader &header, const char *name, size_t left,
                             const KLT_NetWait &wait, KLT_NetMessage *message, KLT_U32 *error)
{
    // The rest of the data are read and dropped, so that the connection stays in step.
    std::vector<char> sink(std::min<size_t>(left, size_t(64) << 10));
    while (left > 0) {
        const size_t step = std::min(left, sink.size());
        if (!m_link->Read(sink.data(), step, wait, m_stop, error)) {
            Close();
            return 0;
        }
        left -= step;
    }
    if (std::strlen(name) != header.name_length || !message->Init(name)) {
        Close();
        return Fail(error, KLT_NET_ERR_FRAME);
    }
    message->SetControlCode(header.code);
    message->SetControlFlags(header.flags);
    message->SetSequence(header.sequence);
    return Fail(error, KLT_NET_ERR_BUDGET);
}

int KLT_NetTransport::ReadFrame(KLT_U32 timeout, KLT_NetMessage *message, std::string *raw, KLT_U32 *error)
{
    if (!m_link)
        return Fail(error, KLT_NET_ERR_NOT_CONNECTED);
    unsigned char head[KLT_NET_HEADER_SIZE];
    bool forever = timeout == KLT_INFINITE;
    KLT_NetWait first;
    first.deadline = forever ? m_deadline : std::min(m_deadline, After(timeout));
    if (!m_link->Read(head, 1, first, m_stop, error)) {
        if (error && *error != KLT_NET_ERR_TIMEOUT && *error != KLT_NET_ERR_STOPPED)
            Close();
        return 0;
    }
    // Once a frame has begun, the rest must keep coming: no stall time without a byte. A client
    // takes the whole frame within the time-out, so a server that trickles its reply cannot
    // hold it.
    KLT_NetWait deadline = Stalling();
    if (m_client)
        deadline.deadline = first.deadline;
    KLT_NetFrameHeader header;
    char name[KLT_NET_NAME_SIZE] = {};
    bool ok = m_link->Read(head + 1, KLT_NET_HEADER_SIZE - 1, deadline, m_stop, error) &&
              KLT_NetParseHeader(head, m_limits, &header, error) &&
              m_link->Read(name, header.name_length, deadline, m_stop, error);
    // The frame's own bounds, once its name is known and before its data are read.
    KLT_NetLimits limits = m_limits;
    if (ok && m_frameLimits) {
        const KLT_NetLimits own = m_frameLimits(header, name);
        limits = {std::min(limits.max_frame, own.max_frame), std::min(limits.max_depth, own.max_depth),
                  std::min(limits.max_nodes, own.max_nodes)};
        if (KLT_U64(header.name_length) + header.data_length > limits.max_frame)
            ok = Fail(error, KLT_NET_ERR_TOO_LARGE);
    }
    m_lastRead = ok ? KLT_U64(KLT_NET_HEADER_SIZE) + header.name_length + header.data_length : 0;
    bool raw_frame = ok && (header.flags & KLT_NET_FLAG_RAW);
    if (raw_frame && !raw)
        ok = Fail(error, KLT_NET_ERR_FRAME); // raw bytes where an object is due
    // An object frame that may be large takes its buffer of the memory budget step by step as
    // its data arrive, never ahead of them, and what its objects will take once they are all
    // there; a step that finds no room ends it: the rest is read and dropped.
    const bool charged = ok && !raw_frame && m_budget && limits.max_frame > KLT_NET_FREE_FRAME;
    KLT_NetMemoryCharge buffer_held(charged ? m_budget : nullptr, m_owner);
    std::shared_ptr<void> objects_held;
    m_refusal.clear();
    if (charged)
        message->Init(""); // what it held goes first
    size_t have = 0;
    if (ok && raw_frame) {
        // Raw data go straight into the caller's buffer.
        try {
            raw->clear();
            ok = ReadData(header.data_length, raw->capacity(), deadline, [&](size_t n) {
                raw->resize(n);
                return raw->data();
            }, &have, error);
        } catch (const std::bad_alloc &) {
            ok = Fail(error, KLT_NET_ERR_TOO_LARGE);
        }
        ok = ok && KLT_NetParseParts(header, name, raw->data(), limits, message, error);
    } else if (ok) {
        // An object's text goes into a reused buffer.
        bool refused = false;
        ok = ReadData(header.data_length, m_text.capacity, deadline, [&](size_t n) -> char * {
            if (n > buffer_held.GetHeld() && !buffer_held.Take(n - buffer_held.GetHeld(), header.data_length)) {
                refused = true;
                return nullptr;
            }
            return m_text.Resize(n) ? m_text.data : nullptr;
        }, &have, error);
        if (refused) {
            m_text.Free();
            buffer_held.Release();
            m_refusal = buffer_held.GetRefusal();
            return Refuse(header, name, header.data_length - have, deadline, message, error);
        }
        if (ok && charged) {
            objects_held = m_budget->Hold(KLT_ConfigLoadCost(m_text.data, header.data_length), &m_refusal, m_owner);
            if (!objects_held) {
                m_text.Free();
                return Refuse(header, name, 0, deadline, message, error);
            }
        }
        ok = ok && KLT_NetParseParts(header, name, m_text.data, limits, message, error);
        if (ok)
            message->HoldWithData(std::move(objects_held));
    }
    if (m_text.capacity > KLT_NET_FREE_FRAME)
        m_text.Free(); // a large object's text is not kept
    if (!ok)
        Close(); // a peer that breaks the framing is not read any further
    return ok ? 1 : 0;
}

int KLT_NetTransport::WaitForMessage(KLT_U32 timeout, KLT_NetMessage *message, KLT_U32 *status)
{
    if (!message)
        return Fail(status, KLT_NET_ERR_FRAME);
    // A reply is a command frame; anything else at this point breaks the protocol.
    if (!ReadFrame(timeout, message, nullptr, status))
        return 0;
    if (message->GetControlCode() != KLT_NET_CODE_COMMAND) {
        Close();
        return Fail(status, KLT_NET_ERR_FRAME);
    }
    if (status)
        *status = 0;
    return 1;
}

int KLT_NetTransport::SendFileBody(int fd, KLT_U64 size, KLT_U32 end_sequence, KLT_ProgressObj *progress,
                                   KLT_U32 *error)
{
    std::vector<char> buffer(KLT_NET_CHUNK_SIZE);
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    KLT_U64 sent = 0;
    KLT_U32 read_error = 0;
    while (sent < size) {
        size_t want = static_cast<size_t>(std::min<KLT_U64>(buffer.size(), size - sent));
        ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            read_error = KLT_NET_ERR_FILE; // shrank or unreadable: the end frame says so
            break;
        }
        XXH3_64bits_update(&state, buffer.data(), static_cast<size_t>(n));
        if (!SendRaw(KLT_NET_CODE_CHUNK, buffer.data(), static_cast<KLT_U32>(n), error))
            return 0;
        sent += static_cast<KLT_U64>(n);
        if (progress && size)
            progress->SetProgress(static_cast<KLT_U32>(sent * 100 / size));
    }
    KLT_NetMessage end;
    end.Init("END");
    end.SetControlCode(KLT_NET_CODE_END);
    end.SetSequence(end_sequence);
    end.GetData()->AddField("Status", read_error, 0);
    end.GetData()->AddField("Hash", HashText(XXH3_64bits_digest(&state)).c_str(), 0);
    KLT_U32 status = 0;
    if (!SendMessageA(0, &end, &status))
        return Fail(error, status);
    return read_error ? Fail(error, read_error) : 1;
}

int KLT_NetTransport::ReceiveChunks(int fd, KLT_U64 size, KLT_U64 keep_free, KLT_ProgressObj *progress,
                                    const std::function<KLT_U32(KLT_U64)> &charge, KLT_U32 *end_sequence,
                                    KLT_U32 *outcome, KLT_U32 *error)
{
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    KLT_U64 received = 0;
    KLT_NetMessage frame;
    std::string raw;
    // A client's pace: every reply time-out brings a whole chunk's bytes, or the rest of the file.
    KLT_NetClock::time_point window = Now();
    KLT_U64 window_bytes = 0;
    for (;;) {
        KLT_U32 timeout = m_stallTimeout;
        if (m_client) {
            timeout = Until(window + std::chrono::milliseconds(m_replyTimeout), Now());
            if (timeout == 0)
                return Fail(error, KLT_NET_ERR_TIMEOUT);
        }
        if (!ReadFrame(timeout, &frame, &raw, error))
            return 0;
        if (frame.GetControlCode() == KLT_NET_CODE_END)
            break;
        if (frame.GetControlCode() != KLT_NET_CODE_CHUNK || raw.size() > size - received)
            return Fail(error, KLT_NET_ERR_FRAME);
        received += raw.size();
        XXH3_64bits_update(&state, raw.data(), raw.size());
        window_bytes += raw.size();
        if (window_bytes >= KLT_NET_CHUNK_SIZE) {
            window = Now();
            window_bytes = 0;
        }
        const bool failed_before = *outcome != 0;
        if (fd >= 0 && !*outcome && charge)
            *outcome = charge(received);
        if (fd >= 0 && !*outcome && !KLT_WriteKeepingFree(fd, raw.data(), raw.size(), keep_free))
            *outcome = errno == ENOSPC || errno == EDQUOT ? (m_client ? KLT_NET_ERR_LOCAL_SPACE : KLT_NET_ERR_NO_SPACE)
                                                          : KLT_NET_ERR_FILE;
        // A download ends at its first local failure. A server reads an upload's chunks on, so
        // that the stream stays in step, and what it wrote goes at once, not when the sender ends.
        if (*outcome && m_client)
            return Fail(error, *outcome);
        if (fd >= 0 && *outcome && !failed_before && ::ftruncate(fd, 0) != 0) {
        }
        if (progress && size)
            progress->SetProgress(static_cast<KLT_U32>(received * 100 / size));
    }
    // An upload's end frame is a request: a number used before means a replayed or reordered
    // stream, whose file is not kept and whose connection is not read any further.
    if (end_sequence && !TakeRequestSequence(frame.GetSequence()))
        return Fail(error, KLT_NET_ERR_SEQUENCE);
    if (end_sequence)
        *end_sequence = frame.GetSequence();
    KLT_U32 sender_status = 0;
    char hash[32] = {};
    if (*outcome) {
    } else if (!frame.GetData()->GetField("Status", &sender_status) || !frame.GetData()->GetField("Hash", hash, sizeof hash))
        *outcome = KLT_NET_ERR_FRAME;
    else if (sender_status)
        *outcome = sender_status;
    else if (received != size || HashText(XXH3_64bits_digest(&state)) != hash)
        *outcome = KLT_NET_ERR_CHECKSUM;
    return 1;
}

int KLT_NetTransport::ReceiveFile(const char *target, KLT_U64 size, KLT_U32 *end_sequence, KLT_U64 keep_free,
                                  KLT_U32 *error, const std::function<KLT_U32(KLT_U64)> &charge)
{
    // A fresh temporary file beside the target, renamed once the size and the hash match.
    std::string path(target);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "/." + base + ".part.XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    KLT_U32 outcome = fd < 0 ? KLT_NET_ERR_FILE : 0;
    // Held while the file is received: a clean-up of left files passes a locked one by.
    if (fd >= 0)
        ::flock(fd, LOCK_EX | LOCK_NB);
    if (!ReceiveChunks(fd, size, keep_free, nullptr, charge, end_sequence, &outcome, error)) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
        }
        Close(); // the rest of the file would be read as the next request
        return 0;
    }
    if (fd >= 0) {
        if (!outcome && (::fsync(fd) != 0 || ::fchmod(fd, 0600) != 0))
            outcome = KLT_NET_ERR_FILE;
        if (::close(fd) != 0 && !outcome)
            outcome = KLT_NET_ERR_FILE;
        if (!outcome && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target, RENAME_NOREPLACE) != 0)
            outcome = KLT_NET_ERR_FILE;
        if (outcome)
            ::unlink(temp.c_str());
    }
    return outcome ? Fail(error, outcome) : 1;
}

int KLT_NetTransport::DownloadFile(const char *remote, const char *local, int flag, KLT_U32 *error,
                                   KLT_ProgressObj *progress, const std::function<KLT_U32(int)> &check)
{
    if (!remote || !local || !*local)
        return Fail(error, KLT_NET_ERR_FILE);
    // The local file first: a taken name, or a folder that takes no file, fails before the
    // server is asked.
    Unpublished file;
    if (!file.Open(local, error))
        return 0;
    KLT_NetMessage request;
    if (!request.Init("DOWNLOAD"))
        return Fail(error, KLT_NET_ERR_FRAME);
    request.SetControlCode(KLT_NET_CODE_DOWNLOAD);
    request.SetSequence(NextSequence());
    request.GetData()->AddField("FileName", remote, 0);
    KLT_U32 status = 0;
    if (!SendMessageA(0, &request, &status))
        return Fail(error, status);
    KLT_NetMessage answer;
    KLT_U32 result = 0;
    KLT_U64 size = 0;
    if (!ReadResult(request.GetSequence(), &answer, &result, error))
        return 0;
    if (result)
        return Fail(error, result);
    if (!answer.GetData()->GetField("Size", &size)) {
        Close();
        return Fail(error, KLT_NET_ERR_FRAME);
    }
    // A size the disk cannot hold is refused before its first byte; the chunks on their way
    // would be read as the next answer, so the connection goes.
    KLT_U64 reserve = 0;
    if (const KLT_U32 room = file.Room(size, &reserve)) {
        Close();
        return Fail(error, room);
    }
    KLT_U32 outcome = 0;
    if (!ReceiveChunks(file.Fd(), size, reserve, progress, {}, nullptr, &outcome, error)) {
        Close(); // the rest of the file would be read as the next answer
        return 0;
    }
    if (!outcome && check)
        outcome = check(file.Fd());
    if (outcome)
        return Fail(error, outcome);
    return file.Publish(!(flag & KLT_NET_TEMPORARY), error);
}

int KLT_NetTransport::UploadFile(const char *local, const char *remote, int, KLT_U32 *error,
                                 KLT_ProgressObj *progress)
{
    if (!remote || !local)
        return Fail(error, KLT_NET_ERR_FILE);
    FdCloser file{::open(local, O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(error, KLT_NET_ERR_FILE);
    KLT_NetMessage request;
    if (!request.Init("UPLOAD"))
        return Fail(error, KLT_NET_ERR_FRAME);
    request.SetControlCode(KLT_NET_CODE_UPLOAD);
    request.SetSequence(NextSequence());
    request.GetData()->AddField("FileName", remote, 0);
    request.GetData()->AddField("Size", static_cast<KLT_U64>(st.st_size), 0);
    KLT_U32 status = 0;
    if (!SendMessageA(0, &request, &status))
        return Fail(error, status);
    KLT_NetMessage answer;
    KLT_U32 result = 0;
    if (!ReadResult(request.GetSequence(), &answer, &result, error))
        return 0;
    if (result)
        return Fail(error, result);
    // The end frame asks for the outcome: a request of its own, answered under its own number.
    const KLT_U32 end_sequence = NextSequence();
    KLT_U32 send_error = 0;
    if (!SendFileBody(file.fd, static_cast<KLT_U64>(st.st_size), end_sequence, progress, &send_error) &&
        !IsConnected())
        return Fail(error, send_error);
    if (!ReadResult(end_sequence, &answer, &result, error))
        return 0;
    if (send_error)
        return Fail(error, send_error);
    return result ? Fail(error, result) : 1;
}

int KLT_NetTransport::ServeDownload(const char *path, KLT_U32 sequence, KLT_U32 *error)
{
    KLT_NetMessage answer;
    answer.Init("RESULT");
    answer.SetControlCode(KLT_NET_CODE_RESULT);
    answer.SetSequence(sequence);
    FdCloser file{path ? ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        answer.GetData()->AddField("Status", path ? KLT_NET_ERR_FILE : KLT_NET_ERR_REFUSED, 0);
        KLT_U32 status = 0;
        SendMessageA(0, &answer, &status);
        return Fail(error, path ? KLT_NET_ERR_FILE : KLT_NET_ERR_REFUSED);
    }
    answer.GetData()->AddField("Status", KLT_U32(0), 0);
    answer.GetData()->AddField("Size", static_cast<KLT_U64>(st.st_size), 0);
    KLT_U32 status = 0;
    if (!SendMessageA(0, &answer, &status))
        return Fail(error, status);
    return SendFileBody(file.fd, static_cast<KLT_U64>(st.st_size), 0, nullptr, error);
}

int KLT_NetTransport::ServeUpload(const char *target, KLT_U64 size, KLT_U32 sequence, KLT_U32 *error,
                                  KLT_U64 keep_free, KLT_U32 refusal, const std::function<KLT_U32(KLT_U64)> &charge)
{
    KLT_NetMessage answer;
    answer.Init("RESULT");
    answer.SetControlCode(KLT_NET_CODE_RESULT);
    answer.SetSequence(sequence);
    KLT_U32 status = 0;
    if (!target) {
        answer.GetData()->AddField("Status", refusal, 0);
        SendMessageA(0, &answer, &status);
        return Fail(error, refusal);
    }
    answer.GetData()->AddField("Status", KLT_U32(0), 0);
    if (!SendMessageA(0, &answer, &status))
        return Fail(error, status);
    KLT_U32 result = 0, end_sequence = 0;
    int ok = ReceiveFile(target, size, &end_sequence, keep_free, &result, charge);
    if (!IsConnected())
        return Fail(error, result);
    // The client's end frame is the request that this answer answers.
    answer.Init("RESULT");
    answer.SetControlCode(KLT_NET_CODE_RESULT);
    answer.SetSequence(end_sequence);
    answer.GetData()->AddField("Status", ok ? KLT_U32(0) : result, 0);
    if (!SendMessageA(0, &answer, &status))
        return Fail(error, status);
    return ok ? 1 : Fail(error, result);
}
