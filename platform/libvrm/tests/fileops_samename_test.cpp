// Selected entries of one name from different places: what the run itself put under a target
// name is never replaced by a later source of that name, in every overwrite mode, for files and
// for directories merged into one; an archive never stores one entry name twice and never
// removes a source whose data it does not hold under an entry of its own.
#include "KLT_CopyManager.h"
#include "KLT_TempFiles.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>
#include <unzip.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace {

enum Op { kCopy, kMove, kMoveAcross, kZip, kZipRemove, kGzip, kGzipRemove };

const char *const kOpNames[] = {"copy", "move", "move across file systems", "zip", "zip and remove",
                                "gzip", "gzip and remove"};

bool Removes(Op op) { return op == kMove || op == kMoveAcross || op == kZipRemove || op == kGzipRemove; }
bool Archives(Op op) { return op == kZip || op == kZipRemove; }
bool Gzips(Op op) { return op == kGzip || op == kGzipRemove; }

std::unique_ptr<KLT_FileOpManager> Make(Op op, const std::vector<std::string> &inputs, const std::string &dest,
                                        KLT_U32 overwrite = 0, KLT_U32 naming = 0, KLT_U32 streams = 4)
{
    if (op == kCopy || op == kMove || op == kMoveAcross) {
        KLT_CopyCommand cmd(nullptr);
        for (const std::string &in : inputs)
            cmd.AddInputDir(in.c_str());
        cmd.SetDestDir(dest.c_str());
        cmd.SetMove(op != kCopy);
        cmd.SetOverwriteMode(overwrite);
        cmd.SetNamingMode(naming);
        cmd.SetStreamCount(streams);
        auto m = std::make_unique<KLT_CopyManager>(nullptr, nullptr, nullptr);
        return m->Init(&cmd) ? std::move(m) : nullptr;
    }
    KLT_ZipCommand cmd(nullptr);
    for (const std::string &in : inputs)
        cmd.AddInputDir(in.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetDestFile("out.zip");
    cmd.SetDestMode(Gzips(op) ? 4 : 0);
    cmd.SetZipLevel(6);
    cmd.SetMove(Removes(op));
    cmd.SetStreamCount(streams);
    auto m = std::make_unique<KLT_ZipManager>(nullptr, nullptr, nullptr);
    return m->Init(&cmd) ? std::move(m) : nullptr;
}

KLT_U32 Done(KLT_FileOpManager *m)
{
    if (auto *c = dynamic_cast<KLT_CopyManager *>(m))
        return c->GetCopyFiles();
    return static_cast<KLT_ZipManager *>(m)->GetCompressedFiles();
}

size_t Logged(KLT_FileOpManager *m, const char *text)
{
    size_t n = 0;
    for (auto *item = m->GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        n += std::strstr(item->GetValue()->GetDescription(), text) != nullptr;
    return n;
}

std::string LogLines(KLT_FileOpManager *m)
{
    std::string out;
    for (auto *item = m->GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        out += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
    return out;
}

// Entry names of an archive in their order, each as often as it is stored.
std::vector<std::string> EntryNames(const std::string &archive)
{
    std::vector<std::string> names;
    unzFile z = unzOpen64(archive.c_str());
    for (int rc = z ? unzGoToFirstFile(z) : -1; rc == UNZ_OK; rc = unzGoToNextFile(z)) {
        unz_file_info64 info;
        char name[1024];
        unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        names.push_back(name);
    }
    if (z)
        unzClose(z);
    return names;
}

// The contents of the regular files below dir, by path relative to it (".gz" files unpacked,
// under their name without it).
void Collect(const std::string &dir, const std::string &rel, std::map<std::string, std::string> *out)
{
    for (const std::string &name : FopFixture::Names(dir)) {
        std::string path = dir + "/" + name, r = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            Collect(path, r, out);
        } else if (S_ISREG(st.st_mode) && r.size() > 3 && r.compare(r.size() - 3, 3, ".gz") == 0) {
            std::string data;
            EXPECT_EQ(FopTool({"gzip", "-dc", path}, &data), 0) << data;
            (*out)[r.substr(0, r.size() - 3)] = data;
        } else if (S_ISREG(st.st_mode)) {
            (*out)[r] = FopFixture::Read(path);
        }
    }
}

void SetTime(const std::string &path, time_t sec, long nsec)
{
    struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
    utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// Two sources of one target name, under base/a and base/b: the files report.pdf, or the
// directories photos, each holding img1.jpg and a file of its own.
struct Pair
{
    std::vector<std::string> inputs; // a's, then b's
    std::string source[2];           // the two entries of one name
    std::string data[2];
    std::string rel;                 // their target, relative to the destination
    std::map<std::string, std::string> own; // the other files: target -> data
};

Pair MakePair(const std::string &base, bool dirs)
{
    Pair p;
    for (int i = 0; i < 2; ++i) {
        const std::string side = base + (i ? "/b" : "/a"), tag = i ? "B" : "A";
        mkdir(side.c_str(), 0755);
        if (dirs) {
            const std::string top = side + "/photos";
            mkdir(top.c_str(), 0755);
            p.inputs.push_back(top);
            p.source[i] = top + "/img1.jpg";
            p.data[i] = tag + " picture\n";
            FopFixture::Write(top + "/only" + tag, tag + " alone\n");
            p.own["photos/only" + tag] = tag + " alone\n";
            p.rel = "photos/img1.jpg";
        } else {
            p.source[i] = side + "/report.pdf";
            p.inputs.push_back(p.source[i]);
            p.data[i] = tag + " report, longer for " + tag + "\n";
            p.rel = "report.pdf";
        }
        FopFixture::Write(p.source[i], p.data[i]);
    }
    return p;
}

struct Case
{
    Op op;
    bool dirs;
    KLT_U32 overwrite, naming;
    int times;        // 0 both sources of one time; 1 b's a second newer
    bool preexisting; // the destination holds an older file of the name before the run
    unsigned fallbacks; // file systems without O_TMPFILE, RENAME_NOREPLACE or links
};

std::string Describe(const Case &c)
{
    char text[200];
    std::snprintf(text, sizeof text, "%s, %s, overwrite %u, naming %u%s%s%s", kOpNames[c.op], c.dirs ? "directories" : "files",
                  c.overwrite, c.naming, c.times ? ", b newer" : ", one time", c.preexisting ? ", target there before" : "",
                  c.fallbacks ? ", fallbacks" : "");
    return text;
}

} // namespace

// Each case: a then b of one name into one destination. With naming mode 0 exactly one of the
// two is in the destination under the name, the other is logged and stays where it is (a copy
// leaves both); nothing of either is lost; the run says it had errors and counts what it did.
// Numbered names (naming mode 1) give the later one a name of its own. Side by side: cp -f and
// mv -f refuse the second file ("will not overwrite just-created"), and a zip holds the name once,
// so that unzip -o gives back what the run removed.
TEST(FileOpsSameName, TheRunNeverReplacesWhatItMade)
{
    std::vector<Case> cases;
    for (Op op : {kCopy, kMove, kMoveAcross})
        for (bool dirs : {false, true}) {
            for (KLT_U32 overwrite : {0u, 1u, 2u})
                cases.push_back({op, dirs, overwrite, 0, 0, false, 0});
            cases.push_back({op, dirs, 1, 0, 1, false, 0});
            cases.push_back({op, dirs, 2, 0, 0, true, 0});
            cases.push_back({op, dirs, 1, 0, 1, true, 0});
            cases.push_back({op, dirs, 2, 1, 0, false, 0});
        }
    for (Op op : {kCopy, kMove})
        cases.push_back({op, false, 2, 0, 0, true, KLT_FS_NO_TMPFILE | KLT_FS_NO_NOREPLACE | KLT_FS_NO_LINKS});
    for (Op op : {kZip, kZipRemove, kGzip, kGzipRemove})
        for (bool dirs : {false, true})
            cases.push_back({op, dirs, 0, 0, 0, false, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(Describe(c));
        FopFixture fx;
        const std::string dest = c.op == kMoveAcross ? FopOtherFileSystemDir(fx) : fx.Dst();
        if (dest.empty()) {
            std::printf("skipped: %s (no other file system at /dev/shm)\n", Describe(c).c_str());
            continue;
        }
        Pair p = MakePair(fx.Base(), c.dirs);
        SetTime(p.source[0], 1500000000, 500000000);
        SetTime(p.source[1], 1500000000 + c.times, 500000000);
        if (c.preexisting) {
            FopTool({"mkdir", "-p", dest + "/photos"});
            FopFixture::Write(dest + "/" + p.rel, "there before\n");
            SetTime(dest + "/" + p.rel, 1000000000, 0);
        }
        KLT_SetFsFallbacks(c.fallbacks);
        auto m = Make(c.op, p.inputs, dest, c.overwrite, c.naming);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->StartProcess(), 1);
        const KLT_U32 status = FopRunToEnd(m.get());
        KLT_SetFsFallbacks(0);
        const std::string log = LogLines(m.get());

        // What the run's output gives back: the destination's files, or the archive unpacked
        // with unzip -o.
        std::map<std::string, std::string> out;
        if (Archives(c.op)) {
            const std::string archive = dest + "/out.zip", unpacked = fx.Base() + "/unpacked";
            std::vector<std::string> names = EntryNames(archive);
            std::vector<std::string> once = names;
            std::sort(once.begin(), once.end());
            once.erase(std::unique(once.begin(), once.end()), once.end());
            EXPECT_EQ(names.size(), once.size()) << "an entry name stored twice";
            std::string text;
            EXPECT_EQ(FopTool({"unzip", "-o", "-q", archive, "-d", unpacked}, &text), 0) << text;
            Collect(unpacked, "", &out);
        } else {
            Collect(dest, "", &out);
        }
        for (const auto &own : p.own)
            EXPECT_EQ(out[own.first], own.second) << own.first;
        int kept[2];
        for (int i = 0; i < 2; ++i)
            kept[i] = FopFixture::Read(p.source[i]) == p.data[i];
        if (c.naming == 1) {
            EXPECT_EQ(status, 1u) << log;
            std::string numbered = c.dirs ? "photos/img1 (1).jpg" : "report (1).pdf";
            std::set<std::string> both = {out[p.rel], out[numbered]}, want = {p.data[0], p.data[1]};
            EXPECT_EQ(both, want);
            EXPECT_EQ(Done(m.get()), c.dirs ? 4u : 2u);
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(kept[i], !Removes(c.op)) << p.source[i];
            continue;
        }
        // One of the two under the name; the other logged, and kept where it is.
        const int first = out[p.rel] == p.data[0] ? 0 : out[p.rel] == p.data[1] ? 1 : -1;
        ASSERT_NE(first, -1) << "neither source under " << p.rel << ": \"" << out[p.rel] << "\"\n" << log;
        EXPECT_EQ(status, 22u) << log;
        EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 1u) << log;
        const char *text = Archives(c.op)     ? "Its name in the archive is taken by another entry, skipped"
                           : Gzips(c.op)      ? "The gzip file exists already, skipped"
                           : c.overwrite == 0 ? "Target exists, skipped"
                                              : "Target was made by this run, skipped";
        EXPECT_EQ(Logged(m.get(), text), 1u) << log;
        EXPECT_EQ(Done(m.get()), c.dirs ? 3u : 1u);
        EXPECT_EQ(kept[first], !Removes(c.op)) << "the source of what the run holds";
        EXPECT_TRUE(kept[1 - first]) << "the other source";
        if (c.dirs && Removes(c.op)) {
            EXPECT_FALSE(FopFixture::Exists(p.inputs[first])) << "emptied, it goes";
            EXPECT_TRUE(FopFixture::Exists(p.inputs[1 - first]));
        }
        if (c.op == kMoveAcross)
            FopFixture::RemoveTree(dest);
    }
}

// The reference side by side: cp -f and mv -f of a/report.pdf and b/report.pdf into one folder
// refuse the second and exit with an error, leaving a's data there and b where it was.
TEST(FileOpsSameName, CpAndMvRefuseTheSecondAsTheEnginesDo)
{
    for (Op op : {kCopy, kMove}) {
        SCOPED_TRACE(kOpNames[op]);
        FopFixture tool, engine;
        Pair t = MakePair(tool.Base(), false);
        std::string text;
        EXPECT_NE(FopTool({op == kCopy ? "cp" : "mv", "-f", t.source[0], t.source[1], tool.Dst()}, &text), 0);
        EXPECT_NE(text.find("will not overwrite just-created"), std::string::npos) << text;
        Pair e = MakePair(engine.Base(), false);
        auto m = Make(op, e.inputs, engine.Dst(), 2, 0, 1);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), 22u);
        for (const FopFixture *fx : {&tool, &engine}) {
            const Pair &p = fx == &tool ? t : e;
            EXPECT_EQ(FopFixture::Read(fx->Dst() + "/report.pdf"), p.data[0]);
            EXPECT_EQ(FopFixture::Exists(p.source[0]), op == kCopy);
            EXPECT_EQ(FopFixture::Read(p.source[1]), p.data[1]);
        }
    }
}

