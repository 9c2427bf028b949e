/*
 * Holds classification modules as trees of groups and classes, and matching trees for the results
 * of a run. Definition classes carry search rules, which Validate checks through the whole tree,
 * while result classes carry file counts and sizes. Each container owns what is added to it and
 * deletes it in its destructor. VRM_InitDefaultClsModule fills a module from the built-in file
 * type categories.
 */
#include "KLT_ClsModule.h"

#include "KLT_FileTypes.h"
#include "KLT_Report.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchRuleKinds.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Deletes the values by hand before clearing, so it must only be used on a list that owns its
// values.
template <class T> void DeleteValues(KLT_List<T *> &list)
{
    for (auto *it = list.GetHead(); it; it = it->next)
        delete it->GetValue();
    list.Clear();
}

// Takes ownership whatever the outcome: when the append fails, the value is deleted. A caller that
// gets 0 must not use or delete the pointer again. An empty name is passed to the list as null,
// the same as no name.
template <class T> int Adopt(KLT_List<T *> &list, T *value, const char *name, KLT_U32 id)
{
    if (!value)
        return 0;
    if (!list.AddItemToTail(value, name && *name ? name : nullptr, id)) {
        delete value;
        return 0;
    }
    return 1;
}

// Copies a name to the heap: null for a null or empty text (*failed stays false), null with
// *failed set when the copy cannot be allocated.
char *HeapName(const char *text, bool *failed)
{
    *failed = false;
    if (!text || !*text)
        return nullptr;
    size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (!copy) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(copy, text, size);
    return copy;
}

} // namespace

// ---- module descriptions -------------------------------------------------------------------

int KLT_ClsModuleInfo::Validate() { return m_moduleName[0] && m_mode <= 11 ? 1 : 0; }

// The table is indexed by mode, so its order is fixed: 9 gives "AUTO-GROUP". A mode of 12 or more
// falls back to "MANUAL". A new mode needs an entry here, and the limit in Validate must grow with
// it.
const char *KLT_ClsModuleInfo::GetModeName(KLT_U32 mode)
{
    static const char *const kNames[] = {"MANUAL",      "AUTO-EXTENSION", "AUTO-USER",  "AUTO-CDATE",
                                         "AUTO-MDATE",  "AUTO-ADATE",     "AUTO-CHOUR", "AUTO-MHOUR",
                                         "AUTO-AHOUR",  "AUTO-GROUP",     "AUTO-PROGRAM", "AUTO-DACL"};
    return mode < 12 ? kNames[mode] : "MANUAL";
}

// Going by the name table, these are the extension, user, three hour and group modes.
int KLT_ClsModuleInfo::IsMasterGroupRequired() const
{
    switch (m_mode) {
    case 1: case 2: case 6: case 7: case 8: case 9: return 1;
    default: return 0;
    }
}

void KLT_ClsModuleList::ClearAll() { DeleteValues(*this); }

// ---- classes and groups ----------------------------------------------------------------------

KLT_ClsClass::~KLT_ClsClass() { std::free(m_className); }

// The old name is freed before text is read, so text must not be the pointer this object already
// holds. If the copy cannot be allocated, the error is reported and the class is left without a
// name.
void KLT_ClsClass::SetClassName(const char *text)
{
    std::free(m_className);
    m_className = nullptr;
    bool failed = false;
    m_className = HeapName(text, &failed);
    if (failed)
        KLT_GetReportFunction("platform/libvrm/KLT_ClsClass", __LINE__)(KLT_LOG_ERROR, "Cannot alloc %ld bytes of memory",
                                                                        static_cast<long>(std::strlen(text) + 1));
}

KLT_ClsClassGroup::~KLT_ClsClassGroup()
{
    DeleteValues(m_classes);
    DeleteValues(m_groups);
}

// Searches the subgroups depth first and then this group's own classes, so a match at any depth
// counts.
int KLT_ClsClassGroup::IsClassInGroup(const char *name) const
{
    for (auto *it = m_groups.GetHead(); it; it = it->next)
        if (it->GetValue()->IsClassInGroup(name))
            return 1;
    KLT_ClsClass *c = nullptr;
    return GetClass(name, &c);
}

// Counts recursively: two classes here and a subgroup with three give 5. Groups themselves are not
// counted.
KLT_U32 KLT_ClsClassGroup::GetTotalClassCount() const
{
    KLT_U32 n = m_classes.Count();
    for (auto *it = m_groups.GetHead(); it; it = it->next)
        n += it->GetValue()->GetTotalClassCount();
    return n;
}

