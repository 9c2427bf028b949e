// One connection of the command protocol: TCP (IPv4 or IPv6) inside TLS 1.3.
//
//   KLT_NetTransport t(nullptr);
//   t.Connect("127.0.0.1", 9610, 0, &error);            // TLS, pinned fingerprint, hello
//   t.SendMessageA(0, &request, &status);
//   t.WaitForMessage(60000, &reply, &status);
//   t.DownloadFile("remote name", "/local/path", 1, &error, nullptr);
//
// The client pins the server's certificate (SHA-256 of its DER form) per host and port in
// $XDG_CONFIG_HOME/orvandi/known_servers on first use and refuses a changed one before it sends
// anything. After the handshake the server sends a hello with its logon mode and times, the
// client answers with its own, so both ends hold the same four connection times.
//
// A client connection waits for nothing for ever: each frame it reads (a reply, a transfer's
// answer, each chunk of a download) or sends must be whole within the reply time-out, a
// download's chunks must bring a whole chunk's bytes (or the rest of the file) within each reply
// time-out, and a stop flag ends every wait within a fifth of a second.
#pragma once

#include "KLT_NetFrame.h"
#include "KLT_NetMemoryBudget.h"
#include "KLT_NetMessage.h"
#include "KLT_Object.h"
#include "KLT_ProgressObj.h"
#include "KLT_Types.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

class KLT_NetLink;
struct KLT_NetWait;

// DownloadFile flag: the local file is temporary.
inline constexpr int KLT_NET_TEMPORARY = 0x2;

// Size of the pieces of a file transfer.
inline constexpr KLT_U32 KLT_NET_CHUNK_SIZE = 1u << 20;

class KLT_NetTransport : public KLT_Object
{
public:
    // A transport over an accepted link (server side; the transport owns it), or unconnected.
    explicit KLT_NetTransport(KLT_NetLink *link);
    ~KLT_NetTransport() override;
    KLT_NetTransport(const KLT_NetTransport &) = delete;
    KLT_NetTransport &operator=(const KLT_NetTransport &) = delete;
    void Destroy() override { delete this; }

    // Connects, checks the pinned certificate and exchanges the hello, all within the stall
    // time-out. The option is reserved. A certificate pinned for the host and port must match
    // (else KLT_NET_ERR_FINGERPRINT before a frame is sent); a new one is pinned only once both
    // hellos are done and the new-server check (when set) accepted it, else
    // KLT_NET_ERR_UNTRUSTED and nothing is pinned.
    int Connect(const char *host, unsigned short port, KLT_U32 option, KLT_U32 *error);
    // Asked by Connect about a server whose certificate is not pinned yet, after the hellos and
    // before anything else is sent (a program shows the fingerprint to its user and asks): 1
    // pins it and connects, 0 refuses. Without one, a new server is pinned on first use. The
    // server's log-on time-out runs meanwhile: after a long answer the log-on may find the
    // connection closed, and a new one finds the certificate pinned.
    using NewServerCheck = std::function<int(const char *host, unsigned short port, const char *fingerprint)>;
    void SetNewServerCheck(NewServerCheck check) { m_newServerCheck = std::move(check); }
    // The SHA-256 fingerprint of the connected server's certificate (64 hex digits), or "".
    const char *GetServerFingerprint() const { return m_fingerprint.c_str(); }
    void Close();
    int IsConnected() const;

    // Sends one frame; the status receives 0 or the error code. The first argument is reserved.
    int SendMessageA(KLT_U32 reserved, KLT_NetMessage *message, KLT_U32 *status);
    // Waits up to timeout ms for one frame (the rest of a started frame must follow within the
    // stall time-out; on a client connection the whole frame must be there by the time-out); 0
    // with the status on time-out, a closed peer or a broken frame.
    int WaitForMessage(KLT_U32 timeout, KLT_NetMessage *message, KLT_U32 *status);

