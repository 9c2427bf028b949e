// Peers that speak raw bytes to a server, as attackers do: a single peer from a chosen loopback
// address, and a flood of them that reconnect as soon as the server closes them. Shared by the
// attack tests and the attack benchmark.
#pragma once

#include "KLT_NetFrame.h"
#include "KLT_NetLink.h"
#include "KLT_OrvandiInterface.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The least a wait on the server may take.
inline constexpr auto kPeerWait = std::chrono::seconds(60);

// TCP from a chosen local address (IPv4, to 127.0.0.1, or IPv6, to ::1), then TLS and the hello
// when asked.
class RawPeer
{
public:
    RawPeer(unsigned short port, const char *source = "127.0.0.1");
    ~RawPeer();
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    bool Connected() const { return m_connected; }
    int Fd() const { return m_fd; }
    // TLS, the server's hello read and the client's sent; stop (may be null) ends the waits.
    bool Hello(const std::atomic<bool> *stop = nullptr);
    bool Send(const std::string &bytes);
    // The next frame; stop (may be null) ends the wait.
    bool Read(KLT_NetMessage *m, const std::atomic<bool> *stop = nullptr);
    // The next frame's bytes, read and dropped unparsed.
    bool Skip(const std::atomic<bool> *stop = nullptr);
    // A LoginEx2 of the name and password, sealed for this connection (after Hello).
    std::string LogOnFrame(const char *user, const char *password, KLT_U32 sequence, bool unreadable = false) const;
    // Waits until the server closes the connection (up to kPeerWait).
    bool ClosedByServer();
    static std::string Encode(const KLT_NetMessage &m);

private:
    bool ReadFrame(KLT_NetMessage *m, const std::atomic<bool> *stop);

    int m_fd = -1;
    bool m_connected = false;
    KLT_NetLink *m_link = nullptr;
    KLT_U64 m_serverStart = 0, m_serverConnect = 0;
};

// An upload on a logged-on session of a client, sent piece by piece as a peer that holds it back
// does: its request, its chunks (whole ones of KLT_NET_CHUNK_SIZE), its end frame.
class HeldUpload
{
public:
    explicit HeldUpload(std::unique_ptr<KLT_OrvandiInterface> c);
    ~HeldUpload();
    // The server's answer to the request of an upload of size bytes under a fresh name (0: it
    // takes it).
    KLT_U32 Announce(KLT_U64 size);
    bool Send(KLT_U64 size);
    // The end frame, and the server's outcome.
    KLT_U32 End();
    const std::string &Name() const { return m_name; }
    KLT_OrvandiInterface *Client() const { return m_c.get(); }

private:
    KLT_U32 Exchange(KLT_NetMessage *request);

    std::unique_ptr<KLT_OrvandiInterface> m_c;
    std::string m_name;
    struct Hash; // of the bytes sent, for the end frame
    std::unique_ptr<Hash> m_hash;
};

// The largest request a peer may send before log-on: a LoginEx2 of garbage filling the frame
// bound with as many fields as it allows.
std::string WorstLogOnFrame(KLT_U32 sequence);

struct PeerFloodOptions
{
    // 0: one peer from each source, each keeping its own; n: n peers, each connection from the
    // next of the sources in turn (so that the server sees ever-new addresses).
    int rotating = 0;
    std::string user; // the name a LOGON peer tries (empty: a new unknown name each time)
    bool unreadable = false; // LOGON: the log-on data sealed under a wrong key
    bool leave = false;      // LOGON: closes once the log-on is sent, without waiting for its answer
};

// Peers, one thread each: connect, with TLS the handshake and the hello, with LOGON also one
// LoginEx2 of a name (an unknown one, or the one chosen) and a wrong password; wait until the
// server answers or closes the connection (or, leaving, not at all), connect again at once; until
// the flood is destroyed.
class PeerFlood
{
public:
    enum class Kind
    {
        TCP,
        TLS,
        LOGON,
    };
    using Options = PeerFloodOptions;
    PeerFlood(unsigned short port, const std::vector<std::string> &sources, Kind kind, Options options = {});
    // Peers spread over the sources 127.0.0.2, 127.0.0.3, ..., one source per `per_source`.
    PeerFlood(unsigned short port, int peers, int per_source, bool tls);
    ~PeerFlood();
    // Connections that the peers have opened so far.
    long Opened() const { return m_opened.load(); }
    // Returns once the peers have opened at least n connections.
    void WaitOpened(long n) const
    {
        for (long seen = m_opened.load(); seen < n; seen = m_opened.load())
            m_opened.wait(seen);
    }

private:
    // source: a peer's own, or empty to take the next of m_sources for each connection.
    void Run(unsigned short port, std::string source, Kind kind);

    std::atomic<bool> m_stop{false};
    std::atomic<long> m_opened{0};
    std::vector<std::string> m_sources;
    std::atomic<size_t> m_next{0};
    std::string m_user;
    bool m_unreadable = false;
    bool m_leave = false;
    std::vector<std::thread> m_threads;
};
