// Classification modules: the description of a module (KLT_ClsModuleInfo), the loaded module
// with its class groups and classes (KLT_ClsModule, KLT_ClsClassGroup, KLT_ClsClass), and the
// results of a classification run that mirror them (KLT_ClsResultsModule, KLT_ClsResultsGroup,
// KLT_ClsResultsClass).
//
// Ownership: a module owns its top-level groups and classes, a group its classes and
// sub-groups, a result module and a result group likewise. The records hold heap texts and
// owned children, so they are not copied. Text setters cut a text that does not fit to the
// array (259 bytes for the 260-byte fields), on a UTF-8 character boundary.
#pragma once

#include "KLT_HashTable.h"
#include "KLT_List.h"
#include "KLT_SearchRule.h"
#include "KLT_Sync.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

#include <cstring>

class KLT_ClsClass;
class KLT_ClsClassGroup;
class KLT_FilePoolEx;

// Module modes.
inline constexpr KLT_U32 KLT_CLS_MODULE_MANUAL = 0;
inline constexpr KLT_U32 KLT_CLS_MODULE_AUTO_EXTENSION = 1;

// Looks up the first item of a list by exact name (a null name finds nothing) or by id.
template <class T> int VRM_FindItem(const KLT_List<T> &list, const char *name, T *out)
{
    if (!name)
        return 0;
    for (auto *it = list.GetHead(); it; it = it->next)
        if (it->GetName() && std::strcmp(it->GetName(), name) == 0) {
            *out = it->GetValue();
            return 1;
        }
    return 0;
}
template <class T> int VRM_FindItem(const KLT_List<T> &list, KLT_U32 id, T *out)
{
    auto *it = list.GetListItem(id);
    if (!it)
        return 0;
    *out = it->GetValue();
    return 1;
}

class KLT_ClsModuleInfo : public KLT_Object
{
public:
    KLT_ClsModuleInfo() { m_nValid = 1; }
    KLT_ClsModuleInfo(const KLT_ClsModuleInfo &) = default;
    KLT_ClsModuleInfo &operator=(const KLT_ClsModuleInfo &) = default;

    // 1 when the description can be used: a module name and a known mode.
    virtual int Validate();

    static const char *GetModeName(KLT_U32 mode);
    // 1 for the modes whose classes sit under a master group: 1, 2, 6, 7, 8 and 9.
    int IsMasterGroupRequired() const;

    KLT_U32 GetMatchCount() const { return m_matchCount; }
    void SetMatchCount(KLT_U32 v) { m_matchCount = v; }
#define KLT_CLS_TEXT(Name, member)                                                                                     \
    const char *Get##Name() const { return member; }                                                                   \
    void Set##Name(const char *text) { KLT_StrCopy(member, text, sizeof member); }
    KLT_CLS_TEXT(ModuleName, m_moduleName)
    KLT_CLS_TEXT(ModuleVersion, m_moduleVersion)
    KLT_CLS_TEXT(ModuleDate, m_moduleDate)
    KLT_CLS_TEXT(ModuleTime, m_moduleTime)
    KLT_CLS_TEXT(ModuleStatus, m_moduleStatus)
    KLT_CLS_TEXT(ModuleAuthor, m_moduleAuthor)
    KLT_CLS_TEXT(IconName, m_iconName)
    KLT_CLS_TEXT(FileName, m_fileName)
    int IsProtected() const { return m_protected; }
    void SetProtected(int v) { m_protected = v; }
    KLT_U32 GetMode() const { return m_mode; }
    void SetMode(KLT_U32 v) { m_mode = v; }
    KLT_U32 GetModuleId() const { return m_moduleId; }
    void SetModuleId(KLT_U32 v) { m_moduleId = v; }

private:
    KLT_U32 m_matchCount = 0;
    char m_moduleName[260] = {};
    char m_moduleVersion[260] = {};
    char m_moduleDate[260] = {};
    char m_moduleTime[260] = {};
    char m_moduleStatus[260] = {};
    char m_moduleAuthor[260] = {};
    char m_iconName[260] = {};
    char m_fileName[260] = {};
    int m_protected = 0;
    KLT_U32 m_mode = 0;
    KLT_U32 m_moduleId = 0;
};
#undef KLT_CLS_TEXT

// Module descriptions by name; owns them.
class KLT_ClsModuleList : public KLT_List<KLT_ClsModuleInfo *>
{
public:
    KLT_ClsModuleList() { m_nValid = 1; }
    ~KLT_ClsModuleList() override { ClearAll(); }
    KLT_ClsModuleList(const KLT_ClsModuleList &) = delete;
    KLT_ClsModuleList &operator=(const KLT_ClsModuleList &) = delete;

