// Search rules: the tests that select files. A rule list is itself a rule, so lists nest; a
// rule set gathers named rule lists (the user's custom categories); a factory makes rules by
// type. The rule kinds that test file properties register themselves with
// VRM_RegisterSearchRuleType; a stored rule whose type no kind claims is kept as it was read
// (KLT_SearchRuleStored), so that nothing of a configuration is lost.
#pragma once

#include "KLT_List.h"
#include "VRM_RecordFields.h"

class KLT_ConfigObj;
class KLT_Event;
class KLT_FileTask;
class KLT_SearchRuleFactory;
class KLT_SearchRuleList;
class KLT_XmlElement;
class KLT_XmlExporter;
class VRM_Config;
class VRM_ConfigUser;

// What a search learns of one file: state 1 when the file matches (2 when it does not), and for
// a match the rule that decided and the fact of the file that rule tested.
struct tagKLT_SEARCH_RESULT
{
    KLT_U32 state = 2;
    char matchingRule[260] = {};
    char matchingData[260] = {};
};

// Rule type of a nested rule list.
inline constexpr KLT_U32 KLT_RULE_TYPE_LIST = 0;

class KLT_SearchRule : public KLT_Object
{
public:
    KLT_SearchRule(KLT_U32 type = KLT_RULE_TYPE_LIST) : m_RuleType(type) { m_nValid = 1; }
    KLT_SearchRule(const KLT_SearchRule &) = default;
    KLT_SearchRule &operator=(const KLT_SearchRule &) = default;

    virtual int BuildDescription(char *buffer, KLT_U32 size);
    virtual int BuildRuleDescriptor(char *buffer, KLT_U32 size);
    // Ids from the outermost list down to this rule, joined by "."; *depth gets their number.
    virtual int BuildFullId(char *buffer, KLT_U32 size, KLT_U32 *depth);
    // The rule whose full id is id (this rule or, for lists, one below it).
    virtual int GetRuleById(const char *id, KLT_U32 flags, KLT_SearchRule **out);
    virtual int Init(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    virtual int Init(const char *text);
    virtual int Serialize(KLT_ConfigObj *obj);
    virtual int Deserialize(KLT_ConfigObj *obj);
    virtual int ImportXml(KLT_XmlElement *element);
    virtual int ExportXml(KLT_U32 flags, KLT_XmlExporter *exporter);
    // Evaluates the rule for the file: nonzero when the evaluation ran, with the verdict in
    // result->state (when result is given) and the evaluation detail in *status.
    virtual int DoProcess(KLT_FileTask *task, KLT_Event *stop, KLT_U32 flags, tagKLT_SEARCH_RESULT *result,
                          KLT_U32 *status) = 0;
    virtual void GetFileInfoFlags(KLT_U32 *flags) = 0;
    virtual int IsValid(char *message, KLT_U32 size) = 0;
    using KLT_Object::IsValid; // construction succeeded
    virtual int IsForDirsOnly() = 0;
    // A deep copy (nested rules included) that the caller owns; null on failure.
    virtual KLT_SearchRule *Clone() const = 0;

    static const char *GetOpDescriptor(KLT_U32 op);
    static const char *GetOpDescriptorEx(KLT_U32 op);
    static int IsNotOperator(KLT_U32 op);

    KLT_SearchRuleList *GetParent() const { return m_parent; }
    void SetParent(KLT_SearchRuleList *parent) { m_parent = parent; }

    template <class V> void VisitFields(V &v)
    {
        v("RuleId", m_RuleId);
        v("RuleType", m_RuleType);
        v("RuleName", m_RuleName);
    }

    VRM_VALUE(KLT_U32, RuleId)
    VRM_VALUE(KLT_U32, RuleType)
    VRM_TEXT(RuleName, 64)

private:
    KLT_SearchRuleList *m_parent = nullptr;
};

// A list of rules combined by its logic. Owns its rules; a copy owns copies of them.
class KLT_SearchRuleList : public KLT_SearchRule
{
public:
    explicit KLT_SearchRuleList(VRM_ConfigUser *config_user = nullptr);
    ~KLT_SearchRuleList() override { ClearAll(); }
    KLT_SearchRuleList(const KLT_SearchRuleList &other);
    KLT_SearchRuleList &operator=(const KLT_SearchRuleList &other);

