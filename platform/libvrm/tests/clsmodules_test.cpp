// Declarative classification modules: a classification run with a module file over a real
// tree (classes, nested groups and rule lists, category rules, owner rules and the report's
// user list), the refusals of malformed, oversized and misnamed modules and of modules others
// may write, the plug-in list, and a received module of runaway patterns.
#include "KLT_ClsManager.h"
#include "KLT_FileTypes.h"
#include "KLT_SearchRuleKinds.h"
#include "VRM_ClsModuleFiles.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Class order matters: a file is counted in one class, and the owner rule of "Foreign" stands
// first, so a .jpg of owner 54321 goes there and not to "Photos". "Media" holds no class of its
// own, which tests totals passing up through a nested group. "Small Text" joins an extension rule
// with an inner rule list, so both levels must hold for a file to match.
const char *const kModule = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<ClassificationModule version="2.1" author="Test Author" date="2026/12/01" icon="plugin_16px.png">
  <Group name="Owners">
    <Class name="Foreign">
      <Rule type="21" Operator="EQ" Text="54321"/>
    </Class>
  </Group>
  <Group name="Media">
    <Group name="Pictures">
      <Class name="Photos">
        <Rule type="6" Operator="EQ" ExtData="jpg png"/>
      </Class>
    </Group>
  </Group>
  <Group name="Other">
    <Class name="Logs">
      <Rule type="1" Operator="WILDCARD" Text="*.log"/>
    </Class>
    <Class name="Mid-Sized">
      <Category mode="102" name="Medium-Sized Files (100 KB ... 10 MB)"/>
    </Class>
    <Class name="Small Text" logic="AND">
      <Rule type="6" Operator="0" ExtData="txt"/>
      <Rules logic="OR">
        <Rule type="7" Operator="LT" Value="1" Unit="1"/>
      </Rules>
    </Class>
  </Group>
</ClassificationModule>
)XML";

// Gives a test its own user and system plug-in folders and a small tree to classify. The folders
// start with modes that let nobody but the owner write, which the loader insists on; tests that
// want a refusal change this afterwards.
struct ModuleEnv
{
    FopFixture fx;
    std::string userDir, systemDir, tree;
    ModuleEnv()
    {
        // Comes first because the user's module folder is looked up below the isolated data
        // folder. mkdir makes one level at a time, hence the separate calls for the folder above
        // and for "plugins".
        fx.IsolateHome();
        userDir = fx.Base() + "/xdg-data/orvandi";
        mkdir(userDir.c_str(), 0700);
        userDir += "/plugins";
        mkdir(userDir.c_str(), 0700);
        systemDir = fx.Base() + "/system-plugins";
        mkdir(systemDir.c_str(), 0755);
        // This setting is process-wide, so the destructor clears it again; otherwise later tests
        // would go on looking in this test's folder.
        VRM_SetClsModuleSystemDir(systemDir.c_str());
        tree = fx.Base() + "/tree";
        mkdir(tree.c_str(), 0755);
        mkdir((tree + "/deep").c_str(), 0755);
        // With the test module, six of the seven files find a class: 100 + 200 + 50 + 300 + 150000
        // + 10 = 150660 bytes. The 20 bytes of other.dat stay outside. The upper-case extension of
        // b.PNG checks that "png" in a rule matches without regard to case.
        const std::pair<const char *, size_t> files[] = {{"/a.jpg", 100},     {"/b.PNG", 200},        {"/notes.log", 50},
                                                         {"/deep/c.jpg", 300}, {"/deep/big.bin", 150000}, {"/deep/x.txt", 10},
                                                         {"/other.dat", 20}};
        for (const auto &f : files)
            FopFixture::Write(tree + f.first, std::string(f.second, 'x'));
    }
    ~ModuleEnv() { VRM_SetClsModuleSystemDir(nullptr); }
};

std::string OwnName()
{
    // An account may be missing for the running user, for example in a container; the number then
    // stands in for the name, the same form the user list shows for owner 54321.
    struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}

