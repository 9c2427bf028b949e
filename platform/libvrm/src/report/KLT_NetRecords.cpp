// Network disks, network shares and disk volumes.
#include "KLT_ConfigObj.h"
#include "KLT_DiskVolume.h"
#include "KLT_NetDisk.h"
#include "KLT_NetShare.h"
#include "KLT_Report.h"
#include "VRM_SecretSeal.h"

#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace {

// Overwrites a secret so that it does not linger in freed memory.
void Wipe(char *text, size_t size)
{
    // Writes through volatile must be carried out; ordinary writes to memory about to be freed
    // could be dropped by the optimiser as dead.
    volatile char *p = text;
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

// Reads the typed fields of one child object; false when one is missing or malformed.
struct FieldReader
{
    const KLT_ConfigObj *obj;
    // Falls to false at the first failed read and stays there, so a caller can read a whole record
    // and check once at the end; later reads are then skipped.
    bool ok = true;
    template <class T> T Number(const char *name)
    {
        T v{};
        ok = ok && obj->GetField(name, &v);
        return v;
    }
    const char *Text(const char *name, char *buffer, KLT_U32 size)
    {
        // The callers use one buffer for several fields; emptying it keeps a skipped read from
        // handing back the previous field's text.
        buffer[0] = 0;
        ok = ok && obj->GetField(name, buffer, size);
        return buffer;
    }
};

bool IsChild(const KLT_Field *f, const char *name)
{
    // A plain field with the wanted name does not match, because the callers cast the result to
    // KLT_ConfigObj. The null check must come before strcmp, which needs a real string.
    return f->IsConfigObj() && f->GetName() && std::strcmp(f->GetName(), name) == 0;
}

} // namespace

// ---- network disks ---------------------------------------------------------------------------

KLT_NetDisk::~KLT_NetDisk() { Wipe(m_password, sizeof m_password); }

// Maps the status to an icon resource. AddDisk sets status 10, so a disk just added or loaded
// shows the idle icon until its status changes; an unlisted value gets the ask icon.
const char *KLT_NetDisk::GetStatusIcon() const
{
    switch (m_status) {
    case 0:
        return ":/images/error_16px.png";
    case 1:
    case 26:
        return ":/images/ready_16px.png";
    case 10:
    case 27:
        return ":/images/idle_16px.png";
    case 11:
        return ":/images/bar_16px.png";
    default:
        return ":/images/ask_16px.png";
    }
}

// Returns the first disk whose share name is equal but for case. The result points at the list's
// own record, not at a copy. out must not be null and is left untouched when nothing matches.
int KLT_NetDiskList::GetDiskNoCase(const char *name, KLT_NetDisk **out) const
{
    if (!name)
        return 0;
    for (Item *it = GetHead(); it; it = it->next) {
        if (strcasecmp(it->GetValue()->GetShareName(), name) == 0) {
            *out = it->GetValue();
            return 1;
        }
    }
    return 0;
}

// Stores a copy, so the caller keeps its own disk and may destroy it. A disk without a share name
// is refused, since that name is the record's name in the list.
int KLT_NetDiskList::AddDisk(const KLT_NetDisk *disk, KLT_U32 *id)
{
    if (!disk || !disk->GetShareName()[0])
        return 0;
    KLT_U32 new_id = KLT_NO_ID;
    KLT_NetDisk *copy = KLT_AddRecordCopy<KLT_NetDisk>(*this, *disk, disk->GetShareName(), &new_id);
    if (!copy)
        return 0;
    // The id is known only once the record is in the list, so it goes into the copy afterwards; id
    // and status of the caller's disk are not carried over.
    copy->SetDiskId(new_id);
    copy->SetStatus(10);
    if (id)
        *id = new_id;
    return 1;
}