    int GetModule(const char *name, KLT_ClsModuleInfo **out) const { return VRM_FindItem(*this, name, out); }
    int IsModuleExists(const char *name) const
    {
        KLT_ClsModuleInfo *m = nullptr;
        return GetModule(name, &m);
    }
    void ClearAll();
};

// One class: a name and the rules that select its files.
class KLT_ClsClass : public KLT_Object
{
public:
    KLT_ClsClass() { m_nValid = 1; }
    ~KLT_ClsClass() override;
    KLT_ClsClass(const KLT_ClsClass &) = delete;
    KLT_ClsClass &operator=(const KLT_ClsClass &) = delete;

    const char *GetClassName() const { return m_className; }
    // Frees the old name; a null or empty text leaves the class without one.
    void SetClassName(const char *text);
    KLT_U32 GetClassId() const { return m_classId; }
    void SetClassId(KLT_U32 v) { m_classId = v; }
    KLT_U32 GetClassType() const { return m_classType; }
    void SetClassType(KLT_U32 v) { m_classType = v; }
    KLT_SearchRuleList *GetRuleList() { return &m_ruleList; }
    int IsHashed() const { return m_hashed; }
    void SetHashed(int v) { m_hashed = v; }

private:
    char *m_className = nullptr;
    KLT_U32 m_classId = 0;
    KLT_U32 m_classType = 0;
    KLT_SearchRuleList m_ruleList;
    int m_hashed = 0;
};

// A named group of classes and sub-groups.
class KLT_ClsClassGroup : public KLT_Object
{
public:
    explicit KLT_ClsClassGroup(KLT_ClsClassGroup *parent = nullptr) : m_parent(parent) { m_nValid = 1; }
    ~KLT_ClsClassGroup() override;
    KLT_ClsClassGroup(const KLT_ClsClassGroup &) = delete;
    KLT_ClsClassGroup &operator=(const KLT_ClsClassGroup &) = delete;

    const char *GetGroupName() const { return m_groupName; }
    void SetGroupName(const char *text) { KLT_StrCopy(m_groupName, text, sizeof m_groupName); }
    KLT_U32 GetGroupId() const { return m_groupId; }
    void SetGroupId(KLT_U32 v) { m_groupId = v; }
    KLT_ClsClassGroup *GetParentGroup() const { return m_parent; }
    KLT_List<KLT_ClsClass *> *GetClassList() { return &m_classes; }
    KLT_U32 GetClassCount() const { return m_classes.Count(); }
    KLT_List<KLT_ClsClassGroup *> *GetGroupList() { return &m_groups; }
    KLT_U32 GetGroupCount() const { return m_groups.Count(); }

    int GetClass(const char *name, KLT_ClsClass **out) const { return VRM_FindItem(m_classes, name, out); }
    int GetGroup(const char *name, KLT_ClsClassGroup **out) const { return VRM_FindItem(m_groups, name, out); }
    int IsGroupExists(const char *name) const
    {
        KLT_ClsClassGroup *g = nullptr;
        return GetGroup(name, &g);
    }
    // Sub-groups first (depth-first, in list order), then the group's own classes.
    int IsClassInGroup(const char *name) const;
    KLT_U32 GetTotalClassCount() const;

    // Adds a class (named after its name) or a sub-group that the group takes over; 0 (and
    // the object freed) on failure.
    int AddClass(KLT_ClsClass *cls);
    int AddGroup(KLT_ClsClassGroup *group);

private:
    char m_groupName[260] = {};
    KLT_U32 m_groupId = 0;
    KLT_ClsClassGroup *m_parent;
    KLT_List<KLT_ClsClass *> m_classes;
    KLT_List<KLT_ClsClassGroup *> m_groups;
};

// A loaded classification module.
class KLT_ClsModule : public KLT_ClsModuleInfo
{
public:
    explicit KLT_ClsModule(VRM_ConfigUser *config_user = nullptr);
    ~KLT_ClsModule() override;
    KLT_ClsModule(const KLT_ClsModule &) = delete;
    KLT_ClsModule &operator=(const KLT_ClsModule &) = delete;

    // The description is valid and every class has rules that can be used.
    int Validate() override;

    KLT_SearchRuleFactory *GetRuleFactory() { return &m_factory; }
    KLT_List<KLT_ClsClassGroup *> *GetGroupList() { return &m_groups; }
    KLT_List<KLT_ClsClass *> *GetClassList() { return &m_classes; }

