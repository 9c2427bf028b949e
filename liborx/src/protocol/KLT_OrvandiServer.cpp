// Admission, request reading and reply writing shared by the generated handlers.
#include "KLT_OrvandiServer.h"

#include "KLT_Report.h"

#include <cstring>

KLT_OrvandiServer::KLT_OrvandiServer(KLT_OrvandiVirtualFactory *factory, unsigned short port, KLT_U32 *error)
    : KLT_NetServer<KLT_OrvandiServer>(this, "1.0.0", port, error), m_factory(factory)
{
    // A null factory skips RegisterAll and leaves the server invalid. The other methods use
    // m_factory without testing it, so an invalid server must not take requests.
    m_nValid = factory && RegisterAll() ? 1 : 0;
}

KLT_OrvandiServer::~KLT_OrvandiServer()
{
    // Done in the destructor's body, while m_loginLock and m_loggedIn, which the event methods
    // use, still exist.
    StopAll();
}

int KLT_OrvandiServer::ConnectEvent(KLT_NetServerAgent *agent)
{
    m_factory->ConnectEvent(agent);
    return 1;
}

int KLT_OrvandiServer::DisconnectEvent(KLT_NetServerAgent *agent)
{
    {
        // The lock covers the erase alone and is free again before the factory is called. If the
        // id stayed in the set, a later connection with the same id would count as logged on.
        std::lock_guard<std::mutex> guard(m_loginLock);
        m_loggedIn.erase(agent->GetId());
    }
    m_factory->DisconnectEvent(agent->GetId());
    return 1;
}

KLT_U32 KLT_OrvandiServer::GetLoginMode()
{
    return m_factory->GetLoginMode();
}

// An id enters the set only in WriteReply, once a LoginEx2 reply is complete, and leaves it on
// disconnect or when CurrentPermissions finds no rights.
int KLT_OrvandiServer::IsLoggedIn(KLT_U32 connection)
{
    std::lock_guard<std::mutex> guard(m_loginLock);
    return m_loggedIn.count(connection) ? 1 : 0;
}

int KLT_OrvandiServer::RequestMayBeLarge(KLT_NetServerAgent *agent, const char *command)
{
    // Judged when the header has arrived, on the account as it is then: a request that would be
    // refused takes nothing of the budget.
    const KLT_CmdInfo *row = KLT_FindOrvandiCommand(command);
    // An unknown command, one that carries no object, and one that needs no permission are all
    // held to the small size, whoever sends them.
    if (!row || !row->carries_object || row->permission == 0 || !IsLoggedIn(agent->GetId()))
        return 0;
    // All bits of the row are needed: with 6 required and 2 held, 6 & 2 is 2, not 6, and the
    // answer is 0.
    return (m_factory->GetPermissions(agent->GetId()) & row->permission) == row->permission ? 1 : 0;
}

std::string KLT_OrvandiServer::MemoryOwner(KLT_NetServerAgent *agent)
{
    // Connections logged on to the same account give the same owner text. Without a log-on or an
    // account name, the base class names the owner.
    const std::string account = IsLoggedIn(agent->GetId()) ? m_factory->GetAccountName(agent->GetId()) : "";
    return account.empty() ? KLT_VirtualCmdServer::MemoryOwner(agent) : "account \"" + account + "\"";
}

int KLT_OrvandiServer::ResolveTransfer(KLT_NetServerAgent *agent, KLT_NetTransfer *transfer)
{
    const bool upload = transfer->upload;
    KLT_U32 id = agent->GetId();
    // Tested before the rights, because CurrentPermissions takes an absence of rights for a lost
    // account and closes the connection. A transfer tried too early is just refused.
    if (!IsLoggedIn(id)) {
        agent->Report(KLT_LOG_NOTICE, "KLT_OrvandiServer: %s refused before log-on (connection %u, %s)",
                      upload ? "upload" : "download", id, agent->GetPeerAddress());
        return 0;
    }
    KLT_U32 need = upload ? KLT_PERM_STORE : KLT_PERM_READ;
    if (!CurrentPermissions(agent, upload ? "upload" : "download", need))
        return 0;
    return m_factory->ResolveTransfer(agent, transfer);
}

void KLT_OrvandiServer::TransferDone(KLT_NetServerAgent *agent, const char *name, int upload, int ok)
{
    m_factory->TransferDone(agent->GetId(), name, upload, ok);
}

int KLT_OrvandiServer::Admit(KLT_NetServerAgent *agent, const char *command, KLT_U32 permission)
{
    // A command without a permission is admitted with no look at the log-on or the account.
    if (permission == 0)
        return 1;
    KLT_U32 id = agent->GetId();
    if (!IsLoggedIn(id)) {
        agent->Report(KLT_LOG_NOTICE, "KLT_OrvandiServer: %s refused before log-on (connection %u, %s)", command, id,
                      agent->GetPeerAddress());
        return 0;
    }
    return CurrentPermissions(agent, command, permission);
}