// Files and bytes of every result class by name.
std::map<std::string, std::pair<KLT_U32, KLT_U64>> ClassCounts(KLT_ClsReport *report)
{
    std::map<std::string, std::pair<KLT_U32, KLT_U64>> out;
    // Keyed by class name alone, so a module used with this helper needs class names that are
    // unique across its groups.
    for (KLT_ClsResultsClass *cls : report->GetResultClasses())
        out[cls->GetClassName()] = {cls->GetFileCount(), cls->GetTotalSize()};
    return out;
}

} // namespace

TEST(ClsModules, RunWithAModuleFileClassifiesARealTreeAndListsItsOwners)
{
    ModuleEnv env;
    FopFixture::Write(env.userDir + "/Media Sorter.xml", kModule);
    // Root may hand a file to an owner that has no account; the owner rule then sees its number.
    bool foreign = lchown((env.tree + "/deep/c.jpg").c_str(), 54321, static_cast<gid_t>(-1)) == 0;

    KLT_ClsCommand cmd(nullptr);
    cmd.AddInputDir(env.tree.c_str());
    cmd.SetPluginName("Media Sorter");
    // Owners are recorded on request; the test after this one leaves the call out and finds an
    // empty user list.
    cmd.SetShowUsers(1);
    KLT_ClsManager m(nullptr, nullptr, nullptr);
    // Init loads the module named in the command, so the file has to be in place by now, and
    // GetModule can be read before the run starts.
    ASSERT_TRUE(m.Init(&cmd));
    EXPECT_STREQ(m.GetModule()->GetModuleVersion(), "2.1");
    EXPECT_STREQ(m.GetModule()->GetModuleAuthor(), "Test Author");
    EXPECT_EQ(m.GetModule()->GetFileName(), env.userDir + "/Media Sorter.xml");
    ASSERT_TRUE(m.StartProcess());
    ASSERT_EQ(FopRunToEnd(&m), 1u);

    KLT_ClsReport *r = m.GetClsReport();
    EXPECT_STREQ(r->GetPluginName(), "Media Sorter");
    auto counts = ClassCounts(r);
    using Count = std::pair<KLT_U32, KLT_U64>;
    // Changing the owner works for root alone, so both outcomes have expected numbers. Indexing a
    // map creates a zero pair for an absent name, so the (0, 0) case also accepts a report that
    // does not list the class.
    EXPECT_EQ(counts["Foreign"], foreign ? Count(1, 300) : Count(0, 0));
    // a.jpg and b.PNG give 2 files and 300 bytes; c.jpg adds its 300 bytes here when its owner
    // could not be changed, giving 3 and 600.
    EXPECT_EQ(counts["Photos"], foreign ? Count(2, 300) : Count(3, 600));
    EXPECT_EQ(counts["Logs"], Count(1, 50));
    EXPECT_EQ(counts["Mid-Sized"], Count(1, 150000));
    EXPECT_EQ(counts["Small Text"], Count(1, 10));
    EXPECT_EQ(m.GetSkippedFiles(), 1u) << "other.dat matches no class";
    EXPECT_EQ(r->GetResultsModule()->GetTotalFiles(), 6u);

    // Nested groups carry their classes' totals up.
    KLT_ClsResultsGroup *media = nullptr, *pictures = nullptr;
    ASSERT_TRUE(r->GetResultsModule()->GetGroup("Media", &media));
    ASSERT_TRUE(media->GetGroup("Pictures", &pictures));
    EXPECT_EQ(media->GetFileCount(), counts["Photos"].first);
    EXPECT_EQ(pictures->GetTotalSize(), counts["Photos"].second);

    // The user list: each owner with its files and space; every file record names its owner.
    ASSERT_TRUE(r->GetShowUsers());
    KLT_UserInfo *own = nullptr;
    ASSERT_TRUE(r->GetUserList()->GetUserInfo(OwnName().c_str(), &own));
    // A file without a class does not count for its owner either: other.dat is missing from both
    // numbers, which are 6 files and 150660 bytes, or 5 and 150360 once c.jpg belongs to someone
    // else.
    EXPECT_EQ(own->GetTotalFiles(), foreign ? 5u : 6u);
    EXPECT_EQ(own->GetTotalSpace(), foreign ? 150360u : 150660u);
    if (foreign) {
        KLT_UserInfo *other = nullptr;
        ASSERT_TRUE(r->GetUserList()->GetUserInfo("54321", &other));
        EXPECT_EQ(other->GetTotalFiles(), 1u);
        EXPECT_EQ(other->GetTotalSpace(), 300u);
    }
    for (KLT_ClsResultsClass *cls : r->GetResultClasses())
        for (void *f = cls->GetFilePool()->GetFirstFile(); f; f = cls->GetFilePool()->GetNextFile(f)) {
            // A file record is an opaque handle that means something just together with its class,
            // so the owner is asked for with both. The id it yields must resolve in the report's
            // user list, which links the two structures.
            KLT_UserInfo *user = nullptr;
            ASSERT_TRUE(r->GetUserList()->GetUserInfo(KLT_ClsReport::GetFileOwner(cls, f), &user));
            EXPECT_EQ(user->GetUserName(), std::string(cls->GetClassName()) == "Foreign" ? "54321" : OwnName());
        }
}

