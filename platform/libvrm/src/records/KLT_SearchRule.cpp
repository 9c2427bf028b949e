/*
 * Builds, edits and stores trees of search rules, in which a list is itself a rule and may hold
 * further lists. Rule kinds register a descriptor in a mutex-guarded registry, and MakeRule turns
 * a type number into an object; a type with no descriptor becomes a stored rule that keeps its
 * fields but fails IsValid. A list owns its rules, which enter through AdoptRule or as clones in
 * SetContent; both set the parent that BuildFullId follows. Lists and rule sets are read into a
 * temporary first and then taken over with SetContent.
 */
#include "KLT_SearchRule.h"

#include "KLT_ConfigObj.h"
#include "KLT_XmlElement.h"
#include "VRM_FieldIo.h"
#include "VRM_XmlTree.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// Indexed by operator number and kept in step with kOpShort: number 6 is "Not In Range" here and
// "NI" there. Both tables hold 24 entries, the bound that the two lookups test, so a new operator
// changes both tables and both bounds.
constexpr const char *kOpDescriptors[] = {
    "Equals",      "Less Than",      "Greater Than", "Less or Equal",    "Greater or Equal", "In Range",
    "Not In Range", "Not Equal",     "Begins With",  "Not Begin With",   "Contains",         "Not Contain",
    "Ends With",   "Not End With",   "Today",        "During This Week", "During This Month", "During This Year",
    "In Future",   "RegEx",          "Wildcard",     "Empty",            "Not Empty",        "RegEx File",
};
constexpr const char *kOpShort[] = {
    "EQ", "LT", "GT", "LE", "GE", "IN", "NI", "NE", "BW", "NB", "CS", "NC",
    "EW", "NS", "TODAY", "WEEK", "MONTH", "YEAR", "FUTURE", "REGEX", "WILDCARD", "EMPTY", "NOTEMPTY", "REGEX_FILE",
};
constexpr const char *kLogic[] = {"OR", "AND", "XOR", "NOR", "NOT"};

std::mutex &RegistryLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<const tagKLT_SEARCH_RULE_FACTORY *> &Registry()
{
    // Built on the first call, so a registration made while another source file's globals are
    // constructed finds it ready. It holds plain pointers: a descriptor must stay alive once
    // registered, as FindRegistered hands it out after releasing the lock.
    static std::vector<const tagKLT_SEARCH_RULE_FACTORY *> registry;
    return registry;
}

const tagKLT_SEARCH_RULE_FACTORY *FindRegistered(KLT_U32 type)
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (const auto *d : Registry())
        if (d->type == type)
            return d;
    return nullptr;
}

// A rule of the type: a list, a registered kind, or a stored rule that keeps the fields.
KLT_SearchRule *MakeRule(KLT_U32 type, VRM_ConfigUser *config_user)
{
    KLT_SearchRule *rule = nullptr;
    if (type == KLT_RULE_TYPE_LIST) {
        rule = new (std::nothrow) KLT_SearchRuleList(config_user);
    } else if (const auto *d = FindRegistered(type)) {
        // FindRegistered has released the lock by now, so a creator may use the registry itself
        // without blocking on the non-recursive mutex.
        rule = d->create(config_user);
    } else {
        rule = new (std::nothrow) KLT_SearchRuleStored(type);
    }
    // Set for each kind, whatever the creator left there, because a list picks the kind by the
    // stored type when it reads the rule back.
    if (rule)
        rule->SetRuleType(type);
    return rule;
}

void Append(std::string &out, const char *text) { out += text ? text : ""; }

} // namespace

// Ignores a descriptor without a creator, and the list type, which MakeRule handles before it
// looks at the registry. A second descriptor for a type takes the place of the first, so there is
// one per type and the last registration wins.
void VRM_RegisterSearchRuleType(const tagKLT_SEARCH_RULE_FACTORY *descriptor)
{
    if (!descriptor || !descriptor->create || descriptor->type == KLT_RULE_TYPE_LIST)
        return;
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (auto &d : Registry())
        if (d->type == descriptor->type) {
            d = descriptor;
            return;
        }
    Registry().push_back(descriptor);
}

