// Hash engine: every signature type checked by the system's own tools, the report formats,
// a file removed or rewritten mid-run (and the same for zip and gzip), stop part-way, the
// report of a killed run.
#include "KLT_DirScout.h"
#include "KLT_HashManager.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Results copied out of a manager that is gone by the time the caller looks. A run that did not
// start leaves all fields zero, which fails the callers' checks for status 1.
struct HashRun
{
    KLT_U32 status = 0;
    KLT_U32 errors = 0;
    KLT_U32 signatures = 0;
};

HashRun RunHash(const std::string &input, KLT_U32 type, const std::string &report, KLT_U32 format)
{
    KLT_HashCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetSignatureType(type);
    cmd.SetSaveReport(1);
    cmd.SetReportType(format);
    cmd.SetReportFile(report.c_str());
    // The angle brackets make the formats deal with markup characters: the XML report has to stay
    // parseable, and the JSON test compares the title literally.
    cmd.SetReportTitle("Hash <Report>");
    KLT_HashManager m(nullptr, nullptr, nullptr);
    HashRun r;
    // Both calls return 0 on refusal, and && keeps a manager whose Init failed from being started.
    if (!m.Init(&cmd) || !m.StartProcess())
        return r;
    r.status = FopRunToEnd(&m);
    r.errors = m.GetProcessLog()->GetErrorCount();
    r.signatures = m.GetSignatureCount();
    EXPECT_EQ(m.GetHashReport()->GetType(), 207u);
    // It shows no progress and its totals are what it hashed: no second walk counts ahead.
    EXPECT_EQ(m.GetDirScout()->GetProcessStatus(), 10u);
    return r;
}

} // namespace

TEST(FileOpsHash, TextReportsCheckWithTheSystemTools)
{
    FopFixture fx;
    // Type numbers do not follow digest length: 3 is SHA-512, while 4 is SHA-224. Type 6 is left
    // out here and checked after the loop.
    struct
    {
        KLT_U32 type;
        const char *tool;
    } cases[] = {{0, "md5sum"},    {1, "sha1sum"},   {2, "sha256sum"}, {3, "sha512sum"},
                 {4, "sha224sum"}, {5, "sha384sum"}, {7, "b2sum"}};
    for (auto &c : cases) {
        // The report lies beside src, not in it, so it never becomes one of the files being
        // hashed.
        std::string report = fx.Base() + "/report-" + c.tool + ".txt";
        HashRun r = RunHash(fx.Src(), c.type, report, KLT_HASH_REPORT_TEXT);
        EXPECT_EQ(r.status, 1u) << c.tool;
        // Nine regular names less two extra hard-link names make seven; symbolic links add none.
        EXPECT_EQ(r.signatures, 7u) << "one per file, hard links once";
        std::string out;
        // With -c the tool reads the report, hashes the listed files again and compares. --strict
        // also fails on a badly formed line, so the names with a newline and a backslash must be
        // written the way coreutils reads them.
        EXPECT_EQ(FopTool({c.tool, "--strict", "-c", report}, &out), 0) << c.tool << "\n" << out << FopFixture::Read(report);
    }
    // SHA3-256 has no coreutils tool: compare one digest with Python's hashlib.
    std::string report = fx.Base() + "/report-sha3.txt";
    ASSERT_EQ(RunHash(fx.Src(), 6, report, KLT_HASH_REPORT_TEXT).status, 1u);
    std::string out;
    ASSERT_EQ(FopTool({"python3", "-c",
                       "import hashlib,sys; print(hashlib.sha3_256(open(sys.argv[1],'rb').read()).hexdigest(), end='')",
                       fx.Src() + "/plain.txt"},
                      &out),
              0);
    // end='' in the script leaves a bare digest in out, so the search needs the whole record:
    // digest, two spaces, path and newline.
    EXPECT_NE(FopFixture::Read(report).find(out + "  " + fx.Src() + "/plain.txt\n"), std::string::npos);
}

