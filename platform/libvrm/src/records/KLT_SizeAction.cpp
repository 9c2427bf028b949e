/*
 * Keeps two kinds of action lists, one for size conditions and one for searches, and splits
 * command lines into arguments. Both lists share the templates below: each list owns its actions,
 * and an action's id equals the id of its list item. The copy and read templates may stop halfway,
 * and the SetContent and Deserialize methods then clear the list.
 */
#include "KLT_SizeAction.h"
#include "KLT_RecordList.h"

#include "VRM_FieldIo.h"

#include <cinttypes>
#include <cstdio>
#include <new>

namespace {

template <size_t N> const char *Name(const char *const (&table)[N], KLT_U32 code, const char *other)
{
    // Covers both a code past the table's end and a gap inside it, such as code 11 of the size
    // action types.
    return code < N && table[code] ? table[code] : other;
}

constexpr const char *kCondModes[] = {"EID", "EDU", "DIR"};
constexpr const char *kCondTypes[] = {"GT", "LT", "EQ"};
constexpr const char *kUnits[] = {"FILES", "MBYTES", "GBYTES", "TBYTES", "MSPACE", "GSPACE", "TSPACE", "PSPACE"};
constexpr const char *kSizeActionTypes[] = {
    "EMAIL-HTML", "EMAIL-TEXT", "REPORT-HTML", "REPORT-TEXT", "REPORT-CSV", "CUSTOM-CMD", "USER-CMD",
    "REPORT-XML", "REPORT-MSR", "REPORT-SQL", "REPORT-PDF", nullptr,      "REPORT-XLS", "SEND-HTML",
    "SEND-TEXT",  "SEND-CSV",   "SEND-XML",    "SEND-PDF",    "SEND-XLS",
};
// Numbered separately from the size actions: code 5 is "REPORT-XML" here but "CUSTOM-CMD" there.
constexpr const char *kSearchActionTypes[] = {
    "EMAIL-HTML", "EMAIL-TEXT", "REPORT-HTML", "REPORT-TEXT", "REPORT-CSV", "REPORT-XML", "REPORT-MSR", "REPORT-SQL",
    "COMMAND",    "REPORT-PDF", "EMAIL-PDF",   "REPORT-XLS",  "EMAIL-XLS",  "REPORT-JSON", "EMAIL-JSON",
};

// Shared list operations of the two action lists (items: id = action id, owned values).
template <class List, class Action> int AddActionTo(List &list, Action **out)
{
    auto *action = new (std::nothrow) Action;
    if (!action)
        return 0;
    KLT_U32 id = KLT_NO_ID;
    if (!list.AddItemToTail(action, &id)) {
        delete action;
        return 0;
    }
    // The list picks the id, and the action must carry the same one, as ReadActions files it under
    // the id in its fields.
    action->SetActionId(id);
    if (out)
        *out = action;
    return 1;
}

template <class List> void FreeActions(List &list)
{
    KLT_DeleteRecords(list);
}

template <class List, class Action> int CopyActions(List &list, const List &other)
{
    for (auto *it = other.GetHead(); it; it = it->next) {
        auto *copy = new (std::nothrow) Action(*it->GetValue());
        if (!copy || !list.AddItemToTail(copy, it->GetId())) {
            delete copy;
            return 0;
        }
    }
    // Taken from the source, not worked out from the copied ids, so ids freed by deletion stay
    // unused.
    list.SetNextItemId(other.GetNextItemId());
    return 1;
}

template <class List> int DeleteActionFrom(List &list, KLT_U32 id)
{
    auto *it = list.GetListItem(id);
    if (!it)
        return 0;
    delete it->GetValue();
    return list.DeleteListItem(it);
}

template <class List> int WriteActions(const List &list, KLT_ConfigObj *obj)
{
    for (auto *it = list.GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = obj->AddConfigObj("Action");
        if (!child || !VRM_WriteFields(*it->GetValue(), child))
            return 0;
    }
    return 1;
}

// Reads the actions back under their stored ids; the next id follows the highest one.
template <class List, class Action> int ReadActions(List &list, KLT_ConfigObj *obj)
{
    KLT_U32 next = list.GetFirstItemId();
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        auto *action = new (std::nothrow) Action;
        if (!action)
            return 0;
        // Refuses a missing or repeated id. Adding is the last test, so on each failure the action
        // is not in the list and can be deleted here.
        if (!VRM_ReadFields(*action, static_cast<KLT_ConfigObj *>(f)) || action->GetActionId() == KLT_NO_ID ||
            list.GetListItem(action->GetActionId()) || !list.AddItemToTail(action, action->GetActionId())) {
            delete action;
            return 0;
        }
        // Stored ids 2 and 5 leave the next id at 6.
        if (action->GetActionId() >= next)
            next = action->GetActionId() + 1;
    }
    list.SetNextItemId(next);
    return 1;
}

} // namespace

const char *KLT_SizeAction::GetCondModeName(KLT_U32 mode) { return Name(kCondModes, mode, "INV"); }
const char *KLT_SizeAction::GetCondTypeName(KLT_U32 type) { return Name(kCondTypes, type, "INV"); }
const char *KLT_SizeAction::GetUnitsName(KLT_U32 units) { return Name(kUnits, units, "INV"); }
const char *KLT_SizeAction::GetActionTypeName(KLT_U32 type) { return Name(kSizeActionTypes, type, "INV"); }
const char *KLT_SearchAction::GetActionTypeName(KLT_U32 type) { return Name(kSearchActionTypes, type, "INV"); }