// Two workers copy a and b of one name over an older file that was there before (overwrite mode
// 2), each held once its data is written until the other's is too: whichever puts its copy in
// place first replaces the old file, and the other then finds the copy the run made there and
// leaves it. What the run made is known by its identity, not by its name: a file someone else
// put under that name meanwhile is replaced as the mode says.
TEST(FileOpsSameName, TheGuardHoldsWhereTheTargetIsPut)
{
    struct RaceCase
    {
        Op op;
        bool outsider; // once a's copy is in place, another program puts its own file there
    } cases[] = {{kCopy, false}, {kMoveAcross, false}, {kCopy, true}};
    for (const RaceCase &c : cases) {
        SCOPED_TRACE(std::string(kOpNames[c.op]) + (c.outsider ? ", the copy made replaced by another" : ""));
        FopFixture fx;
        const std::string dest = c.op == kMoveAcross ? FopOtherFileSystemDir(fx) : fx.Dst();
        if (dest.empty()) {
            std::printf("skipped: %s (no other file system at /dev/shm)\n", kOpNames[c.op]);
            continue;
        }
        Pair p = MakePair(fx.Base(), false);
        const std::string target = dest + "/report.pdf";
        FopFixture::Write(target, "there before\n");
        SetTime(target, 1000000000, 0);
        auto m = Make(c.op, p.inputs, dest, 2, 0, c.outsider ? 1 : 2);
        ASSERT_NE(m, nullptr);
        std::mutex lock;
        std::condition_variable wake;
        int arrived = 0;
        bool alone = false;
        if (c.outsider) {
            m->SetFileHook([&](const KLT_FileOpTask &task) {
                if (FopFixture::Read(target) == p.data[0] && task.GetWholeFullName() == p.source[1]) {
                    FopFixture::Write(target + ".new", "another's\n");
                    rename((target + ".new").c_str(), target.c_str());
                }
            });
        } else {
            m->SetBlockHook([&](const KLT_FileOpTask &, KLT_U64) {
                std::unique_lock<std::mutex> hold(lock);
                ++arrived;
                wake.notify_all();
                // A bound that only a broken seam reaches: the case then fails below.
                if (!wake.wait_for(hold, std::chrono::seconds(60), [&] { return arrived >= 2; }))
                    alone = true;
            });
        }
        ASSERT_EQ(m->StartProcess(), 1);
        const KLT_U32 status = FopRunToEnd(m.get());
        const std::string log = LogLines(m.get());
        if (c.outsider) {
            EXPECT_EQ(status, 1u) << log;
            EXPECT_EQ(FopFixture::Read(target), p.data[1]);
        } else {
            EXPECT_FALSE(alone) << "the two workers did not meet";
            EXPECT_EQ(status, 22u) << log;
            EXPECT_EQ(Logged(m.get(), "Target was made by this run, skipped"), 1u) << log;
            const std::string now = FopFixture::Read(target);
            const int first = now == p.data[0] ? 0 : now == p.data[1] ? 1 : -1;
            ASSERT_NE(first, -1) << now;
            EXPECT_EQ(FopFixture::Read(p.source[1 - first]), p.data[1 - first]);
        }
        if (c.op == kMoveAcross)
            FopFixture::RemoveTree(dest);
    }
}

