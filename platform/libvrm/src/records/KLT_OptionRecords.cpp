/*
 * Manages two lists of option records, sounds and users, each of which owns copies of what is
 * added to it. Sounds are stored under their type as the id, while users get an id from the list
 * and must have a unique name. Copying a list empties the target first, and a failure on the way
 * leaves it empty.
 */
#include "KLT_OptionRecords.h"
#include "KLT_RecordList.h"

#include "VRM_FieldIo.h"

#include <new>

namespace {

struct DefaultSound
{
    KLT_U32 type;
    const char *description;
};

// Sound types: 0 analysis started, then one per way an analysis ends.
constexpr DefaultSound kDefaultSounds[] = {
    {0, "Analysis Started"},
    {1, "Analysis Completed"},
    {2, "Analysis Completed With Errors"},
    {3, "Analysis Canceled"},
    {4, "Analysis Aborted"},
};

} // namespace

// Drops any present sounds and puts the five defaults in their place.
int KLT_SoundList::Init(VRM_Config *)
{
    ClearAll();
    for (const DefaultSound &d : kDefaultSounds) {
        KLT_Sound sound;
        sound.SetType(d.type);
        sound.SetDescription(d.description);
        if (!AddSound(sound))
            return 0;
    }
    return 1;
}

int KLT_SoundList::AddSound(const KLT_Sound &sound)
{
    auto *copy = new (std::nothrow) KLT_Sound(sound);
    if (!copy)
        return 0;
    // The list takes the record over only on success, so a refused copy is deleted here.
    if (!AddItemToTail(copy, sound.GetType())) {
        delete copy;
        return 0;
    }
    return 1;
}

void KLT_SoundList::ClearAll()
{
    KLT_DeleteRecords(*this);
}

// The caller owns the new list; null means that it could not be created or filled.
KLT_SoundList *KLT_SoundList::Clone() const
{
    auto *copy = new (std::nothrow) KLT_SoundList;
    if (!copy)
        return nullptr;
    if (!copy->SetContents(this)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

int KLT_SoundList::SetContents(const KLT_SoundList *other)
{
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    for (Item *it = other->GetHead(); it; it = it->next)
        if (!AddSound(*it->GetValue())) {
            ClearAll();
            return 0;
        }
    return 1;
}

int KLT_SoundList::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    for (Item *it = GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = obj->AddConfigObj("Sound");
        if (!child || !VRM_WriteFields(*it->GetValue(), child))
            return 0;
    }
    return 1;
}

int KLT_SoundList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // The old sounds are gone before reading starts, so bad input leaves an empty list, not the
    // previous one.
    ClearAll();
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        KLT_Sound sound;
        if (!VRM_ReadFields(sound, static_cast<KLT_ConfigObj *>(f)) || !AddSound(sound)) {
            ClearAll();
            return 0;
        }
    }
    return 1;
}

int KLT_VrmUserList::AddUser(const KLT_VrmUser &user, KLT_U32 *id)
{
    // A user needs a name that is not empty and not yet in the list.
    if (!user.GetUserName()[0] || IsUserExists(user.GetUserName()))
        return 0;
    KLT_U32 new_id = KLT_NO_ID;
    KLT_VrmUser *copy = KLT_AddRecordCopy<KLT_VrmUser>(*this, user, user.GetUserName(), &new_id);
    if (!copy)
        return 0;
    copy->SetUserId(new_id);
    if (id)
        *id = new_id;
    return 1;
}

void KLT_VrmUserList::ClearAll()
{
    KLT_DeleteRecords(*this);
}

int KLT_VrmUserList::SetContents(const KLT_VrmUserList *other)
{
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    // The flags belong to the list and not to its users, so they are copied apart from the items.
    m_listFlags = other->m_listFlags;
    for (Item *it = other->GetHead(); it; it = it->next) {
        auto *copy = new (std::nothrow) KLT_VrmUser(*it->GetValue());
        // Users keep their ids, so numbers held elsewhere still refer to the same user in the
        // copy.
        if (!copy || !AddItemToTail(copy, it->GetName() ? it->GetName() : "", it->GetId())) {
            delete copy;
            ClearAll();
            return 0;
        }
    }
    SetNextItemId(other->GetNextItemId());
    return 1;
}