TEST(ClsModules, WithoutShowUsersNoOwnerIsKept)
{
    ModuleEnv env;
    KLT_ClsCommand cmd(nullptr);
    cmd.AddInputDir(env.tree.c_str());
    KLT_ClsManager m(nullptr, nullptr, nullptr);
    ASSERT_TRUE(m.Init(&cmd));
    ASSERT_TRUE(m.StartProcess());
    ASSERT_EQ(FopRunToEnd(&m), 1u);
    // The list object exists even when owners are not wanted; it is simply empty, and the records
    // below carry KLT_NO_ID in place of an owner's id.
    EXPECT_EQ(m.GetClsReport()->GetUserList()->Count(), 0u);
    for (KLT_ClsResultsClass *cls : m.GetClsReport()->GetResultClasses())
        for (void *f = cls->GetFilePool()->GetFirstFile(); f; f = cls->GetFilePool()->GetNextFile(f))
            EXPECT_EQ(KLT_ClsReport::GetFileOwner(cls, f), KLT_NO_ID);
}

TEST(ClsModules, MalformedModulesAreRefusedWithTheirPlace)
{
    struct Case
    {
        // Inside <ClassificationModule> (a <Class> inside <Group name="G">), or a whole document
        // when it starts with "<?".
        const char *body;
        // Matched as a substring, so the table fixes the telling part of a message and leaves the
        // rest of its wording free. Several entries include the path of the faulty element, such
        // as group, class and rule position.
        const char *why;  // part of the error
    } cases[] = {
        {"<Class name=\"A\"><Rule type=\"6\" Operator=\"EQ\" ExtData=\"x\"></Class>", "line "},
        {"<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e \"x\">]><ClassificationModule/>", "document type"},
        {"<?xml version=\"1.0\"?><Module/>", "root element"},
        {"", "no class"},
        {"<Folder name=\"x\"/>", "unknown element <Folder>"},
        {"<!-- at the root --><Class name=\"A\"><Rule type=\"6\" ExtData=\"x\"/></Class>",
         "unknown element <Class> (expected <Group>)"},
        {"<Group name=\"G\"><Folder name=\"x\"/></Group>", "Group \"G\": unknown element <Folder>"},
        {"<Group name=\"G\"><Class name=\"A\"><Rule type=\"6\" ExtData=\"x\"/></Class></Group><Group name=\"G\">"
         "<Class name=\"B\"><Rule type=\"6\" ExtData=\"x\"/></Class></Group>",
         "a second group"},
        {"<Class name=\"A\" colour=\"red\"><Rule type=\"6\" ExtData=\"x\"/></Class>", "Class \"A\": unknown attribute \"colour\""},
        {"<Class name=\"A\"/>", "Class \"A\": no rule"},
        {"<Class name=\"\"><Rule type=\"6\" ExtData=\"x\"/></Class>", "\"name\" is required"},
        {"<Class name=\"A\"><Rule type=\"6\" ExtData=\"x\"/></Class><Class name=\"A\"><Rule type=\"6\" ExtData=\"y\"/></Class>",
         "a second class"},
        {"<Group name=\"G\"><Class name=\"A\"><Rule type=\"99\"/></Class></Group>",
         "Group \"G\" / Class \"A\" / <Rule> 1: unknown rule type 99"},
        {"<Class name=\"A\"><Rule type=\"6\" Operator=\"EQ\" Text=\"x\"/></Class>", "unknown attribute \"Text\" for rule type 6"},
        {"<Class name=\"A\"><Rule type=\"1\" Operator=\"REGEX_FILE\" Text=\"/etc/passwd\"/></Class>", "REGEX_FILE"},
        {"<Class name=\"A\"><Rule type=\"1\" Operator=\"SOMETIMES\" Text=\"x\"/></Class>", "unknown operator"},
        {"<Class name=\"A\"><Rule type=\"7\" Operator=\"GT\" Value=\"ten\"/></Class>", "does not suit"},
        {"<Class name=\"A\"><Rule type=\"7\" Operator=\"GT\" Value=\"99999999999999999999999\"/></Class>", "does not"},
        {"<Class name=\"A\"><Rule type=\"16\" Operator=\"EQ\" DateText=\"2015/03/00 and far too long for a date field, "
         "it goes on and on past sixty-four bytes\"/></Class>",
         "does not fit"},
        {"<Class name=\"A\"><Rule type=\"1\" Operator=\"REGEX\" Text=\"(unclosed\"/></Class>", "invalid rule"},
        {"<Class name=\"A\" logic=\"MAYBE\"><Rule type=\"6\" ExtData=\"x\"/></Class>", "logic must be"},
        {"<Class name=\"A\"><Category mode=\"102\" name=\"Gigantic Files\"/></Class>", "Gigantic Files"},
        {"<Class name=\"A\"><Category mode=\"113\" name=\"Mine\"/></Class>", "mode 113"},
        {"<Group name=\"G\"/>", "Group \"G\": the group holds no class"},
        {"<Class name=\"A\">loose text<Rule type=\"6\" ExtData=\"x\"/></Class>", "text is not expected"},
    };
    for (const Case &c : cases) {
        // Classes are accepted inside a group but not at the root, so a bare class is wrapped to
        // let its own fault be the one reported. The case about a class at the root begins with an
        // XML comment, misses this prefix test and so reaches the parser unwrapped.
        std::string body = std::strncmp(c.body, "<Class", 6) == 0 ? std::string("<Group name=\"G\">") + c.body + "</Group>"
                                                                 : c.body;
        // A body that brings its own XML declaration is used as it stands, since a second
        // declaration would be a fault of its own. The empty body fails the first comparison and
        // becomes a module with nothing in it.
        std::string doc = c.body[0] == '<' && c.body[1] == '?'
                              ? body
                              : "<?xml version=\"1.0\"?>\n<ClassificationModule>\n" + body + "\n</ClassificationModule>\n";
        // A new module for each case, so that the count below speaks for this document alone.
        KLT_ClsModule module;
        std::string error;
        EXPECT_FALSE(VRM_ParseClsModule(doc.data(), doc.size(), "m", &module, &error)) << c.body;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.body << "\n  gave: " << error;
        // Refusal is all or nothing: in the case of the repeated group "G", the first group is
        // valid by itself and must still not remain in the module.
        EXPECT_EQ(module.GetGroupList()->Count() + module.GetClassList()->Count(), 0u) << "nothing kept of " << c.body;
    }
    // Nesting and count bounds.
    std::string deep = "<?xml version=\"1.0\"?><ClassificationModule>";
    // The bound is inclusive in the loop, which opens one group more than the depth allowed.
    for (unsigned i = 0; i <= KLT_CLS_MODULE_MAX_DEPTH; ++i)
        deep += "<Group name=\"g\">";
    deep += "<Class name=\"A\"><Rule type=\"6\" ExtData=\"x\"/></Class>";  // below the deepest group
    // Closes the same number of groups, so the document is well formed and the depth is the fault
    // that remains.
    for (unsigned i = 0; i <= KLT_CLS_MODULE_MAX_DEPTH; ++i)
        deep += "</Group>";
    deep += "</ClassificationModule>";
    KLT_ClsModule module;
    std::string error;
    EXPECT_FALSE(VRM_ParseClsModule(deep.data(), deep.size(), "m", &module, &error));
    EXPECT_NE(error.find("nested deeper"), std::string::npos) << error;
    std::string many = "<?xml version=\"1.0\"?><ClassificationModule><Group name=\"G\">";
    // Writes one class more than the limit: with the 1000 named in the message, c0 to c1000 make
    // 1001. The names differ so that the check for a second class of the same name does not answer
    // first.
    for (unsigned i = 0; i <= KLT_CLS_MODULE_MAX_CLASSES; ++i)
        many += "<Class name=\"c" + std::to_string(i) + "\"><Rule type=\"6\" ExtData=\"x\"/></Class>";
    many += "</Group></ClassificationModule>";
    EXPECT_FALSE(VRM_ParseClsModule(many.data(), many.size(), "m", &module, &error));
    EXPECT_NE(error.find("more than 1000 classes"), std::string::npos) << error;
}

