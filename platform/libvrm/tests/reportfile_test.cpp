/*
 * Writes generated reports to a file, a memory image or a configuration object, reads them back
 * and compares the two. FillReport builds the content from a seed, so a failing case can be
 * repeated. Several tests work on the raw bytes and rely on one layout: a 32-byte file header with
 * the version at byte 8 and a hash of its first 24 bytes at byte 24, then sections whose own
 * 32-byte headers hold the stored length at offset 8. After changing a hashed byte, a test
 * recomputes the hash if it wants the load to get past the checksum. Other tests cover save
 * errors, compression threads and progress counts.
 */
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_SizeActionResult.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#define ZSTD_STATIC_LINKING_ONLY // the frame header
#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Owns a new directory and deletes it with its contents on destruction. The tests that use it
// declare it first, so it is destroyed last, after the reports and streams that worked in it.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "reportfile-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of a
        // std::string and not a literal.
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const char *name) const { return (fs::path(path) / name).string(); }
    std::string path;
};

// Names of raw bytes: newlines, invalid UTF-8 and every byte but zero and "/".
std::string RandomName(std::mt19937 &rng)
{
    static const char kAlphabet[] = "abcXYZ09 ._-\n\t\x80\xbf\xc3\xa9\xfe\xff";
    // Both bounds are inclusive and sizeof counts the closing zero: the array takes 21 bytes, so
    // indices run from 0 to 19 and the zero is never picked. A name has 1 to 12 bytes and is never
    // empty.
    std::uniform_int_distribution<int> len(1, 12), pick(0, sizeof kAlphabet - 2);
    std::string name;
    for (int i = len(rng); i > 0; --i)
        name.push_back(kAlphabet[pick(rng)]);
    return name;
}

// Appends whole names until the drawn length is reached, so the text can pass that length, but the
// final cut keeps it within max. With max 30 and a drawn length of 29, a text of 28 bytes may grow
// to 40 and is cut to 30. No byte is zero, so c_str() hands over the whole text.
std::string RandomText(std::mt19937 &rng, size_t max)
{
    std::string text;
    std::uniform_int_distribution<size_t> len(0, max);
    for (size_t n = len(rng); text.size() < n;)
        text += RandomName(rng);
    return text.substr(0, std::min(text.size(), max));
}