TEST(FileOpsHash, OtherReportFormatsParse)
{
    FopFixture fx;
    // Each script gets the report path as sys.argv[1], and a failed assert gives a non-zero exit
    // status. The CSV and HTML scripts expect 8 rows, a heading and seven files; JSON and XML
    // expect 7 entries. CSV is read with errors='replace' because one file name is not valid
    // UTF-8, whereas the JSON and HTML reports must decode strictly.
    struct
    {
        KLT_U32 format;
        const char *script;
    } cases[] = {
        {KLT_HASH_REPORT_CSV, "import csv,sys; r=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8',errors='replace')));"
                              "assert r[0]==['Path','Size','Type','Signature']; assert len(r)==8, len(r);"
                              "assert any('new\\nline' in x[0] for x in r)"},
        {KLT_HASH_REPORT_JSON, "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8'));"
                               "assert len(d['files'])==7; assert d['type']=='SHA-256'; assert d['title']=='Hash <Report>'"},
        {KLT_HASH_REPORT_XML, "import xml.etree.ElementTree as E,sys; t=E.parse(sys.argv[1]).getroot();"
                              "assert len(t.findall('File'))==7; assert any('new\\nline' in f.get('path') for f in t)"},
        {KLT_HASH_REPORT_HTML, "import html.parser,sys; n=[0]\nclass P(html.parser.HTMLParser):\n"
                               " def handle_starttag(s,t,a):\n  n[0]+= t=='tr'\nP().feed(open(sys.argv[1],encoding='utf-8').read()); assert n[0]==8, n"},
    };
    for (auto &c : cases) {
        // The same name serves all four formats, so each later run must replace the report before
        // it.
        std::string report = fx.Base() + "/report";
        ASSERT_EQ(RunHash(fx.Src(), 2, report, c.format).status, 1u);
        std::string out;
        EXPECT_EQ(FopTool({"python3", "-c", c.script, report}, &out), 0) << c.format << "\n" << out;
    }
}

TEST(FileOpsHash, FileRemovedMidRunIsLoggedAndStopCancels)
{
    {
        // The file goes as a worker takes it up: logged, the others signed, final text with counts.
        FopFixture fx;
        KLT_HashCommand cmd(nullptr);
        cmd.AddInputDir(fx.Src().c_str());
        KLT_HashManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        // Set before StartProcess so that no task is taken up without it. The lambda refers to fx,
        // which is declared before the manager and so is destroyed after it.
        m.SetFileHook([&](const KLT_FileOpTask &task) {
            if (std::string(task.Name()) == "file.dat")
                unlink((fx.Src() + "/sub/deep/file.dat").c_str());
        });
        ASSERT_EQ(m.StartProcess(), 1);
        // 22 is a run that reached its end with errors logged, as against 1 for a run without
        // them.
        EXPECT_EQ(FopRunToEnd(&m), 22u);
        EXPECT_EQ(m.GetProcessLog()->GetErrorCount(), 1u);
        EXPECT_EQ(m.GetSignatureCount(), 6u);
        // rfind with position 0 tests for a prefix; the byte count after it is left unchecked. Six
        // is the seven files less the one removed.
        EXPECT_EQ(std::string(m.GetStatusString()).rfind("Completed With Errors - Hashed: 6 Files, ", 0), 0u)
            << m.GetStatusString();
    }
    {
        // A stop asked for while the first file is taken up: canceled, nothing signed.
        FopFixture fx;
        KLT_HashCommand cmd(nullptr);
        cmd.AddInputDir(fx.Src().c_str());
        KLT_HashManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        // The stop comes from inside a worker's own callback, so RequestStop must not wait for
        // that worker to finish.
        m.SetFileHook([&](const KLT_FileOpTask &) { m.RequestStop(); });
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 17u);
        EXPECT_EQ(m.GetSignatureCount(), 0u);
        // Stopping a run that has already ended must leave its status as it was.
        m.StopProcess(1);
        EXPECT_EQ(m.GetProcessStatus(), 17u);
    }
}

