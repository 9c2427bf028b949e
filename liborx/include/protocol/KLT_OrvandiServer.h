// The server end of the command protocol: one handler per command of the table, registered
// before the server listens. A handler admits the command (log-on first, then the permission
// the table names for it, as the account holds it now), reads the request items (a missing or
// over-long one fails the command), asks the connection's engine and writes the reply. Whatever
// fails goes out as "ERR"; a session whose account is gone ends.
#pragma once

#include "KLT_NetServer.h"
#include "KLT_OrvandiCmd.h"
#include "KLT_OrvandiVirtual.h"

#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Supplied by the program that hosts the server; it must outlive the server.
class KLT_OrvandiVirtualFactory : public KLT_Object
{
public:
    void Destroy() override { delete this; }
    virtual int ConnectEvent(KLT_NetServerAgent *agent) = 0;
    // The engine of a connection, owned by the factory, valid while the connection lasts.
    virtual KLT_OrvandiVirtual *GetEngine(KLT_U32 connection) = 0;
    virtual int DisconnectEvent(KLT_U32 connection) = 0;
    virtual KLT_U32 GetLoginMode() = 0;
    // The permissions that the account logged in on a connection holds now; 0 when the account
    // was deleted or disabled, or its password changed, since (the server then ends the session).
    virtual KLT_U32 GetPermissions(KLT_U32 connection) = 0;
    // The server path of a transfer of a logged-in connection (KLT_VirtualCmdServer); 0 refuses
    // (told through the agent's Report, as the name is the peer's).
    virtual int ResolveTransfer(KLT_NetServerAgent *agent, KLT_NetTransfer *transfer) = 0;
    virtual void TransferDone(KLT_U32 connection, const char *name, int upload, int ok) = 0;
    // The accounts (by id) that have logged on from the peer address's source before (its
    // oldest connection waiting for its log-on is then not displaced by newcomers, for a few
    // sources of each account); the default: none.
    virtual std::vector<KLT_U32> AccountsKnownAt(const char *) { return {}; }
    // The name of the account logged on at a connection, or empty.
    virtual std::string GetAccountName(KLT_U32) { return std::string(); }
};

class KLT_OrvandiServer : public KLT_NetServer<KLT_OrvandiServer>
{
public:
    // Registers every command; Start (of the base) then listens.
    KLT_OrvandiServer(KLT_OrvandiVirtualFactory *factory, unsigned short port, KLT_U32 *error);
    ~KLT_OrvandiServer() override;
    void Destroy() override { delete this; }

    int ConnectEvent(KLT_NetServerAgent *agent) override;
    int DisconnectEvent(KLT_NetServerAgent *agent) override;
    KLT_U32 GetLoginMode();
    int ResolveTransfer(KLT_NetServerAgent *agent, KLT_NetTransfer *transfer) override;
    void TransferDone(KLT_NetServerAgent *agent, const char *name, int upload, int ok) override;
    int IsLoggedIn(KLT_U32 connection);
    int IsAgentLoggedOn(KLT_NetServerAgent *agent) override { return IsLoggedIn(agent->GetId()); }
    // Only the request of a command that carries an object, and that the account logged on may
    // run, may be large; any other (a log-on's too) is held to small bounds.
    int RequestMayBeLarge(KLT_NetServerAgent *agent, const char *command) override;
    // The account logged on: its sessions share one part of the request memory budget.
    std::string MemoryOwner(KLT_NetServerAgent *agent) override;
    std::vector<KLT_U32> AccountsKnownAt(const std::string &address) override
    {
        return m_factory->AccountsKnownAt(address.c_str());
    }

#include "KLT_OrvandiServerHandlers.inc"

private:
    int RegisterAll();
    int Admit(KLT_NetServerAgent *agent, const char *command, KLT_U32 permission);
    int CurrentPermissions(KLT_NetServerAgent *agent, const char *what, KLT_U32 permission);
    KLT_OrvandiVirtual *Engine(KLT_NetServerAgent *agent, const char *command);
    int EngineFailed(KLT_NetServerAgent *agent, const char *command);
    int WriteReply(KLT_NetServerAgent *agent, const char *command, KLT_NetMessage *reply,
                   std::initializer_list<KLT_CmdOut> items);
    static int ReadText(KLT_ConfigObj *in, const char *name, char *buffer, KLT_U32 size);
    static int ReadU32(KLT_ConfigObj *in, const char *name, KLT_U32 *value);
    static int ReadObj(KLT_ConfigObj *in, const char *name, KLT_ConfigObj **obj);

    KLT_OrvandiVirtualFactory *m_factory;
    std::mutex m_loginLock;
    std::set<KLT_U32> m_loggedIn;
};
