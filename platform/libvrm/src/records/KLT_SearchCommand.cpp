/*
 * Copies, stores and reads back a command as one unit: the base part, its own fields, the inputs,
 * and nested objects for report options and actions. Deserialize fills a copy and assigns it back,
 * so a new member must also be added to the copy constructor and operator=.
 */
#include "KLT_SearchCommand.h"

#include "VRM_FieldIo.h"

KLT_SearchCommand::KLT_SearchCommand(const KLT_SearchCommand &other)
    : VRM_Command(other), m_sendReportOptions(other.m_sendReportOptions), m_actions(other.m_actions),
      m_userData(other.m_userData), m_inputs(other.m_inputs)
{
    VRM_CopyFields(*this, other);
}

KLT_SearchCommand &KLT_SearchCommand::operator=(const KLT_SearchCommand &other)
{
    if (this != &other) {
        VRM_Command::operator=(other);
        VRM_CopyFields(*this, other);
        m_sendReportOptions = other.m_sendReportOptions;
        m_actions = other.m_actions;
        m_userData = other.m_userData;
        m_inputs = other.m_inputs;
    }
    return *this;
}

int KLT_SearchCommand::Serialize(KLT_ConfigObj *obj)
{
    if (!SerializeBase(obj) || !VRM_WriteFields(*this, obj) || !SerializeInputs(m_inputs, obj))
        return 0;
    KLT_ConfigObj *options = obj->AddConfigObj("SendReportOptions");
    KLT_ConfigObj *actions = obj->AddConfigObj("Actions");
    return options && actions && VRM_WriteFields(m_sendReportOptions, options) && m_actions.Serialize(actions) ? 1 : 0;
}

int KLT_SearchCommand::Deserialize(KLT_ConfigObj *obj)
{
    // Reading into a copy leaves this object unchanged when any later step fails.
    KLT_SearchCommand read(*this);
    if (!obj || !read.DeserializeBase(obj) || !VRM_ReadFields(read, obj) || !DeserializeInputs(obj, &read.m_inputs))
        return 0;
    KLT_ConfigObj *child = nullptr;
    // When GetConfigObj does not find a nested object, the current options or actions stay; one
    // that is found but cannot be read fails the whole call.
    if (obj->GetConfigObj("SendReportOptions", &child) && !VRM_ReadFields(read.m_sendReportOptions, child))
        return 0;
    if (obj->GetConfigObj("Actions", &child) && !read.m_actions.Deserialize(child))
        return 0;
    *this = read;
    return 1;
}