    int BuildDescription(char *buffer, KLT_U32 size) override;
    int GetRuleById(const char *id, KLT_U32 flags, KLT_SearchRule **out) override;
    int Init(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params) override;
    int Serialize(KLT_ConfigObj *obj) override;
    int Deserialize(KLT_ConfigObj *obj) override;
    int ExportXml(KLT_U32 flags, KLT_XmlExporter *exporter) override;
    // Combines the rules by the list's logic, with the verdict of Evaluate; an empty list matches
    // nothing. 0 (not run) for a null task or a stop; a match names its first matching rule.
    int DoProcess(KLT_FileTask *task, KLT_Event *stop, KLT_U32 flags, tagKLT_SEARCH_RESULT *result,
                  KLT_U32 *status) override;
    void GetFileInfoFlags(KLT_U32 *flags) override;
    int IsValid(char *message, KLT_U32 size) override;
    using KLT_Object::IsValid;
    int IsForDirsOnly() override;
    KLT_SearchRule *Clone() const override;
    // Non-zero when the file satisfies the list (VRM_EvaluateRules, KLT_SearchRuleKinds.h).
    int Evaluate(KLT_FileTask *task, KLT_Event *stop, KLT_U32 flags, KLT_U32 *detail);
    virtual int ImportXml(KLT_XmlElement *element, KLT_SearchRuleFactory *factory);
    virtual int InitEx(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params, KLT_U32 flags,
                       char *message, KLT_U32 size);
    using KLT_SearchRule::ImportXml;

    static const char *GetRuleLogicDescr(KLT_U32 logic);
    const char *GetRuleLogicDescr() const { return GetRuleLogicDescr(m_RuleLogic); }

    KLT_List<KLT_SearchRule *> *GetRuleList() { return &m_rules; }
    const KLT_List<KLT_SearchRule *> *GetRuleList() const { return &m_rules; }
    KLT_U32 GetRuleCount() const { return m_rules.Count(); }
    int GetRule(KLT_U32 id, KLT_SearchRule **out) const
    {
        auto *it = m_rules.GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }

    // Creates a rule of the type through the factory and appends it. id: the rule's id, or
    // KLT_NO_ID for the list's next id; pos: the position, or KLT_NO_ID for the tail.
    int AddRule(KLT_SearchRuleFactory *factory, KLT_U32 type, KLT_SearchRule **out, KLT_U32 id, KLT_U32 pos);
    // Appends a rule that the list takes over (freed by the list even when the add fails).
    int AdoptRule(KLT_SearchRule *rule, KLT_U32 id);
    int AddRuleList(KLT_SearchRuleList **out);
    int DeleteRule(KLT_U32 id);
    int ClearAll();
    int SetContent(const KLT_SearchRuleList *other);

    VRM_ConfigUser *GetConfigUser() const { return m_configUser; }

    template <class V> void VisitFields(V &v)
    {
        KLT_SearchRule::VisitFields(v);
        v("MatchRequired", m_MatchRequired);
        v("RuleLogic", m_RuleLogic);
    }

    VRM_VALUE(int, MatchRequired)
    VRM_VALUE(KLT_U32, RuleLogic)

private:
    VRM_ConfigUser *m_configUser = nullptr;
    KLT_U32 m_reserved = 0;
    KLT_List<KLT_SearchRule *> m_rules{1};
};

// Bounds of the rules that come from someone else (a classification module, a received
// profile): at most this many rules in all (a nested list counts as one), lists nested at
// most this deep (a list without nested lists is 1 deep).
inline constexpr KLT_U32 KLT_RULES_MAX_COUNT = 10000;
inline constexpr KLT_U32 KLT_RULES_MAX_DEPTH = 8;
// The rules of a list, those of its nested lists included, and how deep its lists nest; the
// walk stops once either passes its bound above.
void VRM_MeasureRules(const KLT_SearchRuleList *list, KLT_U32 *count, KLT_U32 *depth);

// A rule read from a configuration whose type no registered kind makes. It keeps every field
// it was read with and writes them back unchanged; it matches nothing and is never valid for a
// search.
class KLT_SearchRuleStored : public KLT_SearchRule
{
public:
    explicit KLT_SearchRuleStored(KLT_U32 type);
    ~KLT_SearchRuleStored() override;
    KLT_SearchRuleStored(const KLT_SearchRuleStored &other);
    KLT_SearchRuleStored &operator=(const KLT_SearchRuleStored &) = delete;

