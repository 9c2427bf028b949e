/*
 * Checks KLT_File against real files. The fixture gives each test a temporary directory of its
 * own, and the tests compare what KLT_File reports with what the standard library and system calls
 * say about the same path. Writes are buffered, so a test closes the file before it looks at the
 * contents from outside. A failed call returns 0, and the error number says why.
 */
#include "KLT_File.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kbase-file-XXXXXX";
        // mkdtemp replaces the six X characters in place, which is why tmpl is a writable array.
        // m_dir keeps its own copy of the text, as tmpl ends with this method.
        m_dir = ::mkdtemp(tmpl);
    }
    // Runs after the test body has returned, so KLT_File objects local to a test are already
    // destroyed when the directory goes.
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Path(const char *name) const { return m_dir + "/" + name; }
    // Reads through a binary std::ifstream and not KLT_File, so a mistake shared by its reader and
    // writer would still show. A path that cannot be opened gives an empty string too.
    static std::string Contents(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string m_dir;
};

TEST_F(FileTest, LinesWrittenAndReadBack)
{
    std::string path = Path("lines.txt");
    {
        KLT_File file;
        KLT_U32 error = 1;
        ASSERT_EQ(file.Open(path.c_str(), KLT_FILE_MODE_CREATE, &error), 1) << error;
        EXPECT_EQ(file.GetMode(), 1556u);
        EXPECT_EQ(file.AddHeaderUtf8(&error), 1);
        EXPECT_EQ(file.WriteString("first"), 1);
        EXPECT_EQ(file.WriteStringEx("%s=%d", "n", 42), 1);
        EXPECT_EQ(file.WriteString(std::string(10000, 'L').c_str()), 1);
        KLT_U32 done = 0;
        // Write adds nothing to its data, unlike WriteString, which ends the text with a newline:
        // 4 + 2 + 4 = 10 bytes.
        EXPECT_EQ(file.Write("crlf\r\nlast", 10, &done, &error), 1);
        EXPECT_EQ(done, 10u);
        EXPECT_EQ(file.AddHeaderUtf8(&error), 0); // only at the start
        EXPECT_EQ(file.Close(), 1);
    }
    EXPECT_EQ(Contents(path), "\xEF\xBB\xBF" "first\nn=42\n" + std::string(10000, 'L') + "\ncrlf\r\nlast");

    KLT_File file;
    ASSERT_EQ(file.Open(path.c_str(), KLT_FILE_MODE_READ, nullptr), 1);
    char line[64];
    KLT_U32 error = 0;
    std::string lines;
    while (file.ReadString(line, sizeof line, &error))
        lines += std::string(line) + "|";
    // A 64-byte buffer holds 63 characters and the terminator, so the line of 10000 L's comes back
    // as 63 and its remainder is dropped, not returned as further lines. The \r before a line end
    // is removed, and the last line counts although no newline follows it.
    EXPECT_EQ(lines, "\xEF\xBB\xBF" "first|n=42|" + std::string(63, 'L') + "|crlf|last|");
    EXPECT_EQ(file.IsEof(), 1);
}

