/*
 * Checks the records that classification works with, from the module definition to the result
 * counters. A module holds groups and classes, groups nest, and a class carries the rule list that
 * decides which files it takes; the tests build such trees by hand and also load the default
 * module. The results side mirrors that tree with counters that must fall together with the file
 * pool. The last test covers how the classifier derives hosts, shares and domains from mount
 * sources and account names.
 */
#include "KLT_ClsModule.h"
#include "KLT_FileTypes.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchRuleKinds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Also covers an out-of-range mode: 12 gets the same answers as mode 0, "MANUAL" and no master
// group.
TEST(ClsModuleTest, ModeNamesAndMasterGroups)
{
    struct Case
    {
        KLT_U32 mode;
        const char *name;
        int master;
    };
    const Case cases[] = {{0, "MANUAL", 0},     {1, "AUTO-EXTENSION", 1}, {2, "AUTO-USER", 1},  {3, "AUTO-CDATE", 0},
                          {5, "AUTO-ADATE", 0}, {6, "AUTO-CHOUR", 1},     {8, "AUTO-AHOUR", 1}, {9, "AUTO-GROUP", 1},
                          {10, "AUTO-PROGRAM", 0}, {11, "AUTO-DACL", 0},  {12, "MANUAL", 0}};
    for (const auto &c : cases) {
        EXPECT_STREQ(KLT_ClsModuleInfo::GetModeName(c.mode), c.name) << c.mode;
        KLT_ClsModuleInfo info;
        info.SetMode(c.mode);
        EXPECT_EQ(info.IsMasterGroupRequired(), c.master) << c.mode;
    }
    KLT_ClsModuleInfo info;
    info.SetModuleName(std::string(300, 'n').c_str());
    // A name of 300 characters is cut to 259 instead of being refused.
    EXPECT_EQ(std::string(info.GetModuleName()).size(), 259u);
}

// Builds Top with classes a and b, Child below it with c, and Grandchild below that with d and
// ABC, then checks lookups at each level.
TEST(ClsModuleTest, LookupsAndGroupTrees)
{
    KLT_ClsModule module;
    auto *top = new KLT_ClsClassGroup();
    top->SetGroupName("Top");
    top->SetGroupId(7);
    for (const char *name : {"a", "b"}) {
        auto *cls = new KLT_ClsClass();
        cls->SetClassName(name);
        ASSERT_EQ(top->AddClass(cls), 1);
    }
    // The constructor gets the parent, yet the group becomes reachable from above only through the
    // AddGroup calls further down.
    auto *child = new KLT_ClsClassGroup(top);
    child->SetGroupName("Child");
    auto *grandchild = new KLT_ClsClassGroup(child);
    grandchild->SetGroupName("Grandchild");
    for (const char *name : {"c", "d", "ABC"}) {
        auto *cls = new KLT_ClsClass();
        cls->SetClassName(name);
        // Only "c" starts with that letter, so it goes to Child; "d" and "ABC" go to Grandchild.
        ASSERT_EQ((name[0] == 'c' ? child : grandchild)->AddClass(cls), 1);
    }
    ASSERT_EQ(child->AddGroup(grandchild), 1);
    ASSERT_EQ(top->AddGroup(child), 1);
    ASSERT_EQ(module.AddGroup(top), 1);

    EXPECT_EQ(top->IsClassInGroup("ABC"), 1); // only the grandchild holds it
    EXPECT_EQ(top->IsClassInGroup("abc"), 0);
    EXPECT_EQ(top->IsClassInGroup(nullptr), 0);
    // Totals include nested groups: 2 + 1 + 2 for Top, and 1 + 2 for Child.
    EXPECT_EQ(top->GetTotalClassCount(), 5u);
    EXPECT_EQ(child->GetTotalClassCount(), 3u);
    EXPECT_EQ(grandchild->GetParentGroup(), child);

    KLT_ClsClassGroup *found = nullptr;
    EXPECT_EQ(module.GetGroup(7, &found), 1);
    EXPECT_EQ(found, top);
    // Preset to a known pointer to show that a failed lookup leaves the output alone. "top" fails
    // because group names are case-sensitive.
    KLT_ClsClassGroup *untouched = top;
    EXPECT_EQ(module.GetGroup("top", &untouched), 0);
    EXPECT_EQ(module.GetGroup(nullptr, &untouched), 0);
    EXPECT_EQ(untouched, top);
    EXPECT_EQ(module.IsGroupExists("Top"), 1);
    EXPECT_EQ(top->IsGroupExists("Child"), 1);

    KLT_ClsClass *cls = new KLT_ClsClass();
    cls->SetClassName("Top Class");
    cls->SetClassId(3);
    ASSERT_EQ(module.AddClass(cls), 1);
    KLT_ClsClass *byId = nullptr;
    EXPECT_EQ(module.GetClass(3, &byId), 1);
    EXPECT_EQ(byId, cls);
    EXPECT_EQ(module.IsClassExists("Top Class"), 1);
    EXPECT_EQ(module.IsClassExists("a"), 0); // top level only

    // An empty name is stored as no name, so callers get a null pointer and not "".
    cls->SetClassName("");
    EXPECT_EQ(cls->GetClassName(), nullptr);
}

