/*
 * Copies, stores and exchanges analysis profiles, singly and as a list. A command is written to
 * and read from a tree of configuration objects, and the XML export and import go through that
 * same tree. Reading fills a scratch object first and takes it over only when the input was
 * accepted, so refused input leaves the target as it was. The list owns its commands on the heap:
 * it stores clones of what callers pass in, destroys them on removal, and swaps whole contents
 * where cloning would cost too much. A status number counts up when commands are added, renamed,
 * deleted or cleared.
 */
#include "KLT_SizeCommand.h"

#include "KLT_Report.h"
#include "KLT_XmlElement.h"
#include "VRM_ClsModuleFiles.h"
#include "VRM_Config.h"
#include "VRM_FieldIo.h"
#include "VRM_XmlTree.h"

#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// ExportXml() writes this root name and version, and ImportXml() demands both exactly, so a
// changed value makes profiles exported before it unreadable.
constexpr const char *kProfileRoot = "OrvandiProfile";
constexpr const char *kProfileVersion = "1";

// A profile of the most rules it may hold (KLT_RULES_MAX_COUNT, each of at most 8 elements,
// its longest texts about 14 MB) fits these bounds; what lies beyond them is refused before
// the document's tree grows past them (each element takes some 700 bytes in memory).
KLT_XmlLimits ProfileXmlLimits()
{
    KLT_XmlLimits limits;
    limits.max_bytes = 16u << 20;
    // Ten elements for each rule leave two spare beyond the 8 a rule may need, and the fixed 10000
    // cover the rest of the profile.
    limits.max_elements = 10 * KLT_RULES_MAX_COUNT + 10000;
    limits.max_attribute = 16u << 10;
    return limits;
}

} // namespace

KLT_SizeCommand::KLT_SizeCommand(VRM_ConfigUser *config_user) : VRM_Command(config_user) {}

// Copying a list reports no failure here, so the item counts are compared afterwards. A list that
// came out shorter makes the copy invalid, which is why code that copies a command tests IsValid()
// next.
KLT_SizeCommand::KLT_SizeCommand(const KLT_SizeCommand &other)
    : VRM_Command(other), m_sendReportOptions(other.m_sendReportOptions), m_inputs(other.m_inputs), m_actions(other.m_actions)
{
    VRM_CopyFields(*this, other);
    if (m_actions.Count() != other.m_actions.Count() || m_inputs.Count() != other.m_inputs.Count())
        m_nValid = 0;
}

KLT_SizeCommand &KLT_SizeCommand::operator=(const KLT_SizeCommand &other)
{
    if (this != &other) {
        VRM_Command::operator=(other);
        VRM_CopyFields(*this, other);
        m_sendReportOptions = other.m_sendReportOptions;
        m_inputs = other.m_inputs;
        m_actions = other.m_actions;
        // The same test as in the copy constructor. Deserialize() and SetContent() report its
        // outcome by returning IsValid().
        if (m_actions.Count() != other.m_actions.Count() || m_inputs.Count() != other.m_inputs.Count())
            m_nValid = 0;
    }
    return *this;
}

int KLT_SizeCommand::Serialize(KLT_ConfigObj *obj)
{
    // The inputs are written straight into obj, while the report options and the actions get child
    // objects of their own. After a failure obj may be partly filled.
    if (!SerializeBase(obj) || !VRM_WriteFields(*this, obj))
        return 0;
    KLT_ConfigObj *options = obj->AddConfigObj("SendReportOptions");
    KLT_ConfigObj *actions = obj->AddConfigObj("Actions");
    return options && actions && VRM_WriteFields(m_sendReportOptions, options) && SerializeInputs(m_inputs, obj) &&
                   m_actions.Serialize(actions)
               ? 1
               : 0;
}

int KLT_SizeCommand::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // The scratch starts as a copy of this command, so a missing SendReportOptions or Actions
    // child is no error: the values held before stay. A child that is there but cannot be read
    // refuses the whole input.
    KLT_SizeCommand read(*this);
    if (!read.IsValid() || !read.DeserializeBase(obj) || !VRM_ReadFields(read, obj) ||
        !DeserializeInputs(obj, &read.m_inputs))
        return 0;
    KLT_ConfigObj *child = nullptr;
    if (obj->GetConfigObj("SendReportOptions", &child) && !VRM_ReadFields(read.m_sendReportOptions, child))
        return 0;
    if (obj->GetConfigObj("Actions", &child) && !read.m_actions.Deserialize(child))
        return 0;
    // The actions read are taken over, not copied (each holds two long texts).
    KLT_SizeActionList actions;
    // With the actions moved out first, the assignment below copies an empty list and its count
    // test compares 0 with 0. The second swap then puts the real actions into this command.
    actions.SwapContent(read.m_actions);
    *this = read;
    m_actions.SwapContent(actions);
    return IsValid();
}

