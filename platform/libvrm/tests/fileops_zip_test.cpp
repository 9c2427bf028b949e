// Compress, compression preview and the file comparator on the fixture tree.
#include "KLT_FileComparator.h"
#include "KLT_PZipManager.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>
#include <unzip.h>

#include <atomic>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace {

KLT_ZipCommand ZipCommand(const std::string &input, const std::string &dest, const char *file, KLT_U32 mode = 0,
                          KLT_U32 streams = 4)
{
    KLT_ZipCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetDestFile(file);
    cmd.SetDestMode(mode);
    cmd.SetZipLevel(6);
    cmd.SetStreamCount(streams);
    cmd.SetShowProgress(1);
    return cmd;
}

KLT_U32 RunZip(KLT_ZipCommand &cmd, KLT_U32 *errors = nullptr)
{
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    if (!m.Init(&cmd) || !m.StartProcess())
        return 0;
    KLT_U32 status = FopRunToEnd(&m);
    if (errors)
        *errors = m.GetProcessLog()->GetErrorCount();
    return status;
}

// Entry contents by raw name, through minizip's reader.
std::map<std::string, std::string> Entries(const std::string &archive)
{
    std::map<std::string, std::string> entries;
    unzFile z = unzOpen64(archive.c_str());
    for (int rc = z ? unzGoToFirstFile(z) : -1; rc == UNZ_OK; rc = unzGoToNextFile(z)) {
        unz_file_info64 info;
        char name[1024];
        unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string data;
        if (unzOpenCurrentFile(z) == UNZ_OK) {
            char buf[65536];
            int n;
            while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0)
                data.append(buf, static_cast<size_t>(n));
            EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << name;
        }
        entries[name] = data;
    }
    if (z)
        unzClose(z);
    return entries;
}

// unzip rewrites names with control characters or bytes that are not UTF-8 on extraction:
// those two are compared through the raw names, the rest of the tree with diff.
void ExpectSameTree(const std::string &ref, const std::string &extracted, const std::string &archive)
{
    std::string out;
    EXPECT_EQ(FopTool({"diff", "-r", "--no-dereference", "-x", "new*", "-x", "bad*", ref, extracted}, &out), 0) << out;
    auto entries = Entries(archive);
    for (const char *name : {"new\nline.txt", "bad\xff\xfe.bin"})
        EXPECT_EQ(entries.at(std::string("src/") + name), FopFixture::Read(ref + "/" + name)) << name;
}

std::map<std::string, bool> Utf8Flags(const std::string &archive)
{
    std::map<std::string, bool> flags;
    unzFile z = unzOpen64(archive.c_str());
    for (int rc = z ? unzGoToFirstFile(z) : -1; rc == UNZ_OK; rc = unzGoToNextFile(z)) {
        unz_file_info64 info;
        char name[1024];
        unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        flags[name] = (info.flag & (1u << 11)) != 0;
    }
    if (z)
        unzClose(z);
    return flags;
}

} // namespace

TEST(FileOpsZip, ArchiveTestsAndExtractsTheSameTree)
{
    for (KLT_U32 streams : {1u, 4u}) {
        FopFixture fx;
        KLT_ZipCommand cmd = ZipCommand(fx.Src(), fx.Dst(), "out.zip", 0, streams);
        KLT_U32 errors = 0;
        ASSERT_EQ(RunZip(cmd, &errors), 1u);
        EXPECT_EQ(errors, 0u);
        std::string archive = fx.Dst() + "/out.zip", out;
        EXPECT_EQ(FopTool({"unzip", "-tq", archive}, &out), 0) << out;
        std::string x = fx.Base() + "/x";
        ASSERT_EQ(FopTool({"unzip", "-q", archive, "-d", x}, &out), 0) << out;
        ExpectSameTree(fx.Src(), x + "/src", archive);
        auto flags = Utf8Flags(archive);
        EXPECT_TRUE(flags.at("src/plain.txt"));
        EXPECT_FALSE(flags.at("src/bad\xff\xfe.bin")) << "no UTF-8 flag on a name that is not UTF-8";
        EXPECT_TRUE(flags.count("src/empty/"));
        // an existing archive is never replaced
        KLT_ZipManager again(nullptr, nullptr, nullptr);
        EXPECT_EQ(again.Init(&cmd), 0);
    }
}

