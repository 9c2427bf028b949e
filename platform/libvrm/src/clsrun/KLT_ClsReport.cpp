/*
 * Builds an empty tree of results from a classification module and books classified files into it.
 * InitResults mirrors the groups and classes, gives each class its own search pool and records the
 * classes in a flat list, with their groups in a second list at the same index. AddFile takes such
 * an index, so it needs a successful InitResults first and the order of creation must not change.
 */
#include "KLT_ClsReport.h"

#include "KLT_FileTask.h"

#include <new>

namespace {

struct Builder
{
    std::vector<std::unique_ptr<KLT_SearchFilePool>> *pools;
    std::vector<KLT_ClsResultsClass *> *classes;
    std::vector<KLT_ClsResultsGroup *> *groups;

    // The pool is owned by the pools list, and the class only points to it. The group is recorded
    // even when null, for a class directly under the module, because classes and groups must keep
    // equal indexes.
    KLT_ClsResultsClass *MakeClass(KLT_ClsClass *src, KLT_ClsResultsGroup *group)
    {
        auto *cls = new (std::nothrow) KLT_ClsResultsClass();
        auto *pool = new (std::nothrow) KLT_SearchFilePool();
        if (!cls || !pool || !cls->SetClassName(src->GetClassName())) {
            delete cls;
            delete pool;
            return nullptr;
        }
        cls->SetClassId(src->GetClassId());
        cls->SetFilePool(pool);
        pools->emplace_back(pool);
        classes->push_back(cls);
        groups->push_back(group);
        return cls;
    }

    // Goes depth first: the classes of sub-groups get their indexes before those of the group
    // itself. If A holds one class and a sub-group B with two, B's classes take 0 and 1 and A's
    // class takes 2.
    int Groups(KLT_List<KLT_ClsClassGroup *> *src, KLT_ClsResultsGroup *parent, KLT_ClsResultsModule *module)
    {
        for (auto *it = src->GetHead(); it; it = it->next) {
            KLT_ClsClassGroup *g = it->GetValue();
            auto *group = new (std::nothrow) KLT_ClsResultsGroup(parent);
            if (!group)
                return 0;
            group->SetGroupName(g->GetGroupName());
            group->SetGroupId(g->GetGroupId());
            if (!(parent ? parent->AddGroup(group) : module->AddGroup(group)))
                return 0;
            if (!Groups(g->GetGroupList(), group, module))
                return 0;
            for (auto *c = g->GetClassList()->GetHead(); c; c = c->next) {
                KLT_ClsResultsClass *cls = MakeClass(c->GetValue(), group);
                if (!cls || !group->AddClass(cls))
                    return 0;
            }
        }
        return 1;
    }
};

} // namespace

// The flat lists hold bare pointers into the module, so they must be emptied whenever the module
// is replaced.
void KLT_ClsReport::Clear()
{
    m_module.reset(new KLT_ClsResultsModule());
    m_pools.clear();
    m_flatClasses.clear();
    m_flatGroups.clear();
    m_pathHash = VRM_PathHash();
    m_userList.ClearAll();
    m_results.Clear();
    m_exportGroup = nullptr;
}

int KLT_ClsReport::InitResults(KLT_ClsModule *module)
{
    Clear();
    if (!module)
        return 0;
    m_module->SetModuleName(module->GetModuleName());
    Builder b{&m_pools, &m_flatClasses, &m_flatGroups};
    if (!b.Groups(module->GetGroupList(), nullptr, m_module.get()))
        return 0;
    for (auto *c = module->GetClassList()->GetHead(); c; c = c->next) {
        KLT_ClsResultsClass *cls = b.MakeClass(c->GetValue(), nullptr);
        if (!cls || !m_module->AddClass(cls))
            return 0;
    }
    return 1;
}

KLT_U32 KLT_ClsReport::GetFileOwner(const KLT_ClsResultsClass *cls, const void *item)
{
    // Every pool of a classification report is a search pool (InitResults).
    auto *pool = cls ? static_cast<const KLT_SearchFilePool *>(cls->GetFilePool()) : nullptr;
    return pool && item ? pool->GetFileOwner(item) : KLT_NO_ID;
}

// A missing class, pool, item or date gives zeroed dates, and the reset after a failed GetFileDate
// discards anything it may have half filled. The size is 0 when there is no pool or item.
KLT_SeenEntry KLT_ClsReport::GetFileSeen(const KLT_ClsResultsClass *cls, const void *item)
{
    auto *pool = cls ? static_cast<const KLT_SearchFilePool *>(cls->GetFilePool()) : nullptr;
    tagKLT_FILE_DATE dates = {};
    if (!pool || !item || !pool->GetFileDate(item, &dates))
        dates = {};
    return KLT_SeenOfFile(pool && item ? pool->GetFileSize(item) : 0, &dates);
}

// The pool is tried first, so a refused file leaves all counts as they were. A file of 100 bytes
// then adds 1 and 100 to its class, to each group above it and to the module.
int KLT_ClsReport::AddFile(KLT_U32 index, const char *path, KLT_U64 size, KLT_U32 owner, const tagKLT_FILE_DATE *dates)
{
    if (index >= m_flatClasses.size())
        return 0;
    KLT_ClsResultsClass *cls = m_flatClasses[index];
    if (!static_cast<KLT_SearchFilePool *>(cls->GetFilePool())->AddFile(path, size, owner, dates))
        return 0;
    cls->SetFileCount(cls->GetFileCount() + 1);
    cls->SetTotalSize(cls->GetTotalSize() + size);
    for (KLT_ClsResultsGroup *g = m_flatGroups[index]; g; g = g->GetParentGroup()) {
        g->SetFileCount(g->GetFileCount() + 1);
        g->SetTotalSize(g->GetTotalSize() + size);
    }
    m_module->SetTotalFiles(m_module->GetTotalFiles() + 1);
    m_module->SetTotalSpace(m_module->GetTotalSpace() + size);
    return 1;
}