// A file rewritten in place while it is read (the same size, its modification time put back:
// only its change time tells) gets no signature, no archive entry and no gzip file: what was
// read of it is no state it ever had. The run logs it.
TEST(FileOpsHash, FileRewrittenWhileReadIsLoggedNotReported)
{
    enum Kind { kHash, kZip, kGzip };
    for (Kind kind : {kHash, kZip, kGzip}) {
        SCOPED_TRACE(kind == kHash ? "hash" : kind == kZip ? "zip" : "gzip");
        FopFixture fx;
        const std::string file = fx.Src() + "/sub/deep/file.dat";
        // Taken before the run, to supply the times put back later and the change time that the
        // rewrite must move past.
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        std::unique_ptr<KLT_FileOpManager> m;
        // m owns the manager for all three kinds; this second pointer gives the hash case its
        // signature calls.
        KLT_HashManager *hash = nullptr;
        // Each command lives only inside its branch and is destroyed before StartProcess, so Init
        // has to take over what the run needs.
        if (kind == kHash) {
            KLT_HashCommand cmd(nullptr);
            cmd.AddInputDir(fx.Src().c_str());
            m.reset(hash = new KLT_HashManager(nullptr, nullptr, nullptr));
            ASSERT_EQ(hash->Init(&cmd), 1);
        } else {
            KLT_ZipCommand cmd(nullptr);
            cmd.AddInputDir(fx.Src().c_str());
            cmd.SetDestDir(fx.Dst().c_str());
            cmd.SetDestFile("out.zip");
            // Mode 0 writes a single archive, out.zip; mode 4 writes one .gz per source below
            // dst/src.
            cmd.SetDestMode(kind == kGzip ? 4 : 0);
            auto *zip = new KLT_ZipManager(nullptr, nullptr, nullptr);
            m.reset(zip);
            ASSERT_EQ(zip->Init(&cmd), 1);
        }
        std::atomic<bool> rewritten{false};
        m->SetBlockHook([&](const KLT_FileOpTask &task, KLT_U64) {
            // The order of the two tests matters: exchange runs just for file.dat, so a block of
            // another file cannot use up the one rewrite. The atomic swap lets a single call
            // through even if blocks are reported from several threads.
            if (std::strcmp(task.Name(), "file.dat") != 0 || rewritten.exchange(true))
                return;
            int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
            struct stat now;
            do { // where change times are coarse, until the change time has moved
                // Nine bytes at offset 1000 stay well inside the 300000, so the size does not
                // change.
                pwrite(fd, "REWRITTEN", 9, 1000);
                // futimens restores access and modification times, but the kernel sets the change
                // time to the present, and no call here can put that back.
                struct timespec times[2] = {before.st_atim, before.st_mtim};
                futimens(fd, times);
                fstat(fd, &now);
            } while (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
            close(fd);
        });
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), 22u);
        ASSERT_TRUE(rewritten);
        // Asserted, not merely expected, because the next lines dereference the first log item.
        ASSERT_EQ(m->GetProcessLog()->GetErrorCount(), 1u);
        auto *item = m->GetProcessLog()->GetOperationList()->GetHead();
        EXPECT_STREQ(item->GetValue()->GetName(), file.c_str());
        // Matching only the beginning of the message lets the engines word the rest differently.
        EXPECT_NE(std::strstr(item->GetValue()->GetDescription(), "The file changed while it was"), nullptr)
            << item->GetValue()->GetDescription();
        std::string out;
        if (kind == kHash) {
            EXPECT_EQ(hash->GetSignatureCount(), 6u);
            for (KLT_U32 i = 0; i < hash->GetSignatureCount(); ++i) {
                tagKLT_HASH_SIGNATURE *sig = nullptr;
                ASSERT_EQ(hash->GetHashReport()->GetSignature(i, &sig), 1);
                EXPECT_STRNE(sig->name, "file.dat");
            }
        } else if (kind == kZip) {
            EXPECT_EQ(FopTool({"unzip", "-Z1", fx.Dst() + "/out.zip"}, &out), 0) << out;
            EXPECT_EQ(out.find("file.dat"), std::string::npos) << out;
            // A file that was not touched must be there, or an empty archive would also pass the
            // check above.
            EXPECT_NE(out.find("plain.txt"), std::string::npos) << out;
        } else {
            EXPECT_FALSE(FopFixture::Exists(fx.Dst() + "/src/sub/deep/file.dat.gz"));
            EXPECT_TRUE(FopFixture::Exists(fx.Dst() + "/src/plain.txt.gz"));
            // Giving up on the file must also remove the temporary file its output was being
            // written to.
            FopTool({"find", fx.Dst(), "-name", ".orv-*"}, &out);
            EXPECT_EQ(out, "");
        }
    }
}

