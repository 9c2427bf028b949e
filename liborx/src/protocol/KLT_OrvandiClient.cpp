// The exchange of one command: request items in table order, one reply read whole or not at all.
#include "KLT_OrvandiClient.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The plain field of that name, or null.
const KLT_Field *PlainField(const KLT_ConfigObj *obj, const char *name)
{
    KLT_Field *f = nullptr;
    if (!obj->GetFieldByName(name, &f) || !f || f->IsConfigObj())
        return nullptr;
    return f;
}

} // namespace

KLT_OrvandiClient::KLT_OrvandiClient()
{
    m_nValid = 1;
}

KLT_OrvandiClient::~KLT_OrvandiClient() = default;

int KLT_OrvandiClient::Connect(const char *host, unsigned short port, KLT_U32 option, KLT_U32 *error)
{
    if (!host || std::strlen(host) >= sizeof m_serverName) {
        if (error)
            *error = KLT_NET_ERR_CONNECT;
        return 0;
    }
    if (!m_transport.Connect(host, port, option, error))
        return 0;
    m_port = port;
    std::snprintf(m_serverName, sizeof m_serverName, "%s", host);
    std::snprintf(m_fullName, sizeof m_fullName, "%s:%u", host, static_cast<unsigned>(port));
    return 1;
}

int KLT_OrvandiClient::Exchange(const char *command, std::initializer_list<KLT_CmdIn> request,
                                std::initializer_list<KLT_CmdOut> reply)
{
    m_request.Init(command);
    m_reply.Init("ERR");
    KLT_ConfigObj *data = m_request.GetData();
    KLT_ConfigObj *lent = nullptr;
    bool ok = true;
    for (const KLT_CmdIn &in : request) {
        switch (in.kind) {
        case KLT_CmdIn::IN_TEXT:
            ok = in.text && data->AddField(in.name, in.text, 0);
            break;
        case KLT_CmdIn::IN_U32:
            ok = data->AddField(in.name, in.u32, 0);
            break;
        case KLT_CmdIn::IN_OBJ:
            // Only an object that is linked nowhere may be lent.
            ok = in.obj && !in.obj->GetParent() && data->AddField(in.name, in.obj, 0);
            if (ok)
                lent = in.obj;
            break;
        }
        if (!ok)
            break;
    }
    // The request carries a fresh sequence number that its reply must echo. A reply that does
    // not come in time, or that answers another request, leaves the link out of step: it is
    // closed, and every later command fails until the caller connects again.
    bool exchanged = false;
    if (ok) {
        m_request.SetSequence(m_transport.NextSequence());
        exchanged = m_transport.SendMessageA(0, &m_request, &m_statusCode) &&
                    m_transport.WaitForMessage(m_replyTimeout, &m_reply, &m_statusCode);
        if (exchanged && m_reply.GetSequence() != m_request.GetSequence()) {
            m_statusCode = KLT_NET_ERR_SEQUENCE;
            exchanged = false;
        }
        if (!exchanged)
            m_transport.Close();
    }
    ok = exchanged && std::memcmp(m_reply.GetCommandName(), "ERR", 4) != 0;
    std::vector<std::pair<KLT_ConfigObj *, KLT_ConfigObj **>> objects;
    if (ok) {
        KLT_ConfigObj *answer = m_reply.GetData();
        for (const KLT_CmdOut &out : reply) {
            const KLT_Field *f = nullptr;
            switch (out.kind) {
            case KLT_CmdOut::U32:
                ok = answer->GetField(out.name, static_cast<KLT_U32 *>(out.ptr));
                break;
            case KLT_CmdOut::U64:
                ok = answer->GetField(out.name, static_cast<KLT_U64 *>(out.ptr));
                break;
            case KLT_CmdOut::TEXT:
                // A text that does not fit the caller's buffer fails the command; it is never cut.
                f = PlainField(answer, out.name);
                ok = f && std::strlen(f->GetValue() ? f->GetValue() : "") < KLT_CMD_TEXT_SIZE;
                if (ok)
                    std::snprintf(static_cast<char *>(out.ptr), KLT_CMD_TEXT_SIZE, "%s",
                                  f->GetValue() ? f->GetValue() : "");
                break;
            case KLT_CmdOut::OBJ: {
                KLT_ConfigObj *child = nullptr;
                ok = answer->GetField(out.name, &child) && child;
                if (ok)
                    objects.emplace_back(child, static_cast<KLT_ConfigObj **>(out.ptr));
                break;
            }
            }
            if (!ok)
                break;
        }
    }
    if (ok) {
        for (auto &o : objects)
            *o.second = static_cast<KLT_ConfigObj *>(m_reply.GetData()->DetachField(o.first));
    }
    if (lent)
        data->DetachField(lent);
    return ok ? 1 : 0;
}
