// A tree 40 levels deep with 200-byte names (over 8,000 bytes of path): its deepest file is
// copied, hashed and deleted by the file operations, which open every level by its name; and a
// directory or file that deep is itself an input of every engine. A file that deep goes to the
// trash under its full path.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_Trash.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLevels = 40;
const std::string kName(200, 'd');
const std::string kData = "the deepest file\n";

// Opens the directory `levels` levels of kName below root (root itself for 0); -1 when missing.
int OpenLevel(const std::string &root, int levels)
{
    int fd = open(root.c_str(), O_PATH | O_DIRECTORY);
    for (int i = 0; fd >= 0 && i < levels; ++i) {
        int next = openat(fd, kName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        close(fd);
        fd = next;
    }
    return fd;
}

std::string ReadDeepest(const std::string &root, int levels = kLevels)
{
    int dir = OpenLevel(root, levels);
    int fd = dir >= 0 ? openat(dir, "deepest.txt", O_RDONLY) : -1;
    std::string out;
    char buf[256];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    if (dir >= 0)
        close(dir);
    return out;
}

// Makes root and kLevels levels below it, the deepest file at the bottom; 1 when done.
int MakeDeepTree(const std::string &root)
{
    mkdir(root.c_str(), 0755);
    std::string path;
    int fd = FopMakeChain(root, std::vector<std::string>(kLevels, kName), &path);
    int file = fd >= 0 ? openat(fd, "deepest.txt", O_CREAT | O_WRONLY, 0644) : -1;
    bool written = file >= 0 && write(file, kData.data(), kData.size()) == static_cast<ssize_t>(kData.size());
    if (file >= 0)
        close(file);
    if (fd >= 0)
        close(fd);
    return written;
}

// root followed by `levels` names of kName.
std::string Below(const std::string &root, int levels)
{
    std::string path = root;
    for (int i = 0; i < levels; ++i)
        path += "/" + kName;
    return path;
}

} // namespace

TEST(FileOpsDeep, DeepestFileIsCopiedHashedAndDeleted)
{
    FopFixture fx;
    const std::string root = fx.Base() + "/deep";
    ASSERT_TRUE(MakeDeepTree(root));

    {
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(root.c_str());
        cmd.SetDestDir(fx.Dst().c_str());
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u);
        EXPECT_EQ(m.GetCopyFiles(), 1u);
        EXPECT_EQ(ReadDeepest(fx.Dst() + "/deep"), kData);
    }
    {
        KLT_HashCommand cmd(nullptr);
        cmd.AddInputDir(root.c_str());
        cmd.SetSignatureType(KLT_HASH_SHA256);
        KLT_HashManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u);
        ASSERT_EQ(m.GetSignatureCount(), 1u);
        tagKLT_HASH_SIGNATURE *sig = nullptr;
        ASSERT_EQ(m.GetHashReport()->GetSignature(0, &sig), 1);
        EXPECT_EQ(m.GetHashReport()->GetFullPath(sig), Below(root, kLevels) + "/deepest.txt") << "the path in full";
        std::string hex;
        for (KLT_U32 i = 0; i < sig->length; ++i) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", sig->digest[i]);
            hex += h;
        }
        // sha256 of "the deepest file\n"
        std::string expected;
        FopFixture::Write(fx.Base() + "/flat.txt", kData);
        ASSERT_EQ(FopTool({"sha256sum", fx.Base() + "/flat.txt"}, &expected), 0);
        EXPECT_EQ(hex, expected.substr(0, 64));
    }
    {
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(root.c_str());
        cmd.SetDeleteKind(1);
        KLT_DelManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u);
        EXPECT_EQ(m.GetTotalFiles(), 1u);
        EXPECT_FALSE(FopFixture::Exists(root));
    }
    FopTool({"rm", "-rf", fx.Dst()}); // the copy: deeper than the fixture's own clean-up reaches
}

