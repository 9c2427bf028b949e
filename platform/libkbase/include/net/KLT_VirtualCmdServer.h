// The command-server base: listens on TCP (127.0.0.1 unless told otherwise), runs one thread per
// client connection up to a limit, and hands every command frame to DoCommand. A reply that the
// handler did not fill travels as an empty reply named "ERR"; every reply carries its request's
// sequence number, and a request whose number is not above every number the connection used
// before is not run: the connection is closed. File transfers are served only for the paths that
// ResolveTransfer gives. Handlers are set up before Start; StopAll joins every thread.
//
// Slots (KLT_NetAdmission): at most max_connections connections, at most max_per_address of them
// from one peer address (an IPv6 peer counts by its /64), which may open at most connect_burst
// at once and connect_rate a second after that, and the last free slot only for an address that
// holds none. Each address and each network is charged with the connections it leaves without
// log-on (displaced, closed, out of time; not while a handler waits for the server's own work:
// SetWaitingForServer), a charge that fades over a minute; past half the slots
// without log-on, an address or a network charged past its cap is refused. When the slots are
// full, an address never seen (and from which no account has logged on before:
// AccountsKnownAt) is turned away once and let in when it tries again, and a new connection
// displaces one of the connections without log-on of the sources that waste most, at random, or
// is refused when its own source wastes as much or more (a connection wastes more the longer it
// is held from the end of its handshake, or from a second after its admission while its
// handshake has not ended); a connection whose log-on has come and waits for its answer is
// spared, for at most half the slots. A displaced connection's waits end
// at once and it closes.
// and it must log on within the log-on time-out, whatever it waits for meanwhile (a handler's
// waits end on its stop token); afterwards it is closed after the idle time-out, and the full
// limits apply to the requests that may be large (RequestMayBeLarge), which take their memory
// from the request memory budget that all connections share, as they arrive, each owner
// (MemoryOwner) at most a share of it (one that finds no room is answered "ERR"), small limits
// to every other frame. Replies that grow with outside data take
// their memory from the same budget as they are built (KLT_NetServerAgent::GetReplyMemory).
// Reports about connections that have not logged on (refused, displaced, timed out, and whatever
// such a connection's requests are refused for, here or in the handlers) go out through one
// limiter at a rate, so that peers that reconnect at once or send request after request cannot
// flood the log.
#pragma once

#include "KLT_NetAdmission.h"
#include "KLT_NetTransport.h"
#include "KLT_Object.h"
#include "KLT_Types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class KLT_VirtualCmdServer;

// One client connection on the server: its id, its transport and its thread.
class KLT_NetServerAgent
{
public:
    KLT_NetServerAgent(KLT_VirtualCmdServer *server, KLT_NetTransport *transport, KLT_U32 id)
        : m_server(server), m_transport(transport), m_id(id)
    {
    }
    ~KLT_NetServerAgent();
    KLT_NetServerAgent(const KLT_NetServerAgent &) = delete;
    KLT_NetServerAgent &operator=(const KLT_NetServerAgent &) = delete;

    int SetId(KLT_U32 id)
    {
        m_id = id;
        return 1;
    }
    KLT_U32 GetId() const { return m_id; }
    KLT_NetTransport *GetTransport() const { return m_transport; }
    int Start() { return 1; }
    static int IsInternalCommand(KLT_U32 code) { return code >= 2 && code <= 10 ? 1 : 0; }
    // The client's address (no port).
    const char *GetPeerAddress() const { return m_peer.c_str(); }
    // Asks the server to close the connection once the current reply has gone out.
    void RequestClose() { m_closeRequested.store(true); }
    // Requested when the connection is stopped (displaced, server stop): the waits of its
    // handlers outside its transport end on it.
    std::stop_token GetStopToken() const { return m_stopSource.get_token(); }
    // Reports about this connection. Until it has logged on they share the server's rate of
    // notices about connections before log-on, and the next one that goes out counts the ones
    // left out; afterwards they all go out. Each goes out as one line, as every report does:
    // the report function replaces the control characters of a peer's texts.
    void Report(KLT_U32 level, const char *format, ...) const KLT_PRINTF_FORMAT(3, 4);

    // What the reply being built holds of the request memory budget: a handler whose reply grows
    // with outside data takes its memory from it as the reply is built, and lets the command
    // fail when a step is refused; the reply then goes out as "ERR" and the refusal is logged.
    // Given back once the reply has gone out. The connection's own thread only.
    KLT_NetMemoryCharge &GetReplyMemory() { return m_replyMemory; }

    // Ends every wait of the connection at once, from any thread: its transport's (its socket
    // is shut for reading) and its handlers' (the stop token); the connection then closes.
    void Stop();