// Many selected files of one name, taken up by eight workers at once: one of them under the
// name and every other logged and kept (a move leaves them where they are), or with numbered
// names each under a name of its own; an archive stores the name once.
TEST(FileOpsSameName, ManyFilesOfOneName)
{
    constexpr int kFiles = 300;
    struct ManyCase
    {
        Op op;
        KLT_U32 naming;
    } cases[] = {{kCopy, 0}, {kCopy, 1}, {kMove, 0}, {kMove, 1}, {kZipRemove, 0}};
    for (const ManyCase &c : cases) {
        SCOPED_TRACE(std::string(kOpNames[c.op]) + (c.naming ? ", numbered names" : ""));
        FopFixture fx;
        std::vector<std::string> inputs;
        std::set<std::string> all;
        for (int i = 0; i < kFiles; ++i) {
            const std::string dir = fx.Base() + "/d" + std::to_string(i);
            mkdir(dir.c_str(), 0755);
            inputs.push_back(dir + "/same.txt");
            FopFixture::Write(inputs.back(), "file " + std::to_string(i) + "\n");
            all.insert("file " + std::to_string(i) + "\n");
        }
        auto m = Make(c.op, inputs, fx.Dst(), 2, c.naming, 8);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->StartProcess(), 1);
        const KLT_U32 status = FopRunToEnd(m.get());
        std::map<std::string, std::string> out;
        if (Archives(c.op)) {
            EXPECT_EQ(EntryNames(fx.Dst() + "/out.zip"), std::vector<std::string>{"same.txt"});
            std::string text;
            EXPECT_EQ(FopTool({"unzip", "-o", "-q", fx.Dst() + "/out.zip", "-d", fx.Base() + "/unpacked"}, &text), 0) << text;
            Collect(fx.Base() + "/unpacked", "", &out);
        } else {
            Collect(fx.Dst(), "", &out);
        }
        std::set<std::string> there;
        for (const auto &f : out)
            there.insert(f.second);
        size_t kept = 0;
        for (const std::string &in : inputs) {
            std::string data = FopFixture::Read(in);
            kept += !data.empty();
            if (!data.empty())
                there.insert(data);
        }
        EXPECT_EQ(there, all) << "every file's data is somewhere";
        if (c.naming) {
            EXPECT_EQ(status, 1u);
            EXPECT_EQ(out.size(), static_cast<size_t>(kFiles));
            EXPECT_EQ(kept, Removes(c.op) ? 0u : static_cast<size_t>(kFiles));
        } else {
            EXPECT_EQ(status, 22u);
            EXPECT_EQ(out.size(), 1u);
            EXPECT_EQ(Done(m.get()), 1u);
            EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), static_cast<KLT_U32>(kFiles - 1));
            EXPECT_EQ(kept, Removes(c.op) ? static_cast<size_t>(kFiles - 1) : static_cast<size_t>(kFiles));
        }
    }
}