// Returns a heap copy that the caller must delete, or null when memory ran out or a list was not
// copied in full.
KLT_SizeCommand *KLT_SizeCommand::Clone()
{
    auto *copy = new (std::nothrow) KLT_SizeCommand(*this);
    if (copy && !copy->IsValid()) {
        delete copy;
        return nullptr;
    }
    return copy;
}

int KLT_SizeCommand::SetContent(KLT_SizeCommand *other)
{
    if (!other)
        return 0;
    *this = *other;
    // The assignment is already done here, so a 0 from this line means that this command holds an
    // incomplete copy.
    return IsValid();
}

int KLT_SizeCommand::ExportXml(VRM_Config *config, const char *path)
{
    if (!path || !*path)
        return 0;
    // The command goes into a configuration tree first and from there into the XML document; the
    // file is written only after the whole document was built. Without a config the product type
    // is given as 0. ImportXml() does not look at that attribute.
    KLT_ConfigObj obj("SizeCommand");
    KLT_XmlExporter out;
    char type[16];
    std::snprintf(type, sizeof type, "%" PRIu32, config ? config->GetProductType() : 0u);
    if (!Serialize(&obj) || !out.StartElement(kProfileRoot) || !out.AddAttribute("version", kProfileVersion) ||
        !out.AddAttribute("productType", type) || !VRM_WriteXmlObject(&out, &obj) || !out.EndElement()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommand::ExportXml: cannot build the profile - %s", GetName());
        return 0;
    }
    if (!out.SaveToFile(path)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommand::ExportXml: cannot write the file - %s", path);
        return 0;
    }
    return 1;
}

namespace {

// A field given twice in one object of a profile with two values: which one a reader takes
// would decide unseen. (A profile repeats some fields of the command's base, with one value.)
// Objects that are lists of names (the excluded directories) may repeat a name.
const KLT_ConfigObj *FindRepeatedField(const KLT_ConfigObj *obj, std::string *name)
{
    // Nested objects wait on this list instead of being visited by recursion, so deep nesting does
    // not use up the call stack.
    std::vector<const KLT_ConfigObj *> pending{obj};
    std::map<std::string, std::string> seen;
    while (!pending.empty()) {
        const KLT_ConfigObj *current = pending.back();
        pending.pop_back();
        const bool names = current->GetName() && std::strcmp(current->GetName(), "ExcludeDirs") == 0;
        // Names need to differ only within one object, so the map starts empty for each.
        seen.clear();
        for (KLT_Field *f = current->GetHead(); f; f = f->GetNext()) {
            if (f->IsConfigObj()) {
                pending.push_back(static_cast<const KLT_ConfigObj *>(f));
                continue;
            }
            const char *value = f->GetValue() ? f->GetValue() : "";
            // emplace() keeps the first value. Given "Mode" as 1 and again as 1, the loop goes on;
            // given as 1 and then as 2, the object is returned with "Mode" in name.
            auto [it, added] = seen.emplace(f->GetName() ? f->GetName() : "", value);
            if (!names && !added && it->second != value) {
                *name = it->first;
                return current;
            }
        }
    }
    return nullptr;
}

} // namespace

