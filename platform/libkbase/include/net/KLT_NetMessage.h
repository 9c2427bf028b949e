// One message of the command protocol: a name (at most 63 bytes), two control words, a sequence
// number (a reply carries its request's) and a data object. The message owns its data object and
// everything linked under it.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_Types.h"

#include <cstring>
#include <memory>

inline constexpr KLT_U32 KLT_NET_NAME_SIZE = 64;

class KLT_NetMessage : public KLT_Object
{
public:
    KLT_NetMessage() { m_nValid = 1; }
    KLT_NetMessage(const KLT_NetMessage &) = delete;
    KLT_NetMessage &operator=(const KLT_NetMessage &) = delete;
    void Destroy() override { delete this; }

    // Names the message and empties its data object; 0 when the name does not fit (the message
    // is emptied and keeps no name then).
    int Init(const char *name)
    {
        m_data.Clear();
        m_hold.reset();
        m_code = 0;
        m_flags = 0;
        m_sequence = 0;
        return SetCommandName(name);
    }
    KLT_ConfigObj *GetData() { return &m_data; }
    const KLT_ConfigObj *GetData() const { return &m_data; }
    const char *GetCommandName() const { return m_name; }
    // 0 when the name is null or longer than 63 bytes: a name is never cut.
    int SetCommandName(const char *name)
    {
        size_t n = name ? std::strlen(name) : KLT_NET_NAME_SIZE;
        if (n >= KLT_NET_NAME_SIZE) {
            m_name[0] = 0;
            return 0;
        }
        std::memcpy(m_name, name, n + 1);
        return 1;
    }
    KLT_U32 GetControlCode() const { return m_code; }
    void SetControlCode(KLT_U32 code) { m_code = code; }
    KLT_U32 GetControlFlags() const { return m_flags; }
    void SetControlFlags(KLT_U32 flags) { m_flags = flags; }
    KLT_U32 GetSequence() const { return m_sequence; }
    void SetSequence(KLT_U32 sequence) { m_sequence = sequence; }
    // Kept while the data object holds what it holds now, let go with it (Init, the message's
    // end): on a server, the share of the request memory budget that a received frame's
    // objects take.
    void HoldWithData(std::shared_ptr<void> hold) { m_hold = std::move(hold); }

private:
    char m_name[KLT_NET_NAME_SIZE] = {};
    KLT_U32 m_code = 0;
    KLT_U32 m_flags = 0;
    KLT_U32 m_sequence = 0;
    std::shared_ptr<void> m_hold; // let go after the data object
    KLT_ConfigObj m_data{"Data"};
};