// A report with every record field, extras, users and a random tree of about `entries` entries.
void FillReport(KLT_SizeReport &r, unsigned seed, int entries)
{
    // All random values come from this one generator in a fixed order. A draw added or removed
    // here changes everything drawn after it, for every seed the tests use.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<KLT_U64> big;
    std::uniform_int_distribution<KLT_U32> u32;
    r.SetReportId(u32(rng));
    r.SetCommandId(KLT_NO_ID);
    r.SetReportStatus(1);
    r.SetAbsTime(big(rng));
    r.SetFileName(RandomText(rng, 259).c_str());
    r.SetDate("2026/12/14");
    r.SetTime("05:16:52");
    r.SetHostName(RandomText(rng, 259).c_str());
    r.SetUserName("root");
    r.SetReportTitle(RandomText(rng, 259).c_str());
    r.SetCommandName("Default Profile");
    r.SetLabel(RandomText(rng, 30).c_str());
    r.SetInputSignature(RandomText(rng, 30).c_str());
    r.SetInputDescription(RandomText(rng, 259).c_str());
    r.SetTotalDirs(u32(rng));
    r.SetTotalFiles(u32(rng));
    r.SetTotalSpace(big(rng));
    r.SetProcessedDirs(u32(rng));
    r.SetProcessedFiles(u32(rng));
    r.SetProcessedSpace(big(rng));
    r.SetExcludedDirs(u32(rng));
    r.SetExcludedFiles(u32(rng));
    r.SetExcludedSpace(big(rng));
    r.SetReportLevels(3);
    r.SetFilesPerDir(25);
    r.SetShowUsers(1);
    r.SetVersion("1.0.0");
    r.SetComment(RandomText(rng, 4095).c_str());
    r.SetProcessTime(big(rng));
    r.SetFilesPerSec(12345.678);
    r.SetExportLevels(2);
    r.SetExportPerLevel(10);
    r.SetSortingMode(3);
    r.GetResults()->AddField("Status", "Completed", 0);
    r.GetResults()->AddField("Errors", KLT_U32(rng() % 9), 0);
    if (KLT_ConfigObj *inputs = r.GetResults()->AddConfigObj("Inputs"))
        inputs->AddField("Input", RandomText(rng, 40).c_str(), 0);
    r.GetInputs()->AddItemToTail(0u, "/home/\xff\ninput");
    r.GetInputs()->AddItemToTail(1u, "/etc/passwd");
    // The user list carries a report id of its own, which the configuration test compares after a
    // round trip.
    r.GetUserList()->SetReportId(r.GetReportId());
    for (int i = 0; i < 5; ++i) {
        KLT_UserInfo *u = nullptr;
        // The index ahead of the random tail keeps the five names distinct, whatever the tail is.
        r.GetUserList()->AddUser(("user" + std::to_string(i) + RandomName(rng)).c_str(), &u);
        if (u)
            u->AddFile(big(rng) >> 20);
    }

    KLT_SizeTree *root = r.GetSizeTree();
    KLT_SizeTreeWriter w(root);
    std::vector<KLT_SizeTree *> dirs;
    // The two top directories are there even when entries is 0. They also keep dirs from being
    // empty, so dirs.size() - 1 below cannot wrap around.
    for (int i = 0; i < 2; ++i) {
        std::string input = "/input" + std::to_string(i) + "/" + RandomName(rng);
        dirs.push_back(w.AddDirectory(root, input.c_str(), input.size(), {}));
    }
    // A name is taken once in its directory, and "." and ".." name no entry.
    std::set<std::pair<KLT_SizeTree *, std::string>> taken;
    for (int i = 0; i < entries; ++i) {
        // The parent is drawn from all directories made so far, including nested ones, so the tree
        // gains depth as it grows.
        KLT_SizeTree *parent = dirs[std::uniform_int_distribution<size_t>(0, dirs.size() - 1)(rng)];
        std::string name = RandomName(rng);
        // emplace both tests and records the name, so an accepted name is already marked as taken
        // when the loop ends. The key includes the parent, so the same name may appear in two
        // directories.
        while (name == "." || name == ".." || !taken.emplace(parent, name).second)
            name = RandomName(rng);
        KLT_SizeEntryInfo info;
        // Sizes stay below 2^40, so even the 150000 entries of the largest test add up to less
        // than 2^58.
        info.size = big(rng) >> 24;
        info.sizeOnDisk = big(rng) >> 24;
        info.creationTime = big(rng);
        info.modificationTime = big(rng);
        info.accessTime = big(rng);
        info.ownerId = u32(rng) % 6; // one of the five users, or none
        if (info.ownerId == 5)
            info.ownerId = KLT_NO_ID;
        info.attributes = u32(rng);
        info.hardLinks = u32(rng) % 4;
        // About one entry in five becomes a directory and can be a parent from then on. With 12000
        // entries that gives roughly 2400 directories and 9600 files.
        if (rng() % 5 == 0) {
            dirs.push_back(w.AddDirectory(parent, name.c_str(), name.size(), info));
        } else {
            tagKLT_SIZE_LIST_ITEM *it = w.AddFile(parent, name.c_str(), name.size(), info, info.size);
            it->SetFilterMark(rng() % 2);
        }
    }
    // These values are set on the nodes themselves, since the entry info passed to AddDirectory
    // above does not supply them. The loop includes the two top directories.
    for (KLT_SizeTree *d : dirs) {
        d->SetFilterItems(u32(rng));
        d->SetFilterSpace(big(rng));
        d->SetScanUpdateId(u32(rng));
        if (rng() % 7 == 0)
            d->AddActionCount();
    }
}

TEST(ReportFile, SaveThenLoadGivesTheSameReport)
{
    TempDir dir;
    // Pairs of seed and entry count. The first case has only the two top directories, and the last
    // is large enough to give a deep tree.
    const std::pair<unsigned, int> cases[] = {{1, 0}, {2, 1}, {3, 200}, {4, 12000}};
    for (auto [seed, entries] : cases) {
        KLT_SizeReport original(nullptr, nullptr, nullptr);
        FillReport(original, seed, entries);
        std::string path = dir.File(("r" + std::to_string(seed) + ".msr").c_str());
        // Starts as 1 so that the check for 0 shows that Save itself wrote the value.
        KLT_U32 error = 1;
        ASSERT_EQ(original.Save(path.c_str(), nullptr, nullptr, &error), 1) << error;
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(original.IsSaved(), 1);

        // Loading into a report that holds another report replaces all of it.
        KLT_SizeReport loaded(nullptr, nullptr, nullptr);
        // A different seed makes the earlier content differ from the saved one, so anything left
        // over from it would show up in the comparison.
        FillReport(loaded, seed + 100, 50);
        KLT_SizeTree *root = loaded.GetSizeTree();
        ASSERT_EQ(loaded.Load(path.c_str(), 1, nullptr, &error), 1) << "seed " << seed;
        // The root object has to stay the same through a load, because pointers to it, like the
        // one taken above, are used again afterwards.
        EXPECT_EQ(loaded.GetSizeTree(), root);
        EXPECT_TRUE(loaded.IsSameContent(original)) << "seed " << seed;
        EXPECT_EQ(loaded.IsLoaded(), 1);

        // Lookups work on the loaded tree and new ids do not collide with loaded ones.
        KLT_SizeTree *first = loaded.GetSizeTree()->GetFirstItem()->GetSubTree();
        char full[4096];
        // Turns a loaded directory into its full path and looks that path up again, which must
        // lead back to the same node.
        ASSERT_EQ(first->BuildFullName(full, sizeof full, nullptr), 1);
        KLT_SizeTree *found = nullptr;
        ASSERT_EQ(loaded.GetDirectory(full, &found), 1);
        EXPECT_EQ(found, first);
        KLT_SizeTreeWriter w(root);
        KLT_SizeTree *added = w.AddDirectory(root, "/new", 4, {});
        KLT_SizeTree *clash = nullptr;
        // If the new directory had been given an id already used in the loaded tree, this lookup
        // could return the older node instead.
        EXPECT_EQ(root->GetDirectoryById(added->GetTreeId(), &clash), 1);
        EXPECT_EQ(clash, added);
    }
}

