/*
 * Writes archives with KLT_ZipFile and checks them with independent readers: minizip's unzip side
 * and the unzip program. The fixture puts source files in one temporary directory and archives in
 * another, so a listing of the output directory shows exactly what a run left behind. A test opens
 * an archive, adds entries and closes it; only after a successful Close does it read the result.
 * The failure tests check return values, the captured error reports and that listing. The last
 * test feeds ready-compressed data instead of files, to get past the 4 GiB limit cheaply.
 */
#include "KLT_Report.h"
#include "KLT_ZipFile.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <unzip.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// The stream closes on return, so the bytes are on disk before AddFile reads them. Empty content
// still creates the file, which the empty.csv case relies on.
void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

struct Entry
{
    std::string content;
    // -1 matches no real method: looking up a missing name with operator[] creates a default
    // Entry, and that must not pass for a stored one (method 0).
    int method = -1;
    bool utf8Flag = false;
};

// Every entry of the archive by name, read back through the unzip side of minizip.
std::map<std::string, Entry> ReadArchive(const std::string &path)
{
    std::map<std::string, Entry> entries;
    unzFile zip = unzOpen64(path.c_str());
    EXPECT_NE(zip, nullptr) << path;
    // EXPECT_NE only records the failure, and the ASSERT macros cannot be used in a function that
    // returns a value, so the early return is needed.
    if (!zip)
        return entries;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[1024];
        EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0), UNZ_OK);
        Entry entry;
        entry.method = static_cast<int>(info.compression_method);
        // Bit 11 of the general purpose flags marks the entry name as UTF-8.
        entry.utf8Flag = (info.flag & (1u << 11)) != 0;
        EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
        char buffer[8192];
        int n;
        // Reads to the end of the entry: minizip compares the CRC in unzCloseCurrentFile only once
        // all the data was read. The loop also ends on a negative error code, which the check for
        // 0 below tells apart from a normal end.
        while ((n = unzReadCurrentFile(zip, buffer, sizeof(buffer))) > 0)
            entry.content.append(buffer, static_cast<size_t>(n));
        EXPECT_EQ(n, 0) << "read error in " << name;
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "CRC of " << name;
        // A duplicate name would overwrite the earlier entry, so the size of the map counts
        // distinct names.
        entries[name] = entry;
    }
    unzClose(zip);
    return entries;
}

class ZipFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_sources.Path().empty());
        ASSERT_FALSE(m_out.Path().empty());
        // Gives 397,930 bytes, several times the default buffer of 49152, so the file cannot pass
        // through in one piece. The text repeats every 97 lines and therefore deflates very well.
        for (int i = 0; i < 20000; ++i)
            m_large += "line " + std::to_string(i % 97) + " of a report\n";
        WriteFile(m_sources.File("report.html"), m_large);
        WriteFile(m_sources.File("empty.csv"), "");
        WriteFile(m_sources.File("names.txt"), "Grüße, Ωμέγα\n");
    }

    TempDir m_sources;
    TempDir m_out;
    std::string m_large;
};

TEST_F(ZipFileTest, WritesArchiveThatUnzipsToTheSameFiles)
{
    std::string path = m_out.File("Export.zip");
    KLT_ZipFile zip;
    EXPECT_EQ(zip.GetCompressionLevel(), 6u);
    EXPECT_EQ(zip.GetBufferSize(), 49152u);
    ASSERT_EQ(zip.Open(path.c_str()), 1);
    EXPECT_EQ(zip.GetReady()->IsSet(), 0);
    ASSERT_EQ(zip.AddFile(m_sources.File("report.html").c_str(), "report.html"), 1);
    ASSERT_EQ(zip.AddFile(m_sources.File("empty.csv").c_str(), "data/empty.csv"), 1);
    ASSERT_EQ(zip.AddFile(m_sources.File("names.txt").c_str(), "data/Grüße.txt"), 1);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0) << "nothing at the path before Close";
    ASSERT_EQ(zip.Close(), 1);
    EXPECT_EQ(zip.GetTotalItemsInZipFile(), 3u);
    EXPECT_EQ(zip.GetReady()->IsSet(), 1);
    EXPECT_STREQ(zip.GetZipFileName(), path.c_str());
    // The exact listing also proves that no temporary file is left beside the finished archive.
    EXPECT_EQ(m_out.List(), std::vector<std::string>{"Export.zip"});

    EXPECT_EQ(RunTool({ORV_UNZIP, "-tq", path}, nullptr), 0);
    auto entries = ReadArchive(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["report.html"].content, m_large);
    EXPECT_EQ(entries["report.html"].method, Z_DEFLATED);
    EXPECT_EQ(entries["data/empty.csv"].content, "");
    EXPECT_EQ(entries["data/Grüße.txt"].content, "Grüße, Ωμέγα\n");
    EXPECT_TRUE(entries["data/Grüße.txt"].utf8Flag);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The limit is 397,930 / 4 = 99,482 bytes for the whole archive, headers included.
    EXPECT_LT(st.st_size, static_cast<off_t>(m_large.size() / 4)) << "deflated";
}

