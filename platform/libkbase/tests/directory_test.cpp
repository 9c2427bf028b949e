/*
 * Exercises directory listings against real temporary trees: reading and filtering them, passing
 * them through a config object as text, and writing them straight into such an object under limits
 * on memory and size. The two routes to a serialized listing, ReadDirectory followed by Serialize
 * and ReadSerialized alone, are compared with each other as text. Flags, filters, callbacks and
 * bounds stay set on a KLT_Directory between reads, so the order of the steps within a test
 * matters.
 */
#include "KLT_ConfigObj.h"
#include "KLT_Directory.h"
#include "KLT_EncodedConfigObj.h"
#include "KLT_File.h"
#include "KLT_NetMemoryBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sorted, because a file system returns entries in no fixed order. A semicolon follows each name,
// so one entry gives "sub;" and an empty list gives "".
std::string Names(const tagKLT_DIR_LIST &list)
{
    std::vector<std::string> names;
    for (tagKLT_DIR_ITEM *item = list.first; item; item = item->next)
        names.push_back(item->name);
    std::sort(names.begin(), names.end());
    std::string out;
    for (auto &n : names)
        out += n + ";";
    return out;
}

// The number starting at pos is returned and the text is cut there, so a date is taken apart from
// its last part backwards: "2024-03-15" at 8 gives 15 and leaves "2024-03-", which at 5 gives 3
// despite the trailing dash. 99999999 is held at 0xFFFF, where plain truncation would give 0xE0FF.
// A position past the end, as 5 in "ab", gives 0 and leaves the text alone.
TEST(Directory, DateTimeValuesTakenFromTheEnd)
{
    struct Case
    {
        const char *text;
        KLT_U32 pos;
        KLT_U16 value;
        const char *left;
    } cases[] = {
        {"2024-03-15", 8, 15, "2024-03-"}, {"2024-03-", 5, 3, "2024-"}, {"2024-", 0, 2024, ""},
        {"12:05:09", 6, 9, "12:05:"},      {"99999999", 0, 0xFFFF, ""}, {"ab", 5, 0, "ab"},
    };
    for (const Case &c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.text);
        EXPECT_EQ(KLT_Directory::GetDateTimeValue(buffer, c.pos), c.value) << c.text;
        EXPECT_STREQ(buffer, c.left) << c.text;
    }
}

TEST(Directory, ListsFilterAndTravelAsAConfigObject)
{
    char tmpl[] = "/tmp/kbase-dir-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    fs::create_directory(root + "/sub");
    fs::create_directory(root + "/.hiddendir");
    std::ofstream(root + "/a.txt") << "12345";
    std::ofstream(root + "/b.log") << "x";
    std::ofstream(root + "/.hidden.txt") << "x";
    std::ofstream(root + "/tab\tname.txt") << "x";
    // The target doesn't exist, so the link can be listed only if the entry itself is examined
    // instead of being followed.
    ASSERT_EQ(::symlink("/nonexistent", (root + "/link.txt").c_str()), 0);

    KLT_Directory dir;
    KLT_U32 error = 1;
    // The trailing slashes are dropped from the stored path, as the next check shows.
    ASSERT_EQ(dir.ReadDirectory((root + "//").c_str(), &error), 1) << error;
    EXPECT_STREQ(dir.GetFullPath(), root.c_str());
    EXPECT_EQ(Names(*dir.GetDirList()), "sub;");
    EXPECT_EQ(Names(*dir.GetFileList()), "a.txt;b.log;link.txt;tab\tname.txt;");
    tagKLT_DIR_ITEM *item = nullptr;
    ASSERT_EQ(dir.GetFile("a.txt", &item), 1);
    EXPECT_EQ(item->size, 5u);
    EXPECT_GT(item->date.modification, 0u);
    ASSERT_EQ(dir.GetFile("link.txt", &item), 1);
    EXPECT_TRUE(item->attributes & KLT_FILE_ATTR_SYMLINK);
    EXPECT_EQ(dir.IsDirExists("sub"), 1);
    EXPECT_EQ(dir.IsFileExists("sub"), 0);
    EXPECT_EQ(dir.IsFileExists("A.txt"), 0);
    EXPECT_EQ(dir.GetDir("none", &item), 0);
    EXPECT_STRNE(dir.GetUserName(), "");

    // Flag 0x1 lets in names that begin with a dot. The file filter leaves directories alone:
    // "sub" doesn't match "*.txt" and is still listed.
    dir.SetParseFlags(0x1);
    dir.SetFileFilter("*.txt");
    ASSERT_EQ(dir.ReadDirectory(root.c_str(), &error), 1);
    EXPECT_EQ(Names(*dir.GetDirList()), ".hiddendir;sub;");
    EXPECT_EQ(Names(*dir.GetFileList()), ".hidden.txt;a.txt;link.txt;tab\tname.txt;");
    // Registered first with a null user pointer, which the callback would dereference, so the
    // counter has to be attached below before the next read.
    dir.SetFileMatchCallback([](const char *, const char *name, KLT_U32, void *user) {
        ++*static_cast<int *>(user);
        return name[0] == 'b' ? 1 : 0;
    }, nullptr);
    int calls = 0;
    dir.SetFileMatchCallback(dir.GetFileMatchCallback(), &calls);
    ASSERT_EQ(dir.ReadDirectory(root.c_str(), &error), 1);
    EXPECT_EQ(Names(*dir.GetFileList()), "b.log;");
    // One call for each of the five files and none for the two directories. b.log is kept although
    // "*.txt" is still set, so the callback decides in place of the filter.
    EXPECT_EQ(calls, 5);

    KLT_ConfigObj obj("Directory");
    ASSERT_EQ(dir.Serialize(&obj), 1);
    std::string text;
    ASSERT_EQ(obj.SaveToBuffer(text, nullptr, nullptr), 1);
    KLT_ConfigObj wire("Directory");
    ASSERT_EQ(wire.LoadFromBuffer(text.data(), text.size(), nullptr, nullptr), 1);
    KLT_Directory remote;
    ASSERT_EQ(remote.Deserialize(&wire), 1);
    EXPECT_STREQ(remote.GetFullPath(), root.c_str());
    EXPECT_EQ(Names(*remote.GetDirList()), ".hiddendir;sub;");
    EXPECT_EQ(Names(*remote.GetFileList()), "b.log;");
    ASSERT_EQ(remote.GetFile("b.log", &item), 1);
    EXPECT_EQ(item->size, 1u);

    // A record with a path but no lists is refused as a whole: not even its path is taken over.
    KLT_ConfigObj bad("Directory");
    bad.AddField("FullPath", "/x", 0);
    EXPECT_EQ(remote.Deserialize(&bad), 0);
    EXPECT_STREQ(remote.GetFullPath(), root.c_str()); // unchanged

    EXPECT_EQ(dir.ReadDirectory((root + "/a.txt").c_str(), &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOTDIR));
    EXPECT_EQ(dir.ReadDirectory((root + "/none").c_str(), &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOENT));
    EXPECT_EQ(Names(*dir.GetFileList()), "b.log;"); // a failed read keeps the lists
    fs::remove_all(root);
}