int KLT_SizeCommand::ImportXml(VRM_Config *, const char *path)
{
    // The path goes into log lines, so a printable form is made once for all the messages below.
    const std::string shown = VRM_PrintableText(path ? path : "");
    KLT_XmlElement *root = nullptr;
    KLT_XmlError error;
    if (!KLT_XmlParseFile(path, &root, &error, ProfileXmlLimits())) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommand::ImportXml: invalid XML file (line %lu: %s) - %s", error.line,
                   error.message.c_str(), shown.c_str());
        return 0;
    }
    // Frees the tree on each early return below.
    std::unique_ptr<KLT_XmlElement> owner(root);
    const char *version = root->GetAttribute("version");
    // Exactly one child and no text of its own are demanded of the root. The call of
    // root->GetHead()->GetValue() further down relies on that count, as an empty root would have
    // no head.
    if (!root->GetName() || std::strcmp(root->GetName(), kProfileRoot) != 0 || !version ||
        std::strcmp(version, kProfileVersion) != 0 || root->Count() != 1 || root->GetValue()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommand::ImportXml: not a profile file - %s", shown.c_str());
        return 0;
    }
    KLT_ConfigObj obj("SizeCommand");
    // The import works on a copy, and this command changes only in the SetContent() call at the
    // end, after the last check.
    KLT_SizeCommand read(*this);
    if (!read.IsValid() || !VRM_ReadXmlObject(root->GetHead()->GetValue(), &obj)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommand::ImportXml: not a profile file - %s", shown.c_str());
        return 0;
    }
    owner.reset(); // the document's tree is not needed past here
    std::string repeated;
    if (const KLT_ConfigObj *where = FindRepeatedField(&obj, &repeated)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommand::ImportXml: the field %s is given twice, with two values, in %s - %s",
                   VRM_PrintableText(repeated).c_str(), VRM_PrintableText(where->GetName() ? where->GetName() : "").c_str(),
                   shown.c_str());
        return 0;
    }
    if (!read.Deserialize(&obj)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommand::ImportXml: not a profile file - %s", shown.c_str());
        return 0;
    }
    KLT_U32 rules = 0, depth = 0;
    // The XML limits bound the elements as a total, not the number or nesting of rules, so both
    // are measured on the rules as read. Exactly KLT_RULES_MAX_COUNT rules still pass.
    VRM_MeasureRules(read.GetSearchRules(), &rules, &depth);
    if (rules > KLT_RULES_MAX_COUNT || depth > KLT_RULES_MAX_DEPTH) {
        KLT_REPORT(KLT_LOG_ERROR,
                   "KLT_SizeCommand::ImportXml: the profile holds more than %" PRIu32 " rules or nests them deeper than %" PRIu32
                   " - %s",
                   KLT_RULES_MAX_COUNT, KLT_RULES_MAX_DEPTH, shown.c_str());
        return 0;
    }
    return SetContent(&read);
}

// ---- KLT_SizeCommandList ---------------------------------------------------------------------

void KLT_SizeCommandList::ClearAll()
{
    // The commands are destroyed while the items still lead to them; Clear() then drops the items.
    // The status number goes up even if the list was empty.
    for (Item *it = GetHead(); it; it = it->next)
        VRM_Destroy(it->GetValue());
    Clear();
    ++m_commandsStatus;
}

// Makes this list a deep copy of the other, ids included. A null list empties this one and counts
// as success. If a clone fails, the list is left empty rather than half filled.
int KLT_SizeCommandList::SetContent(const KLT_SizeCommandList *other)
{
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    m_reserved = other->m_reserved;
    for (Item *it = other->GetHead(); it; it = it->next) {
        KLT_SizeCommand *copy = it->GetValue()->Clone();
        if (!copy || !AddItemToTail(copy, it->GetName() ? it->GetName() : "", it->GetId())) {
            VRM_Destroy(copy);
            ClearAll();
            return 0;
        }
    }
    // The next id is taken over as well, not worked out from the items: with commands 1 and 2 and
    // a next id of 9, the copy goes on at 9, so an id once used is not handed out again.
    SetNextItemId(other->GetNextItemId());
    return 1;
}

void KLT_SizeCommandList::TakeContent(KLT_SizeCommandList *other)
{
    if (!other || other == this)
        return;
    // This list is emptied before the swap, so its old commands are destroyed here and do not end
    // up in the other list.
    ClearAll();
    SwapItems(*other);
    m_reserved = other->m_reserved;
}

int KLT_SizeCommandList::AddCommand(const char *name, KLT_U32 *id)
{
    // A temporary is enough, because the overload below stores a clone. That overload also refuses
    // an empty name or one already in use.
    KLT_SizeCommand command(m_configUser);
    command.SetName(name);
    return AddCommand(&command, id);
}