TEST(FileOpsZip, SplitVolumesJoinWithZip)
{
    FopFixture fx;
    KLT_ZipCommand cmd = ZipCommand(fx.Src(), fx.Dst(), "split.zip");
    // Stored, so that the tree spans many volumes. (The joiner, "zip -s 0", mis-joins split
    // archives with 64 KiB or 128 KiB volumes, its own included; 100 KB volumes join.)
    cmd.SetZipLevel(0);
    cmd.SetSplitToVolumes(1);
    cmd.SetZipDiskSize(102400);
    ASSERT_EQ(RunZip(cmd), 1u);
    EXPECT_TRUE(FopFixture::Exists(fx.Dst() + "/split.z01"));
    EXPECT_TRUE(FopFixture::Exists(fx.Dst() + "/split.z02"));
    struct stat st;
    ASSERT_EQ(stat((fx.Dst() + "/split.z01").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 102400);
    std::string out, joined = fx.Base() + "/joined.zip";
    ASSERT_EQ(FopTool({"zip", "-q", "-s", "0", fx.Dst() + "/split.zip", "--out", joined}, &out), 0) << out;
    EXPECT_EQ(FopTool({"unzip", "-tq", joined}, &out), 0) << out;
    std::string x = fx.Base() + "/x";
    ASSERT_EQ(FopTool({"unzip", "-q", joined, "-d", x}, &out), 0) << out;
    ExpectSameTree(fx.Src(), x + "/src", joined);
}

TEST(FileOpsZip, CompressAndMoveRemovesSourcesOnlyAfterTheArchive)
{
    FopFixture fx;
    std::string ref = fx.Base() + "/ref", out;
    ASSERT_EQ(FopTool({"cp", "-a", fx.Src(), ref}), 0);
    KLT_ZipCommand cmd = ZipCommand(fx.Src(), fx.Dst(), "moved.zip");
    cmd.SetMove(1);
    ASSERT_EQ(RunZip(cmd), 1u);
    EXPECT_FALSE(FopFixture::Exists(fx.Src()));
    std::string x = fx.Base() + "/x";
    ASSERT_EQ(FopTool({"unzip", "-q", fx.Dst() + "/moved.zip", "-d", x}, &out), 0) << out;
    ExpectSameTree(ref, x + "/src", fx.Dst() + "/moved.zip");
    EXPECT_EQ(FopFixture::Read(fx.Outside() + "/target.txt"), "outside data\n");
}

// Compress-and-move whose archive is replaced by a FIFO once it is in place: the run reads the
// archive back without waiting on the FIFO (a stop could not end such a wait), finds it is not
// the archive it wrote, and keeps every source.
TEST(FileOpsZip, CompressAndMoveDoesNotWaitOnAFifoPutAtTheArchivesName)
{
    FopFixture fx;
    const std::string archive = fx.Dst() + "/moved.zip";
    KLT_ZipCommand cmd = ZipCommand(fx.Src(), fx.Dst(), "moved.zip");
    cmd.SetMove(1);
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    m.SetPlaceHook([&](const char *path) {
        EXPECT_EQ(path, archive);
        rename(archive.c_str(), (archive + ".kept").c_str());
        mkfifo(archive.c_str(), 0644);
    });
    ASSERT_EQ(m.StartProcess(), 1);
    bool waits = false;
    EXPECT_EQ(FopRunToEndPastFifo(&m, archive, &waits), 22u);
    EXPECT_FALSE(waits) << "the run waits on the FIFO";
    EXPECT_STREQ(m.GetProcessLog()->GetOperationList()->GetTail()->GetValue()->GetDescription(),
                 "The archive is no longer the one this run wrote; the sources are kept");
    for (const std::string &f : fx.Files())
        EXPECT_TRUE(FopFixture::Exists(f)) << f;
}

// Compress-and-move whose only input is gone before the run: the archive holds nothing, reads
// back as the empty archive it is, and the one thing logged is the input left alone.
TEST(FileOpsZip, CompressAndMoveOfAnInputGoneLogsOnlyThat)
{
    FopFixture fx;
    KLT_ZipCommand cmd = ZipCommand(fx.Src() + "/plain.txt", fx.Dst(), "moved.zip");
    cmd.SetMove(1);
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    ASSERT_EQ(unlink((fx.Src() + "/plain.txt").c_str()), 0);
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 22u);
    EXPECT_EQ(m.GetProcessLog()->GetErrorCount(), 1u)
        << m.GetProcessLog()->GetOperationList()->GetTail()->GetValue()->GetDescription();
    EXPECT_EQ(FopFixture::Read(fx.Dst() + "/moved.zip").substr(0, 4), "PK\x05\x06"); // the end record alone
}