TEST(ClsModules, FilesAndNamesOutsideTheRulesAreRefused)
{
    ModuleEnv env;
    FopFixture::Write(env.userDir + "/Good.xml", kModule);
    // Oversized, a symbolic link to a valid module outside the directories, broken XML.
    FopFixture::Write(env.userDir + "/Huge.xml", std::string(KLT_CLS_MODULE_MAX_BYTES + 1, ' '));
    // The target is a valid module, so the link itself is the reason for the refusal and not the
    // content behind it.
    FopFixture::Write(env.fx.Outside() + "/Linked.xml", kModule);
    ASSERT_EQ(symlink((env.fx.Outside() + "/Linked.xml").c_str(), (env.userDir + "/Linked.xml").c_str()), 0);
    FopFixture::Write(env.userDir + "/Broken.xml", "<ClassificationModule>");
    // Lies one level above the plug-in folder, exactly where "../Escaped" would lead if the name
    // were joined to the folder unchecked. The file is valid, so loading it would succeed and the
    // case would fail.
    FopFixture::Write(env.fx.Base() + "/xdg-data/orvandi/Escaped.xml", kModule);

    struct Case
    {
        const char *name;
        bool loads;
    } cases[] = {
        {"Good", true},       {"Huge", false},         {"Linked", false},       {"Broken", false},
        {"../Escaped", false}, {"sub/Good", false},     {".Good", false},        {"Missing", false},
        {"Go..od", false},     {"Good\nname", false},   {KLT_DEFAULT_CLS_PLUGIN, true},
    };
    for (const Case &c : cases) {
        KLT_ClsModule module;
        // The built-in module loads by its name without a file in either folder.
        EXPECT_EQ(VRM_LoadClsModule(c.name, &module, "test") != 0, c.loads) << c.name;
        if (!c.loads) {
            EXPECT_EQ(module.GetClassList()->Count() + module.GetGroupList()->Count(), 0u) << c.name;
            // The same name is tried through a whole command: Init has to fail, so a run never
            // starts with another module in place of the one asked for.
            KLT_ClsCommand cmd(nullptr);
            cmd.AddInputDir(env.tree.c_str());
            cmd.SetPluginName(c.name);
            KLT_ClsManager m(nullptr, nullptr, nullptr);
            EXPECT_FALSE(m.Init(&cmd)) << c.name;
        }
    }
    std::string why;
    KLT_ClsModule module;
    // Loading by name tells success or failure; reading by path also hands back the reason, which
    // shows that these two files are refused on the intended grounds.
    EXPECT_FALSE(VRM_ReadClsModuleFile((env.userDir + "/Huge.xml").c_str(), "Huge", &module, &why));
    EXPECT_NE(why.find("larger than"), std::string::npos) << why;
    EXPECT_FALSE(VRM_ReadClsModuleFile((env.userDir + "/Linked.xml").c_str(), "Linked", &module, &why));
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
}