TEST_F(ZipFileTest, StoresAtLevelZeroAndClampsLevels)
{
    // Level 0, a buffer of 1024 bytes and no volume size. The third argument is the one the 64 KB
    // minimum applies to in the failure test.
    KLT_ZipFile zip(0, 1024, 0);
    std::string path = m_out.File("stored.zip");
    ASSERT_EQ(zip.Open(path.c_str()), 1);
    ASSERT_EQ(zip.AddFile(m_sources.File("report.html").c_str(), "report.html"), 1);
    ASSERT_EQ(zip.Close(), 1);
    auto entries = ReadArchive(path);
    EXPECT_EQ(entries["report.html"].method, 0);
    EXPECT_EQ(entries["report.html"].content, m_large);

    zip.SetCompressionLevel(12);
    EXPECT_EQ(zip.GetCompressionLevel(), 9u);
    // The constructor must clamp just as the setter does: 15 and 12 both become 9.
    EXPECT_EQ(KLT_ZipFile(15).GetCompressionLevel(), 9u);
}

TEST_F(ZipFileTest, RefusesUnsafeNamesAndMissingSourcesButKeepsTheArchive)
{
    KLT_ReportCapture capture;
    std::string path = m_out.File("Export.zip");
    KLT_ZipFile zip;
    ASSERT_EQ(zip.Open(path.c_str()), 1);
    EXPECT_EQ(zip.Open(path.c_str()), 0) << "already open";
    const char *badNames[] = {"", "/etc/passwd", "../up.txt", "a/../../b", "a//b", "./a", "dir/", "a/./b", ".."};
    for (const char *name : badNames)
        EXPECT_EQ(zip.AddFile(m_sources.File("names.txt").c_str(), name), 0) << name;
    EXPECT_EQ(zip.AddFile(nullptr, "x"), 0);
    EXPECT_EQ(zip.AddFile(m_sources.File("missing.txt").c_str(), "missing.txt"), 0);
    EXPECT_EQ(zip.AddFile(m_sources.Path().c_str(), "directory"), 0);
    // Exactly one report per bad name, nine in all; the null, missing and directory sources must
    // fail without this message.
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "invalid name in archive"), std::size(badNames));
    // After a second Open and twelve refused AddFile calls, the archive must still take a good
    // entry and hold nothing else.
    ASSERT_EQ(zip.AddFile(m_sources.File("names.txt").c_str(), "ok/names.txt"), 1);
    ASSERT_EQ(zip.Close(), 1);
    auto entries = ReadArchive(path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "ok/names.txt");
}

TEST_F(ZipFileTest, FailuresLeaveNoFileBehind)
{
    std::string blocker = m_out.File("taken.zip");
    // A directory occupies the target path. Open and AddFile still succeed, since the path is
    // first needed at Close.
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    {
        KLT_ReportCapture capture;
        KLT_ZipFile missingDir;
        EXPECT_EQ(missingDir.Open(m_out.File("missing/Export.zip").c_str()), 0);
        KLT_ZipFile split(6, 49152, 1u << 10);
        EXPECT_EQ(split.Open(m_out.File("split.zip").c_str()), 0);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "a volume must hold at least 64 KB"), 1u);
        KLT_ZipFile notOpen;
        EXPECT_EQ(notOpen.Close(), 0);
        EXPECT_EQ(notOpen.AddFile(m_sources.File("names.txt").c_str(), "n.txt"), 0);

        // The rename over a directory fails at Close: the temporary file goes too.
        KLT_ZipFile overDirectory;
        ASSERT_EQ(overDirectory.Open(blocker.c_str()), 1);
        ASSERT_EQ(overDirectory.AddFile(m_sources.File("names.txt").c_str(), "n.txt"), 1);
        EXPECT_EQ(overDirectory.Close(), 0);
        EXPECT_EQ(overDirectory.GetReady()->IsSet(), 0);

        // Never closed: its destructor has to remove the temporary file at the end of this block.
        KLT_ZipFile abandoned;
        ASSERT_EQ(abandoned.Open(m_out.File("abandoned.zip").c_str()), 1);
        ASSERT_EQ(abandoned.AddFile(m_sources.File("report.html").c_str(), "report.html"), 1);
        KLT_ZipFile discarded;
        ASSERT_EQ(discarded.Open(m_out.File("discarded.zip").c_str()), 1);
        discarded.Discard();
        EXPECT_EQ(discarded.Close(), 0);
    }
    // Checked outside the block, after the destructors have run. Only the blocking directory may
    // remain.
    EXPECT_EQ(m_out.List(), std::vector<std::string>{"taken.zip"});
    rmdir(blocker.c_str());
}

} // namespace