// ---- KLT_SearchRule ----------------------------------------------------------------------

const char *KLT_SearchRule::GetOpDescriptor(KLT_U32 op) { return op < 24 ? kOpDescriptors[op] : ""; }
const char *KLT_SearchRule::GetOpDescriptorEx(KLT_U32 op) { return op < 24 ? kOpShort[op] : ""; }
// The numbers are indexes into kOpDescriptors: Not In Range, Not Equal, Not Begin With, Not
// Contain and Not End With.
int KLT_SearchRule::IsNotOperator(KLT_U32 op) { return op == 6 || op == 7 || op == 9 || op == 11 || op == 13 ? 1 : 0; }

int KLT_SearchRule::BuildDescription(char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    if (m_RuleName[0]) {
        KLT_StrCopy(buffer, m_RuleName, size);
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "Rule %" PRIu32, m_RuleType);
        KLT_StrCopy(buffer, text, size);
    }
    return 1;
}

// Joins type, id and name with colons: type 3, id 7 and name "Big" give "3:7:Big".
int KLT_SearchRule::BuildRuleDescriptor(char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    std::string text = std::to_string(m_RuleType) + ":" + std::to_string(m_RuleId) + ":" + m_RuleName;
    KLT_StrCopy(buffer, text.c_str(), size);
    return 1;
}

// Collects ids from this rule upwards and writes them from the top down. The topmost rule has no
// parent and adds nothing: rule 5 in sublist 2 of the top list gives "2.5" with depth 2, and the
// top list itself gives an empty text with depth 0.
int KLT_SearchRule::BuildFullId(char *buffer, KLT_U32 size, KLT_U32 *depth)
{
    if (!buffer || size == 0)
        return 0;
    std::vector<KLT_U32> ids;
    for (KLT_SearchRule *r = this; r && r->GetParent(); r = r->GetParent())
        ids.push_back(r->GetRuleId());
    std::string text;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (!text.empty())
            text += '.';
        text += std::to_string(*it);
    }
    // A path that does not fit is refused, not cut, because a cut path could equal that of another
    // rule. The buffer and depth are then left untouched.
    if (text.size() >= size)
        return 0;
    KLT_StrCopy(buffer, text.c_str(), size);
    if (depth)
        *depth = static_cast<KLT_U32>(ids.size());
    return 1;
}

// The id is the whole dotted path from BuildFullId, not the rule's own number, so "5" does not
// match rule 5 inside sublist 2.
int KLT_SearchRule::GetRuleById(const char *id, KLT_U32, KLT_SearchRule **out)
{
    if (!id || !out)
        return 0;
    char full[1024];
    if (!BuildFullId(full, sizeof full, nullptr) || std::strcmp(full, id) != 0)
        return 0;
    *out = this;
    return 1;
}

int KLT_SearchRule::Init(VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *) { return 1; }
int KLT_SearchRule::Init(const char *) { return 1; }

int KLT_SearchRule::Serialize(KLT_ConfigObj *obj) { return VRM_WriteFields(*this, obj); }

int KLT_SearchRule::Deserialize(KLT_ConfigObj *obj) { return VRM_ReadFields(*this, obj); }

// XML takes the same route as storage: Serialize fills a temporary object, which is then written
// out, and ImportXml runs the steps in reverse. A field handled by Serialize and Deserialize needs
// no XML code of its own.
int KLT_SearchRule::ExportXml(KLT_U32, KLT_XmlExporter *exporter)
{
    if (!exporter)
        return 0;
    KLT_ConfigObj obj("Rule");
    return Serialize(&obj) && VRM_WriteXmlObject(exporter, &obj) ? 1 : 0;
}

