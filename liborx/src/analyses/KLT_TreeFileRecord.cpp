/*
 * Turns a file of a size tree into the task record that search rules are run on, and finds the
 * owner name to go with it. KLT_OwnerNames maps user ids to names once per pass and remembers its
 * latest answer; KLT_FillTreeFileTask resets a reused task and fills it anew for each file.
 */
#include "KLT_TreeFileRecord.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileTask.h"
#include "KLT_Text.h"
#include "KLT_UserList.h"

KLT_OwnerNames::KLT_OwnerNames(const KLT_UserList *users) : m_lastName(nullptr)
{
    if (!users)
        return;
    // The map keeps pointers to the names, not copies, so the user list must outlive this object.
    for (auto *it = users->GetHead(); it; it = it->next)
        if (const KLT_UserInfo *info = it->GetValue())
            m_names.emplace(it->GetId(), info->GetUserName());
}

const char *KLT_OwnerNames::GetName(KLT_U32 owner_id)
{
    const char *name = FindName(owner_id);
    return name ? name : KLT_UNKNOWN_USER_NAME;
}

const char *KLT_OwnerNames::FindName(KLT_U32 owner_id)
{
    // A run of files with one owner costs a single map search. A miss is remembered too, as null.
    if (owner_id == m_lastId)
        return m_lastName;
    auto found = m_names.find(owner_id);
    m_lastId = owner_id;
    m_lastName = found != m_names.end() ? found->second : nullptr;
    return m_lastName;
}

int KLT_FillTreeFileTask(KLT_FileTask *task, const char *dir_path, size_t dir_length,
                         const tagKLT_SIZE_LIST_ITEM *file, const char *owner)
{
    // A null directory is accepted if its length is 0; the name then stands alone.
    if (!task || !file || (!dir_path && dir_length))
        return 0;
    task->Reset(KLT_TASK_SCAN);
    tagVRM_FILE_INFO *info = task->GetFileInfo();
    const char *name = file->GetName() ? file->GetName() : "";
    size_t name_length = std::strlen(name);
    // "/data" needs a slash before the name, while "/" already ends in one and an empty directory
    // gets none.
    size_t sep = dir_length > 0 && dir_path[dir_length - 1] != '/' ? 1 : 0;
    if (dir_length + sep + name_length < sizeof info->fullName && name_length < sizeof info->fileName) {
        if (dir_length) {
            std::memcpy(info->fullName, dir_path, dir_length);
            std::memcpy(info->dirName, dir_path, dir_length);
        }
        if (sep)
            info->fullName[dir_length] = '/';
        std::memcpy(info->fullName + dir_length + sep, name, name_length + 1);
        std::memcpy(info->fileName, name, name_length + 1);
        info->dirName[dir_length] = 0;
    } else {
        // Shown shortened in the middle, the name first so that the full name still ends in it.
        size_t shown_name = KLT_CopyElided(info->fileName, sizeof info->fileName, name, name_length);
        // With a fullName of 1000 bytes, a separator and a shown name of 200, room is 799: up to
        // 798 bytes of directory and the ending zero.
        size_t room = sizeof info->fullName - sep - shown_name; // for the directory and the zero
        size_t shown_dir = KLT_CopyElided(info->dirName, room < sizeof info->dirName ? room : sizeof info->dirName,
                                          dir_path ? dir_path : "", dir_length);
        std::memcpy(info->fullName, info->dirName, shown_dir);
        if (sep)
            info->fullName[shown_dir] = '/';
        std::memcpy(info->fullName + shown_dir + sep, info->fileName, shown_name + 1);
        // The fields now hold shortened text, so the full path is handed over separately for
        // callers that must reach the file itself.
        task->SetWholePath(dir_path ? dir_path : "", dir_length, name);
    }
    // Has to follow both branches above, as it reads the dirName they fill in.
    task->SetScanRoot(info->dirName);
    task->ExtractFileExtension();
    KLT_U64 size = file->GetSize();
    info->size = size;
    task->SetSizeOnDisk(size);
    task->SetFileDate(file->GetCreationTime(), file->GetModificationTime(), file->GetAccessTime());
    task->SetAttributes(file->attributes);
    task->SetUserName(owner ? owner : KLT_UNKNOWN_USER_NAME);
    task->SetHardLinks(1);
    task->SetActionId(KLT_NO_ID);
    task->SetStatus(1);
    task->SetStatusCode(1);
    task->SetScanMode(1);
    task->SetDirectScan(1);
    return 1;
}
