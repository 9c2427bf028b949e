// A TLS connection over a non-blocking socket, with reads and writes bounded by deadlines. Read,
// Write and IsOpen are virtual so that the frame reader can be driven over other byte streams.
#pragma once

#include "KLT_Types.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

using KLT_NetClock = std::chrono::steady_clock;

// How long a read or a write may wait: it gives up when no byte has moved for the stall time,
// and in any case at the deadline. The defaults wait for ever.
struct KLT_NetWait
{
    KLT_NetClock::time_point deadline = KLT_NetClock::time_point::max();
    KLT_NetClock::duration stall = KLT_NetClock::duration::max();
};

class KLT_NetLink
{
public:
    // Takes the socket (made non-blocking) and a new TLS object of the context.
    KLT_NetLink(int fd, SSL_CTX *ctx, bool server);
    virtual ~KLT_NetLink();
    KLT_NetLink(const KLT_NetLink &) = delete;
    KLT_NetLink &operator=(const KLT_NetLink &) = delete;

    virtual bool IsOpen() const { return m_ssl != nullptr; }
    SSL *GetSsl() const { return m_ssl; }
    int GetFd() const { return m_fd; }

    // The TLS handshake within the deadline.
    int Handshake(KLT_NetClock::time_point deadline, const std::atomic<bool> *stop, KLT_U32 *error);
    // Exactly size bytes, waiting as the wait allows (KLT_NET_ERR_TIMEOUT when it gives up).
    virtual int Read(void *buffer, size_t size, const KLT_NetWait &wait, const std::atomic<bool> *stop,
                     KLT_U32 *error);
    virtual int Write(const void *data, size_t size, const KLT_NetWait &wait, const std::atomic<bool> *stop,
                      KLT_U32 *error);
    void Shutdown();

    // Test seams: the clock that the waits read, and a call on the waiting thread each time it
    // is about to wait for the socket.
    void SetClock(std::function<KLT_NetClock::time_point()> now) { m_now = std::move(now); }
    void SetWaitHook(std::function<void()> hook) { m_waitHook = std::move(hook); }
    KLT_NetClock::time_point Now() const { return m_now ? m_now() : KLT_NetClock::now(); }

protected:
    // A link without a socket, for other byte streams.
    KLT_NetLink() = default;

private:
    // Waits until the socket is ready or the deadline (time_point::max: none).
    int WaitIo(int want, KLT_NetClock::time_point deadline, const std::atomic<bool> *stop, KLT_U32 *error);
    // The deadline of a wait whose last byte moved at last.
    static KLT_NetClock::time_point Until(const KLT_NetWait &wait, KLT_NetClock::time_point last);

    int m_fd = -1;
    SSL *m_ssl = nullptr;
    bool m_server = false;
    std::function<KLT_NetClock::time_point()> m_now;
    std::function<void()> m_waitHook;
};

// Process-wide TLS set-up (and SIGPIPE ignored, since a peer may close at any time).
void KLT_NetInitTls();
// The client context: TLS 1.3 only; the peer is checked by its pinned fingerprint.
SSL_CTX *KLT_NetClientContext();
// A server context over the certificate and key of the directory; null on failure.
SSL_CTX *KLT_NetServerContext(const char *dir, KLT_U32 *error);
// SHA-256 of the peer's certificate as hex text; empty when there is none.
std::string KLT_NetPeerFingerprint(SSL *ssl);
// Looks the fingerprint up in $XDG_CONFIG_HOME/orvandi/known_servers: 1 pinned for the host and
// port, -1 none pinned for them, 0 with the error another one pinned (KLT_NET_ERR_FINGERPRINT) or
// the file unreadable.
int KLT_NetFindKnownServer(const char *host, unsigned short port, const std::string &fingerprint, KLT_U32 *error);
// Checks the fingerprint against the same file under its lock, pinning it when none is pinned
// for the host and port: 1 pinned (now or before), 0 with the error.
int KLT_NetCheckKnownServer(const char *host, unsigned short port, const std::string &fingerprint, KLT_U32 *error);