TEST(FileOpsZip, GzipPerSourceFile)
{
    FopFixture fx;
    KLT_ZipCommand cmd = ZipCommand(fx.Src(), fx.Dst(), "", 4);
    EXPECT_EQ(cmd.IsZipSyncRequired(), 0);
    ASSERT_EQ(RunZip(cmd), 1u);
    std::string out;
    ASSERT_EQ(FopTool({"gzip", "-dc", fx.Dst() + "/src/sub/deep/file.dat.gz"}, &out), 0);
    EXPECT_EQ(out, FopFixture::Read(fx.Src() + "/sub/deep/file.dat"));
    EXPECT_TRUE(FopFixture::Exists(fx.Dst() + "/src/sparse.img.gz"));
}

// Gzip with removal of a file with several names: the removal of one name, or a name made
// elsewhere, changes the file's change time while another name of it is compressed. That is no
// change of what is read: every name is compressed and goes.
TEST(FileOpsZip, GzipAndMoveOfAFileWithSeveralNames)
{
    FopFixture fx;
    KLT_ZipCommand cmd = ZipCommand(fx.Src(), fx.Dst(), "", 4);
    cmd.SetMove(1);
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    const std::string first = fx.Src() + "/sub/hard1", elsewhere = fx.Base() + "/another-name";
    std::atomic<bool> linked{false};
    m.SetBlockHook([&](const KLT_FileOpTask &task, KLT_U64) {
        if (std::strcmp(task.Name(), "hard1") != 0 || linked.exchange(true))
            return;
        struct stat before, now;
        ASSERT_EQ(stat(first.c_str(), &before), 0);
        do { // where change times are coarse, until the change time has moved
            unlink(elsewhere.c_str());
            ASSERT_EQ(link(first.c_str(), elsewhere.c_str()), 0);
            ASSERT_EQ(stat(first.c_str(), &now), 0);
        } while (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    });
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 1u) << m.GetStatusString();
    ASSERT_TRUE(linked);
    for (const char *name : {"sub/hard1", "sub/hard2", "other/hard3"}) {
        std::string out;
        EXPECT_EQ(FopTool({"gzip", "-dc", fx.Dst() + "/src/" + name + ".gz"}, &out), 0) << name;
        EXPECT_EQ(out, "hard linked\n") << name;
        EXPECT_FALSE(FopFixture::Exists(fx.Src() + "/" + name)) << name;
    }
    EXPECT_EQ(FopFixture::Read(elsewhere), "hard linked\n");
}