    // Client side transfers of a named server file. Each request carries a fresh sequence number
    // that its answer echoes (an upload's end frame is a request of its own, with its own
    // number); an answer that does not come whole within the reply time-out, or that answers
    // another request, closes the connection, since whatever came later would be read out of
    // step. Progress (may be null) receives SetProgress(0..100).
    //
    // A download never replaces a file: a local name that is taken fails with KLT_NET_ERR_EXISTS
    // before anything is asked, and the received file gets its name only when nothing took the name
    // meanwhile. It is received into an unnamed file in the target's directory (a hidden temporary
    // one there where the file system or the process cannot name an unnamed file:
    // KLT_CreateTempIn), and published only once its size and xxHash match the sender's and the
    // check (when given) passed it: told the open file, the check answers 0, or the code the
    // download then fails with. A size the local file system cannot hold keeping a reserve (a
    // twentieth of it, at most 256 MiB) is refused before the first byte (KLT_NET_ERR_LOCAL_SPACE),
    // and every chunk keeps that reserve. A local failure, a stop, a chunk that does not come
    // within the reply time-out, or a reply time-out that brings less than a whole chunk's bytes
    // (the rest of the file excepted) ends the download at once and closes the connection (the rest
    // of the file would be read as the next answer). The flag: 1, or'ed with KLT_NET_TEMPORARY for
    // a file that is removed after use (it is then not synced to disk; a kept one is synced, and
    // its directory once it is named).
    int DownloadFile(const char *remote, const char *local, int flag, KLT_U32 *error, KLT_ProgressObj *progress,
                     const std::function<KLT_U32(int fd)> &check = {});
    int UploadFile(const char *local, const char *remote, int flag, KLT_U32 *error, KLT_ProgressObj *progress);

    KLT_U32 GetServerLoginMode() const { return m_loginMode; }
    void SetServerLoginMode(KLT_U32 mode) { m_loginMode = mode; }
    KLT_U64 GetServerStartTime() const { return m_serverStart; }
    void SetServerStartTime(KLT_U64 t) { m_serverStart = t; }
    KLT_U64 GetServerConnectTime() const { return m_serverConnect; }
    void SetServerConnectTime(KLT_U64 t) { m_serverConnect = t; }
    KLT_U64 GetClientStartTime() const { return m_clientStart; }
    void SetClientStartTime(KLT_U64 t) { m_clientStart = t; }
    KLT_U64 GetClientConnectTime() const { return m_clientConnect; }
    void SetClientConnectTime(KLT_U64 t) { m_clientConnect = t; }
    KLT_U32 GetMsgControlFlags() const { return m_msgFlags; }
    void SetMsgControlFlags(KLT_U32 flags) { m_msgFlags = flags; }
    KLT_U32 GetBlockRetryCount() const { return m_retryCount; }
    void SetBlockRetryCount(KLT_U32 count) { m_retryCount = count; }

    // Milliseconds that a transfer waits for each answer of the server (default 60000).
    KLT_U32 GetReplyTimeout() const { return m_replyTimeout; }
    void SetReplyTimeout(KLT_U32 ms) { m_replyTimeout = ms; }
    // Bytes of the last frame read (header, name and data) and of the last frame sent by
    // SendMessageA.
    KLT_U64 GetLastReadSize() const { return m_lastRead; }
    KLT_U64 GetLastSentSize() const { return m_lastSent; }
    // A fresh sequence number for a request of this connection, counting from 1 on each
    // connection. The numbers of a connection never wrap: when they run out the connection is
    // closed and 0 comes back (a request numbered 0 is never sent).
    KLT_U32 NextSequence();
    // Server side: takes the number of a request that arrived; 1 when it is above every number
    // this connection used before. Anything else (0, a number used again, an older one) is a
    // replayed or reordered request that must not run: 0, and the caller closes the connection.
    int TakeRequestSequence(KLT_U32 sequence);
    // The connection's socket, or -1.
    int GetSocket() const;