TEST(ClsModules, PluginListShowsTheBuiltInThenUsableModules)
{
    ModuleEnv env;
    std::string other = kModule;
    // Replaces the first "2.1", which is the module's version attribute, so the version read back
    // later tells which of two files with the same name was used.
    other.replace(other.find("2.1"), 3, "9.9");
    FopFixture::Write(env.userDir + "/Shared.xml", kModule);
    FopFixture::Write(env.systemDir + "/Shared.xml", other);
    FopFixture::Write(env.systemDir + "/Archive Types.xml", other);
    FopFixture::Write(env.userDir + "/Broken.xml", "<ClassificationModule>");
    FopFixture::Write(env.systemDir + "/Broken.xml", kModule); // hidden by the user's broken file
    FopFixture::Write(env.userDir + "/notes.txt", "not a module");

    KLT_ClsModuleList list;
    // With 0 the list holds modules that can be chosen; the call further down passes 1 and gets
    // the faulty and hidden ones too, with their reasons.
    ASSERT_TRUE(VRM_BuildClsModuleList(&list, 0));
    std::vector<std::string> names;
    for (auto *it = list.GetHead(); it; it = it->next)
        names.push_back(it->GetValue()->GetModuleName());
    // "Archive Types" comes last although it sorts before "Shared", because the user's folder is
    // listed ahead of the system's. "Broken" is absent although the system's copy is valid: a
    // user's file claims its name even when it cannot be read.
    EXPECT_EQ(names, (std::vector<std::string>{KLT_DEFAULT_CLS_PLUGIN, "Shared", "Archive Types"}));
    KLT_ClsModuleInfo *info = nullptr;
    ASSERT_TRUE(list.GetModule("Shared", &info));
    EXPECT_STREQ(info->GetModuleVersion(), "2.1") << "the user's module comes before the system's";
    EXPECT_STREQ(info->GetModuleStatus(), KLT_CLS_MODULE_READY);
    ASSERT_TRUE(list.GetModule(KLT_DEFAULT_CLS_PLUGIN, &info));
    EXPECT_TRUE(info->IsProtected());

    ASSERT_TRUE(VRM_BuildClsModuleList(&list, 1));
    std::map<std::string, std::string> status;
    // Two names appear twice, once for each folder, so the file path is part of the key; by name
    // alone one status would overwrite the other.
    for (auto *it = list.GetHead(); it; it = it->next)
        status[std::string(it->GetValue()->GetModuleName()) + " " + it->GetValue()->GetFileName()] =
            it->GetValue()->GetModuleStatus();
    // The built-in module, two of "Shared", two of "Broken" and "Archive Types" make six;
    // notes.txt gets no entry, not even a faulty one.
    EXPECT_EQ(status.size(), 6u);
    std::string broken = status["Broken " + env.userDir + "/Broken.xml"];
    // Searching backwards from position 0 can succeed at the very start alone, so this is a test
    // for a prefix.
    EXPECT_EQ(broken.rfind("Error: line ", 0), 0u) << broken;
    EXPECT_EQ(status["Shared " + env.systemDir + "/Shared.xml"], "Error: not used: a module of the same name comes first");
    EXPECT_EQ(status["Broken " + env.systemDir + "/Broken.xml"], "Error: not used: a module of the same name comes first");
    EXPECT_FALSE(list.IsModuleExists("Broken")) << "a faulty module cannot be chosen by name";
}