// Root gzips a user's set-user-ID program in the user's private directory and in a set-group-ID
// one: the gzip files keep their sources' owner, group and mode, as gzip keeps them, except that
// no gzip file is a set-ID program; the directories of a copy are root's, with their sources'
// permission bits but no set-ID bit and no more for root's group than for everyone else, and
// those that take their sources' place (with removal) keep the sources' owner, group and mode.
// No directory opens up a private one.
TEST(FileOpsZip, GzipOutputIsSetIdOnlyOfTheSourcesOwnerAndKeepsPrivateDirectoriesPrivate)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files away needs root";
    for (int move : {0, 1}) {
        SCOPED_TRACE(move ? "with removal" : "copy");
        FopFixture fx;
        const std::string in = fx.Base() + "/in";
        for (const char *d : {"", "/private", "/sgd"})
            mkdir((in + d).c_str(), 0755);
        for (const char *f : {"/private/tool", "/sgd/tool"})
            FopFixture::Write(in + f, "#!/bin/sh\nid -u\n");
        struct Entry
        {
            const char *rel;
            mode_t mode, copied, moved; // the source's mode; a copy's; that of one in its place
        } entries[] = {{"/private/tool", 04755, 0755, 0755}, {"/sgd/tool", 04755, 0755, 0755}, {"/private", 0700, 0700, 0700},
                       {"/sgd", 02775, 0755, 02775}};
        for (const Entry &e : entries) {
            ASSERT_EQ(chown((in + e.rel).c_str(), 4321, 4322), 0);
            ASSERT_EQ(chmod((in + e.rel).c_str(), e.mode), 0);
        }
        KLT_ZipCommand cmd = ZipCommand(in, fx.Dst(), "", 4);
        cmd.SetMove(move);
        ASSERT_EQ(RunZip(cmd), 1u);
        for (const Entry &e : entries) {
            const bool dir = std::strstr(e.rel, "tool") == nullptr;
            struct stat st;
            ASSERT_EQ(lstat((fx.Dst() + "/in" + e.rel + (dir ? "" : ".gz")).c_str(), &st), 0) << e.rel;
            EXPECT_EQ(st.st_uid, move || !dir ? 4321u : 0u) << e.rel;
            EXPECT_EQ(st.st_gid, move || !dir ? 4322u : 0u) << e.rel;
            EXPECT_EQ(st.st_mode & 07777, move ? e.moved : e.copied) << e.rel;
            EXPECT_EQ(FopFixture::Exists(in + e.rel), !move) << e.rel;
        }
    }
}

// A gzip run that stops removes the empty directories it made in the destination, never one
// that was there before.
TEST(FileOpsZip, StoppedGzipRemovesOnlyTheDirectoriesItMade)
{
    FopFixture fx;
    for (const char *d : {"/src", "/src/empty", "/src/other"})
        ASSERT_EQ(mkdir((fx.Dst() + d).c_str(), 0755), 0);
    KLT_ZipCommand cmd = ZipCommand(fx.Src(), fx.Dst(), "", 4, 1);
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    m.SetFileHook([&](const KLT_FileOpTask &task) { // once the walk is in other/
        if (task.Rel() == "other/hard3")
            m.RequestStop();
    });
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 17u);
    for (const char *d : {"/src", "/src/empty", "/src/other"})
        EXPECT_TRUE(FopFixture::Exists(fx.Dst() + d)) << d;
}

TEST(FileOpsZip, StopLeavesNoArchive)
{
    FopFixture fx;
    KLT_ZipCommand cmd = ZipCommand(fx.Src(), fx.Dst(), "stopped.zip");
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    // Stopped once a few files are in the archive.
    std::atomic<int> taken{0};
    m.SetFileHook([&](const KLT_FileOpTask &) {
        if (++taken == 4)
            m.RequestStop();
    });
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 17u);
    m.StopProcess(1);
    EXPECT_EQ(m.GetProcessStatus(), 17u);
    EXPECT_FALSE(FopFixture::Exists(fx.Dst() + "/stopped.zip"));
    std::string out;
    FopTool({"ls", "-A", fx.Dst()}, &out);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(FopFixture::Exists(fx.Src() + "/plain.txt"));
}

