// Process modes on a classification result: copy, move, delete and compress of a class run
// on the file-operation engines; every source byte stays at its source or is verified at its
// target; missing files are logged errors; other modes are refused.
#include "KLT_ClsManager.h"
#include "KLT_ClsProc.h"
#include "KLT_Report.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every test gets its own tree, classified to the end in SetUp(), so a test may move or delete the
// files without touching the others.
class ClsProcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = fx.Base() + "/tree";
        mkdir(root.c_str(), 0755);
        mkdir((root + "/sub").c_str(), 0755);
        // Two text files, one image, one archive; sizes differ.
        const char *files[] = {"/one.txt", "/sub/two.txt", "/pic.jpg", "/pack.zip"};
        int n = 1;
        for (const char *f : files) {
            std::string data;
            for (int i = 0; i < n * 5000; ++i)
                data.push_back(static_cast<char>('a' + (i * n) % 26));
            FopFixture::Write(root + f, data);
            // Keyed by the source path, so the expected bytes are still at hand after a move has
            // taken the source away.
            content[root + f] = data;
            ++n;
        }
        KLT_ClsCommand cmd(nullptr);
        cmd.AddInputDir(root.c_str());
        ASSERT_TRUE(manager.Init(&cmd));
        ASSERT_TRUE(manager.StartProcess());
        ASSERT_EQ(FopRunToEnd(&manager), 1u);
    }

    // The result class that holds the .txt files.
    KLT_ClsResultsClass *TextClass()
    {
        // The class is recognised by its two files alone. This holds only while no other class of
        // the fixture has exactly two, so a second image would need another test here.
        for (KLT_ClsResultsClass *c : manager.GetClsReport()->GetResultClasses())
            if (c->GetFileCount() == 2)
                return c;
        return nullptr;
    }

    // Returns 0 when Init() or StartProcess() refuses, otherwise the final status. The caller owns
    // the proc, so its counters and log can be read after the run.
    KLT_U32 Run(KLT_U32 mode, const std::string &value, tagKLT_CLS_SELECT *select, KLT_ClsProc *proc)
    {
        KLT_ClsCommand cmd(nullptr);
        cmd.SetProcessMode(mode);
        cmd.SetActionValue(value.c_str());
        if (!proc->Init(&cmd, manager.GetClsReport()->GetPathHash(), select) || !proc->StartProcess())
            return 0;
        return FopRunToEnd(proc);
    }

    FopFixture fx;
    std::string root;
    std::map<std::string, std::string> content;
    KLT_ClsManager manager{nullptr, nullptr, nullptr};
};

} // namespace

TEST_F(ClsProcTest, CopyAndMoveOfAClassVerifyAtTheTarget)
{
    KLT_ClsResultsClass *text = TextClass();
    ASSERT_NE(text, nullptr);
    // Copy comes before move, since the move removes the sources that the copy needs.
    for (KLT_U32 mode : {2u, 3u}) {
        std::string dst = fx.Base() + (mode == 2 ? "/copy" : "/move");
        mkdir(dst.c_str(), 0755);
        tagKLT_CLS_SELECT select;
        // The kind says which list is filled: 2 goes with classes here, the delete test uses 1
        // with single files, and the archive test 3 with groups.
        select.kind = 2;
        select.classes.AddItemToTail(text);
        KLT_ClsProc proc(nullptr, nullptr);
        ASSERT_EQ(Run(mode, dst, &select, &proc), 1u) << mode;
        EXPECT_EQ(proc.GetTotalFiles(), 2u);
        EXPECT_EQ(proc.GetDoneFiles(), 2u);
        for (const char *name : {"one.txt", "two.txt"}) {
            // The second letter tells the names apart: "one.txt" lies in the root, "two.txt" in
            // /sub. At the target both lie directly in dst, without their source directory.
            std::string src = root + (name[1] == 'n' ? "/" : "/sub/") + name;
            EXPECT_EQ(FopFixture::Read(dst + "/" + name), content[src]) << mode << " " << name;
            EXPECT_EQ(FopFixture::Exists(src), mode == 2) << mode << " " << name;
        }
        EXPECT_TRUE(FopFixture::Exists(root + "/pic.jpg")) << "other classes stay";
        proc.UpdateStatusString();
        char label[260], value[260];
        ASSERT_EQ(proc.GetStatusValue(0, value), 1);
        EXPECT_STREQ(value, "2");
        EXPECT_EQ(proc.GetStatusInfo(5, label, value), 0);
    }
}

TEST_F(ClsProcTest, DeleteOfSelectedFilesAndMissingFiles)
{
    KLT_ClsResultsClass *text = TextClass();
    ASSERT_NE(text, nullptr);
    KLT_FilePoolEx *pool = text->GetFilePool();
    tagKLT_CLS_SELECT select;
    select.kind = 1;
    select.classes.AddItemToTail(text);
    // Single files are chosen by the handles of the pool, and their class is put in the selection
    // as well.
    for (void *f = pool->GetFirstFile(); f; f = pool->GetNextFile(f))
        select.files.AddItemToTail(f);
    // Removed after the classification, so the result still lists a file that is no longer there.
    ASSERT_EQ(unlink((root + "/sub/two.txt").c_str()), 0);
    KLT_ClsProc proc(nullptr, nullptr);
    KLT_ReportCapture console;
    // The run ends with 22 instead of 1 but does not break off: one.txt is still deleted, as
    // checked below.
    EXPECT_EQ(Run(6, "", &select, &proc), 22u) << "a missing file is an error of the run";
    EXPECT_EQ(proc.GetProcessLog()->GetErrorCount(), 1u);
    proc.GetProcessLog()->ReportEntries("Delete"); // as the process dialog does
    EXPECT_EQ(console.Count(KLT_LOG_ERROR, "two.txt"), 1u) << "one line in the Message Console";
    proc.UpdateStatusString();
    // rfind() with position 0 can match only at the very start, so this tests the prefix.
    EXPECT_EQ(std::string(proc.GetStatusString()).rfind("Completed With Errors - ", 0), 0u) << proc.GetStatusString();
    EXPECT_FALSE(FopFixture::Exists(root + "/one.txt"));
    EXPECT_TRUE(FopFixture::Exists(root + "/pic.jpg"));
}

