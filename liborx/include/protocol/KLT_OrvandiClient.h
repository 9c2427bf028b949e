// The client end of the command protocol: every operation of the engine interface sent as one
// request and read out of one reply. A reply named "ERR", or one that lacks any item of the
// command's row, fails the operation; objects handed out belong to the caller, a lent object
// is never left linked into the request. One exchange at a time.
//
// Each request carries a sequence number that its reply echoes. When no reply comes whole within
// the reply time-out (however its bytes trickle in), or a reply answers another request, the
// client closes the connection: a late reply is never read as the answer to a later command, and
// every later command fails until Connect (and a log-on) again.
#pragma once

#include "KLT_NetTransport.h"
#include "KLT_OrvandiCmd.h"
#include "KLT_OrvandiVirtual.h"

#include <initializer_list>

class KLT_OrvandiClient : public KLT_OrvandiVirtual
{
public:
    KLT_OrvandiClient();
    ~KLT_OrvandiClient() override;
    KLT_OrvandiClient(const KLT_OrvandiClient &) = delete;
    KLT_OrvandiClient &operator=(const KLT_OrvandiClient &) = delete;
    void Destroy() override { delete this; }

    // Connects the transport; the host must fit the 32-byte server name (a longer one is refused).
    int Connect(const char *host, unsigned short port, KLT_U32 option, KLT_U32 *error);
    const char *GetName() const { return m_serverName; }
    const char *GetFullName() const { return m_fullName; }
    unsigned short GetPort() const { return m_port; }
    KLT_U32 GetStatusCode() const { return m_statusCode; }
    KLT_NetTransport *GetNetTransport() { return &m_transport; }
    KLT_U32 GetReplyTimeout() const { return m_replyTimeout; }
    // Milliseconds each command (and each answer of a transfer) waits for its whole reply.
    void SetReplyTimeout(KLT_U32 ms)
    {
        m_replyTimeout = ms;
        m_transport.SetReplyTimeout(ms);
    }

#include "KLT_OrvandiClientOps.inc"

protected:
    int Exchange(const char *command, std::initializer_list<KLT_CmdIn> request, std::initializer_list<KLT_CmdOut> reply);

private:
    KLT_U32 m_replyTimeout = 60000;
    KLT_NetTransport m_transport{nullptr};
    KLT_NetMessage m_request;
    KLT_NetMessage m_reply;
    char m_serverName[32] = {};
    char m_fullName[260] = {};
    unsigned short m_port = 0xFFFF;
    KLT_U32 m_statusCode = 0;
};