    // Told by a handler while the connection waits for the server's own work (a log-on for its
    // password check): a connection that ends meanwhile, out of time or displaced, is not
    // charged for leaving without log-on. Its own thread.
    void SetWaitingForServer(bool waiting) { m_waitingForServer.store(waiting); }

private:
    friend class KLT_VirtualCmdServer;
    // Closes the connection; on its own thread, at its end.
    void Close();
    void SetLoggedOn(bool logged_on)
    {
        m_loggedOn.store(logged_on);
        if (logged_on)
            m_wasLoggedOn.store(true);
    }

    KLT_VirtualCmdServer *m_server;
    KLT_NetTransport *m_transport;
    KLT_U32 m_id;
    std::string m_peer;
    std::thread m_thread;
    std::string m_group;   // of its address (KLT_NetAddressGroup)
    std::string m_network; // of its address (KLT_NetAddressPrefix)
    std::atomic<bool> m_done{false}; // the slot is free again
    std::atomic<bool> m_closeRequested{false};
    std::atomic<bool> m_loggedOn{false};
    std::atomic<bool> m_wasLoggedOn{false}; // it has logged on at some time
    std::atomic<bool> m_stop{false}; // every wait of its transport ends (server stop, displaced)
    bool m_displaced = false;          // by a new connection; the listening thread's
    bool m_loggedOnTold = false;       // its log-on was told to the admission; the listening thread's
    std::atomic<bool> m_logOnSent{false}; // a request before log-on is being answered
    std::atomic<bool> m_waitingForServer{false};
    // When its handshake ended, on the server's clock (max: not yet); when it was admitted, the
    // listening thread's.
    std::atomic<std::chrono::steady_clock::time_point> m_helloDone{std::chrono::steady_clock::time_point::max()};
    std::chrono::steady_clock::time_point m_admitted{};
    // When it must have logged on, on the server's clock (set once its hellos are done).
    std::atomic<std::chrono::steady_clock::time_point> m_logonBy{std::chrono::steady_clock::time_point::max()};
    std::stop_source m_stopSource;
    KLT_NetMemoryCharge m_replyMemory;
    // A second descriptor of the socket, for Stop: the transport may close its own at any time,
    // and this one names the same socket until Close.
    std::mutex m_socketLock;
    int m_socket = -1;
};

// A file transfer a client asks for, as the server resolves it (ResolveTransfer).
struct KLT_NetTransfer
{
    std::string name;   // the client's name of the file
    bool upload = false;
    KLT_U64 size = 0;   // what an upload announces
    // Filled by ResolveTransfer.
    std::string path;   // the server file to send, or to create
    KLT_U32 refusal = KLT_NET_ERR_REFUSED; // the status a refused upload is answered
    KLT_U64 keep_free = 0; // an upload's chunks are written only while they leave this free
    // Told the bytes of an upload received so far before each chunk is written: 0 takes them,
    // another status refuses the upload there (empty: no bound).
    std::function<KLT_U32(KLT_U64)> charge;
};

struct KLT_NetServerSettings
{
    std::string config_dir;             // certificate and key (made on first start)
    std::string listen_address = "127.0.0.1";
    unsigned short port = 0;            // 0: a free port
    KLT_U32 max_connections = 64;
    KLT_U32 max_per_address = 8;        // connections one peer address (IPv6: /64) may hold
    KLT_U32 connect_rate = 8;           // connections one address may open a second...
    KLT_U32 connect_burst = 16;         // ...after this many at once
    KLT_U32 stall_timeout = 30000;      // ms for the rest of a started frame or a send
    KLT_U32 handshake_timeout = 5000;   // ms for the TLS handshake and the hello
    KLT_U32 logon_timeout = 30000;      // ms a connection may stay without log-on after the handshake
    KLT_U32 idle_timeout = 900000;      // ms a logged-on connection may stay without a request
    KLT_U64 max_upload = 4ull << 30;    // bytes an upload may announce
    KLT_NetLimits limits;               // frames after log-on
    KLT_NetLimits logon_limits = KLT_NET_LOGON_LIMITS; // frames before log-on
    // Bytes that the request frames being read and the objects parsed from them may take at
    // once (KLT_NetMemoryBudget); 0: four times limits.max_frame.
    KLT_U64 request_memory = 0;
};

class KLT_VirtualCmdServer : public KLT_Object
{
public:
    // The version text is sent nowhere but kept for the engine; the port is the default listen port.
    KLT_VirtualCmdServer(const char *version, unsigned short port, KLT_U32 *error);
    ~KLT_VirtualCmdServer() override;
    KLT_VirtualCmdServer(const KLT_VirtualCmdServer &) = delete;
    KLT_VirtualCmdServer &operator=(const KLT_VirtualCmdServer &) = delete;

    KLT_NetServerSettings &Settings() { return m_settings; }
    // Makes the identity when missing, binds and starts the listening thread; 0 with an error.
    int Start(KLT_U32 *error);
    // Stops listening, ends every connection and joins all threads; idempotent.
    void StopAll();

    // Test seam, before Start: the clock of the connection rates, of the notice rate and of the
    // log-on time-out of a connection whose handler waits.
    void SetClock(std::function<std::chrono::steady_clock::time_point()> now);

