// The engine of one connection: every command of the table over the server's real store,
// views, profiles, accounts and configuration. Commands that the server cannot carry out are
// refused with a logged reason.
#pragma once

#include "KLT_OrvandiVirtual.h"
#include "KLT_ServerAccounts.h"

#include <functional>
#include <string>

class KLT_NetServerAgent;
class KLT_ServerCore;

class KLT_ServerEngine : public KLT_OrvandiVirtual
{
public:
    // The engine of the agent's connection, which outlives it.
    KLT_ServerEngine(KLT_ServerCore *core, KLT_NetServerAgent *agent, KLT_U64 times[4]);
    // Deletes the views of its session (under the store lock).
    ~KLT_ServerEngine() override;
    KLT_ServerEngine(const KLT_ServerEngine &) = delete;
    KLT_ServerEngine &operator=(const KLT_ServerEngine &) = delete;

    // Closes the connection, from any thread.
    void Stop();
    // The account as it stood at log-on; 0 before a log-on.
    int GetAccount(KLT_ServerAccount *account) const;

// The operations: the same declarations as the client's.
#include "KLT_OrvandiClientOps.inc"

private:
    int Refuse(const char *command, const char *reason);
    // A log-on refused before or after its check, told with the account's name and the address.
    int RefuseLogOn(const char *user, const char *reason);
    int LoadCommandFromObj(KLT_ConfigObj *obj, const char *name, class KLT_SizeCommand *command);
    int SaveUserConfig();
    // Deletes the views of its session.
    void EndViews();
    // A reply object of that name that grows with outside data: the form that `build` fills is
    // built under the store lock, so one at a time, and the reply is sent from its text, which
    // holds its memory of the request memory budget until it has gone out. Null when `build`
    // fails or the budget has no room for the text (the command then fails with the reason).
    KLT_ConfigObj *ChargedForm(const char *name, const std::function<int(KLT_ConfigObj *)> &build);

    KLT_ServerCore *m_core;
    KLT_NetServerAgent *m_agent; // reports about the connection go through it
    KLT_U32 m_connection;
    std::string m_peer;
    KLT_U64 m_times[4]; // server start, server connect, client start, client connect
    bool m_loggedIn = false;
    KLT_ServerAccount m_account;
    KLT_U64 m_session = 0;     // its number (KLT_ServerCore::TakeSession); 0 before log-on
    bool m_madeViews = false;  // the session has made a view
};