TEST(ReportFile, FlagZeroReadsOnlyTheRecordAndTheUsers)
{
    TempDir dir;
    KLT_SizeReport original(nullptr, nullptr, nullptr);
    FillReport(original, 7, 300);
    std::string path = dir.File("r.msr");
    ASSERT_EQ(original.Save(path.c_str(), nullptr, nullptr, nullptr), 1);
    // Damage the end of the tree section: a flag-0 load never reads it.
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-3, std::ios::end);
        f.put('\x5a');
    }
    KLT_SizeReport header(nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    ASSERT_EQ(header.Load(path.c_str(), 0, nullptr, &error), 1);
    // The record and the user list must be complete after a flag-0 load, including the lookup of a
    // user by id.
    EXPECT_TRUE(header.IsSameRecord(original));
    EXPECT_EQ(header.GetUserList()->Count(), original.GetUserList()->Count());
    KLT_UserInfo *u = nullptr;
    ASSERT_EQ(header.GetUserList()->GetUserInfo(2u, &u), 1);
    EXPECT_STREQ(u->GetUserName(), header.GetUserList()->GetItemNameById(2));
    // FillReport gave the original a tree and two inputs, so finding none here shows that those
    // parts were not read.
    EXPECT_EQ(header.GetSizeTree()->GetFirstItem(), nullptr);
    EXPECT_STREQ(header.GetComment(), "");
    EXPECT_EQ(header.GetInputs()->Count(), 0u);

    KLT_ReportCapture quiet;
    // The same file fails under a full load. This proves that the damage is real and that the
    // flag-0 load passed it by rather than accepting it.
    EXPECT_EQ(header.Load(path.c_str(), 1, nullptr, &error), 0);
    EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
}

// Every truncation and every single-bit flip of a small report is rejected cleanly.
TEST(ReportFile, DamagedFilesAreRejectedAndLeaveTheReportEmpty)
{
    KLT_SizeReport original(nullptr, nullptr, nullptr);
    FillReport(original, 11, 40);
    // The loops below load the image about twice per byte, so the work grows with the square of
    // its size. Short texts replace the long random ones for that reason.
    original.SetComment("a short comment keeps the image small");
    original.SetInputDescription("inputs");
    std::string image;
    ASSERT_EQ(original.SaveToBuffer(&image, nullptr), 1);
    KLT_ReportCapture quiet;
    KLT_SizeReport target(nullptr, nullptr, nullptr);

    // Puts a title, a user and a directory into the target before each load. Their absence
    // afterwards then shows that the failed load cleared them. An ASSERT that fails in here leaves
    // only the lambda, and the calling loop goes on.
    auto expect_rejected = [&](const std::string &data, const std::string &what) {
        target.SetReportTitle("previous");
        target.GetUserList()->AddUser("previous", nullptr);
        {
            // The inner scope ends the writer before the load replaces the tree it writes to.
            KLT_SizeTreeWriter w(target.GetSizeTree());
            w.AddDirectory(target.GetSizeTree(), "/previous", 9, {});
        }
        KLT_U32 error = 0;
        ASSERT_EQ(target.LoadFromBuffer(data.data(), data.size(), 1, &error), 0) << what;
        EXPECT_EQ(error, KLT_ERR_INVALID_REPORT) << what;
        EXPECT_EQ(target.GetSizeTree()->GetFirstItem(), nullptr) << what;
        EXPECT_EQ(target.GetUserList()->Count(), 0u) << what;
        EXPECT_STREQ(target.GetReportTitle(), "") << what;
    };
    // Stops one byte short of the full length, because the whole image is the one that must load.
    for (size_t len = 0; len < image.size(); ++len)
        expect_rejected(image.substr(0, len), "truncated to " + std::to_string(len));
    for (size_t pos = 0; pos < image.size(); ++pos) {
        std::string flipped = image;
        // Flips one bit in each byte, and the bit moves with the position: byte 0 has bit 0
        // flipped, byte 9 has bit 1.
        flipped[pos] = static_cast<char>(flipped[pos] ^ (1 << (pos % 8)));
        expect_rejected(flipped, "bit flipped at " + std::to_string(pos));
    }
    expect_rejected(image + "x", "trailing byte");
    // Shows that the rejections above came from the damage and not from the image, and that a
    // target can still be used after many failed loads.
    ASSERT_EQ(target.LoadFromBuffer(image.data(), image.size(), 1, nullptr), 1) << "the intact image loads";
}