namespace {

// A module within every bound that a careless or hostile sender may write: classes of runaway
// patterns on the full path, the last of them under NOT (which a pattern cut short must not
// match).
std::string RunawayModule(int classes, int rules)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClassificationModule version=\"1\">\n<Group name=\"G\">\n";
    for (int c = 0; c < classes; ++c) {
        text += "<Class name=\"C" + std::to_string(c) + "\"" + (c == classes - 1 ? " logic=\"NOT\"" : "") + ">\n";
        // The three alternatives can split the same text in a great many ways: 7 for four
        // characters, 274 for ten. The pattern then demands nine spaces or digits at the end, and
        // since the tree's paths end in letters, a backtracking matcher tries one split after
        // another and never succeeds.
        for (int r = 0; r < rules; ++r)
            text += "<Rule type=\"2\" Operator=\"REGEX\" Text=\"^(.|..|...)+[\\s\\d]{9}$\"/>\n";
        text += "</Class>\n";
    }
    return text + "</Group>\n</ClassificationModule>\n";
}

// Stops the run at the first look of a rule scope at its stop; the steps taken by then.
struct StopRunAtFirstLook
{
    // Static because the hook is a plain function without an object, and atomic because worker
    // threads may enter it at the same time.
    static inline std::atomic<KLT_ClsManager *> manager{nullptr};
    // The step count at the moment of the stop; 0 means that no look has happened yet.
    static inline std::atomic<KLT_U64> at{0};
    static void Hook()
    {
        KLT_U64 none = 0;
        // The exchange succeeds while the value is still 0, so the first worker to arrive records
        // its count and asks for the stop. Later callers find a value in place and do nothing,
        // which keeps the starting point of the measurement fixed.
        if (KLT_ClsManager *m = manager; m && at.compare_exchange_strong(none, VRM_GetRuleStepCount()))
            m->RequestStop();
    }
    explicit StopRunAtFirstLook(KLT_ClsManager *m)
    {
        // The manager and the zeroed count are set before the hook is installed, so a first call
        // cannot see values left by an earlier use.
        manager = m;
        at = 0;
        KLT_RuleScope::SetStepHook(Hook);
    }
    ~StopRunAtFirstLook()
    {
        // Taken down in the opposite order: the hook goes first, then the pointer it reads.
        KLT_RuleScope::SetStepHook(nullptr);
        manager = nullptr;
    }
};

} // namespace