// The name and id are read at this moment to key the list item, so set both before adding the
// class. The class belongs to the group afterwards, or is already deleted if the result is 0.
int KLT_ClsClassGroup::AddClass(KLT_ClsClass *cls) { return cls ? Adopt(m_classes, cls, cls->GetClassName(), cls->GetClassId()) : 0; }

int KLT_ClsClassGroup::AddGroup(KLT_ClsClassGroup *group)
{
    return group ? Adopt(m_groups, group, group->GetGroupName(), group->GetGroupId()) : 0;
}

// ---- modules -------------------------------------------------------------------------------

KLT_ClsModule::KLT_ClsModule(VRM_ConfigUser *config_user) : m_factory(config_user, 1) {}

KLT_ClsModule::~KLT_ClsModule() { ClearAll(); }

void KLT_ClsModule::ClearAll()
{
    // The index refers to classes owned by the lists, so it is emptied before they are deleted.
    m_classIndex.DeleteBuckets();
    DeleteValues(m_classes);
    DeleteValues(m_groups);
}

// A class without a name is kept in the list but not entered in the index. Classes that arrive
// inside a group through AddGroup are not indexed here either.
int KLT_ClsModule::AddClass(KLT_ClsClass *cls)
{
    if (!cls || !Adopt(m_classes, cls, cls->GetClassName(), cls->GetClassId()))
        return 0;
    if (cls->GetClassName())
        m_classIndex.AddItem(cls->GetClassName(), cls);
    return 1;
}

int KLT_ClsModule::AddGroup(KLT_ClsClassGroup *group)
{
    return group ? Adopt(m_groups, group, group->GetGroupName(), group->GetGroupId()) : 0;
}

namespace {

// Stops at the first class whose rules are invalid. The message text is only needed for the call
// and is dropped.
int ValidateClasses(KLT_List<KLT_ClsClass *> &classes)
{
    char message[256];
    for (auto *it = classes.GetHead(); it; it = it->next)
        if (!it->GetValue()->GetRuleList()->IsValid(message, sizeof message))
            return 0;
    return 1;
}

// Descends into nested groups; an empty list is valid.
int ValidateGroups(KLT_List<KLT_ClsClassGroup *> &groups)
{
    for (auto *it = groups.GetHead(); it; it = it->next)
        if (!ValidateClasses(*it->GetValue()->GetClassList()) || !ValidateGroups(*it->GetValue()->GetGroupList()))
            return 0;
    return 1;
}

} // namespace

// The name and mode are checked first, then the classes directly in the module, then the group
// tree. A module without classes or groups can therefore be valid.
int KLT_ClsModule::Validate()
{
    return KLT_ClsModuleInfo::Validate() && ValidateClasses(m_classes) && ValidateGroups(m_groups) ? 1 : 0;
}

// Replaces the module's content with one group per file type category, each holding one class of
// the same name whose single rule refers to that category. If a step fails, 0 is returned and the
// groups added so far stay in the module.
int VRM_InitDefaultClsModule(KLT_ClsModule *module)
{
    if (!module)
        return 0;
    module->ClearAll();
    module->SetModuleName(KLT_DEFAULT_CLS_PLUGIN);
    module->SetModuleVersion("1.0");
    module->SetModuleAuthor("built-in");
    module->SetModuleStatus("Ready");
    module->SetMode(KLT_CLS_MODULE_AUTO_EXTENSION);
    module->SetProtected(1);
    for (KLT_U32 i = 0; i < VRM_GetFileTypeCategoryCount(); ++i) {
        const char *name = VRM_GetFileTypeCategoryName(i);
        auto *group = new (std::nothrow) KLT_ClsClassGroup();
        auto *cls = new (std::nothrow) KLT_ClsClass();
        if (!group || !cls) {
            delete group;
            delete cls;
            return 0;
        }
        group->SetGroupName(name);
        // Ids start at 1, so category index 0 becomes group 1 and class 1.
        group->SetGroupId(i + 1);
        cls->SetClassName(name);
        cls->SetClassId(i + 1);
        KLT_SearchRule *rule = nullptr;
        if (!cls->GetRuleList()->AddRule(module->GetRuleFactory(), KLT_RULE_TYPE_PLUGIN, &rule, KLT_NO_ID, KLT_NO_ID)) {
            delete group;
            delete cls;
            return 0;
        }
        // The cast depends on the rule type requested from AddRule above, so the two must change
        // together.
        auto *plugin = static_cast<KLT_SearchRulePlugin *>(rule);
        plugin->SetOperator(KLT_OP_EQ);
        plugin->SetPluginName(KLT_DEFAULT_CLS_PLUGIN);
        plugin->SetCategoryName(name);
        plugin->SetClassName(name);
        // A failed AddClass has already deleted cls, so only the group is left to delete. From
        // here on the group owns the class.
        if (!group->AddClass(cls)) {
            delete group;
            return 0;
        }
        // A failed AddGroup has already deleted the group together with its class.
        if (!module->AddGroup(group))
            return 0;
    }
    return 1;
}