// A damaged file is refused with one message that names the file and says why: where it was cut
// short, a wrong magic number, a later format version, or which section's checksum fails.
TEST(ReportFile, DamagedFilesSayWhichFileAndWhy)
{
    TempDir dir;
    KLT_SizeReport original(nullptr, nullptr, nullptr);
    FillReport(original, 13, 30);
    // One action result gives the action section some content, because a case below cuts the file
    // inside it.
    auto *action = new KLT_SizeActionResult();
    action->SetDirName("/srv");
    ASSERT_EQ(original.GetActionsResultList()->AddItemToTail(action), 1);
    std::string image;
    ASSERT_EQ(original.SaveToBuffer(&image, nullptr), 1);
    // Where each section starts (its 32-byte header): record, users, extras, tree, actions.
    std::vector<size_t> at;
    // Steps from header to header: a first section that stores 100 bytes starts at 32, so the
    // second starts at 32 + 32 + 100 = 164. The check for five sections guards the fixed indices
    // into at further down.
    for (size_t pos = 32; pos + 32 <= image.size();) {
        at.push_back(pos);
        KLT_U64 stored = 0;
        std::memcpy(&stored, image.data() + pos + 8, 8);
        pos += 32 + stored;
    }
    ASSERT_EQ(at.size(), 5u);
    auto cut = [&](size_t n) { return image.substr(0, n); };
    auto flipped = [&](size_t pos) {
        std::string s = image;
        s[pos] = static_cast<char>(s[pos] ^ 0x10);
        return s;
    };
    // Raises the version and hashes the first 24 bytes again. The header is then consistent, and
    // only the version can be the reason for the refusal.
    auto later_version = [&] {
        std::string s = image;
        const KLT_U32 version = KLT_REPORT_FORMAT_VERSION + 6;
        std::memcpy(&s[8], &version, 4);
        const KLT_U64 hash = XXH64(s.data(), 24, 0);
        std::memcpy(&s[24], &hash, 8);
        return s;
    };
    auto ends = [](size_t n, const char *section) {
        return "cut short: the file ends at byte " + std::to_string(n) + ", inside the " + section;
    };
    // The midpoint of the tree's stored bytes, without its header. With at[3] = 1000 and at[4] =
    // 1232 there are 200 bytes from 1032 on, and the middle is 1132.
    const size_t tree_middle = at[3] + 32 + (at[4] - at[3] - 32) / 2;
    struct Case
    {
        const char *what;
        std::string data;
        KLT_ReportFault fault;
        KLT_U32 code;
        std::string text;
    };
    // A cut exactly at a section's start is blamed on the section that should begin there. Byte 1
    // is also covered by the header hash, so expecting NotReport for it requires the magic number
    // to be judged before the checksum. Byte 20 lies behind the version but still under that hash.
    const Case cases[] = {
        {"empty", cut(0), KLT_ReportFault::Truncated, KLT_ERR_INVALID_REPORT, ends(0, "file header")},
        {"cut in the header", cut(20), KLT_ReportFault::Truncated, KLT_ERR_INVALID_REPORT, ends(20, "file header")},
        {"cut in the record", cut(at[0] + 40), KLT_ReportFault::Truncated, KLT_ERR_INVALID_REPORT,
         ends(at[0] + 40, "catalogue record")},
        {"cut before the users", cut(at[1]), KLT_ReportFault::Truncated, KLT_ERR_INVALID_REPORT,
         ends(at[1], "user list")},
        {"cut in the extras", cut(at[2] + 33), KLT_ReportFault::Truncated, KLT_ERR_INVALID_REPORT,
         ends(at[2] + 33, "report extras")},
        {"cut in the tree", cut(tree_middle), KLT_ReportFault::Truncated, KLT_ERR_INVALID_REPORT,
         ends(tree_middle, "size tree")},
        {"cut in the actions", cut(image.size() - 3), KLT_ReportFault::Truncated, KLT_ERR_INVALID_REPORT,
         ends(image.size() - 3, "action results")},
        {"bad magic", flipped(1), KLT_ReportFault::NotReport, KLT_ERR_INVALID_REPORT,
         "not a report file (wrong magic number)"},
        {"later version", later_version(), KLT_ReportFault::LaterVersion, KLT_ERR_REPORT_VERSION,
         "written in a later format version (" + std::to_string(KLT_REPORT_FORMAT_VERSION + 6) +
             "; this program reads up to " + std::to_string(KLT_REPORT_FORMAT_VERSION) + ")"},
        {"header checksum", flipped(20), KLT_ReportFault::Checksum, KLT_ERR_INVALID_REPORT,
         "checksum mismatch in the file header"},
        {"users checksum", flipped(at[1] + 40), KLT_ReportFault::Checksum, KLT_ERR_INVALID_REPORT,
         "checksum mismatch in the user list"},
        {"tree checksum", flipped(tree_middle), KLT_ReportFault::Checksum, KLT_ERR_INVALID_REPORT,
         "checksum mismatch in the size tree"},
        {"trailing byte", image + "x", KLT_ReportFault::Damaged, KLT_ERR_INVALID_REPORT,
         "damaged file (data after the last section)"},
    };
    for (const Case &c : cases) {
        const std::string path = dir.File("damaged.msr");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.data;
        }
        // By name, and through a descriptor as the store opens it: the same one message.
        for (int by_fd = 0; by_fd < 2; ++by_fd) {
            // A new capture for each pass, so the count of one message below covers this load
            // alone.
            KLT_ReportCapture capture;
            KLT_SizeReport report(nullptr, nullptr, nullptr);
            KLT_U32 error = 0;
            // The descriptor load is given no path, yet its message must end with the same file
            // name, so the load has to find the name through the descriptor. By name, fd stays -1
            // and nothing is closed.
            int fd = by_fd ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            ASSERT_EQ(by_fd ? report.Load(fd, 1, nullptr, &error) : report.Load(path.c_str(), 1, nullptr, &error), 0)
                << c.what;
            if (fd >= 0)
                ::close(fd);
            EXPECT_EQ(error, c.code) << c.what;
            EXPECT_EQ(report.GetLoadError().fault, c.fault) << c.what;
            EXPECT_EQ(report.GetLoadError().code, c.code) << c.what;
            EXPECT_EQ(report.GetLoadError().Text(), c.text) << c.what;
            const std::vector<KLT_ReportMessage> messages = capture.Messages();
            ASSERT_EQ(messages.size(), 1u) << c.what;
            EXPECT_EQ(messages[0].text, "KLT_SizeReport::Load: cannot load report file (" + c.text + ") - " + path)
                << c.what << (by_fd ? " (descriptor)" : "");
        }
    }
    // A load that succeeds afterwards leaves no fault behind.
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    {
        KLT_ReportCapture quiet;
        // Three bytes cannot hold the file header, so this load fails and sets the fault that the
        // next load has to clear.
        ASSERT_EQ(report.LoadFromBuffer(image.data(), 3, 1, nullptr), 0);
    }
    EXPECT_TRUE(report.GetLoadError().IsSet());
    ASSERT_EQ(report.LoadFromBuffer(image.data(), image.size(), 1, nullptr), 1);
    EXPECT_FALSE(report.GetLoadError().IsSet());
}