TEST(FileOpsZip, CommandCodes)
{
    KLT_ZipCommand z(nullptr);
    z.SetPerfMode(2);
    EXPECT_EQ(z.GetFileDelay(), 50u);
    EXPECT_EQ(z.GetBlockDelay(), 20u);
    z.SetPerfMode(3);
    EXPECT_EQ(z.GetFileDelay(), 0u);
    EXPECT_EQ(z.GetBlockDelay(), 0u);
    EXPECT_EQ(z.GetPerfMode(), 3u);
    z.AddInputDir("/a");
    z.AddInputDir("/b");
    z.GetInputs()->AddItemToTail(1u, "/c");
    KLT_U32 dirs = 0, files = 0;
    z.GetInputCounts(&dirs, &files);
    EXPECT_EQ(dirs, 2u);
    EXPECT_EQ(files, 1u);
    struct
    {
        KLT_U32 streams, mode;
        int sync;
    } cases[] = {{1, 0, 0}, {1, 3, 0}, {4, 0, 1}, {4, 3, 1}, {4, 4, 0}, {0, 2, 1}};
    for (auto &c : cases) {
        z.SetStreamCount(c.streams);
        z.SetDestMode(c.mode);
        EXPECT_EQ(z.IsZipSyncRequired(), c.sync) << c.streams << " " << c.mode;
    }
    KLT_PZipCommand p(nullptr);
    p.SetPerfMode(1);
    EXPECT_EQ(p.GetFileDelay(), 5u);
    EXPECT_EQ(p.GetBlockDelay(), 1u);
    KLT_HashCommand h(nullptr);
    h.SetPerfMode(2);
    EXPECT_EQ(h.GetFileDelay(), 0u);
    EXPECT_EQ(h.GetPerfMode(), 2u);
}

TEST(FileOpsPreview, SizesEqualPythonZlib)
{
    FopFixture fx;
    for (KLT_U32 level : {1u, 6u, 9u}) {
        KLT_PZipCommand cmd(nullptr);
        cmd.AddInputDir(fx.Src().c_str());
        cmd.SetZipLevel(level);
        cmd.SetMaxResults(100);
        KLT_PZipManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        ASSERT_EQ(FopRunToEnd(&m), 1u);
        KLT_PZipReport *r = m.GetReport();
        EXPECT_EQ(r->GetType(), 209u);
        EXPECT_EQ(r->GetFileCount(), 7u);
        EXPECT_EQ(r->GetFileCount(), r->GetFiles()->Count());
        std::string script = "import zlib,sys\nfor p in sys.argv[2:]:\n c=zlib.compressobj(int(sys.argv[1]),zlib.DEFLATED,-15)\n"
                             " d=open(p,'rb').read(); print(len(c.compress(d)+c.flush()))\n";
        std::vector<std::string> argv = {"python3", "-c", script, std::to_string(level)};
        std::string expect;
        for (auto *it = r->GetFiles()->GetHead(); it; it = it->next) {
            argv.push_back(it->GetValue()->name);
            expect += std::to_string(it->GetValue()->compressedSize) + "\n";
        }
        std::string out;
        ASSERT_EQ(FopTool(argv, &out), 0) << out;
        EXPECT_EQ(out, expect) << "level " << level;
        EXPECT_EQ(m.GetSavedDiskSpace(), m.GetProcessSpace() - m.GetCompressSpace());
    }
}

TEST(FileOpsPreview, RowsWhenNothingIsSaved)
{
    KLT_PZipManager m(nullptr, nullptr, nullptr);
    m.AddProcessSpace(100, 100);
    char value[260], line[260];
    EXPECT_EQ(m.GetStatusValue(6, value), 1);
    EXPECT_STREQ(value, "0 Bytes");
    EXPECT_EQ(m.GetSavedDiskSpace(), 0u);
    m.BuildProgressString(line, sizeof line);
    EXPECT_STREQ(line, "Processed: 0 Files, 100 Bytes - Compressed: 100 Bytes - Saved: 0 Bytes");
    char label[260];
    EXPECT_EQ(m.GetStatusInfo(10, label, value), 0);
    EXPECT_STREQ(value, "NA");
}

