/*
 * Keeps user records that the list itself owns, so a copy clones each record and clearing deletes
 * the records before the nodes. A copy constructor cannot return an error, so a failed copy leaves
 * m_nValid at 0, which Clone turns into null.
 */
#include "KLT_UserList.h"

#include <new>

KLT_UserList::KLT_UserList(const KLT_UserList &other) : KLT_List<KLT_UserInfo *>(0)
{
    CopyRecordsFrom(other);
}

KLT_UserList &KLT_UserList::operator=(const KLT_UserList &other)
{
    if (this != &other) {
        ClearAll();
        CopyRecordsFrom(other);
    }
    return *this;
}

void KLT_UserList::CopyRecordsFrom(const KLT_UserList &other)
{
    m_nValid = other.m_nValid;
    m_reportId = other.m_reportId;
    for (Item *it = other.GetHead(); it; it = it->next) {
        KLT_UserInfo *copy = new (std::nothrow) KLT_UserInfo(*it->GetValue());
        // A copy that was not appended still belongs to this function and is freed here.
        if (!copy || !AddItemToTail(copy, it->GetName() ? it->GetName() : "", it->GetId())) {
            delete copy;
            m_nValid = 0;
            break;
        }
    }
    SetNextItemId(other.GetNextItemId());
}

void KLT_UserList::ClearAll()
{
    for (Item *it = GetHead(); it; it = it->next)
        delete it->GetValue();
    Clear();
}

int KLT_UserList::AddUser(const char *name, KLT_UserInfo **out)
{
    if (!name || !*name)
        return 0;
    KLT_UserInfo *info = nullptr;
    // A known name is a success: the caller gets the existing record, which the list goes on
    // owning.
    if (GetUserInfo(name, &info)) {
        if (out)
            *out = info;
        return 1;
    }
    info = new (std::nothrow) KLT_UserInfo(name);
    if (!info)
        return 0;
    KLT_U32 id = KLT_NO_ID;
    if (!AddItemToTail(info, name, &id)) {
        delete info;
        return 0;
    }
    // The id is known only after the append has assigned it.
    info->SetUserId(id);
    if (out)
        *out = info;
    return 1;
}

KLT_UserList *KLT_UserList::Clone() const
{
    auto *copy = new (std::nothrow) KLT_UserList(*this);
    if (copy && !copy->IsValid()) {
        delete copy;
        return nullptr;
    }
    return copy;
}