int KLT_SearchRule::ImportXml(KLT_XmlElement *element)
{
    KLT_ConfigObj obj("Rule");
    return element && VRM_ReadXmlObject(element, &obj) && Deserialize(&obj) ? 1 : 0;
}

// ---- KLT_SearchRuleList --------------------------------------------------------------------

KLT_SearchRuleList::KLT_SearchRuleList(VRM_ConfigUser *config_user) : KLT_SearchRule(KLT_RULE_TYPE_LIST), m_configUser(config_user) {}

// A constructor cannot return a status, so a failed copy of the rules is marked in m_nValid.
KLT_SearchRuleList::KLT_SearchRuleList(const KLT_SearchRuleList &other) : KLT_SearchRule(other), m_configUser(other.m_configUser)
{
    if (!SetContent(&other))
        m_nValid = 0;
}

// SetContent brings over id, type and name along with the rules, and leaves this list's own parent
// as it is.
KLT_SearchRuleList &KLT_SearchRuleList::operator=(const KLT_SearchRuleList &other)
{
    if (this != &other && !SetContent(&other))
        m_nValid = 0;
    return *this;
}

const char *KLT_SearchRuleList::GetRuleLogicDescr(KLT_U32 logic) { return logic < 5 ? kLogic[logic] : "OR"; }

// The rules are destroyed before the items, since the items hold the pointers through which they
// are reached.
int KLT_SearchRuleList::ClearAll()
{
    for (auto *it = m_rules.GetHead(); it; it = it->next)
        VRM_Destroy(it->GetValue());
    return m_rules.Clear();
}

// Replaces the content with clones. A null other empties the list but keeps its id, name and
// logic; a failed clone or insertion leaves the list empty and returns 0, so the old rules are
// gone either way.
int KLT_SearchRuleList::SetContent(const KLT_SearchRuleList *other)
{
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    SetRuleId(other->GetRuleId());
    SetRuleType(other->GetRuleType());
    SetRuleName(other->GetRuleName());
    m_MatchRequired = other->m_MatchRequired;
    m_RuleLogic = other->m_RuleLogic;
    m_reserved = other->m_reserved;
    for (auto *it = other->m_rules.GetHead(); it; it = it->next) {
        KLT_SearchRule *copy = it->GetValue()->Clone();
        if (!copy || !m_rules.AddItemToTail(copy, it->GetId())) {
            VRM_Destroy(copy);
            ClearAll();
            return 0;
        }
        copy->SetParent(this);
    }
    // Carries over gaps too: if rules 1 and 2 remain and the next id was 4, the copy also goes on
    // at 4 and does not give a deleted rule's id to a new one.
    m_rules.SetNextItemId(other->m_rules.GetNextItemId());
    return 1;
}