TEST(ClsModules, AModuleOfRunawayPatternsEndsEachFileWithinItsBudgetAndStopsAtOnce)
{
    ModuleEnv env;
    const std::string module = RunawayModule(100, 10);
    // The module has to be acceptable by size, with 100 classes of 10 rules also below the class
    // limit, or it would be refused at loading and no pattern would run.
    ASSERT_LE(module.size(), KLT_CLS_MODULE_MAX_BYTES);
    FopFixture::Write(env.userDir + "/Received.xml", module);
    KLT_ClsCommand cmd(nullptr);
    cmd.AddInputDir(env.tree.c_str());
    cmd.SetPluginName("Received");
    // Every file is classified as matching no class, and named once among the run's messages.
    {
        KLT_ClsManager m(nullptr, nullptr, nullptr);
        ASSERT_TRUE(m.Init(&cmd));
        // The counter is shared by the process and is not reset here, so the cost of this run is
        // taken as a difference.
        const KLT_U64 before = VRM_GetRuleStepCount();
        ASSERT_TRUE(m.StartProcess());
        // A run with nothing to report ends with 1, as in the tests above; this one reaches its
        // end too, but 22 marks it as having messages.
        EXPECT_EQ(FopRunToEnd(&m, 600), 22u);
        // Counts the seven files of the tree, and that includes the NOT class: if a pattern cut
        // short were taken as "did not match", its negation would be true and the files would land
        // there.
        EXPECT_EQ(m.GetSkippedFiles(), 7u);
        EXPECT_EQ(m.GetClsReport()->GetResultsModule()->GetTotalFiles(), 0u);
        // Counts the limit messages for each file name. A file meets up to 1000 patterns, yet must
        // be named once, so the message belongs to the file and not to the pattern.
        std::map<std::string, int> named;
        for (auto *it = m.GetProcessLog()->GetOperationList()->GetHead(); it; it = it->next)
            if (std::strcmp(it->GetValue()->GetDescription(), KLT_RULE_LIMIT_TEXT) == 0)
                ++named[it->GetValue()->GetName()];
        EXPECT_EQ(named.size(), 7u);
        for (const auto &n : named)
            EXPECT_EQ(n.second, 1) << n.first;
        // The budget is per file and shared by its patterns; a budget for each pattern could let
        // the total grow a thousandfold with this module.
        EXPECT_LE(VRM_GetRuleStepCount() - before, 7 * KLT_RULE_FILE_STEPS);
    }
    // A stop asked while a pattern runs ends the run within one look's steps per worker.
    {
        KLT_ClsManager m(nullptr, nullptr, nullptr);
        ASSERT_TRUE(m.Init(&cmd));
        // Declared after the manager, so it is destroyed before it and the hook is gone while the
        // manager still exists.
        StopRunAtFirstLook stop(&m);
        ASSERT_TRUE(m.StartProcess());
        // 17 is the end of a stopped run, distinct from both 1 and 22.
        EXPECT_EQ(FopRunToEnd(&m, 600), 17u);
        // Proves that the hook was reached; with 0 here the next line would measure from the start
        // of the process's count and mean nothing.
        ASSERT_GT(StopRunAtFirstLook::at.load(), 0u);
        // Workers already inside a pattern notice the stop at their next look, so some steps after
        // the request are expected. The allowance covers 16 workers with one such stretch each.
        EXPECT_LE(VRM_GetRuleStepCount() - StopRunAtFirstLook::at.load(), 16 * KLT_RULE_STOP_STEPS);
    }
}