TEST_F(ClsProcTest, CompressAndMoveOfAllGroups)
{
    tagKLT_CLS_SELECT select;
    select.kind = 3;
    for (auto *g = manager.GetClsReport()->GetResultsModule()->GetGroupList()->GetHead(); g; g = g->next)
        select.groups.AddItemToTail(g->GetValue());
    std::string archive = fx.Base() + "/all.zip";
    KLT_ClsProc proc(nullptr, nullptr);
    ASSERT_EQ(Run(9, archive, &select, &proc), 1u);
    EXPECT_EQ(proc.GetTotalFiles(), 4u);
    std::string out;
    // testzip() returns None when each entry passes its checksum. Directory entries are left out
    // and the lengths sorted, so the order in the archive does not matter.
    ASSERT_EQ(FopTool({"python3", "-c",
                       "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
                       "print(sorted(len(z.read(n)) for n in z.namelist() if not n.endswith('/')))",
                       archive},
                      &out),
              0)
        << out;
    EXPECT_EQ(out, "[5000, 10000, 15000, 20000]\n");
    for (auto &c : content)
        EXPECT_FALSE(FopFixture::Exists(c.first)) << "moved into the verified archive: " << c.first;
}

TEST_F(ClsProcTest, RefusedModesAndSelections)
{
    KLT_ClsResultsClass *text = TextClass();
    ASSERT_NE(text, nullptr);
    tagKLT_CLS_SELECT select;
    select.kind = 2;
    select.classes.AddItemToTail(text);
    // Selection and target directory are the same kind that the copy test uses with success, so
    // the mode is the reason for each refusal.
    for (KLT_U32 mode : {0u, 1u, 4u, 5u, 10u}) {
        KLT_ClsProc proc(nullptr, nullptr);
        EXPECT_EQ(Run(mode, fx.Base(), &select, &proc), 0u) << mode;
    }
    // Now the other way round: mode 2 is accepted elsewhere, and the selection is left as
    // constructed.
    tagKLT_CLS_SELECT empty;
    KLT_ClsProc proc(nullptr, nullptr);
    EXPECT_EQ(Run(2, fx.Base(), &empty, &proc), 0u);
    EXPECT_EQ(proc.GetProcessStatus(), 10u);
}

// A file deeper than a path the kernel takes at once (over 4,096 bytes): the result names it by
// its full path, not by the shortened one it is shown by, and a delete of the result removes
// that very file.
TEST(ClsProcDeep, DeepFileIsNamedAndActedOnByItsFullPath)
{
    FopFixture fx;
    fx.IsolateHome();
    const std::string root = fx.Base() + "/deep";
    // The first name is "deep", the other 22 take 201 bytes each with their slash: 22 * 201 =
    // 4422, over the limit for the whole path, while each name stays under the usual 255.
    std::vector<std::string> names(23, std::string(200, 'd'));
    names[0] = "deep";
    std::string dir;
    int fd = FopMakeChain(fx.Base(), names, &dir);
    ASSERT_GE(fd, 0);
    // Opened relative to the descriptor of the deepest directory, because the kernel refuses the
    // full path in one call.
    int file = openat(fd, "deep.txt", O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(write(file, "deep\n", 5), 5);
    close(file);
    const std::string path = dir + "/deep.txt";
    // Guards the premise: if the chain were made shorter, the test would pass without reaching the
    // case it is for.
    ASSERT_GE(path.size(), 4096u);

    KLT_ClsManager manager(nullptr, nullptr, nullptr);
    KLT_ClsCommand cmd(nullptr);
    cmd.AddInputDir(root.c_str());
    ASSERT_TRUE(manager.Init(&cmd));
    ASSERT_TRUE(manager.StartProcess());
    ASSERT_EQ(FopRunToEnd(&manager), 1u);
    tagKLT_CLS_SELECT select;
    select.kind = 2;
    for (KLT_ClsResultsClass *c : manager.GetClsReport()->GetResultClasses()) {
        // Empty classes are passed over, so the count of 1 below shows that the file landed in one
        // class only.
        if (c->GetFileCount() == 0)
            continue;
        EXPECT_EQ(c->GetFilePool()->GetFilePath(c->GetFilePool()->GetFirstFile()), path);
        select.classes.AddItemToTail(c);
    }
    ASSERT_EQ(select.classes.Count(), 1u);
    KLT_ClsCommand del(nullptr);
    del.SetProcessMode(6);
    KLT_ClsProc proc(nullptr, nullptr);
    ASSERT_TRUE(proc.Init(&del, manager.GetClsReport()->GetPathHash(), &select));
    ASSERT_TRUE(proc.StartProcess());
    EXPECT_EQ(FopRunToEnd(&proc), 1u);
    // Asked through the directory descriptor that is still open; with the full path the call would
    // fail whether or not the file exists.
    EXPECT_EQ(faccessat(fd, "deep.txt", F_OK, AT_SYMLINK_NOFOLLOW), -1) << "the file is gone";
    close(fd);
    FopTool({"rm", "-rf", root, fx.Base() + "/xdg-data"});
}