TEST(FileOpsCompare, RangesTotalsAndSimilarity)
{
    FopFixture fx;
    std::string big(3u << 20, 'x');
    struct Case
    {
        std::string a, b;
        std::vector<std::pair<KLT_U64, KLT_U64>> ranges;
        double similarity;
    } cases[] = {
        {"", "", {}, 100.0},
        {"abcd", "abcd", {}, 100.0},
        {"abcd", "abXd", {{2, 1}}, 75.0},
        {"abcd", "ab", {{2, 2}}, 50.0},
        {"XYcdEF", "abcdef", {{0, 2}, {4, 2}}, 100.0 * 2 / 6},
        // a change across a block boundary is one range
        {big, big.substr(0, (1u << 20) - 2) + "0000" + big.substr((1u << 20) + 2), {{(1u << 20) - 2, 4}},
         100.0 * (big.size() - 4) / big.size()},
    };
    for (const Case &c : cases) {
        FopFixture::Write(fx.Base() + "/a", c.a);
        FopFixture::Write(fx.Base() + "/b", c.b);
        KLT_FileComparator cmp;
        ASSERT_EQ(cmp.Compare((fx.Base() + "/a").c_str(), (fx.Base() + "/b").c_str()), 1);
        cmp.GetChanges(); // read while it may run
        cmp.GetProgress();
        ASSERT_EQ(cmp.GetReady()->Wait(KLT_INFINITE), KLT_WAIT_OK);
        EXPECT_EQ(cmp.GetProcessStatus(), 1u);
        std::vector<std::pair<KLT_U64, KLT_U64>> got;
        KLT_U64 total = 0;
        for (auto *it = cmp.GetChangeList()->GetHead(); it; it = it->next) {
            got.emplace_back(it->GetValue()->offset, it->GetValue()->length);
            total += it->GetValue()->length;
        }
        EXPECT_EQ(got, c.ranges) << c.a.size();
        EXPECT_EQ(cmp.GetTotalChanges(), total);
        EXPECT_NEAR(cmp.GetSimilarity(), c.similarity, 1e-9);
        EXPECT_EQ(cmp.GetProgress(), 100u);
    }
    KLT_FileComparator missing;
    ASSERT_EQ(missing.Compare((fx.Base() + "/none").c_str(), (fx.Base() + "/a").c_str()), 1);
    missing.GetReady()->Wait(KLT_INFINITE);
    EXPECT_EQ(missing.GetProcessStatus(), 0u);
    EXPECT_EQ(missing.GetStatusCode(), static_cast<KLT_U32>(ENOENT));
}

// Only the regular files named are compared: a link at a name is not followed, and a FIFO does
// not hold the comparison.
TEST(FileOpsCompare, NamesThatAreNotRegularFilesFail)
{
    FopFixture fx;
    const std::string a = fx.Base() + "/a";
    FopFixture::Write(a, "abcd");
    ASSERT_EQ(symlink("a", (fx.Base() + "/ln").c_str()), 0);
    ASSERT_EQ(mkfifo((fx.Base() + "/fifo").c_str(), 0600), 0);
    for (const char *other : {"/ln", "/fifo"}) {
        KLT_FileComparator cmp;
        ASSERT_EQ(cmp.Compare(a.c_str(), (fx.Base() + other).c_str()), 1);
        ASSERT_EQ(cmp.GetReady()->Wait(KLT_INFINITE), KLT_WAIT_OK);
        EXPECT_EQ(cmp.GetProcessStatus(), 0u) << other;
    }
}