// ---- results ---------------------------------------------------------------------------------

KLT_ClsResultsClass::~KLT_ClsResultsClass() { std::free(m_className); }

// A null or empty text clears the name and still returns 1; 0 means that the copy could not be
// allocated.
int KLT_ClsResultsClass::SetClassName(const char *text)
{
    std::free(m_className);
    m_className = nullptr;
    bool failed = false;
    m_className = HeapName(text, &failed);
    if (failed) {
        KLT_GetReportFunction("platform/libvrm/KLT_ClsResultsClass", __LINE__)(
            KLT_LOG_ERROR, "KLT_ClsResultsClass::SetClassName: Cannot alloc %lu bytes of memory",
            static_cast<unsigned long>(std::strlen(text) + 1));
        return 0;
    }
    return 1;
}

void KLT_ClsResultsClass::MergeResults(const KLT_ClsResultsClass *other)
{
    if (!other)
        return;
    m_fileCount += other->m_fileCount;
    m_totalSize += other->m_totalSize;
}

// Returns 0 without changes when no files are counted. Without a pool or an item the size counts
// as 0, so only the counters go down.
int KLT_ClsResultsClass::RemoveFile(int filter, void *item)
{
    if (m_fileCount == 0)
        return 0;
    // The size must be read before the pool removes the item at the end of this method.
    KLT_U64 size = m_filePool && item ? m_filePool->GetFileSize(item) : 0;
    --m_fileCount;
    // Subtraction stops at zero because the totals are unsigned: removing 150 from 100 leaves 0
    // instead of wrapping to a huge number.
    m_totalSize -= size <= m_totalSize ? size : m_totalSize;
    if (filter && m_filterFiles) {
        --m_filterFiles;
        m_filterSpace -= size <= m_filterSpace ? size : m_filterSpace;
    }
    if (m_filePool && item)
        m_filePool->RemoveFile(item);
    return 1;
}

KLT_ClsResultsGroup::~KLT_ClsResultsGroup()
{
    DeleteValues(m_classes);
    DeleteValues(m_groups);
}

int KLT_ClsResultsGroup::IsClassInGroup(const char *name) const
{
    for (auto *it = m_groups.GetHead(); it; it = it->next)
        if (it->GetValue()->IsClassInGroup(name))
            return 1;
    KLT_ClsResultsClass *c = nullptr;
    return GetClass(name, &c);
}

KLT_U32 KLT_ClsResultsGroup::GetTotalClassCount() const
{
    KLT_U32 n = m_classes.Count();
    for (auto *it = m_groups.GetHead(); it; it = it->next)
        n += it->GetValue()->GetTotalClassCount();
    return n;
}

// Ownership passes as in KLT_ClsClassGroup: a class that cannot be added is deleted.
int KLT_ClsResultsGroup::AddClass(KLT_ClsResultsClass *cls)
{
    return cls ? Adopt(m_classes, cls, cls->GetClassName(), cls->GetClassId()) : 0;
}

int KLT_ClsResultsGroup::AddGroup(KLT_ClsResultsGroup *group)
{
    return group ? Adopt(m_groups, group, group->GetGroupName(), group->GetGroupId()) : 0;
}

KLT_ClsResultsModule::~KLT_ClsResultsModule()
{
    DeleteValues(m_classes);
    DeleteValues(m_groups);
}

int KLT_ClsResultsModule::AddClass(KLT_ClsResultsClass *cls)
{
    return cls ? Adopt(m_classes, cls, cls->GetClassName(), cls->GetClassId()) : 0;
}

int KLT_ClsResultsModule::AddGroup(KLT_ClsResultsGroup *group)
{
    return group ? Adopt(m_groups, group, group->GetGroupName(), group->GetGroupId()) : 0;
}

// Adjusts only the module totals, with the size given by the caller. The counters of the class are
// changed separately by KLT_ClsResultsClass::RemoveFile.
int KLT_ClsResultsModule::RemoveFile(int filter, KLT_U64 size)
{
    if (m_totalFiles == 0)
        return 0;
    --m_totalFiles;
    m_totalSpace -= size <= m_totalSpace ? size : m_totalSpace;
    if (filter && m_filterFiles) {
        --m_filterFiles;
        m_filterSpace -= size <= m_filterSpace ? size : m_filterSpace;
    }
    return 1;
}