TEST(FileOpsHash, RowsPastTheEndLeaveBuffers)
{
    KLT_HashManager m(nullptr, nullptr, nullptr);
    // The preset text shows whether a refused call wrote to the buffers: index 6 must return 0 and
    // leave both alone, while index 0 fills them. No run is needed for either.
    char label[260] = "keep", value[260] = "keep";
    EXPECT_EQ(m.GetStatusInfo(6, label, value), 0);
    EXPECT_STREQ(label, "keep");
    EXPECT_EQ(m.GetStatusValue(6, value), 0);
    EXPECT_STREQ(value, "keep");
    EXPECT_STREQ(m.GetStatusIcon(6), "ask_16px.png");
    EXPECT_EQ(m.GetStatusInfo(0, label, value), 1);
    EXPECT_STREQ(label, "Total Dirs");
    // The position in the list is the type number. Index 8 is the first value past the known
    // types, and Init below must refuse that same value.
    const char *names[] = {"MD5", "SHA-1", "SHA-256", "SHA-512", "SHA-224", "SHA-384", "SHA3-256", "BLAKE2b-512", "Unknown"};
    for (KLT_U32 t = 0; t < 9; ++t)
        EXPECT_STREQ(KLT_GetHashTypeName(t), names[t]);
    KLT_HashCommand bad(nullptr);
    // The root is never walked, since Init turns the command down before anything starts.
    bad.AddInputDir("/");
    bad.SetSignatureType(8);
    EXPECT_EQ(m.Init(&bad), 0);
}

// The report lists full paths in byte order, also where a directory's files fall between the
// files of a sub-directory ("a/b-c" < "a/b/d" < "a/b0").
TEST(FileOpsHash, ReportIsInPathOrder)
{
    FopFixture fx;
    const std::string in = fx.Base() + "/order";
    // The names turn on neighbouring byte values: '-' is 0x2D, '.' 0x2E, '/' 0x2F and '0' 0x30. So
    // a/b-c and a/b.txt come before everything in a/b/, and a/b0 after it. Sorting directory by
    // directory would get this wrong.
    const char *files[] = {"a/b-c", "a/b0", "a/b.txt", "a/b/d", "a/b/c/e", "a/b/c-", "a/A", "a/b/\xc3\xa9", "a-", "a0", "z"};
    for (const char *d : {"", "/a", "/a/b", "/a/b/c"})
        ASSERT_EQ(mkdir((in + d).c_str(), 0755), 0);
    for (const char *f : files)
        FopFixture::Write(in + "/" + f, f);
    std::string report = fx.Base() + "/order.txt";
    ASSERT_EQ(RunHash(in, KLT_HASH_SHA256, report, KLT_HASH_REPORT_TEXT).status, 1u);
    std::vector<std::string> listed, sorted;
    std::string text = FopFixture::Read(report);
    // A SHA-256 digest is 64 hex digits, and two spaces make 66. For a line from 0 to a newline at
    // 96, the path is the 30 characters from 66. This holds because no name here has a newline or
    // backslash that would need escaping.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        listed.push_back(text.substr(at + 66, end - at - 66)); // past the digest and two spaces
    for (const char *f : files)
        sorted.push_back(in + "/" + f);
    // std::string compares bytes as unsigned, so the 0xC3 of a non-ASCII name sorts after the
    // ASCII ones; the report must do the same.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
}