// An entry of 4 GiB or more is a zip64 entry: it and the entries after it keep "made by Unix", so
// that readers restore the modes and the links.
TEST_F(ZipFileTest, Zip64EntriesKeepTheirUnixModes)
{
    // 4.3 GiB of zeros as raw deflate data (a few MB): one MiB deflated with a full flush,
    // which leaves no history, repeated, then the final block.
    const KLT_U64 chunk = 1u << 20, chunks = 4400, size = chunk * chunks;
    std::vector<unsigned char> zeros(chunk, 0), one(chunk), packed;
    z_stream z = {};
    // Negative window bits give raw deflate without the zlib header and trailer, the form zip
    // entries hold.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(chunk);
    z.next_out = one.data();
    z.avail_out = static_cast<uInt>(one.size());
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    // The full flush ends on a byte boundary and resets the history, so copies of this piece can
    // be joined and still decode.
    one.resize(one.size() - z.avail_out);
    unsigned char last[64];
    z.next_out = last;
    z.avail_out = sizeof last;
    // No input is left, so this yields just the final block that ends the joined stream.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    deflateEnd(&z);
    uLong crc1 = crc32(0, zeros.data(), static_cast<uInt>(chunk)), crc = crc32(0, nullptr, 0);
    for (KLT_U64 i = 0; i < chunks; ++i) {
        // Derives the CRC of the joined data from the CRC of one chunk, without hashing 4.3 GiB.
        // The start value is the CRC of no data.
        crc = crc32_combine(crc, crc1, static_cast<z_off_t>(chunk));
        packed.insert(packed.end(), one.begin(), one.end());
    }
    packed.insert(packed.end(), last, last + (sizeof last - z.avail_out));

    std::string path = m_out.File("big.zip");
    KLT_ZipFile zip;
    ASSERT_EQ(zip.Open(path.c_str()), 1);
    // The size is 4400 * 1,048,576 = 4,613,734,400 bytes, above the 4,294,967,295 a 32-bit size
    // field can hold. The caller supplies the CRC and both sizes, as the data is already packed.
    ASSERT_EQ(zip.AddCompressed("big.img", 0640, 1700000000, Z_DEFLATED, static_cast<KLT_U32>(crc), size, packed.data(),
                                packed.size(), -1),
              1);
    ASSERT_EQ(zip.AddLink("lnk", "run.sh", 1700000000), 1);
    const char script[] = "#!/bin/sh\n";
    ASSERT_EQ(zip.AddCompressed("run.sh", 0755, 1700000000, 0, static_cast<KLT_U32>(crc32(0, reinterpret_cast<const Bytef *>(script), 10)),
                                10, script, 10, -1),
              1);
    ASSERT_EQ(zip.Close(), 1);

    std::string listing;
    ASSERT_EQ(RunTool({ORV_UNZIP, "-Z", path}, &listing), 0);
    // The listing shows mode, version and host system together. The "made by" field keeps the host
    // in its high byte, so a plain 45 for zip64 would read as "fat" and lose the modes.
    for (const char *line : {"-rw-r-----  4.5 unx", "lrwxrwxrwx  4.5 unx", "-rwxr-xr-x  4.5 unx"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    EXPECT_EQ(listing.find(" fat "), std::string::npos) << listing;
    TempDir x;
    // Extracts only the two small entries, which spares writing 4.3 GiB to disk.
    ASSERT_EQ(RunTool({ORV_UNZIP, "-q", path, "lnk", "run.sh", "-d", x.Path()}, nullptr), 0);
    struct stat st;
    // lstat looks at the link itself; stat would follow it to run.sh.
    ASSERT_EQ(lstat(x.File("lnk").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(x.File("run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}