TEST_F(FileTest, PositionsSizesAndMixedAccess)
{
    std::string path = Path("data.bin");
    KLT_File file;
    KLT_U32 error = 0;
    EXPECT_EQ(file.GetPos(), 4294967295u); // not open
    EXPECT_EQ(file.GetPosHigh(), 4294967295u);
    EXPECT_EQ(file.Read(nullptr, 0, nullptr, &error), 0);
    EXPECT_EQ(error, KLT_FILE_ERR_NO_FILE);

    ASSERT_EQ(file.Open(path.c_str(), KLT_FILE_READ | KLT_FILE_WRITE | KLT_FILE_CREATE | KLT_FILE_PRIVATE, &error), 1);
    std::string big(200000, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    KLT_U32 done = 0;
    ASSERT_EQ(file.Write(big.data(), 1000, &done, &error), 1);
    ASSERT_EQ(file.Write(big.data() + 1000, static_cast<KLT_U32>(big.size() - 1000), &done, &error), 1);
    KLT_U64 size = 0;
    ASSERT_EQ(file.GetFileSize(&size, &error), 1);
    EXPECT_EQ(size, big.size());
    EXPECT_EQ(file.GetPos(), big.size());

    // overwrite in the middle, then read across the change
    ASSERT_EQ(file.SetPos(5000, &error), 1);
    ASSERT_EQ(file.Write("XYZ", 3, &done, &error), 1);
    big.replace(5000, 3, "XYZ");
    // Starts 10 bytes ahead of the change, so the 30 bytes from 4990 to 5019 take in old data on
    // both sides of XYZ.
    ASSERT_EQ(file.SetPos(4990, &error), 1);
    char chunk[30];
    ASSERT_EQ(file.Read(chunk, sizeof chunk, &done, &error), 1);
    EXPECT_EQ(std::string(chunk, done), big.substr(4990, 30));
    ASSERT_EQ(file.SetPos(0, &error), 1);
    // Asks for 200010 bytes where 200000 exist: a short read still succeeds, with the real count
    // in done.
    std::string all(big.size() + 10, 0);
    ASSERT_EQ(file.Read(all.data(), static_cast<KLT_U32>(all.size()), &done, &error), 1);
    EXPECT_EQ(done, big.size());
    EXPECT_EQ(all.substr(0, done), big);
    EXPECT_EQ(file.IsEof(), 1);

    ASSERT_EQ(file.SetFileSize(100, &error), 1);
    ASSERT_EQ(file.GetFileSize(&size, &error), 1);
    EXPECT_EQ(size, 100u);
    // A position past the 100-byte end is accepted. This one needs more than 32 bits: GetPosHigh
    // gives the upper half, 5, while GetPos gives the whole value, 21474836487.
    ASSERT_EQ(file.SetPos((5ull << 32) + 7, &error), 1);
    EXPECT_EQ(file.GetPosHigh(), 5u);
    EXPECT_EQ(file.GetPos(), (5ull << 32) + 7);

    KLT_U32 attributes = 0, links = 0;
    KLT_U64 modified = 0;
    ASSERT_EQ(file.GetProperties(&attributes, &links, &modified), 1);
    EXPECT_EQ(links, 1u);
    EXPECT_GT(modified, 0u);
    ASSERT_EQ(::link(path.c_str(), Path("second").c_str()), 0);
    EXPECT_EQ(file.GetHardLinks(), 2u);
    EXPECT_EQ(file.Close(), 1);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTest, OpenFailuresAndModes)
{
    KLT_File file;
    KLT_U32 error = 0;
    EXPECT_EQ(file.Open(Path("missing").c_str(), KLT_FILE_MODE_READ, &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOENT));
    EXPECT_EQ(file.GetPos(), 4294967295u);
    EXPECT_EQ(file.Open(Path("no/dir/file").c_str(), KLT_FILE_MODE_CREATE, &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOENT));

    std::string path = Path("existing");
    std::ofstream(path) << "old contents";
    EXPECT_EQ(file.Open(path.c_str(), KLT_FILE_WRITE | KLT_FILE_CREATE | KLT_FILE_EXCLUSIVE, &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(EEXIST));
    ASSERT_EQ(file.Open(path.c_str(), KLT_FILE_WRITE | KLT_FILE_APPEND, &error), 1);
    // The old text has 12 bytes, and append mode puts the position behind them at once, before the
    // first write.
    EXPECT_EQ(file.GetPos(), 12u);
    EXPECT_EQ(file.WriteString("+"), 1);
    file.Close();
    EXPECT_EQ(Contents(path), "old contents+\n");
    ASSERT_EQ(file.Open(path.c_str(), KLT_FILE_MODE_CREATE, &error), 1); // truncates
    file.Close();
    EXPECT_EQ(Contents(path), "");

    // Properties see a hidden name; a read-only file refuses writes
    std::string hidden = Path(".hidden");
    std::ofstream(hidden) << "h";
    ::chmod(hidden.c_str(), 0444);
    ASSERT_EQ(file.Open(hidden.c_str(), KLT_FILE_MODE_READ, &error), 1);
    KLT_U32 attributes = 0;
    ASSERT_EQ(file.GetProperties(&attributes, nullptr, nullptr), 1);
    EXPECT_EQ(attributes, KLT_FILE_ATTR_HIDDEN | KLT_FILE_ATTR_READONLY);
    EXPECT_EQ(file.Write("x", 1, nullptr, &error), 1);  // buffered
    EXPECT_EQ(file.Flush(), 0);                          // opened for reading only
}

} // namespace