// Further names of hard-linked files are entries that count nothing: a report without them is
// written as version 1, as before they existed; one with them as version 2, whose load keeps
// them and counts its files and space without them.
TEST(ReportFile, FurtherNamesOfLinkedFilesNeedVersionTwoAndCountNothing)
{
    // Reads the format version straight from the file header, so the test sees what was written
    // and not what a load makes of it.
    auto version_of = [](const std::string &image) {
        KLT_U32 v = 0;
        std::memcpy(&v, image.data() + 8, 4);
        return v;
    };
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_SizeTree *top = nullptr;
    {
        KLT_SizeTreeWriter w(report.GetSizeTree(), 0);
        // This pointer outlives its writer: the second writer adds to the same directory after the
        // first save.
        top = w.AddDirectory(report.GetSizeTree(), "/data", 5, {});
        KLT_SizeEntryInfo file;
        file.size = 100;
        file.hardLinks = 2;
        ASSERT_NE(w.AddFile(top, "x", 1, file, 100), nullptr);
    }
    std::string plain;
    ASSERT_EQ(report.SaveToBuffer(&plain, nullptr), 1);
    // A link count of 2 alone does not raise the version. Only an entry marked with extraLink
    // does, as the second save shows.
    EXPECT_EQ(version_of(plain), 1u);
    {
        KLT_SizeTreeWriter w(report.GetSizeTree(), 0);
        KLT_SizeEntryInfo other;
        other.size = 100;
        other.hardLinks = 2;
        other.extraLink = 1;
        ASSERT_NE(w.AddFile(top, "y", 1, other, 100), nullptr);
    }
    // The directory now has two entries of 100 bytes, but the totals must stay at 1 file and 100
    // bytes, not 2 and 200.
    EXPECT_EQ(top->GetTotalFiles(), 1u);
    EXPECT_EQ(top->GetTotalSpace(), 100u);
    std::string linked;
    ASSERT_EQ(report.SaveToBuffer(&linked, nullptr), 1);
    EXPECT_EQ(version_of(linked), 2u);
    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(loaded.LoadFromBuffer(linked.data(), linked.size(), 1, nullptr), 1);
    EXPECT_TRUE(loaded.IsSameContent(report));
    EXPECT_EQ(loaded.GetSizeTree()->GetTotalFiles(), 1u);
    EXPECT_EQ(loaded.GetSizeTree()->GetTotalSpace(), 100u);

    // The same bytes under version 1: a flag that version does not know.
    std::string old = linked;
    const KLT_U32 one = 1;
    std::memcpy(&old[8], &one, 4);
    // With the header hash made to match and the sections untouched, every checksum still holds.
    // The refusal must therefore come from the content not fitting version 1.
    const KLT_U64 hash = XXH64(old.data(), 24, 0);
    std::memcpy(&old[24], &hash, 8);
    KLT_ReportCapture quiet;
    EXPECT_EQ(loaded.LoadFromBuffer(old.data(), old.size(), 1, nullptr), 0);
}