TEST(ClsModules, AModuleOrFolderThatAnotherUserMayWriteIsRefused)
{
    const bool root = geteuid() == 0;
    const uid_t other = 54321; // root may give a file to an owner without an account
    // Where the fault is (the file, the plugins folder, the folder above it, the user's data
    // folder), and what it is: a mode, or the owner.
    struct Case
    {
        const char *what;
        const char *where;
        // The sticky bit makes the difference between the last two cases: in a shared data folder
        // it keeps other users from renaming or replacing a folder they do not own, so 1777 is
        // accepted there. It does not keep them from adding files, so the plug-in folder is
        // refused with 1777 just as with 0777.
        mode_t mode;
        bool foreign;
        const char *reason; // null: the module is used
    } cases[] = {
        {"own file", "file", 0644, false, nullptr},
        {"own private file", "file", 0600, false, nullptr},
        {"file others may write", "file", 0666, false, "writable by group or others"},
        {"file the group may write", "file", 0664, false, "writable by group or others"},
        {"file of another user", "file", 0644, true, "owned by another user"},
        {"plugins folder of mode 0777", "plugins", 0777, false, "writable by group or others"},
        {"plugins folder of mode 1777", "plugins", 01777, false, "writable by group or others"},
        {"plugins folder of mode 0775", "plugins", 0775, false, "writable by group or others"},
        {"plugins folder of another user", "plugins", 0755, true, "owned by another user"},
        {"folder above of mode 0777", "orvandi", 0777, false, "writable by group or others"},
        {"folder above of another user", "orvandi", 0755, true, "owned by another user"},
        {"data folder of mode 0777", "data", 0777, false, "writable by group or others"},
        {"data folder of mode 1777", "data", 01777, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreign && !root)
            continue; // only root can give a file to another owner
        // A new environment for each case, so one case's mode or owner cannot reach the next, and
        // the fault under test is the sole departure from an accepted setup.
        ModuleEnv env;
        const std::string file = env.userDir + "/Temporary Files.xml";
        FopFixture::Write(file, kModule);
        const std::string where = std::string(c.where) == "file"      ? file
                                  : std::string(c.where) == "plugins" ? env.userDir
                                  : std::string(c.where) == "orvandi" ? env.fx.Base() + "/xdg-data/orvandi"
                                                                      : env.fx.Base() + "/xdg-data";
        // Set by chmod after creation because the process's umask would take write bits away from
        // a mode passed to mkdir.
        ASSERT_EQ(chmod(where.c_str(), c.mode), 0);
        if (c.foreign) {
            ASSERT_EQ(lchown(where.c_str(), other, static_cast<gid_t>(-1)), 0);
        }
        // The module list shows the reason; the run refuses the module.
        KLT_ClsModuleList list;
        ASSERT_TRUE(VRM_BuildClsModuleList(&list, 1));
        // Stays empty if the module is not listed at all, which fails both branches below: a
        // refused module has to appear with its reason, not vanish.
        std::string status;
        for (auto *it = list.GetHead(); it; it = it->next)
            if (std::string(it->GetValue()->GetModuleName()) == "Temporary Files")
                status = it->GetValue()->GetModuleStatus();
        KLT_ClsModule module;
        // The list and the loader are asked separately and must agree, since a user picks from the
        // one and the run goes through the other.
        const bool loads = VRM_LoadClsModule("Temporary Files", &module, "test") != 0;
        if (!c.reason) {
            EXPECT_EQ(status, KLT_CLS_MODULE_READY);
            EXPECT_TRUE(loads);
        } else {
            EXPECT_EQ(status.rfind("Error: ", 0), 0u) << status;
            EXPECT_NE(status.find(c.reason), std::string::npos) << status;
            EXPECT_FALSE(loads);
            // The shorter list, from which a module is chosen, must leave the refused one out.
            KLT_ClsModuleList usable;
            ASSERT_TRUE(VRM_BuildClsModuleList(&usable, 0));
            EXPECT_FALSE(usable.IsModuleExists("Temporary Files"));
        }
        // Puts the path back to a mode that its owner alone can write before the environment is
        // torn down.
        chmod(where.c_str(), 0755);
    }
}