// Adds one NetDisk child per record and gives up at the first failure, so after 0 obj may hold
// part of the list. Id and status are not written: AddDisk assigns both anew on loading.
int KLT_NetDiskList::Serialize(KLT_ConfigObj *obj, const char *key_file, bool seal) const
{
    if (!obj)
        return 0;
    for (Item *it = GetHead(); it; it = it->next) {
        const KLT_NetDisk *disk = it->GetValue();
        KLT_ConfigObj *child = obj->AddConfigObj("NetDisk");
        if (!child || !child->AddField("ShareName", disk->GetShareName(), 0) ||
            !child->AddField("UseCustomLogin", static_cast<KLT_U32>(disk->GetUseCustomLogin()), 0) ||
            !child->AddField("UserName", disk->GetUserName(), 0) ||
            !child->AddField("AssignDriveLetter", static_cast<KLT_U32>(disk->GetAssignDriveLetter()), 0) ||
            !child->AddField("DriveLetter", disk->GetDriveLetter(), 0) ||
            !child->AddField("LastConnectTime", disk->GetLastConnectTime(), 0))
            return 0;
        // A password counts only with a custom login; otherwise the field is left out, and
        // Deserialize then leaves the password as a new KLT_NetDisk has it.
        if (!disk->GetUseCustomLogin() || !disk->GetPassword()[0])
            continue;
        std::string sealed;
        if (!seal) {
            sealed = disk->GetPassword();
        } else if (!VRM_SealSecret(key_file, disk->GetPassword(), &sealed)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_NetDiskList::Serialize: cannot seal the password of %s (key file %s)",
                       disk->GetShareName(), key_file && *key_file ? key_file : "not set");
            // Fails the whole call rather than writing the password unsealed or dropping it
            // silently.
            return 0;
        }
        int added = child->AddField("Password", sealed.c_str(), 0);
        // Without sealing this string holds the plain password. It is cleared before the result of
        // AddField is looked at, so both outcomes clear it.
        Wipe(sealed.data(), sealed.size());
        if (!added)
            return 0;
    }
    return 1;
}

// Loads leniently: a missing field keeps the default of KLT_NetDisk, an object without a share
// name is skipped, and child objects are taken whatever their name. The old records go first, and
// a failed AddDisk empties the list again, so 0 with a non-null obj means an empty list.
int KLT_NetDiskList::Deserialize(KLT_ConfigObj *obj, const char *key_file, std::vector<std::string> *unopened)
{
    if (!obj)
        return 0;
    DeleteRecords();
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        auto *child = static_cast<KLT_ConfigObj *>(f);
        KLT_NetDisk disk;
        char text[260] = {};
        KLT_U32 value = 0;
        KLT_U64 time = 0;
        if (!child->GetField("ShareName", text, sizeof text) || !text[0])
            continue;
        disk.SetShareName(text);
        if (child->GetField("UseCustomLogin", &value))
            disk.SetUseCustomLogin(value ? 1 : 0);
        if (child->GetField("UserName", text, sizeof text))
            disk.SetUserName(text);
        if (child->GetField("AssignDriveLetter", &value))
            disk.SetAssignDriveLetter(value ? 1 : 0);
        if (child->GetField("DriveLetter", text, sizeof text))
            disk.SetDriveLetter(text);
        if (child->GetField("LastConnectTime", &time))
            disk.SetLastConnectTime(time);
        // A password that cannot be opened does not fail the load: the disk is kept without it,
        // and the caller learns through unopened which drives are affected.
        if (child->GetField("Password", text, sizeof text) && text[0]) {
            char password[260] = {};
            if (VRM_OpenSecret(key_file, text, password, sizeof password)) {
                disk.SetPassword(password);
            } else {
                KLT_REPORT(KLT_LOG_ERROR, "KLT_NetDiskList::Deserialize: cannot open the sealed password of %s; it is left empty",
                           disk.GetShareName());
                if (unopened)
                    unopened->push_back(std::string("Password of network drive ") + disk.GetShareName());
            }
            Wipe(password, sizeof password);
        }
        if (!AddDisk(&disk, nullptr)) {
            DeleteRecords();
            return 0;
        }
    }
    return 1;
}

// ---- network shares --------------------------------------------------------------------------

KLT_NetShareInfo::~KLT_NetShareInfo() { Wipe(m_password, sizeof m_password); }

int KLT_NetShareList::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    int ok = 1;
    for (Item *it = GetHead(); it && ok; it = it->next) {
        const KLT_NetShareInfo *s = it->GetValue();
        KLT_ConfigObj *c = obj->AddConfigObj("Share");
        ok = c && c->AddField("ShareId", s->GetShareId(), 0) && c->AddField("Status", s->GetStatus(), 0) &&
             c->AddField("TotalDiskSpace", s->GetTotalDiskSpace(), 0) &&
             c->AddField("FreeDiskSpace", s->GetFreeDiskSpace(), 0) && c->AddField("AutoConnect", s->GetAutoConnect(), 0) &&
             c->AddField("AssignDriveLetter", s->GetAssignDriveLetter(), 0) &&
             c->AddField("DriveLetter", s->GetDriveLetter(), 0) && c->AddField("ShareName", s->GetShareName(), 0) &&
             c->AddField("UseCustomLogin", s->GetUseCustomLogin(), 0) && c->AddField("UserName", s->GetUserName(), 0);
    }
    return ok;
}