// A report large enough to be sorted in parts on several threads: every signature ends at the
// place of its full path, its size and digest with it.
TEST(FileOpsHash, LargeReportSortsInPathOrderWithItsSignatures)
{
    const char *dirs[] = {"", "/", "/r", "/r/b", "/r/b/c", "/r/b-", "/r/b0", "/r/\xc3\xa9", "/s"};
    const char *stems[] = {"b", "b-c", "b0", "b.txt", "c", "A", "\xc3\xa9", "longer-name-", "x"};
    struct File
    {
        std::string dir, name;
        // Three ways to join: an empty directory gives the bare name, "/" adds no second slash,
        // and others get one between. GetFullPath must produce the same text.
        std::string Path() const { return dir.empty() ? name : dir == "/" ? dir + name : dir + "/" + name; }
    };
    std::vector<File> files;
    // The size is tested once per pass, and a pass adds 9 × 9 = 81 files, so 494 passes give
    // 40014. With stem "b", i = 99 gives "b2-99" and i = 100 gives "b3". Some paths repeat: i = 1
    // and i = 98 both give "b1".
    for (int i = 0; files.size() < 40000; ++i)
        for (const char *d : dirs)
            for (const char *st : stems)
                files.push_back({d, st + std::to_string(i % 97) + (i % 3 ? "" : "-" + std::to_string(i))});
    // Added in an order unlike the paths' (a fixed shuffle), in batches as the workers add them.
    std::vector<size_t> added(files.size());
    for (size_t i = 0; i < added.size(); ++i)
        added[i] = i;
    // Swaps each place, from the last down, with one at or before it. The fixed start value gives
    // the same order in each run, and the shift takes the generator's high bits, whose low ones
    // are weak.
    for (size_t i = added.size() - 1, r = 12345; i > 0; --i) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(added[i], added[(r >> 33) % (i + 1)]);
    }
    std::vector<std::string> paths(files.size());
    KLT_HashReport report;
    std::vector<KLT_HashReport::FileEntry> batch;
    // Sized once in full, because batch entries keep pointers into it and a reallocation would
    // leave them dangling.
    std::vector<unsigned char> digests(files.size() * 4);
    for (size_t k = 0; k < added.size(); ++k) {
        size_t i = added[k];
        std::memcpy(&digests[i * 4], &i, 4);
        // The file's index is stored twice, as the size and as the digest, so that a signature can
        // be traced to its file after sorting.
        batch.push_back({files[i].dir.c_str(), files[i].name.c_str(), i, &digests[i * 4], 4});
        // The second condition hands over the last, partly filled batch: 40014 files make 156
        // batches of 256 and one of 78.
        if (batch.size() == 256 || k + 1 == added.size()) {
            ASSERT_EQ(report.AddFiles(batch.data(), batch.size()), 1);
            batch.clear();
        }
    }
    report.SortByPath();
    ASSERT_EQ(report.GetSignatureCount(), files.size());
    std::vector<std::string> listed, expected;
    for (const File &f : files)
        expected.push_back(f.Path());
    std::sort(expected.begin(), expected.end());
    for (KLT_U32 i = 0; i < report.GetSignatureCount(); ++i) {
        tagKLT_HASH_SIGNATURE *sig = nullptr;
        ASSERT_EQ(report.GetSignature(i, &sig), 1);
        listed.push_back(report.GetFullPath(sig));
        // Compares paths through the stored index, so two files with an equal path may come out in
        // either order.
        ASSERT_EQ(listed.back(), files[sig->size].Path());
        // Zeroed first because the digest fills just four of its bytes. A mismatch with the size
        // would mean that the sort had separated the two.
        size_t index = 0;
        std::memcpy(&index, sig->digest, 4);
        ASSERT_EQ(index, sig->size);
    }
    EXPECT_EQ(listed, expected);
}

// A run killed while it writes its report (here by the file-size limit, part-way through) leaves
// a temporary file, which the next run writing a report into that directory removes.
TEST(FileOpsHash, TemporaryReportOfAKilledRunIsRemovedByTheNext)
{
    FopFixture fx;
    // Reports get a directory of their own, so that listing it shows nothing but reports and their
    // temporary files.
    const std::string in = fx.Base() + "/many", reports = fx.Base() + "/reports";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(reports.c_str(), 0755), 0);
    // The long names alone come to 500 × 150 = 75000 bytes, already more than the 65536 allowed
    // below.
    for (int i = 0; i < 500; ++i) // a report of about 110 KB
        FopFixture::Write(in + "/" + std::string(150, 'n') + std::to_string(i), "x");
    const std::string report = reports + "/rep.txt";
    auto names = [&] {
        std::string out;
        FopTool({"ls", "-A", reports}, &out);
        return out;
    };
    // The run happens in a child because the signal ends the whole process. The child dies without
    // running destructors, so the fixture's tree survives for the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {65536, 65536};
        // The limit applies to the child alone and to the size of each file it writes; going past
        // it raises SIGXFSZ, whose default action is to terminate.
        setrlimit(RLIMIT_FSIZE, &limit);
        RunHash(in, KLT_HASH_SHA256, report, KLT_HASH_REPORT_TEXT);
        // Reached if the limit did not strike. _exit skips destructors and the rest of the tests,
        // which must not run a second time in the child.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Makes sure that the child died of the limit; otherwise the checks below would say nothing
    // about an interrupted report.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_NE(names(), "") << "the killed run left its temporary file";
    ASSERT_EQ(RunHash(in, KLT_HASH_SHA256, report, KLT_HASH_REPORT_TEXT).status, 1u);
    // ls -A also shows names starting with a dot, so an exact match proves that the temporary file
    // is gone and the finished report is in place.
    EXPECT_EQ(names(), "rep.txt\n");
}