TEST(ClsModuleTest, DefaultPluginClassifiesByExtension)
{
    KLT_ClsModule module;
    ASSERT_EQ(VRM_InitDefaultClsModule(&module), 1);
    EXPECT_EQ(module.Validate(), 1);
    EXPECT_STREQ(module.GetModuleName(), KLT_DEFAULT_CLS_PLUGIN);
    // The default module has one group for each file-type category.
    EXPECT_EQ(module.GetGroupList()->Count(), VRM_GetFileTypeCategoryCount());
    KLT_ClsClassGroup *images = nullptr;
    ASSERT_EQ(module.GetGroup("Images, Pictures and Graphic Files", &images), 1);
    KLT_ClsClass *cls = nullptr;
    // Group and class carry the same name here, so the category is looked up twice, once at each
    // level.
    ASSERT_EQ(images->GetClass("Images, Pictures and Graphic Files", &cls), 1);
    tagKLT_RULE_FILE file;
    file.fileName = "x.png";
    file.fileExt = "png";
    EXPECT_EQ(VRM_EvaluateRule(cls->GetRuleList(), file), 1);
    // fileName still says x.png while fileExt says mp3. The result of 0 shows that the rule goes
    // by the extension field.
    file.fileExt = "mp3";
    EXPECT_EQ(VRM_EvaluateRule(cls->GetRuleList(), file), 0);
    // Every extension lands in exactly one class of the module.
    for (const char *ext : {"png", "mp3", "txt", "iso", "qqq", ""}) {
        file.fileExt = ext;
        // Adding up the 0 or 1 of each rule list counts the classes that match. Even "qqq" and an
        // empty extension must reach 1, so some class has to take whatever the others leave.
        int classes = 0;
        for (auto *g = module.GetGroupList()->GetHead(); g; g = g->next)
            for (auto *c = g->GetValue()->GetClassList()->GetHead(); c; c = c->next)
                classes += VRM_EvaluateRule(c->GetValue()->GetRuleList(), file);
        EXPECT_EQ(classes, 1) << ext;
    }
}

