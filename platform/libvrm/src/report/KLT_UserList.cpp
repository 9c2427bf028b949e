/*
 * Keeps one record per user name: adding a known name succeeds and hands back the existing record,
 * and Clone() yields null unless the copy is valid.
 */
#include "KLT_UserList.h"

#include <new>

int KLT_UserList::AddUser(const char *name, KLT_UserInfo **out)
{
    if (!name || !*name)
        return 0;
    KLT_UserInfo *info = nullptr;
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
    // The list assigns the id while adding, so the record learns it afterwards.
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