int KLT_OrvandiServer::CurrentPermissions(KLT_NetServerAgent *agent, const char *what, KLT_U32 permission)
{
    // The account as it is now: a session whose account was deleted or disabled, or whose
    // password changed, ends; one whose rights changed gets what the account now holds.
    KLT_U32 id = agent->GetId();
    // Read once, so that both tests below judge the same state of the account.
    KLT_U32 held = m_factory->GetPermissions(id);
    if (held == 0) {
        KLT_REPORT(KLT_LOG_NOTICE,
                   "KLT_OrvandiServer: %s refused, the account was deleted, disabled or given another password - "
                   "connection %u closed",
                   what, id);
        {
            // The block ends the lock before RequestClose: DisconnectEvent takes the same mutex,
            // which a thread cannot lock twice.
            std::lock_guard<std::mutex> guard(m_loginLock);
            m_loggedIn.erase(id);
        }
        agent->RequestClose();
        return 0;
    }
    // Lacking a right refuses this request only. The connection stays open and logged on, unlike
    // the case of no rights at all.
    if ((held & permission) != permission) {
        KLT_REPORT(KLT_LOG_NOTICE, "KLT_OrvandiServer: %s refused, the account lacks its permission (connection %u)",
                   what, id);
        return 0;
    }
    return 1;
}

KLT_OrvandiVirtual *KLT_OrvandiServer::Engine(KLT_NetServerAgent *agent, const char *command)
{
    KLT_OrvandiVirtual *engine = m_factory->GetEngine(agent->GetId());
    if (!engine)
        KLT_REPORT(KLT_LOG_ERROR, "KLT_OrvandiServer: no engine for connection %u - %s fails", agent->GetId(), command);
    return engine;
}

int KLT_OrvandiServer::EngineFailed(KLT_NetServerAgent *, const char *)
{
    return 0;
}

// Works in two passes: plain values first, then objects, so that a failed value is known before
// ownership of an object moves. On failure it returns 0 and the reply may already hold some
// fields, but its command name has not been set to OK.
int KLT_OrvandiServer::WriteReply(KLT_NetServerAgent *agent, const char *command, KLT_NetMessage *reply,
                                  std::initializer_list<KLT_CmdOut> items)
{
    KLT_ConfigObj *out = reply->GetData();
    bool ok = true;
    for (const KLT_CmdOut &item : items) {
        if (item.kind == KLT_CmdOut::OBJ)
            continue;
        if (!ok)
            break;
        switch (item.kind) {
        case KLT_CmdOut::U32:
            ok = out->AddField(item.name, *static_cast<KLT_U32 *>(item.ptr), 0);
            break;
        case KLT_CmdOut::U64:
            ok = out->AddField(item.name, *static_cast<KLT_U64 *>(item.ptr), 0);
            break;
        case KLT_CmdOut::TEXT: {
            const char *text = static_cast<const char *>(item.ptr);
            // The terminator is looked for within KLT_CMD_TEXT_SIZE bytes first, as AddField gets
            // no length and an unterminated buffer would be read past its end.
            ok = std::memchr(text, 0, KLT_CMD_TEXT_SIZE) != nullptr && out->AddField(item.name, text, 0);
            break;
        }
        default:
            break;
        }
    }
    // The objects the engine handed out pass to the reply, or are destroyed on failure.
    for (const KLT_CmdOut &item : items) {
        // This pass runs to the end even after a failure, since each object still has to be handed
        // over or destroyed.
        if (item.kind != KLT_CmdOut::OBJ)
            continue;
        KLT_ConfigObj *obj = *static_cast<KLT_ConfigObj **>(item.ptr);
        if (!obj) {
            ok = false;
            continue;
        }
        // An object that already has a parent belongs to that parent: it fails the reply but is
        // not destroyed here. One without a parent after a failed AddField has no other owner and
        // goes.
        if (!ok || obj->GetParent() || !out->AddField(item.name, obj, 0)) {
            if (!obj->GetParent())
                obj->Destroy();
            ok = false;
        }
    }
    if (!ok)
        return 0;
    reply->SetCommandName("OK");
    // The connection counts as logged on only when its whole reply could be built, so a failed
    // reply leaves it logged off.
    if (std::strcmp(command, "LoginEx2") == 0) {
        std::lock_guard<std::mutex> guard(m_loginLock);
        m_loggedIn.insert(agent->GetId());
    }
    return 1;
}

int KLT_OrvandiServer::ReadText(KLT_ConfigObj *in, const char *name, char *buffer, KLT_U32 size)
{
    KLT_Field *f = nullptr;
    // A missing field and a field that holds an object both give 0. A field with a null value is
    // read as empty text.
    if (!in->GetFieldByName(name, &f) || !f || f->IsConfigObj())
        return 0;
    const char *value = f->GetValue() ? f->GetValue() : "";
    size_t n = std::strlen(value);
    // The size includes the terminator: a buffer of 64 takes at most 63 bytes of text. On refusal
    // the buffer is left untouched.
    if (n >= size) {
        KLT_REPORT(KLT_LOG_NOTICE, "KLT_OrvandiServer: request text %s of %zu bytes refused", name, n);
        return 0; // never cut: a cut name or path could address something else
    }
    std::memcpy(buffer, value, n + 1);
    return 1;
}

int KLT_OrvandiServer::ReadU32(KLT_ConfigObj *in, const char *name, KLT_U32 *value)
{
    return in->GetField(name, value);
}

int KLT_OrvandiServer::ReadObj(KLT_ConfigObj *in, const char *name, KLT_ConfigObj **obj)
{
    // A field that is present but holds a null object counts as missing, so callers may use *obj
    // after a 1.
    return in->GetField(name, obj) && *obj ? 1 : 0;
}
