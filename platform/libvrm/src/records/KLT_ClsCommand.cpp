/*
 * Saves, loads and copies a classification command, which carries a copy command, a delete command
 * and report options inside it. Simple fields go through the shared field helpers, while the
 * nested parts and the input list are handled one by one. Loading fills a copy of the command and
 * assigns it back only when every part was read, so a failed load leaves the command as it was.
 */
#include "KLT_ClsCommand.h"

#include "VRM_FieldIo.h"

namespace {

constexpr const char *kProcessModes[] = {"CLASSIFY", "LINK", "COPY", "MOVE", "MOVE-AND-LINK",
                                         "EXECUTE",  "DELETE", "ZIP", "ZIP-COPY", "ZIP-MOVE"};

} // namespace

// The bound must match the length of the table: mode 9 gives "ZIP-MOVE", and 10 or more gives
// "INV".
const char *KLT_ClsCommand::GetProcessModeName(KLT_U32 mode) { return mode < 10 ? kProcessModes[mode] : "INV"; }

KLT_ClsCommand::KLT_ClsCommand(const KLT_ClsCommand &other)
    : VRM_Command(other), m_sendReportOptions(other.m_sendReportOptions), m_copy(other.m_copy), m_delete(other.m_delete),
      m_inputs(other.m_inputs)
{
    VRM_CopyFields(*this, other);
}

// The nested members are named here and in the copy constructor, so a new one must be added to
// both.
KLT_ClsCommand &KLT_ClsCommand::operator=(const KLT_ClsCommand &other)
{
    if (this != &other) {
        VRM_Command::operator=(other);
        VRM_CopyFields(*this, other);
        m_sendReportOptions = other.m_sendReportOptions;
        m_copy = other.m_copy;
        m_delete = other.m_delete;
        m_inputs = other.m_inputs;
    }
    return *this;
}

int KLT_ClsCommand::Serialize(KLT_ConfigObj *obj)
{
    if (!SerializeBase(obj) || !VRM_WriteFields(*this, obj) || !SerializeInputs(m_inputs, obj))
        return 0;
    KLT_ConfigObj *options = obj->AddConfigObj("SendReportOptions");
    KLT_ConfigObj *copy = obj->AddConfigObj("CopyCommand");
    KLT_ConfigObj *del = obj->AddConfigObj("DelCommand");
    return options && copy && del && VRM_WriteFields(m_sendReportOptions, options) && m_copy.Serialize(copy) &&
                   m_delete.Serialize(del)
               ? 1
               : 0;
}

int KLT_ClsCommand::Deserialize(KLT_ConfigObj *obj)
{
    KLT_ClsCommand read(*this);
    if (!obj || !read.DeserializeBase(obj) || !VRM_ReadFields(read, obj) || !DeserializeInputs(obj, &read.m_inputs))
        return 0;
    // Each nested object may be missing, and its part then keeps the present value; one that is
    // there but unreadable fails the load.
    KLT_ConfigObj *child = nullptr;
    if (obj->GetConfigObj("SendReportOptions", &child) && !VRM_ReadFields(read.m_sendReportOptions, child))
        return 0;
    if (obj->GetConfigObj("CopyCommand", &child) && !read.m_copy.Deserialize(child))
        return 0;
    if (obj->GetConfigObj("DelCommand", &child) && !read.m_delete.Deserialize(child))
        return 0;
    *this = read;
    return 1;
}
