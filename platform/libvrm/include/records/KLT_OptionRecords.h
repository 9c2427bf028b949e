// Small option records of the user configuration and the commands: log options, e-mail options,
// notification sounds and the accounts of the command server.
#pragma once

#include "KLT_List.h"
#include "VRM_RecordFields.h"

class KLT_ConfigObj;
class VRM_Config;

class KLT_LogOptions : public KLT_Object
{
public:
    KLT_LogOptions() { m_nValid = 1; }

    // Extension of the log file by its report format.
    const char *GetFileExtension() const
    {
        switch (m_Format) {
        case 0: return "html";
        case 2: return "csv";
        case 5: return "xml";
        case 6: return "pdf";
        default: return "txt";
        }
    }

    template <class V> void VisitFields(V &v)
    {
        v("Mode", m_Mode);
        v("Format", m_Format);
        v("History", m_History);
    }

    VRM_VALUE(KLT_U32, Mode)
    VRM_VALUE(KLT_U32, Format)
    VRM_VALUE(KLT_U32, History)
};

class KLT_EmailOptions : public KLT_Object
{
public:
    KLT_EmailOptions(KLT_U32 format = 0, KLT_U32 supported_flags = 0, KLT_U32 supported_formats = 0)
        : m_Format(format), m_SupportedFlags(supported_flags), m_SupportedFormats(supported_formats)
    {
        m_nValid = 1;
    }

    // Non-zero when the report format code (taken modulo 32) is among the supported formats.
    KLT_U32 IsFormatSupported(KLT_U32 code) const { return m_SupportedFormats & (1u << (code % 32)); }

    template <class V> void VisitFields(V &v)
    {
        v("Subject", m_Subject);
        v("Format", m_Format);
        v("Flags", m_Flags);
        v("SupportedFlags", m_SupportedFlags);
        v("SupportedFormats", m_SupportedFormats);
    }

    VRM_TEXT(Subject, 260)
    VRM_VALUE(KLT_U32, Format)
    VRM_VALUE(KLT_U32, Flags)
    VRM_VALUE(KLT_U32, SupportedFlags)
    VRM_VALUE(KLT_U32, SupportedFormats)
};

class KLT_Sound : public KLT_Object
{
public:
    KLT_Sound() { m_nValid = 1; }

    int IsEnabled() const { return m_Enabled; }
    void SetEnabled(int enabled) { m_Enabled = enabled; }

    template <class V> void VisitFields(V &v)
    {
        v("Type", m_Type);
        v("Enabled", m_Enabled);
        v("FileName", m_FileName);
        v("Description", m_Description);
    }

    VRM_VALUE(KLT_U32, Type)
    VRM_TEXT(FileName, 4096)
    VRM_TEXT(Description, 260)

private:
    int m_Enabled = 0;
};

// Notification sounds, one item per sound with the sound type as item id. The list owns its
// sounds; copies get sounds of their own.
class KLT_SoundList : public KLT_List<KLT_Sound *>
{
public:
    KLT_SoundList() { m_nValid = 1; }
    ~KLT_SoundList() override { ClearAll(); }
    KLT_SoundList(const KLT_SoundList &other) : KLT_List<KLT_Sound *>(0) { SetContents(&other); }
    KLT_SoundList &operator=(const KLT_SoundList &other)
    {
        if (this != &other)
            SetContents(&other);
        return *this;
    }

    // Replaces the list by the default sounds of the product (all of them off, no file).
    virtual int Init(VRM_Config *config);

    int GetSound(KLT_U32 id, KLT_Sound **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    // Adds a copy of the sound under its type; 0 when memory is exhausted.
    int AddSound(const KLT_Sound &sound);
    // Frees every sound.
    void ClearAll();
    // A heap copy that the caller owns; null on failure.
    KLT_SoundList *Clone() const;
    // Makes this list equal to another (copies of its sounds); 0 on failure, with the list empty.
    int SetContents(const KLT_SoundList *other);

    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);
};

class KLT_VrmUser : public KLT_Object
{
public:
    KLT_VrmUser() { m_nValid = 1; }

    template <class V> void VisitFields(V &v)
    {
        v("UserId", m_UserId);
        v("UserName", m_UserName);
        v("Permissions", m_Permissions);
        // The password is a secret: the serialisation seals it apart.
    }

    VRM_VALUE(KLT_U32, UserId)
    VRM_TEXT(UserName, 260)
    VRM_TEXT(Password, 260)
    VRM_VALUE(KLT_U32, Permissions)
};

// Accounts of the command server; items carry the account's id and user name. The list owns
// its accounts; copies get accounts of their own.
class KLT_VrmUserList : public KLT_List<KLT_VrmUser *>
{
public:
    KLT_VrmUserList() { m_nValid = 1; }
    ~KLT_VrmUserList() override { ClearAll(); }
    KLT_VrmUserList(const KLT_VrmUserList &other) : KLT_List<KLT_VrmUser *>(0) { SetContents(&other); }
    KLT_VrmUserList &operator=(const KLT_VrmUserList &other)
    {
        if (this != &other)
            SetContents(&other);
        return *this;
    }

    int GetUser(KLT_U32 id, KLT_VrmUser **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int GetUser(const char *name, KLT_VrmUser **out) const
    {
        Item *it = GetListItem(name);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int IsUserExists(const char *name) const { return GetListItem(name) ? 1 : 0; }

    // Adds a copy of the account, named by its user name, under the next id (written back
    // into the stored account and into *id when given). 0 for an empty user name, a name
    // that exists already, or exhausted memory.
    int AddUser(const KLT_VrmUser &user, KLT_U32 *id);
    void ClearAll();
    int SetContents(const KLT_VrmUserList *other);

    KLT_U32 GetListFlags() const { return m_listFlags; }
    void SetListFlags(KLT_U32 flags) { m_listFlags = flags; }

private:
    KLT_U32 m_listFlags = 0;
};