int KLT_SizeCommandList::AddCommand(KLT_SizeCommand *command, KLT_U32 *id)
{
    if (!command || !command->GetName()[0] || IsCommandExists(command->GetName()))
        return 0;
    KLT_SizeCommand *copy = command->Clone();
    KLT_U32 new_id = KLT_NO_ID;
    if (!copy || !AddItemToTail(copy, copy->GetName(), &new_id)) {
        VRM_Destroy(copy);
        return 0;
    }
    // The id is known only once the item is in the list. The command must carry the same one,
    // since Deserialize() files a command under the id it reads from it. The caller's own command
    // is not changed.
    copy->SetId(new_id);
    ++m_commandsStatus;
    if (id)
        *id = new_id;
    return 1;
}

int KLT_SizeCommandList::CopyCommand(const char *source, const char *target)
{
    KLT_SizeCommand *src = nullptr;
    if (!target || !GetCommand(source, &src))
        return 0;
    // The copy is renamed before it is added, as AddCommand() would refuse it under the source's
    // name. It gets a new id there.
    KLT_SizeCommand copy(*src);
    if (!copy.IsValid())
        return 0;
    copy.SetName(target);
    if (std::strcmp(copy.GetName(), target) != 0)
        return 0; // the name does not fit
    copy.SetShortcut(""); // one command per shortcut
    return AddCommand(&copy, nullptr);
}

int KLT_SizeCommandList::RenameCommand(const char *old_name, const char *new_name)
{
    KLT_SizeCommand *command = nullptr;
    // The limit leaves room for the terminating zero, so 259 bytes is the longest name. Renaming a
    // command to the name it already has is refused too, because that name exists.
    if (!new_name || !*new_name || !GetCommand(old_name, &command) || IsCommandExists(new_name) ||
        std::strlen(new_name) >= 260)
        return 0;
    // The name is kept in the list item and in the command. The item goes first, so that a refusal
    // here leaves both with the old name.
    if (!ChangeItemName(old_name, new_name))
        return 0;
    command->SetName(new_name);
    ++m_commandsStatus;
    return 1;
}

int KLT_SizeCommandList::DeleteCommand(KLT_U32 id)
{
    Item *it = GetListItem(id);
    if (!it)
        return 0;
    VRM_Destroy(it->GetValue());
    DeleteListItem(it);
    ++m_commandsStatus;
    return 1;
}

int KLT_SizeCommandList::Serialize(KLT_ConfigObj *obj) const
{
    // Stored so that the ids of deleted commands stay unused after the next reading.
    if (!obj || !obj->AddField("NextCommandId", GetNextItemId(), 0))
        return 0;
    for (Item *it = GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = obj->AddConfigObj("SizeCommand");
        if (!child || !it->GetValue()->Serialize(child))
            return 0;
    }
    return 1;
}

int KLT_SizeCommandList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // Everything is read into a second list and swapped in at the end, so one bad command refuses
    // the whole list and leaves this one unchanged.
    KLT_SizeCommandList read(m_configUser);
    KLT_U32 next = read.GetFirstItemId();
    std::unordered_set<KLT_U32> ids;
    std::unordered_set<std::string> names;
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        // Plain fields such as NextCommandId are passed over; each child object is read as a
        // command, whatever its name.
        if (!f->IsConfigObj())
            continue;
        auto *command = new (std::nothrow) KLT_SizeCommand(m_configUser);
        bool ok = command && command->Deserialize(static_cast<KLT_ConfigObj *>(f)) && command->GetName()[0] &&
                  command->GetId() != KLT_NO_ID;
        // Ids and names are unique: a repeated one is a damaged list.
        if (ok && !ids.insert(command->GetId()).second) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommandList::Deserialize: two profiles have the id %" PRIu32,
                       command->GetId());
            ok = false;
        } else if (ok && !names.insert(command->GetName()).second) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommandList::Deserialize: two profiles are named %s", command->GetName());
            ok = false;
        }
        // Adding comes last, so whenever ok is false the list does not hold the command, and it is
        // deleted here.
        ok = ok && read.AddItemToTail(command, command->GetName(), command->GetId());
        if (!ok) {
            delete command;
            return 0;
        }
        // Keeps the next id above those read: ids 3 and 7 give 8. A stored 12 then raises it to
        // 12, while a stored 5 is ignored.
        if (command->GetId() >= next)
            next = command->GetId() + 1;
    }
    KLT_U32 stored = 0;
    if (obj->GetField("NextCommandId", &stored) && stored > next)
        next = stored;
    read.SetNextItemId(next);
    TakeContent(&read);
    return 1;
}