KLT_SearchRule *KLT_SearchRuleList::Clone() const
{
    auto *copy = new (std::nothrow) KLT_SearchRuleList(*this);
    // A copy that reports itself invalid is dropped here, so that callers have only null to test
    // for.
    if (copy && !copy->IsValid()) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// Takes ownership of the rule in every case: on failure it is destroyed here, and the caller must
// not free or use it again. KLT_NO_ID asks the list for a new id; any other id is kept, and
// refused if already taken.
int KLT_SearchRuleList::AdoptRule(KLT_SearchRule *rule, KLT_U32 id)
{
    if (!rule)
        return 0;
    int ok = 0;
    if (id == KLT_NO_ID) {
        KLT_U32 new_id = KLT_NO_ID;
        ok = m_rules.AddItemToTail(rule, &new_id);
        if (ok)
            rule->SetRuleId(new_id);
    } else if (!m_rules.GetListItem(id)) {
        ok = m_rules.AddItemToTail(rule, id);
        if (ok) {
            rule->SetRuleId(id);
            // Keeps later automatic ids clear of this one: id 7 with the next id at 3 moves the
            // next id to 8. The highest usable id is left out, because one more would be KLT_NO_ID
            // itself.
            if (id >= m_rules.GetNextItemId() && id != KLT_NO_ID - 1)
                m_rules.SetNextItemId(id + 1);
        }
    }
    if (!ok) {
        VRM_Destroy(rule);
        return 0;
    }
    rule->SetParent(this);
    return 1;
}

// KLT_NO_ID as pos means the end. The position is checked before a rule is made, so a bad one
// changes nothing. On success out receives a pointer that the list still owns.
int KLT_SearchRuleList::AddRule(KLT_SearchRuleFactory *factory, KLT_U32 type, KLT_SearchRule **out, KLT_U32 id, KLT_U32 pos)
{
    if (!factory)
        return 0;
    if (pos != KLT_NO_ID && pos > m_rules.Count())
        return 0;
    KLT_SearchRule *rule = factory->CreateRule(type);
    if (!rule || !AdoptRule(rule, id))
        return 0;
    // The rule is already at the tail and counted. With three rules before the call and pos 1, the
    // count is 4 and 1 < 3, so the tail item moves before the item at 1; pos 3 fails the test and
    // the rule stays last.
    if (pos != KLT_NO_ID && pos < m_rules.Count() - 1) {
        auto *item = m_rules.GetTail();
        auto *ref = m_rules.GetListItemByPos(pos);
        m_rules.RemoveListItem(item);
        m_rules.InsertItemBefore(item, ref);
    }
    if (out)
        *out = rule;
    return 1;
}

int KLT_SearchRuleList::AddRuleList(KLT_SearchRuleList **out)
{
    auto *list = new (std::nothrow) KLT_SearchRuleList(m_configUser);
    if (!list || !AdoptRule(list, KLT_NO_ID))
        return 0;
    if (out)
        *out = list;
    return 1;
}

int KLT_SearchRuleList::DeleteRule(KLT_U32 id)
{
    auto *it = m_rules.GetListItem(id);
    if (!it)
        return 0;
    VRM_Destroy(it->GetValue());
    return m_rules.DeleteListItem(it);
}

// Puts the list's logic word between its rules: rules described as A and B under AND give "(A AND
// B)". Nested lists bring their own brackets, which keeps the grouping readable.
int KLT_SearchRuleList::BuildDescription(char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    std::string text = "(";
    char part[4096];
    for (auto *it = m_rules.GetHead(); it; it = it->next) {
        if (it != m_rules.GetHead()) {
            text += ' ';
            text += GetRuleLogicDescr();
            text += ' ';
        }
        // Cleared for each rule, so that one that writes nothing does not repeat the text of the
        // rule before it.
        part[0] = 0;
        it->GetValue()->BuildDescription(part, sizeof part);
        Append(text, part);
    }
    text += ')';
    KLT_StrCopy(buffer, text.c_str(), size);
    return 1;
}

// Tries the list itself, then its rules in order, going down into sublists. Each candidate
// compares its full path, so the id counts from the top of the tree even when the search starts at
// a sublist.
int KLT_SearchRuleList::GetRuleById(const char *id, KLT_U32 flags, KLT_SearchRule **out)
{
    if (KLT_SearchRule::GetRuleById(id, flags, out))
        return 1;
    for (auto *it = m_rules.GetHead(); it; it = it->next)
        if (it->GetValue()->GetRuleById(id, flags, out))
            return 1;
    return 0;
}

// Stops at the first rule that fails; the rules before it stay initialized. An empty list succeeds
// here, while InitEx turns it down through IsValid.
int KLT_SearchRuleList::Init(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
{
    for (auto *it = m_rules.GetHead(); it; it = it->next)
        if (!it->GetValue()->Init(config, config_user, params))
            return 0;
    return 1;
}

// Validates before preparing anything. IsValid writes its own message, so the general text is used
// only when Init fails.
int KLT_SearchRuleList::InitEx(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params, KLT_U32,
                               char *message, KLT_U32 size)
{
    if (!IsValid(message, size))
        return 0;
    if (!Init(config, config_user, params)) {
        if (message && size)
            KLT_StrCopy(message, "Cannot prepare the search rules", size);
        return 0;
    }
    return 1;
}

void KLT_SearchRuleList::GetFileInfoFlags(KLT_U32 *flags)
{
    for (auto *it = m_rules.GetHead(); it; it = it->next)
        it->GetValue()->GetFileInfoFlags(flags);
}

int KLT_SearchRuleList::IsValid(char *message, KLT_U32 size)
{
    if (m_rules.Count() == 0) {
        if (message && size)
            KLT_StrCopy(message, "The rule list is empty", size);
        return 0;
    }
    for (auto *it = m_rules.GetHead(); it; it = it->next)
        if (!it->GetValue()->IsValid(message, size))
            return 0;
    return 1;
}

// One rule that is not for directories only decides the answer, whatever the list's logic; an
// empty list gives 0.
int KLT_SearchRuleList::IsForDirsOnly()
{
    if (m_rules.Count() == 0)
        return 0;
    for (auto *it = m_rules.GetHead(); it; it = it->next)
        if (!it->GetValue()->IsForDirsOnly())
            return 0;
    return 1;
}

// Each rule goes into a "Rule" object under "Rules", and sublists repeat the same layout inside
// theirs. After a failure obj may hold part of the tree.
int KLT_SearchRuleList::Serialize(KLT_ConfigObj *obj)
{
    if (!obj || !VRM_WriteFields(*this, obj) || !obj->AddField("NextRuleId", m_rules.GetNextItemId(), 0))
        return 0;
    KLT_ConfigObj *rules = obj->AddConfigObj("Rules");
    if (!rules)
        return 0;
    for (auto *it = m_rules.GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = rules->AddConfigObj("Rule");
        if (!child || !it->GetValue()->Serialize(child))
            return 0;
    }
    return 1;
}

// Reads the whole tree into a temporary list and clones it into this one at the end. Bad input
// therefore leaves this list as it was; only a failure in the final SetContent leaves it empty.
int KLT_SearchRuleList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    KLT_SearchRuleList read(m_configUser);
    // Gives rules the same chain of ancestors while they are being read as they will have in this
    // list.
    read.SetParent(GetParent());
    if (!VRM_ReadFields(read, obj))
        return 0;
    read.SetRuleType(KLT_RULE_TYPE_LIST);
    KLT_ConfigObj *rules = nullptr;
    if (obj->GetConfigObj("Rules", &rules)) {
        for (KLT_Field *f = rules->GetHead(); f; f = f->GetNext()) {
            if (!f->IsConfigObj())
                continue;
            auto *child = static_cast<KLT_ConfigObj *>(f);
            KLT_U32 type = 0, id = 0;
            // The type is needed to choose the object, and the id to place it. KLT_NO_ID is
            // refused because AdoptRule would take it as a request for a new id.
            if (!child->GetField("RuleType", &type) || !child->GetField("RuleId", &id) || id == KLT_NO_ID)
                return 0;
            KLT_SearchRule *rule = MakeRule(type, m_configUser);
            if (!rule)
                return 0;
            rule->SetParent(&read);
            if (!rule->Deserialize(child)) {
                // Freed here because the rule is not adopted yet; after the AdoptRule call below,
                // which also rejects a repeated id, freeing is no longer this method's task.
                VRM_Destroy(rule);
                return 0;
            }
            if (!read.AdoptRule(rule, id))
                return 0;
        }
    }
    KLT_U32 next = 0;
    // The stored value may only raise the next id. With rules 1 and 4 read the next id is 5: a
    // stored 9 makes it 9, and a stored 3 is ignored.
    if (obj->GetField("NextRuleId", &next) && next > read.m_rules.GetNextItemId())
        read.m_rules.SetNextItemId(next);
    return SetContent(&read);
}

int KLT_SearchRuleList::ExportXml(KLT_U32 flags, KLT_XmlExporter *exporter) { return KLT_SearchRule::ExportXml(flags, exporter); }

int KLT_SearchRuleList::ImportXml(KLT_XmlElement *element, KLT_SearchRuleFactory *)
{
    return KLT_SearchRule::ImportXml(element);
}

// ---- KLT_SearchRuleStored ------------------------------------------------------------------

KLT_SearchRuleStored::KLT_SearchRuleStored(KLT_U32 type) : KLT_SearchRule(type) {}

KLT_SearchRuleStored::~KLT_SearchRuleStored() { VRM_Destroy(m_fields); }

KLT_SearchRuleStored::KLT_SearchRuleStored(const KLT_SearchRuleStored &other) : KLT_SearchRule(other)
{
    if (other.m_fields) {
        m_fields = new (std::nothrow) KLT_ConfigObj(*other.m_fields);
        if (!m_fields)
            m_nValid = 0;
    }
}

// Writes the base fields from the members, then the rest from the object kept by Deserialize, so a
// program that does not know the type still passes its data on.
int KLT_SearchRuleStored::Serialize(KLT_ConfigObj *obj)
{
    if (!KLT_SearchRule::Serialize(obj))
        return 0;
    if (!m_fields)
        return 1;
    for (KLT_Field *f = m_fields->GetHead(); f; f = f->GetNext()) {
        const char *name = f->GetName();
        // The base class has just written these three. Copying the kept ones would add them twice
        // and bring back an old id or name after a change.
        if (name && (!std::strcmp(name, "RuleId") || !std::strcmp(name, "RuleType") || !std::strcmp(name, "RuleName")))
            continue;
        KLT_Field *copy = f->Clone();
        // On success obj owns the clone; it is destroyed here only when it was not added.
        if (!copy || !obj->AddField(copy)) {
            VRM_Destroy(copy);
            return 0;
        }
    }
    return 1;
}

// Keeps a copy of the complete object, the base fields included. The old copy is replaced only
// once the new one exists.
int KLT_SearchRuleStored::Deserialize(KLT_ConfigObj *obj)
{
    if (!KLT_SearchRule::Deserialize(obj))
        return 0;
    auto *copy = new (std::nothrow) KLT_ConfigObj(*obj);
    if (!copy)
        return 0;
    VRM_Destroy(m_fields);
    m_fields = copy;
    return 1;
}

// Fails on purpose: such a rule can be loaded, cloned and saved, but a list that holds one, at any
// depth, does not pass InitEx.
int KLT_SearchRuleStored::IsValid(char *message, KLT_U32 size)
{
    if (message && size) {
        char text[80];
        std::snprintf(text, sizeof text, "Unknown rule type - %" PRIu32, GetRuleType());
        KLT_StrCopy(message, text, size);
    }
    return 0;
}

KLT_SearchRule *KLT_SearchRuleStored::Clone() const
{
    auto *copy = new (std::nothrow) KLT_SearchRuleStored(*this);
    if (copy && !copy->IsValid()) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// ---- KLT_SearchRuleFactory -------------------------------------------------------------------

KLT_SearchRuleFactory::KLT_SearchRuleFactory(VRM_ConfigUser *config_user, KLT_U32) : m_configUser(config_user)
{
    // Takes a snapshot of the types known now. A type registered later is not offered by this
    // factory, though a replaced descriptor is used, since MakeRule asks the registry again.
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (const auto *d : Registry())
        m_types.AddItemToTail(const_cast<tagKLT_SEARCH_RULE_FACTORY *>(d), d->type);
    m_nValid = 1;
}

// Unlike reading a list, this refuses an unknown type instead of making a stored rule for it.
KLT_SearchRule *KLT_SearchRuleFactory::CreateRule(KLT_U32 type) const
{
    if (type != KLT_RULE_TYPE_LIST && !m_types.GetListItem(type))
        return nullptr;
    return MakeRule(type, m_configUser);
}

// ---- KLT_SearchRuleSet ---------------------------------------------------------------------

void KLT_SearchRuleSet::ClearAll()
{
    for (Item *it = GetHead(); it; it = it->next)
        VRM_Destroy(it->GetValue());
    Clear();
}

int KLT_SearchRuleSet::SetContent(const KLT_SearchRuleSet *other)
{
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    for (Item *it = other->GetHead(); it; it = it->next) {
        // The cast holds because the items are rule lists, and a list's Clone makes a
        // KLT_SearchRuleList.
        auto *copy = static_cast<KLT_SearchRuleList *>(it->GetValue()->Clone());
        if (!copy || !AddItemToTail(copy, it->GetName() ? it->GetName() : "", it->GetId())) {
            VRM_Destroy(copy);
            ClearAll();
            return 0;
        }
    }
    SetNextItemId(other->GetNextItemId());
    return 1;
}

// Finds the list by name or creates it, then adds a rule if one is given. A null rule just makes
// sure that the list exists, and an empty name is refused.
int KLT_SearchRuleSet::AddRuleList(const char *name, KLT_SearchRuleFactory *, KLT_SearchRule *rule)
{
    if (!name || !*name)
        return 0;
    KLT_SearchRuleList *list = nullptr;
    if (!GetRuleList(name, &list)) {
        list = new (std::nothrow) KLT_SearchRuleList(m_configUser);
        KLT_U32 id = KLT_NO_ID;
        if (!list || !AddItemToTail(list, name, &id)) {
            delete list;
            return 0;
        }
        list->SetRuleId(id);
        list->SetRuleName(name);
    }
    if (!rule)
        return 1;
    // The list adopts a clone, so the caller keeps its own rule.
    KLT_SearchRule *copy = rule->Clone();
    return copy ? list->AdoptRule(copy, KLT_NO_ID) : 0;
}

int KLT_SearchRuleSet::Serialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    for (Item *it = GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = obj->AddConfigObj("RuleList");
        if (!child || !child->AddField("Name", it->GetName() ? it->GetName() : "", 0) ||
            !it->GetValue()->Serialize(child))
            return 0;
    }
    return 1;
}

// Reads into a temporary set, so a nameless or repeated list, or one that cannot be read, leaves
// this set unchanged. Item ids are not stored and are handed out anew in reading order.
int KLT_SearchRuleSet::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    KLT_SearchRuleSet read(m_configUser);
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        auto *child = static_cast<KLT_ConfigObj *>(f);
        char name[260] = {};
        if (!child->GetField("Name", name, sizeof name) || !name[0] || read.IsRuleListExists(name))
            return 0;
        auto *list = new (std::nothrow) KLT_SearchRuleList(m_configUser);
        KLT_U32 id = KLT_NO_ID;
        if (!list || !list->Deserialize(child) || !read.AddItemToTail(list, name, &id)) {
            delete list;
            return 0;
        }
    }
    return SetContent(&read);
}

// Counts rules at all levels, sublists included but not the top list, whose depth is 1. A list of
// two rules, one of them a sublist of three, gives count 5 and depth 2.
void VRM_MeasureRules(const KLT_SearchRuleList *list, KLT_U32 *count, KLT_U32 *depth)
{
    *count = 0;
    *depth = 0;
    if (!list)
        return;
    // Explicit stack: a received list may nest deeper than the bound it is measured against.
    std::vector<std::pair<const KLT_SearchRuleList *, KLT_U32>> pending{{list, 1}};
    // Stops once a bound is passed. The figures are then not the full totals, but enough to show
    // that the list is too large.
    while (!pending.empty() && *count <= KLT_RULES_MAX_COUNT && *depth <= KLT_RULES_MAX_DEPTH) {
        auto [current, level] = pending.back();
        pending.pop_back();
        *depth = std::max(*depth, level);
        for (auto *it = current->GetRuleList()->GetHead(); it; it = it->next) {
            ++*count;
            if (auto *sub = dynamic_cast<const KLT_SearchRuleList *>(it->GetValue()))
                pending.emplace_back(sub, level + 1);
        }
    }
}