// A file whose checksums are right but whose counts lie is rejected without allocating for them.
TEST(ReportFile, HostileCountsWithValidChecksumsAreRejected)
{
    KLT_SizeReport original(nullptr, nullptr, nullptr);
    FillReport(original, 12, 5);
    std::string image;
    ASSERT_EQ(original.SaveToBuffer(&image, nullptr), 1);
    // Reads eight bytes, lowest first: 2C 01 followed by zeros gives 1 * 256 + 44 = 300. The cast
    // to unsigned char matters, because a negative char would be widened and set all the higher
    // bits.
    auto u64 = [&](size_t at) {
        KLT_U64 v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(image[at + i]);
        return v;
    };
    // Stores the low byte first, in the order the file uses: 6 becomes 06 00 00 00.
    auto put32 = [](std::string &s, size_t at, KLT_U32 v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = static_cast<char>(v >> (8 * i));
    };
    auto put64 = [](std::string &s, size_t at, KLT_U64 v) {
        for (int i = 0; i < 8; ++i)
            s[at + i] = static_cast<char>(v >> (8 * i));
    };
    // Section headers: 32 bytes after the 32-byte file header, then each payload.
    size_t record_at = 32;
    // The record's header and payload come before the users. A record of 500 bytes puts the user
    // section at 32 + 32 + 500 = 564 and its payload at 596.
    size_t users_at = record_at + 32 + u64(record_at + 8);
    size_t users_payload = users_at + 32;
    KLT_U64 users_len = u64(users_at + 8);

    KLT_ReportCapture quiet;
    KLT_SizeReport target(nullptr, nullptr, nullptr);
    // Two huge counts, and one that is too large by just one: FillReport adds five users, so a
    // sixth would have to be read past the end of the data.
    const KLT_U32 hostile_counts[] = {0xFFFFFFFFu, 0x10000000u, 6u};
    for (KLT_U32 count : hostile_counts) {
        std::string bad = image;
        put32(bad, users_payload + 8, count); // report id, next id, then the user count
        // Hashes the changed payload again, so the checksum passes and the count itself has to be
        // found wrong.
        put64(bad, users_at + 24, XXH64(bad.data() + users_payload, users_len, 0));
        KLT_U32 error = 0;
        EXPECT_EQ(target.LoadFromBuffer(bad.data(), bad.size(), 0, &error), 0) << count;
        EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
    }
    // A plain section that claims more bytes than the file holds.
    std::string bad = image;
    // Claims 2^40 bytes for the user section. A flag-0 load still needs the users, so it cannot
    // skip this section.
    put64(bad, users_at + 8, 1ull << 40);
    EXPECT_EQ(target.LoadFromBuffer(bad.data(), bad.size(), 0, nullptr), 0);
}