    const KLT_NetLimits &GetLimits() const { return m_limits; }
    void SetLimits(const KLT_NetLimits &limits) { m_limits = limits; }
    // Server side: the bounds of each frame, picked from its header and name once they have
    // arrived and before its data are read; they narrow the limits above (null: those hold).
    void SetFrameLimits(std::function<KLT_NetLimits(const KLT_NetFrameHeader &, const char *name)> pick)
    {
        m_frameLimits = std::move(pick);
    }
    // Server side: the budget that object frames whose bound is over KLT_NET_FREE_FRAME take
    // their memory from (null: none), for the owner (KLT_NetMemoryBudget). Such a frame takes its
    // buffer as its data arrive, each step of it (at least 64 KiB, at most what has arrived so
    // far) before the step is read, and what its objects will take (KLT_ConfigLoadCost) once its
    // data are all there; the message holds the second until its data object is emptied. A
    // frame that finds no room is read to its end and dropped: ReadFrame gives 0 with
    // KLT_NET_ERR_BUDGET and the frame's name, code and sequence in the message, the connection
    // stays open, and GetRefusal tells why.
    void SetMemoryBudget(KLT_NetMemoryBudget *budget) { m_budget = budget; }
    void SetMemoryOwner(std::string owner) { m_owner = std::move(owner); }
    const char *GetRefusal() const { return m_refusal.c_str(); }
    // Milliseconds that the rest of a started frame, or a send, may go without a byte moving
    // (default 30000): a slow peer whose bytes keep moving is waited for.
    KLT_U32 GetStallTimeout() const { return m_stallTimeout; }
    void SetStallTimeout(KLT_U32 ms) { m_stallTimeout = ms; }
    // Every read and send of this transport ends by then, however the bytes move
    // (time_point::max(), the default: no such end).
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }
    // Set from another thread: every wait of this transport ends soon with KLT_NET_ERR_STOPPED.
    void SetStopFlag(const std::atomic<bool> *stop) { m_stop = stop; }
    const std::atomic<bool> *GetStopFlag() const { return m_stop; }
    // Test seams: the clock that this transport's waits and deadlines read, and a call on the
    // waiting thread each time it is about to wait for the socket (both handed to its link).
    void SetClock(std::function<std::chrono::steady_clock::time_point()> now);
    void SetWaitHook(std::function<void()> hook);
    // The peer's address as text (server side: the client's address, no port).
    const char *GetPeerAddress() const { return m_peer.c_str(); }
    void SetPeerAddress(const char *address) { m_peer = address ? address : ""; }

    // Server side: the TLS handshake and the hello of an accepted link (mode and the server's
    // times sent, the client's times read), all within timeout ms.
    int ServerHello(KLT_U32 login_mode, KLT_U64 server_start, KLT_U32 timeout, KLT_U32 *error);
    // Raw frames of a transfer (server side uses them too).
    int SendRaw(KLT_U32 code, const void *data, KLT_U32 size, KLT_U32 *error);
    int ReadFrame(KLT_U32 timeout, KLT_NetMessage *message, std::string *raw, KLT_U32 *error);
    // The file transfer of the server side: sends the file (download request) or receives it
    // into target (upload request; never over an existing file). A null path or target refuses
    // (an upload with the status refusal). An upload's chunks are written only while they leave
    // keep_free bytes free on the target's file system (else it fails with KLT_NET_ERR_NO_SPACE,
    // its chunks read to the end, its file removed), and while charge (when given), told the
    // bytes received so far before each chunk is written, answers 0; another status refuses the
    // upload there in the same way, its file emptied at once. The first answer carries the request's
    // sequence number; an upload's last answer carries the number of the client's end frame,
    // which must be a fresh one (TakeRequestSequence).
    int ServeDownload(const char *path, KLT_U32 sequence, KLT_U32 *error);
    int ServeUpload(const char *target, KLT_U64 size, KLT_U32 sequence, KLT_U32 *error, KLT_U64 keep_free = 0,
                    KLT_U32 refusal = KLT_NET_ERR_REFUSED, const std::function<KLT_U32(KLT_U64)> &charge = {});