    unsigned short GetPort() const { return m_boundPort; }
    // Connections that hold a slot, from one address.
    KLT_U32 GetAgentCount(const std::string &address);
    const char *GetFingerprint() const { return m_fingerprint.c_str(); }
    const char *GetVersion() const { return m_version.c_str(); }
    KLT_U64 GetStartTime() const { return m_startTime; }
    KLT_U32 GetAgentCount();

    virtual int DoCommand(KLT_NetServerAgent *agent, KLT_NetMessage *request, KLT_NetMessage *reply) = 0;
    virtual int ConnectEvent(KLT_NetServerAgent *agent) = 0;
    virtual int DisconnectEvent(KLT_NetServerAgent *agent) = 0;
    virtual KLT_U32 GetServerLoginMode() = 0;
    // The server path of a client's transfer; 0 refuses (the default). An upload names a target
    // that must not exist yet.
    virtual int ResolveTransfer(KLT_NetServerAgent *agent, KLT_NetTransfer *transfer);
    // Told after each transfer that ResolveTransfer allowed, with its outcome.
    virtual void TransferDone(KLT_NetServerAgent *agent, const char *name, int upload, int ok);
    // 1 once the connection has logged on (the default: no log-on needed); a connection that
    // stays without log-on past the log-on time-out is closed.
    virtual int IsAgentLoggedOn(KLT_NetServerAgent *agent);
    // 1 when the request of a command on the connection may be large (the default: every
    // command), once its header and name have arrived: it is held to the limits and takes its
    // memory from the request memory budget; the request of any other command, like every other
    // frame but file chunks, is held to KLT_NET_SCALAR_LIMITS.
    virtual int RequestMayBeLarge(KLT_NetServerAgent *agent, const char *command);
    // Whom the connection's requests and replies count for in the request memory budget, which
    // holds each owner to a share of it (the default: each connection is its own owner).
    virtual std::string MemoryOwner(KLT_NetServerAgent *agent);
    // The accounts (by id) that have logged on from the address's group before (the default:
    // none): such a group is let in at once when the slots are full, and its network's charge
    // does not count against it.
    virtual std::vector<KLT_U32> AccountsKnownAt(const std::string &address);

    // The request memory of the connections (its limit is set by Start).
    KLT_NetMemoryBudget &GetRequestMemory() { return m_requestMemory; }

private:
    friend class KLT_NetServerAgent;
    // Notices about connections that have not logged on: 20 at once, 2 a second after that.
    static constexpr double kNoticeRate = 2, kNoticeBurst = 20;
    // A connection is held for nothing from the end of its handshake, or from this long after it
    // was admitted while its handshake has not ended (a handshake takes far less, also on a busy
    // server, and one that never ends would otherwise stay as young as a client's).
    static constexpr std::chrono::seconds kHandshakeGrace{1};

    void ListenLoop();
    // Accepts, displaces or refuses a new connection; under m_lock. The agent, or null.
    KLT_NetServerAgent *Admit(int fd, const std::string &address);
    void Serve(KLT_NetServerAgent *agent);
    // The bounds of a frame of the connection after log-on, by its code and name.
    KLT_NetLimits FrameLimits(KLT_NetServerAgent *agent, KLT_U32 code, const char *name);
    void Reap(bool all);
    // Tells the admission once that the connection has logged on (which clears its address's
    // charge); 1 when it has logged on at some time. The listening thread's.
    bool TellLoggedOn(KLT_NetServerAgent *agent);
    // Stops the connections that have not logged on by their time, wherever they wait.
    void EndLateLogOns();
    // The one way out for reports about connections: about one that has not logged on (null:
    // one refused at once) they are held to m_notices, and the ones left out are counted in
    // the next that goes out.
    void Report(const KLT_NetServerAgent *agent, KLT_U32 level, const char *format, va_list args);
    // A notice about a connection, through Report.
    void ConnectionNotice(const KLT_NetServerAgent *agent, const char *format, ...) KLT_PRINTF_FORMAT(3, 4);

    std::string m_version;
    KLT_NetServerSettings m_settings;
    void *m_ctx = nullptr; // SSL_CTX
    int m_listenFd = -1;
    unsigned short m_boundPort = 0;
    std::string m_fingerprint;
    KLT_U64 m_startTime = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_listener;
    std::mutex m_lock;
    std::list<KLT_NetServerAgent *> m_agents;
    KLT_U32 m_nextId = 1;
    KLT_NetAdmission m_admission; // the listening thread's
    KLT_NetMemoryBudget m_requestMemory;
    std::function<std::chrono::steady_clock::time_point()> m_now = std::chrono::steady_clock::now;
    std::mutex m_noticeLock;
    KLT_NoticeLimit m_notices{kNoticeRate, kNoticeBurst};
    bool m_trimPending = false; // Reap's, on the listening thread
    std::chrono::steady_clock::time_point m_lastTrim{};
};