    int Serialize(KLT_ConfigObj *obj) override;
    int Deserialize(KLT_ConfigObj *obj) override;
    int DoProcess(KLT_FileTask *, KLT_Event *, KLT_U32, tagKLT_SEARCH_RESULT *, KLT_U32 *) override { return 0; }
    void GetFileInfoFlags(KLT_U32 *) override {}
    int IsValid(char *message, KLT_U32 size) override;
    using KLT_Object::IsValid;
    int IsForDirsOnly() override { return 0; }
    KLT_SearchRule *Clone() const override;

private:
    KLT_ConfigObj *m_fields = nullptr; // the stored object, owned
};

// How a rule kind is made: its type, a display name and the function that creates a rule.
struct tagKLT_SEARCH_RULE_FACTORY
{
    KLT_U32 type;
    const char *name;
    KLT_SearchRule *(*create)(VRM_ConfigUser *config_user);
};

// Registers a rule kind for every factory built afterwards; a type registered twice keeps the
// later descriptor. The descriptor must live as long as the program.
void VRM_RegisterSearchRuleType(const tagKLT_SEARCH_RULE_FACTORY *descriptor);

class KLT_SearchRuleFactory : public KLT_Object
{
public:
    KLT_SearchRuleFactory(VRM_ConfigUser *config_user, KLT_U32 flags);
    KLT_SearchRuleFactory(const KLT_SearchRuleFactory &) = delete;
    KLT_SearchRuleFactory &operator=(const KLT_SearchRuleFactory &) = delete;

    KLT_List<tagKLT_SEARCH_RULE_FACTORY *> *GetRuleList() { return &m_types; }
    // A new rule of the type (type 0 a rule list); null for an unknown type or no memory.
    KLT_SearchRule *CreateRule(KLT_U32 type) const;
    VRM_ConfigUser *GetConfigUser() const { return m_configUser; }

private:
    VRM_ConfigUser *m_configUser;
    KLT_List<tagKLT_SEARCH_RULE_FACTORY *> m_types;
};

// Named rule lists, one item per list named by its category. Owns its lists; deep copies.
class KLT_SearchRuleSet : public KLT_List<KLT_SearchRuleList *>
{
public:
    explicit KLT_SearchRuleSet(VRM_ConfigUser *config_user = nullptr) : KLT_List<KLT_SearchRuleList *>(1), m_configUser(config_user)
    {
        m_nValid = 1;
    }
    ~KLT_SearchRuleSet() override { ClearAll(); }
    KLT_SearchRuleSet(const KLT_SearchRuleSet &other) : KLT_List<KLT_SearchRuleList *>(1), m_configUser(other.m_configUser)
    {
        SetContent(&other);
    }
    KLT_SearchRuleSet &operator=(const KLT_SearchRuleSet &other)
    {
        if (this != &other)
            SetContent(&other);
        return *this;
    }

    int IsRuleListExists(const char *name) const { return GetListItem(name) ? 1 : 0; }
    int GetRuleList(const char *name, KLT_SearchRuleList **out) const
    {
        Item *it = GetListItem(name);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    // Adds a copy of the rule to the rule list of that name, created when missing (a null rule
    // only makes sure the list exists). 0 for a null or empty name or exhausted memory.
    int AddRuleList(const char *name, KLT_SearchRuleFactory *factory, KLT_SearchRule *rule);
    void ClearAll();
    int SetContent(const KLT_SearchRuleSet *other);
    int Serialize(KLT_ConfigObj *obj);
    int Deserialize(KLT_ConfigObj *obj);

private:
    VRM_ConfigUser *m_configUser;
};
