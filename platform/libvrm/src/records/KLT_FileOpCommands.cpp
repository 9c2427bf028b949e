/*
 * Saves and loads the copy and delete commands and counts their inputs. Both commands follow the
 * same path of base part, own fields and input list, and loading replaces the command only after
 * all three were read.
 */
#include "KLT_FileOpCommands.h"

#include "VRM_FieldIo.h"

// A value of 0 counts as a directory and any other value as a file, so the inputs 0, 4, 0 give 2
// directories and 1 file. Either result pointer may be null.
int VRM_CountInputs(const KLT_List<KLT_U32> &inputs, KLT_U32 *dirs, KLT_U32 *files)
{
    KLT_U32 d = 0, f = 0;
    for (auto *it = inputs.GetHead(); it; it = it->next)
        (it->GetValue() == 0 ? d : f)++;
    if (dirs)
        *dirs = d;
    if (files)
        *files = f;
    return 1;
}

int KLT_CopyCommand::GetInputCounts(KLT_U32 *dirs, KLT_U32 *files) const { return VRM_CountInputs(m_inputs, dirs, files); }
int KLT_DelCommand::GetInputCounts(KLT_U32 *dirs, KLT_U32 *files) const { return VRM_CountInputs(m_inputs, dirs, files); }

int KLT_CopyCommand::Serialize(KLT_ConfigObj *obj)
{
    return SerializeBase(obj) && VRM_WriteFields(*this, obj) && SerializeInputs(m_inputs, obj) ? 1 : 0;
}

int KLT_CopyCommand::Deserialize(KLT_ConfigObj *obj)
{
    KLT_CopyCommand read(*this);
    if (!obj || !read.DeserializeBase(obj) || !VRM_ReadFields(read, obj) || !DeserializeInputs(obj, &read.m_inputs))
        return 0;
    *this = read;
    return 1;
}

int KLT_DelCommand::Serialize(KLT_ConfigObj *obj)
{
    return SerializeBase(obj) && VRM_WriteFields(*this, obj) && SerializeInputs(m_inputs, obj) ? 1 : 0;
}

int KLT_DelCommand::Deserialize(KLT_ConfigObj *obj)
{
    KLT_DelCommand read(*this);
    if (!obj || !read.DeserializeBase(obj) || !VRM_ReadFields(read, obj) || !DeserializeInputs(obj, &read.m_inputs))
        return 0;
    *this = read;
    return 1;
}