// The listing written as the entries are read is, to the byte, the record read and serialized,
// whatever the flags and the filter keep; its memory is drawn from a charge until released, and
// a charge that runs out leaves no list in the object and nothing held.
TEST(Directory, ListingWrittenAsReadIsTheSerializedRecord)
{
    char tmpl[] = "/tmp/kbase-dir-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    fs::create_directory(root + "/sub");
    fs::create_directory(root + "/.hiddendir");
    std::ofstream(root + "/a.txt") << "12345";
    std::ofstream(root + "/.hidden.txt") << "x";
    // The tab and the line feed are also the separators of the text form, so this name checks that
    // both routes encode it alike.
    std::ofstream(root + "/tab\tname\n.txt") << "x";
    for (int i = 0; i < 2000; ++i)
        std::ofstream(root + "/file-" + std::string(100, 'n') + std::to_string(i) + ".log");
    // The text without the directory's own access time, which each read may set anew.
    auto text = [](const KLT_ConfigObj &obj) {
        std::string out;
        EXPECT_EQ(obj.SaveToBuffer(out, nullptr, nullptr), 1);
        // Erases up to the line feed but not the line feed itself, and just the first match, so
        // access times further down are still compared.
        const size_t accessed = out.find("F\tAccessed\t");
        return accessed == std::string::npos ? out : out.erase(accessed, out.find('\n', accessed) - accessed);
    };
    // "none" matches none of the files, which covers an empty file list.
    const struct
    {
        KLT_U32 flags;
        const char *filter;
    } cases[] = {{0, ""}, {0x1, "*"}, {0x1, "*.txt"}, {0, "none"}};
    KLT_NetMemoryBudget budget(64u << 20);
    for (const auto &c : cases) {
        KLT_Directory kept, written;
        for (KLT_Directory *d : {&kept, &written}) {
            d->SetParseFlags(c.flags);
            d->SetFileFilter(c.filter);
        }
        KLT_U32 error = 1;
        KLT_ConfigObj record("DirectoryObj"), listing("DirectoryObj");
        ASSERT_EQ(kept.ReadDirectory(root.c_str(), &error), 1);
        ASSERT_EQ(kept.Serialize(&record), 1);
        KLT_NetMemoryCharge charge(&budget);
        ASSERT_EQ(written.ReadSerialized(root.c_str(), &listing, &charge, &error), 1);
        EXPECT_EQ(error, 0u);
        const std::string written_text = text(listing), kept_text = text(record);
        // The four-iterator form stops at the end of the shorter text. A mismatch at the end of
        // written_text shows only that it is a prefix of kept_text; together with the equal sizes
        // it proves them identical. The offset also lets a failure print 80 characters from the
        // first difference instead of the whole listing.
        const size_t differ = std::mismatch(written_text.begin(), written_text.end(), kept_text.begin(),
                                            kept_text.end()).first - written_text.begin();
        EXPECT_EQ(written_text.size(), kept_text.size()) << c.filter;
        EXPECT_EQ(differ, written_text.size()) << c.filter << ": from " << written_text.substr(differ, 80)
                                               << " | " << kept_text.substr(differ, 80);
        // This charge is the budget's only user here, so the two figures must agree; after Release
        // the next case starts from zero.
        EXPECT_EQ(budget.GetUsed(), charge.GetHeld());
        charge.Release();
        EXPECT_EQ(budget.GetUsed(), 0u);
    }

    // 2000 names of about 110 bytes: more than a budget of 256 KiB.
    KLT_NetMemoryBudget small(256u << 10);
    KLT_NetMemoryCharge charge(&small);
    KLT_Directory dir;
    KLT_ConfigObj listing("DirectoryObj");
    KLT_U32 error = 0;
    // The names alone come to 224,890 bytes, still under the 262,144 of the budget, so the refusal
    // relies on what else is charged for the entries.
    EXPECT_EQ(dir.ReadSerialized(root.c_str(), &listing, &charge, &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOMEM));
    EXPECT_TRUE(charge.IsRefused());
    // 256 KiB is 0.25 MiB, which the message shows with one decimal as 0.2.
    EXPECT_NE(charge.GetRefusal().find("more than the request memory budget of 0.2 MiB"), std::string::npos)
        << charge.GetRefusal();
    EXPECT_EQ(listing.GetHead(), nullptr);
    // Checked without calling Release: the failed read has already given back what it drew.
    EXPECT_EQ(small.GetUsed(), 0u);

    // Bounds of the text and of the fields and objects: at a bound it is written, past it not.
    KLT_ConfigObj whole("DirectoryObj");
    // A null charge means that no budget applies, so the same listing now succeeds and can be
    // measured.
    ASSERT_EQ(dir.ReadSerialized(root.c_str(), &whole, nullptr, &error), 1);
    std::string lines;
    for (const char *name : {"Dirs", "Files"}) {
        KLT_ConfigObj *list = nullptr;
        ASSERT_TRUE(whole.GetConfigObj(name, &list));
        KLT_EncodedConfigObj::EncodeChildren(*list, &lines);
    }
    // The byte bound covers the encoded children of Dirs and Files, not the directory's own
    // fields. For the other bound, each listed entry counts six and the rest ten: one visible
    // directory and 2002 visible files make 10 + 6 * 2003 = 12028.
    const KLT_U64 bytes = lines.size(), nodes = 10 + 6 * 2003;
    const struct
    {
        KLT_U64 bytes, nodes;
        // A bound of 0 means no limit, so each row tests one bound alone, first at the exact size
        // and then one below it.
        int written;
    } bounds[] = {{bytes, 0, 1}, {bytes - 1, 0, 0}, {0, nodes, 1}, {0, nodes - 1, 0}};
    for (const auto &b : bounds) {
        KLT_ConfigObj bounded("DirectoryObj");
        dir.SetSerializedBounds(b.bytes, b.nodes);
        EXPECT_EQ(dir.ReadSerialized(root.c_str(), &bounded, nullptr, &error), b.written) << b.bytes << " " << b.nodes;
        if (!b.written) {
            EXPECT_EQ(error, static_cast<KLT_U32>(E2BIG));
            EXPECT_EQ(bounded.GetHead(), nullptr);
        }
    }
    // The last bounds are still set on dir, but a directory that can't be opened reports its own
    // error, not E2BIG.
    EXPECT_EQ(dir.ReadSerialized((root + "/none").c_str(), &listing, nullptr, &error), 0);
    EXPECT_EQ(error, static_cast<KLT_U32>(ENOENT));
    fs::remove_all(root);
}

TEST(Directory, ManyEntriesSpanPages)
{
    KLT_Directory dir;
    std::string name(200, 'n');
    // Names of 201 to 203 characters add up to about 200 KB, and their varying lengths test that
    // storing them doesn't push an item off its alignment, checked below on the last one. The
    // index serves as the size, so finding 999 proves that the lookup returned the right entry.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(dir.AddItem(dir.GetFileList(), (name + std::to_string(i)).c_str(), 0, i, nullptr), 1);
    EXPECT_EQ(dir.GetFileList()->count, 1000u);
    tagKLT_DIR_ITEM *item = nullptr;
    ASSERT_EQ(dir.GetFile((name + "999").c_str(), &item), 1);
    EXPECT_EQ(item->size, 999u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(item) % alignof(tagKLT_DIR_ITEM), 0u);
}

} // namespace