private:
    // The text of an object frame, grown with realloc: a large one is neither copied as it
    // grows nor given more than its length.
    struct Buffer
    {
        Buffer() = default;
        Buffer(const Buffer &) = delete;
        Buffer &operator=(const Buffer &) = delete;
        ~Buffer();
        bool Resize(size_t n);
        void Free();
        char *data = nullptr;
        size_t capacity = 0;
    };

    // Reads length bytes into the buffer that grow(n) gives room for n bytes in (null: none);
    // capacity: what it holds already.
    // *have: the bytes read so far.
    int ReadData(KLT_U32 length, size_t capacity, const KLT_NetWait &wait,
                 const std::function<char *(size_t)> &grow, size_t *have, KLT_U32 *error);
    // A frame the memory budget has no room for: the `left` bytes of its data not read yet are
    // read and dropped; KLT_NET_ERR_BUDGET with the header's name, code and sequence in the message.
    int Refuse(const KLT_NetFrameHeader &header, const char *name, size_t left, const KLT_NetWait &wait,
               KLT_NetMessage *message, KLT_U32 *error);
    int SendFrameBytes(const char *bytes, size_t size, const KLT_NetWait &wait, KLT_U32 *error);
    // How long a started frame may wait: the stall time-out and the deadline.
    KLT_NetWait Stalling() const;
    // How long a frame being sent may take: a client's whole within the reply time-out.
    KLT_NetWait Sending() const;
    std::chrono::steady_clock::time_point Now() const;
    std::chrono::steady_clock::time_point After(KLT_U32 ms) const;
    void HandSeams(KLT_NetLink *link) const;
    // An upload into target (server side): a temporary file beside it, renamed into place
    // (never over an existing file) once it is whole. Its end frame is a request: its number
    // must be fresh (TakeRequestSequence) and goes to end_sequence.
    int ReceiveFile(const char *target, KLT_U64 size, KLT_U32 *end_sequence, KLT_U64 keep_free, KLT_U32 *error,
                    const std::function<KLT_U32(KLT_U64)> &charge);
    // The chunks and the end frame of a file of size bytes into fd (-1: read and dropped, with
    // *outcome set before). 0 when the stream broke (*error says why; the caller closes the
    // connection once it has put the file away); 1 when it stayed in step, with *outcome 0 for a whole file or the reason it is not to
    // be kept. A server reads to the end after a local failure (*outcome), emptying the file at
    // once; a client ends there, and holds its chunks to the pace (see DownloadFile).
    int ReceiveChunks(int fd, KLT_U64 size, KLT_U64 keep_free, KLT_ProgressObj *progress,
                      const std::function<KLT_U32(KLT_U64)> &charge, KLT_U32 *end_sequence, KLT_U32 *outcome,
                      KLT_U32 *error);
    // The chunks and the end frame, numbered end_sequence (0 when the end frame is no request).
    int SendFileBody(int fd, KLT_U64 size, KLT_U32 end_sequence, KLT_ProgressObj *progress, KLT_U32 *error);
    int ReadResult(KLT_U32 sequence, KLT_NetMessage *answer, KLT_U32 *result, KLT_U32 *error);

    KLT_NetLink *m_link = nullptr;
    KLT_NetLimits m_limits;
    KLT_U32 m_stallTimeout = 30000;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    KLT_U32 m_replyTimeout = 60000;
    KLT_U32 m_sequence = 0;     // the last number this end gave a request
    KLT_U32 m_lastRequest = 0;  // the last request number the peer used (server side)
    const std::atomic<bool> *m_stop = nullptr;
    bool m_client = false; // connected with Connect
    NewServerCheck m_newServerCheck;
    std::string m_fingerprint;
    std::function<std::chrono::steady_clock::time_point()> m_now;
    std::function<void()> m_waitHook;
    std::string m_peer;
    std::function<KLT_NetLimits(const KLT_NetFrameHeader &, const char *)> m_frameLimits;
    KLT_NetMemoryBudget *m_budget = nullptr;
    std::string m_owner; // of the memory its frames take
    std::string m_refusal;
    Buffer m_text; // the text of the last object frame
    KLT_U64 m_lastRead = 0, m_lastSent = 0;
    KLT_U32 m_loginMode = 0;
    KLT_U64 m_serverStart = 0;
    KLT_U64 m_serverConnect = 0;
    KLT_U64 m_clientStart = 0;
    KLT_U64 m_clientConnect = 0;
    KLT_U32 m_msgFlags = 0;
    KLT_U32 m_retryCount = 0;
};

// Hands a stop flag to a transport's waits for a scope (null: the one it has stays); the flag it
// had is back at the end.
class KLT_NetStopScope
{
public:
    KLT_NetStopScope(KLT_NetTransport *transport, const std::atomic<bool> *stop)
        : m_transport(transport), m_previous(transport->GetStopFlag())
    {
        if (stop)
            transport->SetStopFlag(stop);
    }
    ~KLT_NetStopScope() { m_transport->SetStopFlag(m_previous); }
    KLT_NetStopScope(const KLT_NetStopScope &) = delete;
    KLT_NetStopScope &operator=(const KLT_NetStopScope &) = delete;

private:
    KLT_NetTransport *m_transport;
    const std::atomic<bool> *m_previous;
};

// Server identity: makes a self-signed certificate (cert.pem) and its key (key.pem, 0600) in the
// directory when they are missing; 0 with an error code when they cannot be made or read.
int KLT_NetMakeServerIdentity(const char *dir, KLT_U32 *error);
// SHA-256 of the certificate file's DER form as 64 lower-case hex digits; 0 when unreadable.
int KLT_NetCertFingerprint(const char *cert_path, char *out, KLT_U32 size);