// Mode 0 has no directory in its text: type 0, value 100, units 2 and action type 2 with value
// "r.html" give "EID GT 100 GBYTES: REPORT-HTML r.html". The other modes put m_CondDir after the
// mode name.
int KLT_SizeAction::BuildDescription(char *buffer, KLT_U32 size) const
{
    if (!buffer || size == 0)
        return 0;
    char text[4096 + 4096 + 128];
    if (m_CondMode == 0)
        std::snprintf(text, sizeof text, "%s %s %" PRIu32 " %s: %s %s", GetCondModeName(), GetCondTypeName(),
                      m_CondValue, GetUnitsName(), GetActionTypeName(), m_ActionValue);
    else
        std::snprintf(text, sizeof text, "%s %s %s %" PRIu32 " %s: %s %s", GetCondModeName(), m_CondDir,
                      GetCondTypeName(), m_CondValue, GetUnitsName(), GetActionTypeName(), m_ActionValue);
    KLT_StrCopy(buffer, text, size);
    return 1;
}

int KLT_SizeActionList::AddAction(KLT_SizeAction **out) { return AddActionTo(*this, out); }
int KLT_SizeActionList::DeleteAction(KLT_U32 id) { return DeleteActionFrom(*this, id); }
void KLT_SizeActionList::ClearAll() { FreeActions(*this); }

// A null other empties the list and keeps the mode. When copying fails, the list is left empty
// rather than half filled.
int KLT_SizeActionList::SetContent(const KLT_SizeActionList *other)
{
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    m_ActionsMode = other->m_ActionsMode;
    m_reserved = other->m_reserved;
    if (!CopyActions<KLT_SizeActionList, KLT_SizeAction>(*this, *other)) {
        ClearAll();
        return 0;
    }
    return 1;
}

int KLT_SizeActionList::Serialize(KLT_ConfigObj *obj) const
{
    // The next id is kept, so that no program gives a deleted action's id to another.
    if (!obj || !obj->AddField("ActionsMode", m_ActionsMode, 0) || !obj->AddField("NextActionId", GetNextItemId(), 0))
        return 0;
    return WriteActions(*this, obj);
}

// The old actions are cleared before reading, so a failure leaves the list empty, not as it was.
// The mode is set only on success, and is 0 when the field is absent.
int KLT_SizeActionList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    ClearAll();
    KLT_U32 mode = 0;
    if (obj->IsFieldExists("ActionsMode") && !obj->GetField("ActionsMode", &mode))
        return 0;
    if (!ReadActions<KLT_SizeActionList, KLT_SizeAction>(*this, obj)) {
        ClearAll();
        return 0;
    }
    KLT_U32 next = 0;
    // The stored next id can only raise the one worked out from the actions: after ids 2 and 5, a
    // stored 8 gives 8 and a stored 3 leaves 6.
    if (obj->GetField("NextActionId", &next) && next > GetNextItemId())
        SetNextItemId(next);
    m_ActionsMode = mode;
    return 1;
}

int KLT_SearchActionList::AddAction(KLT_SearchAction **out) { return AddActionTo(*this, out); }
int KLT_SearchActionList::DeleteAction(KLT_U32 id) { return DeleteActionFrom(*this, id); }
void KLT_SearchActionList::ClearAll() { FreeActions(*this); }

int KLT_SearchActionList::SetContent(const KLT_SearchActionList *other)
{
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    m_reserved1 = other->m_reserved1;
    m_reserved2 = other->m_reserved2;
    if (!CopyActions<KLT_SearchActionList, KLT_SearchAction>(*this, *other)) {
        ClearAll();
        return 0;
    }
    return 1;
}

// Writes no next id, unlike the size list, so after reading it is worked out from the stored ids
// alone.
int KLT_SearchActionList::Serialize(KLT_ConfigObj *obj) const { return obj ? WriteActions(*this, obj) : 0; }

int KLT_SearchActionList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    ClearAll();
    if (!ReadActions<KLT_SearchActionList, KLT_SearchAction>(*this, obj)) {
        ClearAll();
        return 0;
    }
    return 1;
}

int VRM_SplitCommandLine(const char *line, std::vector<std::string> *args)
{
    if (!line || !args)
        return 0;
    args->clear();
    std::string current;
    // Kept apart from the text, so that a pair of quotes with nothing between them still yields an
    // empty argument.
    bool in_word = false;
    char quote = 0;
    for (const char *p = line; *p; ++p) {
        char c = *p;
        // Tested before the backslash, which is therefore an ordinary character between single
        // quotes.
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                current += c;
            continue;
        }
        // Comes before the double quote test, so \" inside double quotes adds a quote and does not
        // close them. A backslash that ends the line has nothing to escape and is kept as text.
        if (c == '\\' && p[1]) {
            current += *++p;
            in_word = true;
            continue;
        }
        if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                current += c;
            continue;
        }
        if (c == '"' || c == '\'') {
            // Does not start a new argument: a"b c"d is the single argument ab cd.
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word) {
                args->push_back(current);
                current.clear();
                in_word = false;
            }
        } else {
            current += c;
            in_word = true;
        }
    }
    if (quote) {
        args->clear();
        return 0;
    }
    // The last word has no blank after it to push it.
    if (in_word)
        args->push_back(current);
    return args->empty() ? 0 : 1;
}