TEST(ReportFile, SaveIsAtomicAndReportsErrors)
{
    TempDir dir;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    FillReport(report, 21, 20);
    KLT_ReportCapture quiet;

    KLT_U32 error = 0;
    std::string missing = dir.File("no/such/dir/r.msr");
    EXPECT_EQ(report.Save(missing.c_str(), nullptr, nullptr, &error), 0);
    // Failures of the file system come back as the errno value, unlike the library's own codes for
    // bad content.
    EXPECT_EQ(error, KLT_U32(ENOENT));

    // The rename fails onto a directory: the directory stays and no temporary file is left.
    std::string taken = dir.File("taken.msr");
    fs::create_directory(taken);
    EXPECT_EQ(report.Save(taken.c_str(), nullptr, nullptr, &error), 0);
    EXPECT_NE(error, 0u);
    EXPECT_TRUE(fs::is_directory(taken));
    // The one entry allowed is the directory taken.msr. The count also shows that the failed save
    // before it left nothing here.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

    // Saving over an existing report replaces it; the file is private to its owner.
    std::string path = dir.File("r.msr");
    { std::ofstream(path) << "old content"; }
    ASSERT_EQ(report.Save(path.c_str(), nullptr, nullptr, &error), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps only the permission bits, since st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(loaded.Load(path.c_str(), 1, nullptr, &error), 1);
    EXPECT_TRUE(loaded.IsSameContent(report));

    EXPECT_EQ(loaded.Load(dir.File("absent.msr").c_str(), 1, nullptr, &error), 0);
    EXPECT_EQ(error, KLT_U32(ENOENT));
    EXPECT_EQ(loaded.Load(dir.path.c_str(), 1, nullptr, &error), 0) << "a directory is no report";
    EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
}

// The tree section of a report file: its encoding and stored bytes.
struct TreeSection
{
    KLT_U32 encoding = 0;
    std::string stored;
};

// Walks the section headers up to the one with type 4 and returns its encoding and its payload as
// stored, still compressed. If there is none, the result has encoding 0 and no bytes, which the
// caller's check for encoding 1 catches.
TreeSection ReadTreeSection(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) { KLT_U32 v; std::memcpy(&v, file.data() + at, 4); return v; };
    auto u64 = [&](size_t at) { KLT_U64 v; std::memcpy(&v, file.data() + at, 8); return v; };
    for (size_t at = 32; at + 32 <= file.size();) {
        KLT_U64 stored = u64(at + 8);
        if (u32(at) == 4)
            return {u32(at + 4), file.substr(at + 32, stored)};
        at += 32 + stored;
    }
    return {};
}

TEST(ReportFile, TreeCompressedOnSeveralThreadsIsTheSameFormatAndContent)
{
    TempDir dir;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    // Large enough for several compression jobs.
    FillReport(report, 51, 150000);
    std::string decoded[2];
    const KLT_U32 threads[] = {1, 4};
    for (int i = 0; i < 2; ++i) {
        KLT_SizeReport::SetCompressionThreads(threads[i]);
        std::string path = dir.File(("t" + std::to_string(threads[i]) + ".msr").c_str());
        KLT_U32 error = 0;
        ASSERT_EQ(report.Save(path.c_str(), nullptr, nullptr, &error), 1) << error;
        KLT_SizeReport loaded(nullptr, nullptr, nullptr);
        ASSERT_EQ(loaded.Load(path.c_str(), 1, nullptr, &error), 1) << threads[i] << " threads";
        EXPECT_TRUE(loaded.IsSameContent(report)) << threads[i] << " threads";
        // One zstd frame whose window a load accepts (at most 16 MiB).
        TreeSection tree = ReadTreeSection(path);
        ASSERT_EQ(tree.encoding, 1u);
        ZSTD_frameHeader header{};
        // zstd returns 0 here when the header was read in full, and a positive number when it
        // needs more input.
        ASSERT_EQ(ZSTD_getFrameHeader(&header, tree.stored.data(), tree.stored.size()), 0u);
        EXPECT_LE(header.windowSize, 16u << 20);
        // The first frame must cover all the stored bytes, so no second frame or other data
        // follows it.
        EXPECT_EQ(ZSTD_findFrameCompressedSize(tree.stored.data(), tree.stored.size()), tree.stored.size());
        ZSTD_DCtx *dctx = ZSTD_createDCtx();
        // A window log of 24 means 16 MiB, the same limit as checked above, so a larger window
        // would make the decompression fail.
        ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 24);
        std::string out(64u << 20, '\0');
        size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), tree.stored.data(), tree.stored.size());
        ZSTD_freeDCtx(dctx);
        ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
        // Below this size the data might fit into one job, and the run with 4 threads would then
        // show nothing about joining several.
        ASSERT_GT(n, 6u << 20) << "the tree is one job only";
        // Keeps the decoded bytes for the comparison, because the compressed bytes may differ when
        // the work is split into jobs.
        decoded[i] = out.substr(0, n);
    }
    // The thread count is static and shared by all reports, so it must not stay at 4 for the tests
    // that run later.
    KLT_SizeReport::SetCompressionThreads(0);
    // EXPECT_TRUE on the comparison keeps a failure from printing two strings of several
    // megabytes.
    EXPECT_TRUE(decoded[0] == decoded[1]) << "the same tree bytes whatever the threads";
}