TEST(ClsResultsTest, CountersMergeAndRemoval)
{
    KLT_SearchFilePool pool;
    KLT_ClsResultsClass cls;
    cls.SetFilePool(&pool);
    // AddFile returns an opaque handle, which RemoveFile needs later to find the item in the pool.
    void *a = pool.AddFile("/d/a", 100);
    void *b = pool.AddFile("/d/b", 50);
    ASSERT_NE(a, nullptr);
    cls.SetFileCount(2);
    cls.SetTotalSize(150);
    cls.SetFilterFiles(0);
    cls.SetFilterSpace(0);
    // A filter flag with no filtered file lowers only the totals, and the pool loses the item.
    EXPECT_EQ(cls.RemoveFile(1, a), 1);
    EXPECT_EQ(cls.GetFileCount(), 1u);
    EXPECT_EQ(cls.GetTotalSize(), 50u);
    EXPECT_EQ(cls.GetFilterFiles(), 0u);
    EXPECT_EQ(pool.GetFileCount(), 1u);
    cls.SetFilterFiles(1);
    cls.SetFilterSpace(50);
    // The filter counters now cover the remaining file, so the flag of 1 lowers them with the
    // totals: files from 1 to 0, space from 50 to 0.
    EXPECT_EQ(cls.RemoveFile(1, b), 1);
    EXPECT_EQ(cls.GetFilterFiles(), 0u);
    EXPECT_EQ(cls.GetFilterSpace(), 0u);
    EXPECT_EQ(cls.RemoveFile(0, nullptr), 0); // empty: nothing changes

    KLT_ClsResultsClass other;
    other.SetFileCount(3);
    other.SetTotalSize(30);
    other.SetFilterFiles(2);
    // The merge adds totals only. The other class has 2 filtered files, yet the filter count here
    // stays 0.
    cls.MergeResults(&other);
    EXPECT_EQ(cls.GetFileCount(), 3u);
    EXPECT_EQ(cls.GetTotalSize(), 30u);
    EXPECT_EQ(cls.GetFilterFiles(), 0u);

    EXPECT_EQ(cls.SetClassName(""), 1);
    EXPECT_EQ(cls.GetClassName(), nullptr);
    EXPECT_EQ(cls.SetClassName("Images"), 1);
    EXPECT_STREQ(cls.GetClassName(), "Images");

    KLT_ClsResultsModule module;
    // With no files counted the removal reports 0, which keeps the unsigned counters from wrapping
    // below zero.
    EXPECT_EQ(module.RemoveFile(1, 10), 0);
    module.SetTotalFiles(1);
    module.SetTotalSpace(10);
    module.SetFilterFiles(1);
    module.SetFilterSpace(10);
    // One call lowers the totals and, because of the flag, the filter counters too.
    EXPECT_EQ(module.RemoveFile(1, 10), 1);
    EXPECT_EQ(module.GetTotalFiles(), 0u);
    EXPECT_EQ(module.GetFilterSpace(), 0u);

    auto *group = new KLT_ClsResultsGroup();
    group->SetGroupName("G");
    // This group has no name, and the search for "deep" still descends through it.
    auto *sub = new KLT_ClsResultsGroup(group);
    auto *rc = new KLT_ClsResultsClass();
    rc->SetClassName("deep");
    ASSERT_EQ(sub->AddClass(rc), 1);
    ASSERT_EQ(group->AddGroup(sub), 1);
    ASSERT_EQ(module.AddGroup(group), 1);
    EXPECT_EQ(group->IsClassInGroup("deep"), 1);
    EXPECT_EQ(group->GetTotalClassCount(), 1u);
    KLT_ClsResultsGroup *g = nullptr;
    EXPECT_EQ(module.GetGroup("G", &g), 1);
}

} // namespace

#include "KLT_SizeClassifier.h"

namespace {

// A source without a host part, such as "//" or ":/odd", falls back to the local host and "Local
// Files", like a disk mount. For sshfs the user is dropped from the host but kept in the share.
TEST(ClassifierOriginTest, HostsSharesAndDomainsOfNames)
{
    struct Mount
    {
        const char *type, *source, *host, *share;
    };
    const Mount mounts[] = {
        {"cifs", "//fileserver/projects", "fileserver", "//fileserver/projects"},
        {"smb3", "\\\\nas\\media", "nas", "\\\\nas\\media"},
        {"nfs4", "storage:/export/home", "storage", "storage:/export/home"},
        {"fuse.sshfs", "ann@build.example:/srv", "build.example", "ann@build.example:/srv"},
        {"ext4", "/dev/sda1", "thishost", "Local Files"},
        {"nfs", ":/odd", "thishost", "Local Files"},
        {"cifs", "//", "thishost", "Local Files"},
    };
    for (const auto &m : mounts) {
        std::string host, share;
        KLT_SizeClassifier::GetMountOrigin(m.type, m.source, "thishost", &host, &share);
        EXPECT_EQ(host, m.host) << m.source;
        EXPECT_EQ(share, m.share) << m.source;
    }
    EXPECT_EQ(KLT_SizeClassifier::GetNameDomain("CORP\\ann", "h"), "CORP");
    EXPECT_EQ(KLT_SizeClassifier::GetNameDomain("ann@corp.example", "h"), "corp.example");
    EXPECT_EQ(KLT_SizeClassifier::GetNameDomain("ann", "h"), "h");
    // An at sign with nothing after it gives no domain, so the default is used as for a plain
    // name.
    EXPECT_EQ(KLT_SizeClassifier::GetNameDomain("ann@", "h"), "h");
}

} // namespace
