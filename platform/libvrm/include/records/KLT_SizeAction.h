// Actions attached to commands: analysis actions (run against an analysis result) and search
// actions (run when a file search has found enough matches). The two kinds number their action
// types differently; each is read with its own table.
//
// An action whose type runs a command keeps the program and its arguments as one command line
// in its action value; whatever runs it splits that line into an argument vector
// (VRM_SplitCommandLine) and starts the program without a shell.
#pragma once

#include "KLT_List.h"
#include "VRM_RecordFields.h"

#include <string>
#include <utility>
#include <vector>

class KLT_ConfigObj;

class KLT_SizeAction : public KLT_Object
{
public:
    KLT_SizeAction() { m_nValid = 1; }

    static const char *GetCondModeName(KLT_U32 mode);
    static const char *GetCondTypeName(KLT_U32 type);
    static const char *GetUnitsName(KLT_U32 units);
    static const char *GetActionTypeName(KLT_U32 type);
    const char *GetCondModeName() const { return GetCondModeName(m_CondMode); }
    const char *GetCondTypeName() const { return GetCondTypeName(m_CondType); }
    const char *GetUnitsName() const { return GetUnitsName(m_CondUnits); }
    const char *GetActionTypeName() const { return GetActionTypeName(m_ActionType); }

    // Readable text of the action, cut to the buffer; 0 for a missing buffer.
    int BuildDescription(char *buffer, KLT_U32 size) const;

    template <class V> void VisitFields(V &v)
    {
        v("ActionId", m_ActionId);
        v("CondMode", m_CondMode);
        v("CondDir", m_CondDir);
        v("CondType", m_CondType);
        v("CondValue", m_CondValue);
        v("CondUnits", m_CondUnits);
        v("ActionType", m_ActionType);
        v("ActionValue", m_ActionValue);
    }

    VRM_VALUE(KLT_U32, ActionId)
    VRM_VALUE(KLT_U32, CondMode)
    VRM_TEXT(CondDir, 4096)
    VRM_VALUE(KLT_U32, CondType)
    VRM_VALUE(KLT_U32, CondValue)
    VRM_VALUE(KLT_U32, CondUnits)
    VRM_VALUE(KLT_U32, ActionType)
    VRM_TEXT(ActionValue, 4096)
};

// Analysis actions of a command, item id = action id. The list owns its actions; copies get
// actions of their own.
class KLT_SizeActionList : public KLT_List<KLT_SizeAction *>
{
public:
    KLT_SizeActionList() : KLT_List<KLT_SizeAction *>(1) { m_nValid = 1; }
    ~KLT_SizeActionList() override { ClearAll(); }
    KLT_SizeActionList(const KLT_SizeActionList &other) : KLT_List<KLT_SizeAction *>(1) { SetContent(&other); }
    KLT_SizeActionList &operator=(const KLT_SizeActionList &other)
    {
        if (this != &other)
            SetContent(&other);
        return *this;
    }

    int GetAction(KLT_U32 id, KLT_SizeAction **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    // A new action with the next id, appended and handed back; 0 when memory is exhausted.
    int AddAction(KLT_SizeAction **out);
    int DeleteAction(KLT_U32 id);
    void ClearAll();
    int SetContent(const KLT_SizeActionList *other);
    // Exchanges the actions and the mode with another list, copying none.
    void SwapContent(KLT_SizeActionList &other) noexcept
    {
        SwapItems(other);
        std::swap(m_ActionsMode, other.m_ActionsMode);
        std::swap(m_reserved, other.m_reserved);
    }

    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);

    VRM_VALUE(KLT_U32, ActionsMode)
private:
    KLT_U32 m_reserved = 0;
};

class KLT_SearchAction : public KLT_Object
{
public:
    KLT_SearchAction() { m_nValid = 1; }

    static const char *GetActionTypeName(KLT_U32 type);
    const char *GetActionTypeName() const { return GetActionTypeName(m_ActionType); }

    template <class V> void VisitFields(V &v)
    {
        v("ActionId", m_ActionId);
        v("ActionOperator", m_ActionOperator);
        v("ActionTrigger", m_ActionTrigger);
        v("TriggerMode", m_TriggerMode);
        v("ActionType", m_ActionType);
        v("ActionValue", m_ActionValue);
        v("Enable", m_Enable);
    }

    VRM_VALUE(KLT_U32, ActionId)
    VRM_VALUE(KLT_U32, ActionOperator)
    VRM_VALUE(KLT_U32, ActionTrigger)
    VRM_VALUE(KLT_U32, TriggerMode)
    VRM_VALUE(KLT_U32, ActionType)
    VRM_TEXT(ActionValue, 4096)
    VRM_VALUE(int, Enable)
};

// Search actions of a search command, item id = action id; owns its actions, deep copies.
class KLT_SearchActionList : public KLT_List<KLT_SearchAction *>
{
public:
    KLT_SearchActionList() : KLT_List<KLT_SearchAction *>(1) { m_nValid = 1; }
    ~KLT_SearchActionList() override { ClearAll(); }
    KLT_SearchActionList(const KLT_SearchActionList &other) : KLT_List<KLT_SearchAction *>(1) { SetContent(&other); }
    KLT_SearchActionList &operator=(const KLT_SearchActionList &other)
    {
        if (this != &other)
            SetContent(&other);
        return *this;
    }

    int GetAction(KLT_U32 id, KLT_SearchAction **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    // Enabled actions whose trigger threshold is at most count.
    KLT_U32 GetTriggeredActionCount(KLT_U32 count) const
    {
        KLT_U32 n = 0;
        for (Item *it = GetHead(); it; it = it->next)
            if (it->GetValue()->GetEnable() && it->GetValue()->GetActionTrigger() <= count)
                ++n;
        return n;
    }
    int AddAction(KLT_SearchAction **out);
    int DeleteAction(KLT_U32 id);
    void ClearAll();
    int SetContent(const KLT_SearchActionList *other);

    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);

private:
    KLT_U32 m_reserved1 = 0;
    KLT_U32 m_reserved2 = 0;
};

// Splits a configured command line into arguments: blanks separate, double or single quotes
// group, a backslash outside single quotes takes the next byte literally. Returns 0 for an
// empty line or an unterminated quote. Nothing is expanded: no variables, globs or redirections.
int VRM_SplitCommandLine(const char *line, std::vector<std::string> *args);