    int GetClass(const char *name, KLT_ClsClass **out) const { return VRM_FindItem(m_classes, name, out); }
    int GetClass(KLT_U32 id, KLT_ClsClass **out) const { return VRM_FindItem(m_classes, id, out); }
    int IsClassExists(const char *name) const
    {
        KLT_ClsClass *c = nullptr;
        return GetClass(name, &c);
    }
    int GetGroup(const char *name, KLT_ClsClassGroup **out) const { return VRM_FindItem(m_groups, name, out); }
    int GetGroup(KLT_U32 id, KLT_ClsClassGroup **out) const { return VRM_FindItem(m_groups, id, out); }
    int IsGroupExists(const char *name) const
    {
        KLT_ClsClassGroup *g = nullptr;
        return GetGroup(name, &g);
    }

    // Adds a top-level class or group that the module takes over (item id = its id, item
    // name = its name); 0 (and the object freed) on failure.
    int AddClass(KLT_ClsClass *cls);
    int AddGroup(KLT_ClsClassGroup *group);
    void ClearAll();

private:
    KLT_Event m_event{1, 0};
    KLT_SearchRuleFactory m_factory;
    KLT_List<KLT_ClsClassGroup *> m_groups;
    KLT_List<KLT_ClsClass *> m_classes;
    KLT_NameHashTable<KLT_ClsClass *> m_classIndex;
};

// Fills the module with the built-in "Default File Classification Plugin": one group per
// file-type category holding one class of the same name, whose rule selects the category.
int VRM_InitDefaultClsModule(KLT_ClsModule *module);

// ---- results -------------------------------------------------------------------------------

class KLT_ClsResultsClass : public KLT_Object
{
public:
    KLT_ClsResultsClass() { m_nValid = 1; }
    ~KLT_ClsResultsClass() override;
    KLT_ClsResultsClass(const KLT_ClsResultsClass &) = delete;
    KLT_ClsResultsClass &operator=(const KLT_ClsResultsClass &) = delete;

    const char *GetClassName() const { return m_className; }
    // Frees the old name; a null or empty text leaves the class without one (1). 0 when the
    // copy cannot be allocated.
    int SetClassName(const char *text);
    KLT_U32 GetClassId() const { return m_classId; }
    void SetClassId(KLT_U32 v) { m_classId = v; }
    KLT_U32 GetFileCount() const { return m_fileCount; }
    void SetFileCount(KLT_U32 v) { m_fileCount = v; }
    KLT_U64 GetTotalSize() const { return m_totalSize; }
    void SetTotalSize(KLT_U64 v) { m_totalSize = v; }
    KLT_U32 GetFilterFiles() const { return m_filterFiles; }
    void SetFilterFiles(KLT_U32 v) { m_filterFiles = v; }
    void AddFilterFiles(KLT_U32 v) { m_filterFiles += v; }
    KLT_U64 GetFilterSpace() const { return m_filterSpace; }
    void SetFilterSpace(KLT_U64 v) { m_filterSpace = v; }
    void AddFilterSpace(KLT_U64 v) { m_filterSpace += v; }
    // The pool of the class's file items; not owned.
    KLT_FilePoolEx *GetFilePool() const { return m_filePool; }
    void SetFilePool(KLT_FilePoolEx *pool) { m_filePool = pool; }

    // Adds the other's file count and total size; the filter counters stay.
    void MergeResults(const KLT_ClsResultsClass *other);
    // Takes one file item of the pool out of the counters and the pool; 0 when the class
    // counts no file.
    int RemoveFile(int filter, void *item);

private:
    char *m_className = nullptr;
    KLT_U32 m_classId = 0;
    KLT_U32 m_fileCount = 0;
    KLT_U64 m_totalSize = 0;
    KLT_U32 m_filterFiles = 0;
    KLT_U64 m_filterSpace = 0;
    KLT_FilePoolEx *m_filePool = nullptr;
};

class KLT_ClsResultsGroup : public KLT_Object
{
public:
    explicit KLT_ClsResultsGroup(KLT_ClsResultsGroup *parent = nullptr) : m_parent(parent) { m_nValid = 1; }
    ~KLT_ClsResultsGroup() override;
    KLT_ClsResultsGroup(const KLT_ClsResultsGroup &) = delete;
    KLT_ClsResultsGroup &operator=(const KLT_ClsResultsGroup &) = delete;