// Counts what Load and Save report, as the report workers' progress objects do.
class CountingProgress : public KLT_ProgressObj
{
public:
    KLT_U32 GetProgress() override { return 0; }
    void SetProgress(KLT_U32) override {}
    KLT_U32 GetProcessStatus() override { return 11; }
    const char *GetStatusString() override { return ""; }
    void AddProgressFiles() override { ++files; }
    void UpdateProgressFiles() override { ++updates; }
    KLT_U32 files = 0;
    KLT_U32 updates = 0;
};

TEST(ReportFile, ProgressCountsEveryFileOnSaveAndLoad)
{
    TempDir dir;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    FillReport(report, 41, 9000);
    KLT_U32 files = report.GetSizeTree()->GetTotalFiles();
    std::string path = dir.File("p.msr");
    CountingProgress saving, loading;
    ASSERT_EQ(report.Save(path.c_str(), nullptr, &saving, nullptr), 1);
    EXPECT_EQ(saving.files, files);
    // Files are counted one by one, but updates may come in batches. With 9000 entries there are
    // about 7200 files, and 7200 / 4096 asks for at least one update.
    EXPECT_GE(saving.updates, files / 4096);
    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(loaded.Load(path.c_str(), 1, &loading, nullptr), 1);
    EXPECT_EQ(loading.files, files);
    EXPECT_GE(loading.updates, 1u);
}

TEST(ReportConfig, RecordsUsersAndReportsRoundTripThroughConfigurationObjects)
{
    KLT_SizeReport original(nullptr, nullptr, nullptr);
    FillReport(original, 31, 500);
    // A newline and a byte that is not valid UTF-8 must survive both the configuration objects and
    // their text form.
    original.SetReportTitle("title\nwith \xff bytes");

    // The catalogue record, as the report index keeps it.
    KLT_ConfigObj record("42");
    ASSERT_EQ(original.Serialize(&record), 1);
    KLT_SizeReportInfo info;
    ASSERT_EQ(info.Deserialize(&record), 1);
    EXPECT_TRUE(info.IsSameRecord(original));
    KLT_ConfigObj empty("none");
    EXPECT_EQ(info.Deserialize(&empty), 0) << "a record needs its report id";

    // The user list.
    KLT_ConfigObj users("Users");
    ASSERT_EQ(original.GetUserList()->Serialize(&users), 1);
    KLT_UserList list;
    // An entry that was there before must be gone afterwards: Deserialize replaces the list and
    // does not merge into it.
    list.AddUser("stale", nullptr);
    ASSERT_EQ(list.Deserialize(&users), 1);
    EXPECT_EQ(list.IsUserExists("stale"), 0);
    EXPECT_EQ(list.Count(), original.GetUserList()->Count());
    EXPECT_EQ(list.GetReportId(), original.GetUserList()->GetReportId());
    // The next id has to be carried over as well, or a user added later could receive an id that
    // is already in use.
    EXPECT_EQ(list.GetNextItemId(), original.GetUserList()->GetNextItemId());
    for (auto *it = original.GetUserList()->GetHead(); it; it = it->next) {
        KLT_UserInfo *u = nullptr;
        ASSERT_EQ(list.GetUserInfo(it->GetName(), &u), 1);
        EXPECT_EQ(u->GetUserId(), it->GetValue()->GetUserId());
        EXPECT_EQ(u->GetTotalSpace(), it->GetValue()->GetTotalSpace());
    }

    // The whole report, also through the configuration text codec as the protocol sends it.
    KLT_ConfigObj message("Report");
    ASSERT_EQ(original.Save(&message, nullptr), 1);
    std::string wire;
    ASSERT_EQ(message.SaveToBuffer(wire, nullptr, nullptr), 1);
    KLT_ConfigObj received("Report");
    ASSERT_EQ(received.LoadFromBuffer(wire.data(), wire.size(), nullptr, nullptr), 1);
    KLT_SizeReport copy(nullptr, nullptr, nullptr);
    // Here the report has passed through an object, its text form and a second object, so a loss
    // at any of these steps shows up in the comparison.
    ASSERT_EQ(copy.Load(&received), 1);
    EXPECT_TRUE(copy.IsSameContent(original));
    KLT_U32 errors = 0;
    EXPECT_EQ(copy.GetResults()->GetField("Errors", &errors), 1);

    KLT_ReportCapture quiet;
    KLT_ConfigObj broken("Report");
    // The space and the exclamation mark are outside the base64 alphabet, so decoding fails. Copy
    // held a full report until now, and the failed load must leave its tree empty.
    broken.AddField("ReportImage", "not base64!", 0);
    EXPECT_EQ(copy.Load(&broken), 0);
    EXPECT_EQ(copy.GetSizeTree()->GetFirstItem(), nullptr);
}

} // namespace