// Overwrite mode 1 with a target there before that is as new as the source: a copy has nothing
// to do, a move keeps its source and says so, so that the run does not end as if it had moved it.
TEST(FileOpsSameName, AMoveThatKeepsItsSourceByTheModeSaysSo)
{
    for (Op op : {kCopy, kMove, kMoveAcross}) {
        SCOPED_TRACE(kOpNames[op]);
        FopFixture fx;
        const std::string dest = op == kMoveAcross ? FopOtherFileSystemDir(fx) : fx.Dst();
        if (dest.empty()) {
            std::printf("skipped: %s (no other file system at /dev/shm)\n", kOpNames[op]);
            continue;
        }
        const std::string source = fx.Base() + "/report.pdf", target = dest + "/report.pdf";
        FopFixture::Write(source, "source\n");
        FopFixture::Write(target, "there before\n");
        SetTime(source, 1500000000, 500000000);
        SetTime(target, 1500000000, 500000000);
        auto m = Make(op, {source}, dest, 1);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), op == kCopy ? 1u : 22u);
        EXPECT_EQ(Logged(m.get(), "Target exists and is not older, skipped"), op == kCopy ? 0u : 1u);
        EXPECT_EQ(FopFixture::Read(source), "source\n");
        EXPECT_EQ(FopFixture::Read(target), "there before\n");
        if (op == kMoveAcross)
            FopFixture::RemoveTree(dest);
    }
}