    KLT_U32 GetFileCount() const { return m_fileCount; }
    void SetFileCount(KLT_U32 v) { m_fileCount = v; }
    KLT_U64 GetTotalSize() const { return m_totalSize; }
    void SetTotalSize(KLT_U64 v) { m_totalSize = v; }
    KLT_U32 GetFilterFiles() const { return m_filterFiles; }
    void SetFilterFiles(KLT_U32 v) { m_filterFiles = v; }
    void AddFilterFiles(KLT_U32 v) { m_filterFiles += v; }
    KLT_U64 GetFilterSpace() const { return m_filterSpace; }
    void SetFilterSpace(KLT_U64 v) { m_filterSpace = v; }
    void AddFilterSpace(KLT_U64 v) { m_filterSpace += v; }
    const char *GetGroupName() const { return m_groupName; }
    void SetGroupName(const char *text) { KLT_StrCopy(m_groupName, text, sizeof m_groupName); }
    KLT_U32 GetGroupId() const { return m_groupId; }
    void SetGroupId(KLT_U32 v) { m_groupId = v; }
    KLT_ClsResultsGroup *GetParentGroup() const { return m_parent; }
    KLT_List<KLT_ClsResultsClass *> *GetClassList() { return &m_classes; }
    KLT_U32 GetClassCount() const { return m_classes.Count(); }
    KLT_List<KLT_ClsResultsGroup *> *GetGroupList() { return &m_groups; }
    KLT_U32 GetGroupCount() const { return m_groups.Count(); }

    int GetClass(const char *name, KLT_ClsResultsClass **out) const { return VRM_FindItem(m_classes, name, out); }
    int GetGroup(const char *name, KLT_ClsResultsGroup **out) const { return VRM_FindItem(m_groups, name, out); }
    int GetGroup(KLT_U32 id, KLT_ClsResultsGroup **out) const { return VRM_FindItem(m_groups, id, out); }
    int IsClassInGroup(const char *name) const;
    KLT_U32 GetTotalClassCount() const;
    int AddClass(KLT_ClsResultsClass *cls);
    int AddGroup(KLT_ClsResultsGroup *group);

private:
    KLT_U32 m_fileCount = 0;
    KLT_U64 m_totalSize = 0;
    KLT_U32 m_filterFiles = 0;
    KLT_U64 m_filterSpace = 0;
    char m_groupName[260] = {};
    KLT_U32 m_groupId = 0;
    KLT_ClsResultsGroup *m_parent;
    KLT_List<KLT_ClsResultsClass *> m_classes;
    KLT_List<KLT_ClsResultsGroup *> m_groups;
};

class KLT_ClsResultsModule : public KLT_Object
{
public:
    KLT_ClsResultsModule() { m_nValid = 1; }
    ~KLT_ClsResultsModule() override;
    KLT_ClsResultsModule(const KLT_ClsResultsModule &) = delete;
    KLT_ClsResultsModule &operator=(const KLT_ClsResultsModule &) = delete;

    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 v) { m_totalFiles = v; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace = v; }
    KLT_U32 GetFilterFiles() const { return m_filterFiles; }
    void SetFilterFiles(KLT_U32 v) { m_filterFiles = v; }
    void AddFilterFiles(KLT_U32 v) { m_filterFiles += v; }
    KLT_U64 GetFilterSpace() const { return m_filterSpace; }
    void SetFilterSpace(KLT_U64 v) { m_filterSpace = v; }
    void AddFilterSpace(KLT_U64 v) { m_filterSpace += v; }
    const char *GetModuleName() const { return m_moduleName; }
    void SetModuleName(const char *text) { KLT_StrCopy(m_moduleName, text, sizeof m_moduleName); }
    KLT_List<KLT_ClsResultsGroup *> *GetGroupList() { return &m_groups; }
    KLT_List<KLT_ClsResultsClass *> *GetClassList() { return &m_classes; }

    int GetClass(const char *name, KLT_ClsResultsClass **out) const { return VRM_FindItem(m_classes, name, out); }
    int GetClass(KLT_U32 id, KLT_ClsResultsClass **out) const { return VRM_FindItem(m_classes, id, out); }
    int GetGroup(const char *name, KLT_ClsResultsGroup **out) const { return VRM_FindItem(m_groups, name, out); }
    int GetGroup(KLT_U32 id, KLT_ClsResultsGroup **out) const { return VRM_FindItem(m_groups, id, out); }
    int AddClass(KLT_ClsResultsClass *cls);
    int AddGroup(KLT_ClsResultsGroup *group);
    // Takes one file of the size out of the counters (the filter counters too when filter is
    // set and they count a file); 0 when no file is counted.
    int RemoveFile(int filter, KLT_U64 size);

private:
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
    KLT_U32 m_filterFiles = 0;
    KLT_U64 m_filterSpace = 0;
    char m_moduleName[260] = {};
    KLT_Event m_event{1, 0};
    KLT_List<KLT_ClsResultsGroup *> m_groups;
    KLT_List<KLT_ClsResultsClass *> m_classes;
};
