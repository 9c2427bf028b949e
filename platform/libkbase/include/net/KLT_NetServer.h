// The command-name dispatcher: maps a request's name to a member-function handler of the owner
// through a table of names (bucket: the byte sum of the name modulo 256). Handlers are
// registered before the server starts listening; the table is only read afterwards.
#pragma once

#include "KLT_HashTable.h"
#include "KLT_Report.h"
#include "KLT_VirtualCmdServer.h"

template <class T> class KLT_NetServer : public KLT_VirtualCmdServer
{
public:
    using Handler = int (T::*)(KLT_NetServerAgent *, KLT_NetMessage *, KLT_NetMessage *);

    KLT_NetServer(T *owner, const char *version, unsigned short port, KLT_U32 *error)
        : KLT_VirtualCmdServer(version, port, error), m_owner(owner)
    {
    }
    ~KLT_NetServer() override { StopAll(); }

    int RegisterCommand(const char *name, Handler handler)
    {
        if (!handler) {
            KLT_REPORT(KLT_LOG_ERROR, "Invalid callback function !!!");
            return 0;
        }
        if (!name)
            return 1;
        m_handlers.AddItem(name, handler);
        return 1;
    }

    int DoCommand(KLT_NetServerAgent *agent, KLT_NetMessage *request, KLT_NetMessage *reply) override
    {
        Handler handler = nullptr;
        const char *name = request->GetCommandName();
        if (!m_handlers.GetItem(name, &handler) || !handler) {
            agent->Report(KLT_LOG_ERROR, "KLT_NetServer::DoCommand: Invalid command - %s", name);
            return 0;
        }
        return (m_owner->*handler)(agent, request, reply);
    }
    int ConnectEvent(KLT_NetServerAgent *agent) override { return m_owner->ConnectEvent(agent); }
    int DisconnectEvent(KLT_NetServerAgent *agent) override { return m_owner->DisconnectEvent(agent); }
    KLT_U32 GetServerLoginMode() override { return m_owner->GetLoginMode(); }

private:
    T *m_owner;
    KLT_NameHashTable<Handler> m_handlers;
};