// Inputs whose paths are longer than the kernel takes (a directory 25 levels down, the file 40
// levels down): every engine opens them in pieces and works on them whole.
TEST(FileOpsDeep, InputsPastThePathLimitAreTaken)
{
    constexpr int kTop = 25; // the input directory's level
    constexpr int kCopied = kLevels - kTop + 1; // levels of its copy, its own name included
    FopFixture fx;
    fx.IsolateHome();
    const std::string root = fx.Base() + "/deep", dst = fx.Dst();
    const std::string input = Below(root, kTop), file = Below(root, kLevels) + "/deepest.txt";
    ASSERT_GE(input.size(), 4096u);
    using Make = std::function<std::unique_ptr<KLT_FileOpManager>()>;
    auto copy = [&](int move) {
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(input.c_str());
        cmd.SetDestDir(dst.c_str());
        cmd.SetMove(move);
        auto m = std::make_unique<KLT_CopyManager>(nullptr, nullptr, nullptr);
        return m->Init(&cmd) ? std::unique_ptr<KLT_FileOpManager>(std::move(m)) : nullptr;
    };
    auto del = [&](KLT_U32 kind) {
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(input.c_str());
        cmd.SetDeleteKind(kind);
        auto m = std::make_unique<KLT_DelManager>(nullptr, nullptr, nullptr);
        return m->Init(&cmd) ? std::unique_ptr<KLT_FileOpManager>(std::move(m)) : nullptr;
    };
    struct Case
    {
        const char *engine;
        Make make;
        bool sourceStays;
        std::function<std::string()> result; // what the engine made of the deepest file
    };
    const Case cases[] = {
        {"copy", [&] { return copy(0); }, true, [&] { return ReadDeepest(dst, kCopied); }},
        {"move", [&] { return copy(1); }, false, [&] { return ReadDeepest(dst, kCopied); }},
        {"hash of the file",
         [&] {
             KLT_HashCommand cmd(nullptr);
             cmd.AddInputDir(file.c_str());
             cmd.SetSaveReport(1);
             cmd.SetReportType(KLT_HASH_REPORT_TEXT);
             cmd.SetReportFile((dst + "/hash.txt").c_str());
             auto m = std::make_unique<KLT_HashManager>(nullptr, nullptr, nullptr);
             return m->Init(&cmd) ? std::unique_ptr<KLT_FileOpManager>(std::move(m)) : nullptr;
         },
         true,
         [&] {
             std::string report = FopFixture::Read(dst + "/hash.txt");
             return report.size() > file.size() && report.compare(report.size() - file.size() - 1, file.size(), file) == 0 ? kData
                                                                                                                      : report;
         }},
        {"compress",
         [&] {
             KLT_ZipCommand cmd(nullptr);
             cmd.AddInputDir(input.c_str());
             cmd.SetDestDir(dst.c_str());
             cmd.SetDestFile("deep.zip");
             auto m = std::make_unique<KLT_ZipManager>(nullptr, nullptr, nullptr);
             return m->Init(&cmd) ? std::unique_ptr<KLT_FileOpManager>(std::move(m)) : nullptr;
         },
         true,
         [&] {
             std::string out;
             FopTool({"unzip", "-p", dst + "/deep.zip", Below(kName, kCopied - 1).substr(0) + "/deepest.txt"}, &out);
             return out;
         }},
        {"trash", [&] { return del(0); }, false, [&] { return ReadDeepest(fx.Base() + "/xdg-data/Trash/files", kCopied); }},
        {"delete", [&] { return del(1); }, false, [&] { return kData; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.engine);
        FopTool({"rm", "-rf", root, dst, fx.Base() + "/xdg-data/Trash"});
        mkdir(dst.c_str(), 0755);
        ASSERT_TRUE(MakeDeepTree(root));
        std::unique_ptr<KLT_FileOpManager> m = c.make();
        ASSERT_TRUE(m) << "the input is taken";
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), 1u) << m->GetStatusString();
        EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 0u);
        EXPECT_EQ(ReadDeepest(root) == kData, c.sourceStays);
        EXPECT_EQ(c.result(), kData);
    }
    FopTool({"rm", "-rf", root, dst, fx.Base() + "/xdg-data"});
}

// A deep file trashed on its own (the selection filtered by a rule, so each file is an entry
// of its own), found by the walk below a short input or given itself: the trash records its
// full original path, not the shortened one it is shown by.
TEST(FileOpsDeep, DeepFileTrashedAloneRecordsItsFullPath)
{
    FopFixture fx;
    fx.IsolateHome();
    const std::string root = fx.Base() + "/deep", file = Below(root, kLevels) + "/deepest.txt";
    for (const std::string &input : {root, file}) {
        SCOPED_TRACE(input.size());
        FopTool({"rm", "-rf", root, fx.Base() + "/xdg-data/Trash"});
        ASSERT_TRUE(MakeDeepTree(root));
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(input.c_str());
        cmd.SetDeleteKind(0);
        static_cast<KLT_SearchRuleExt *>(FopAddRule(&cmd, KLT_RULE_TYPE_EXTENSION))->SetExtData("txt");
        KLT_DelManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u) << m.GetStatusString();
        EXPECT_EQ(m.GetTotalFiles(), 1u);
        EXPECT_EQ(FopFixture::Read(fx.Base() + "/xdg-data/Trash/files/deepest.txt"), kData);
        std::string info = FopFixture::Read(fx.Base() + "/xdg-data/Trash/info/deepest.txt.trashinfo");
        EXPECT_NE(info.find("\nPath=" + KLT_Trash::Encode(file.c_str()) + "\n"), std::string::npos) << info.substr(0, 300);
    }
    FopTool({"rm", "-rf", root, fx.Base() + "/xdg-data"});
}

// The rules judge a deep file by its full path, not by the shortened text it is shown by: a
// delete of what does not lie in a "keep" directory leaves a file deep below one, however far
// from both ends of its path that directory is.
TEST(FileOpsDeep, RulesJudgeADeepFileByItsFullPath)
{
    FopFixture fx;
    const std::string root = fx.Base() + "/deep";
    std::vector<std::string> names(27, kName);
    names[0] = "deep";
    names[6] = "keep"; // far from both ends of the deepest path
    std::string path;
    int fd = FopMakeChain(fx.Base(), names, &path);
    ASSERT_GE(fd, 0);
    int file = openat(fd, "kept.txt", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(file, 0);
    close(file);
    FopFixture::Write(root + "/other.txt", "x");
    KLT_DelCommand cmd(nullptr);
    cmd.AddInputDir(root.c_str());
    cmd.SetDeleteKind(1);
    KLT_SearchRule *rule = FopAddRule(&cmd, KLT_RULE_TYPE_FULL_NAME);
    static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_NC);
    static_cast<KLT_SearchRuleText *>(rule)->SetText("/keep/");
    KLT_DelManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 1u) << m.GetStatusString();
    EXPECT_EQ(m.GetTotalFiles(), 1u);
    EXPECT_FALSE(FopFixture::Exists(root + "/other.txt"));
    EXPECT_EQ(faccessat(fd, "kept.txt", F_OK, AT_SYMLINK_NOFOLLOW), 0) << "the file in the kept directory stays";
    close(fd);
    FopTool({"rm", "-rf", root});
}