// Strict, unlike the loading of network disks: a Share lacking one of the required fields fails
// the whole call. Children with another name are skipped, and Password is optional.
int KLT_NetShareList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    DeleteRecords();
    char text[260];
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!IsChild(f, "Share"))
            continue;
        FieldReader r{static_cast<KLT_ConfigObj *>(f)};
        auto *s = new (std::nothrow) KLT_NetShareInfo();
        if (!s)
            return 0;
        s->SetShareId(r.Number<KLT_U32>("ShareId"));
        s->SetStatus(r.Number<KLT_U32>("Status"));
        s->SetTotalDiskSpace(r.Number<KLT_U64>("TotalDiskSpace"));
        s->SetFreeDiskSpace(r.Number<KLT_U64>("FreeDiskSpace"));
        s->SetAutoConnect(r.Number<int>("AutoConnect"));
        s->SetAssignDriveLetter(r.Number<int>("AssignDriveLetter"));
        s->SetDriveLetter(r.Text("DriveLetter", text, 64));
        s->SetShareName(r.Text("ShareName", text, sizeof text));
        s->SetUseCustomLogin(r.Number<int>("UseCustomLogin"));
        s->SetUserName(r.Text("UserName", text, sizeof text));
        // A peer may hand a new password in; it is never written back out.
        if (r.obj->GetField("Password", text, sizeof text))
            s->SetPassword(text);
        // Cleared on every round, before the checks below can return, as the buffer may just have
        // held a password.
        Wipe(text, sizeof text);
        // A record that is not in the list still belongs to this function, so it is deleted here;
        // its destructor wipes the password.
        if (!r.ok || !AddRecord(s, s->GetShareName(), s->GetShareId())) {
            delete s;
            return 0;
        }
    }
    return 1;
}

// ---- disk volumes ------------------------------------------------------------------------------

int KLT_DiskVolumeList::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    int ok = 1;
    for (Item *it = GetHead(); it && ok; it = it->next) {
        const KLT_DiskVolume *v = it->GetValue();
        KLT_ConfigObj *c = obj->AddConfigObj("Volume");
        ok = c && c->AddField("Type", v->GetType(), 0) && c->AddField("Status", v->GetStatus(), 0) &&
             c->AddField("ReadOnly", v->IsReadOnly(), 0) && c->AddField("Label", v->GetLabel(), 0) &&
             c->AddField("Path", v->GetPath(), 0) && c->AddField("FileSystem", v->GetFileSystem(), 0) &&
             c->AddField("Description", v->GetDescription(), 0) && c->AddField("RemoteName", v->GetRemoteName(), 0) &&
             c->AddField("SerialNumber", v->GetSerialNumber(), 0) && c->AddField("MaxNameLength", v->GetMaxNameLength(), 0) &&
             c->AddField("TotalDiskSpace", v->GetTotalDiskSpace(), 0) && c->AddField("FreeDiskSpace", v->GetFreeDiskSpace(), 0);
    }
    return ok;
}

// Same scheme as for shares: each field is required, and the reader's ok is checked once per
// volume after the setters have run.
int KLT_DiskVolumeList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    DeleteRecords();
    char text[260];
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!IsChild(f, "Volume"))
            continue;
        FieldReader r{static_cast<KLT_ConfigObj *>(f)};
        auto *v = new (std::nothrow) KLT_DiskVolume();
        if (!v)
            return 0;
        v->SetType(r.Number<KLT_U32>("Type"));
        v->SetStatus(r.Number<KLT_U32>("Status"));
        v->SetReadOnly(r.Number<int>("ReadOnly"));
        v->SetLabel(r.Text("Label", text, sizeof text));
        v->SetPath(r.Text("Path", text, sizeof text));
        v->SetFileSystem(r.Text("FileSystem", text, sizeof text));
        v->SetDescription(r.Text("Description", text, sizeof text));
        v->SetRemoteName(r.Text("RemoteName", text, sizeof text));
        v->SetSerialNumber(r.Number<KLT_U32>("SerialNumber"));
        v->SetMaxNameLength(r.Number<KLT_U32>("MaxNameLength"));
        v->SetTotalDiskSpace(r.Number<KLT_U64>("TotalDiskSpace"));
        v->SetFreeDiskSpace(r.Number<KLT_U64>("FreeDiskSpace"));
        // Volumes are added without an id; the path serves as the record's name.
        if (!r.ok || !AddRecord(v, v->GetPath(), KLT_NO_ID)) {
            delete v;
            return 0;
        }
    }
    return 1;
}
