// Change model and comparison: typed changes between two size reports, their texts, the list
// and its serialisation, and the walk (order, flags, limit, stop, depth).
#include "KLT_ConfigObj.h"
#include "KLT_Format.h"
#include "KLT_Report.h"
#include "KLT_SizeChange.h"
#include "KLT_SizeChangeList.h"
#include "KLT_SizeChangeManager.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_Sync.h"
#include "change_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Expected size texts come from the library's own formatter, so the tests check the sign and the
// amount without fixing units or rounding.
std::string SizeText(KLT_U64 bytes)
{
    char text[260];
    return KLT_FormatSize(bytes, text, sizeof text);
}

// Compares with the flags and maximum; fails the test when DoCompare fails.
std::vector<ChangeRow> Compare(KLT_SizeReport *r1, KLT_SizeReport *r2, KLT_U32 flags = 0x7F,
                               KLT_U32 max = 0xFFFFFFFF)
{
    // Flags and maximum are set each time because a new report starts with flags 15 and a maximum
    // of 10000, which would leave out file changes. The default 0x7F sets all seven change bits.
    KLT_SizeChangeReport changes(nullptr, nullptr, nullptr);
    changes.SetChangeFlags(flags);
    changes.SetMaxChanges(max);
    KLT_SizeChangeManager manager(nullptr, nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    // EXPECT and not ASSERT, since the fatal form returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(manager.DoCompare(r1, r2, &changes, nullptr, &error), 1);
    return Rows(changes);
}

// Old and new state of one directory with a change of every kind.
std::vector<ChangeEntry> Older()
{
    // Adds up to 100 + 10 + 10 + 5 + 7 = 132 bytes in 5 files and 3 directories; the expected rows
    // of several tests rest on these sums.
    return {D("/data"),          D("/data|a"),      F("/data|a|f1", 100), F("/data|keep.txt", 10),
            F("/data|grow.txt", 10), F("/data|gone.txt", 5), D("/data|old"), F("/data|old|x", 7)};
}
std::vector<ChangeEntry> Newer()
{
    // Adds up to 150 + 1 + 10 + 20 + 3 + 9 = 193 bytes in 6 files. Only keep.txt is the same as in
    // Older, so it must never show up in a row.
    return {D("/data"),           D("/data|a"),       F("/data|a|f1", 150), F("/data|a|f2", 1),
            F("/data|keep.txt", 10), F("/data|grow.txt", 20), F("/data|new.txt", 3), D("/data|fresh"),
            F("/data|fresh|y", 9)};
}

} // namespace

TEST(ChangeCompare, IdenticalReportsGiveNoChange)
{
    // Two separate builds of the same entries, so equality has to come from names and sizes and
    // not from shared objects.
    auto r1 = MakeReport(Older()), r2 = MakeReport(Older());
    EXPECT_TRUE(Compare(r1.get(), r2.get()).empty());
}

TEST(ChangeCompare, EachKindFollowsItsFlag)
{
    auto r1 = MakeReport(Older()), r2 = MakeReport(Newer());
    // For types 0 to 4 the two values are old and new. For new and deleted entries they are the
    // size and the number of files, so a single file shows 1 as its second value. In /data/a the
    // space goes from 100 to 151: f1 grows by 50 and f2 adds 1.
    const std::vector<ChangeRow> all = {
        {0, "", 132, 193},
        {1, "", 5, 6},
        {2, "/data", 132, 193},
        {3, "/data", 5, 6},
        {2, "/data/a", 100, 151},
        {3, "/data/a", 1, 2},
        {4, "/data/a/f1", 100, 150},
        {6, "/data/a/f2", 1, 1},
        {4, "/data/grow.txt", 10, 20},
        {8, "/data/gone.txt", 5, 1},
        {7, "/data/old", 7, 1},
        {6, "/data/new.txt", 3, 1},
        {5, "/data/fresh", 9, 1},
    };
    // Each bit on its own and the types it must let through. Bits 1 and 2 each govern two types,
    // the report total and the directory rows; flags 0 must give an empty list.
    struct Case
    {
        KLT_U32 flags;
        std::vector<KLT_U32> types;
    } cases[] = {{0x1, {0, 2}}, {0x2, {1, 3}}, {0x4, {5}},  {0x8, {7}},
                 {0x10, {4}},   {0x20, {6}},   {0x40, {8}}, {0, {}}};
    for (const Case &c : cases) {
        std::vector<ChangeRow> got = Compare(r1.get(), r2.get(), c.flags), want;
        for (const auto &row : all)
            for (KLT_U32 t : c.types)
                if (row.type == t)
                    want.push_back(row);
        // Both lists are sorted by name and then type, so this test checks which rows a flag
        // selects and not their order. The type is needed in the key because /data has a space row
        // and a file count row.
        std::sort(got.begin(), got.end(), [](auto &a, auto &b) { return a.name + char(a.type) < b.name + char(b.type); });
        std::sort(want.begin(), want.end(), [](auto &a, auto &b) { return a.name + char(a.type) < b.name + char(b.type); });
        EXPECT_EQ(ToString(got), ToString(want)) << "flags " << c.flags;
    }
    // The default flags record no file change.
    for (const auto &row : Compare(r1.get(), r2.get(), KLT_CHANGE_FLAGS_DEFAULT))
        EXPECT_TRUE(row.type != 4 && row.type != 6 && row.type != 8) << row.name;
}

TEST(ChangeCompare, RenamesMovesAndKindChangesAreDeletedAndNew)
{
    // Entries are matched by exact name within the same directory, so a rename, a move or a change
    // of letter case gives a deleted and a new entry.
    struct Case
    {
        const char *what;
        std::vector<ChangeEntry> older, newer;
        // Holds the tree's rows only; those of the totals are worked out below. A directory whose
        // sums stay equal gets no row: when /d/x turns from a directory with a 4 byte file into a
        // 2 byte file, /d has a space row (4 to 2) but no count row, since it holds one file both
        // times.
        std::vector<ChangeRow> want;
    } cases[] = {
        {"rename", {D("/d"), D("/d|old"), F("/d|old|f", 4)}, {D("/d"), D("/d|new"), F("/d|new|f", 4)},
         {{7, "/d/old", 4, 1}, {5, "/d/new", 4, 1}}},
        {"case only", {D("/d"), D("/d|Dir"), F("/d|Dir|f", 4)}, {D("/d"), D("/d|dir"), F("/d|dir|f", 4)},
         {{7, "/d/Dir", 4, 1}, {5, "/d/dir", 4, 1}}},
        {"move", {D("/d"), D("/d|a"), D("/d|a|s"), F("/d|a|s|f", 4)},
         {D("/d"), D("/d|a"), D("/d|b"), D("/d|b|s"), F("/d|b|s|f", 4)},
         {{2, "/d/a", 4, 0}, {3, "/d/a", 1, 0}, {7, "/d/a/s", 4, 1}, {5, "/d/b", 4, 1}}},
        {"directory becomes a file", {D("/d"), D("/d|x"), F("/d|x|f", 4)}, {D("/d"), F("/d|x", 2)},
         {{2, "/d", 4, 2}, {7, "/d/x", 4, 1}, {6, "/d/x", 2, 1}}},
        {"file becomes a directory", {D("/d"), F("/d|x", 2)}, {D("/d"), D("/d|x"), F("/d|x|f", 4)},
         {{2, "/d", 2, 4}, {8, "/d/x", 2, 1}, {5, "/d/x", 4, 1}}},
        {"new directory listed once", {D("/d")},
         {D("/d"), D("/d|n"), D("/d|n|m"), F("/d|n|m|f", 3), F("/d|n|g", 2)},
         {{2, "/d", 0, 5}, {3, "/d", 0, 2}, {5, "/d/n", 5, 2}}},
        {"file at the root", {D("/"), F("/|x", 1)}, {D("/"), F("/|x", 2)}, {{2, "/", 1, 2}, {4, "/x", 1, 2}}},
        {"file in the report root", {F("x", 1)}, {F("x", 3)}, {{4, "/x", 1, 3}}},
    };
    for (const Case &c : cases) {
        auto r1 = MakeReport(c.older), r2 = MakeReport(c.newer);
        std::vector<ChangeRow> got = Compare(r1.get(), r2.get());
        // Totals first, then the tree.
        std::vector<ChangeRow> want;
        // The totals get a row only when they differ, as in the comparison itself. A rename keeps
        // both, so its list starts with the tree's rows.
        if (r1->GetTotalSpace() != r2->GetTotalSpace())
            want.push_back({0, "", r1->GetTotalSpace(), r2->GetTotalSpace()});
        if (r1->GetTotalFiles() != r2->GetTotalFiles())
            want.push_back({1, "", r1->GetTotalFiles(), r2->GetTotalFiles()});
        want.insert(want.end(), c.want.begin(), c.want.end());
        // Nothing is sorted here, so the order counts too: deleted entries of a directory come
        // before its new ones.
        EXPECT_EQ(ToString(got), ToString(want)) << c.what;
    }
}

// Random trees and random edits, against the plain recursive comparison: order, flags and
// every maximum give the same list; a cut list is the head of the uncut one.
TEST(ChangeCompare, WalkEqualsThePlainComparison)
{
    // The fixed seed gives a failing round the same trees when the test is run again.
    std::mt19937 random(7);
    for (int round = 0; round < 30; ++round) {
        std::vector<ChangeEntry> older, newer;
        std::vector<std::string> dirs = {"/t"};
        older.push_back(D("/t"));
        newer.push_back(D("/t"));
        // 120 draws, not 120 entries: a name already taken is skipped.
        for (int i = 0; i < 120; ++i) {
            std::string parent = dirs[random() % dirs.size()];
            // Gives names such as "/t|c17". With 6 letters and 40 numbers a directory has 240
            // possible names, so draws sometimes collide.
            std::string name = parent + "|" + std::string(1, char('a' + random() % 6)) + std::to_string(random() % 40);
            bool dir = random() % 4 == 0;
            bool exists = false;
            // Looks in both lists, because a path may have gone into just one of them. Without
            // this a path could be added twice to the same tree, or get a second fate.
            for (auto *list : {&older, &newer})
                for (auto &e : *list)
                    exists = exists || e.path == name;
            if (exists)
                continue;
            KLT_U64 size = random() % 1000;
            // Fates 4 to 9 put the same entry on both sides, so most entries are unchanged.
            int fate = random() % 10; // 0 only old, 1 only new, 2 size differs, 3 kind differs
            // Added whatever its fate, so later draws can land below a directory that one side
            // lacks or has as a file. The prune step removes those entries from that side.
            if (dir)
                dirs.push_back(name);
            if (fate != 1)
                older.push_back(dir ? D(name) : F(name, size));
            // A file that becomes a directory is not added to dirs and so stays empty. For a
            // directory, fate 2 has no effect of its own: D takes no size, and both sides get the
            // same entry.
            if (fate == 3 && !dir)
                newer.push_back(D(name));
            else if (fate != 0 && fate != 3)
                newer.push_back(dir ? D(name) : F(name, fate == 2 ? size + 1 : size));
            else if (fate == 3)
                newer.push_back(F(name, size));
        }
        // Entries below a directory that exists on one side only are dropped there.
        auto prune = [](std::vector<ChangeEntry> &list) {
            // Works in one pass because a directory is always listed before its content. An entry
            // stays only if its parent was kept, so dropping a directory also drops everything
            // below it. MakeReport depends on this, as it looks up each parent in the tree built
            // so far.
            std::vector<ChangeEntry> kept;
            for (auto &e : list) {
                size_t bar = e.path.rfind('|');
                // A path without a bar is the top entry "/t", which has no parent to look for.
                bool parent_ok = bar == std::string::npos;
                // The parent must be a directory in this same list; a file of that name does not
                // count.
                for (auto &k : kept)
                    parent_ok = parent_ok || (k.dir && k.path == e.path.substr(0, bar));
                if (parent_ok)
                    kept.push_back(e);
            }
            list = kept;
        };
        prune(older);
        prune(newer);
        auto r1 = MakeReport(older), r2 = MakeReport(newer);
        // All kinds, the directory kinds alone, the file kinds alone, and a mix: 0x19 is directory
        // space (1), deleted directories (8) and file sizes (0x10).
        for (KLT_U32 flags : {0x7Fu, 0x0Fu, 0x70u, 0x19u}) {
            std::vector<ChangeRow> want;
            ReferenceCompare(*r1, *r2, flags, 0xFFFFFFFF, &want);
            std::vector<ChangeRow> full = Compare(r1.get(), r2.get(), flags);
            ASSERT_EQ(ToString(full), ToString(want)) << "round " << round << " flags " << flags;
            // A maximum of 0 does not mean unlimited: a change is recorded before the limit is
            // tested, so 0 and 1 can both leave the totals and one change.
            for (KLT_U32 max : {0u, 1u, 2u, 5u, 17u}) {
                std::vector<ChangeRow> cut_want;
                ReferenceCompare(*r1, *r2, flags, max, &cut_want);
                std::vector<ChangeRow> cut = Compare(r1.get(), r2.get(), flags, max);
                ASSERT_EQ(ToString(cut), ToString(cut_want)) << "round " << round << " max " << max;
                // Must hold before the next line, which reads as many rows from full as cut has.
                ASSERT_LE(cut.size(), full.size());
                EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin()));
            }
        }
    }
}

TEST(ChangeCompare, MaximumOneKeepsTheTotalsAndOneChange)
{
    auto r1 = MakeReport(Older()), r2 = MakeReport(Newer());
    // The two totals are recorded outside the limit. The walk then adds its first row, the space
    // of /data, and finds the maximum reached, which makes three rows.
    std::vector<ChangeRow> rows = Compare(r1.get(), r2.get(), 0x7F, 1);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].type, 0u);
    EXPECT_EQ(rows[1].type, 1u);
    EXPECT_EQ(rows[2].type, 2u);
}

TEST(ChangeCompare, AStopSetBeforehandLeavesTheTotalsOnly)
{
    auto r1 = MakeReport(Older()), r2 = MakeReport(Newer());
    // Keeps the default flags, which include bits 1 and 2, so both totals are recorded.
    KLT_SizeChangeReport changes(nullptr, nullptr, nullptr);
    KLT_SizeChangeManager manager(nullptr, nullptr, nullptr, nullptr);
    KLT_Event stop(1, 1);
    KLT_U32 error = 0;
    // A stopped comparison still returns 1; the caller learns of the stop from the error code
    // alone.
    EXPECT_EQ(manager.DoCompare(r1.get(), r2.get(), &changes, &stop, &error), 1);
    EXPECT_EQ(error, 100120u);
    std::vector<ChangeRow> rows = Rows(changes);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].type, 0u);
    EXPECT_EQ(rows[1].type, 1u);
    // The stop is seen before the first directory is compared, so not even the root is counted.
    EXPECT_EQ(manager.GetCurrentDir(), 0u);
}

TEST(ChangeCompare, MissingReportsAreRefused)
{
    auto r1 = MakeReport(Older());
    KLT_SizeChangeReport changes(nullptr, nullptr, nullptr);
    KLT_SizeChangeManager manager(nullptr, nullptr, nullptr, nullptr);
    KLT_ReportCapture capture;
    KLT_U32 error = 0;
    // Each required argument is left out in turn. The stop event is null as well, but that is
    // allowed, as the other tests show; the count below expects one error line for each of the
    // three calls.
    EXPECT_EQ(manager.DoCompare(r1.get(), nullptr, &changes, nullptr, &error), 0);
    EXPECT_EQ(manager.DoCompare(nullptr, r1.get(), &changes, nullptr, &error), 0);
    EXPECT_EQ(manager.DoCompare(r1.get(), r1.get(), nullptr, nullptr, &error), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeChangeManager::DoCompare"), 3u);
}

TEST(ChangeCompare, EmptyOlderReportAndProgress)
{
    // A report without entries has totals of 0, the case in which both the progress and the
    // percentages lack a divisor.
    auto r1 = MakeReport({}), r2 = MakeReport(Newer());
    KLT_SizeChangeReport changes(nullptr, nullptr, nullptr);
    KLT_ProgressObjEx receiver;
    KLT_SizeChangeManager manager(nullptr, nullptr, nullptr, &receiver);
    KLT_U32 error = 0;
    ASSERT_EQ(manager.DoCompare(r1.get(), r2.get(), &changes, nullptr, &error), 1);
    // No directories in report 1: the share stays 0 and nothing divides by zero.
    EXPECT_EQ(receiver.GetProgress(), 0u);
    std::vector<ChangeRow> rows = Rows(changes);
    // /data is new as a whole, so it gives one row and nothing below it is listed.
    ASSERT_EQ(rows.size(), 3u); // totals and the new top directory
    EXPECT_EQ(rows[2].type, 5u);
    // Against a total of 0 every change counts as 100 percent.
    for (auto *item = changes.GetChangeList()->GetHead(); item; item = item->next)
        EXPECT_EQ(item->GetValue()->GetChangePercent(), 100.0);

    // Progress over report 1's directories, never past 100.
    auto r3 = MakeReport(Older());
    // Four directories compared out of a stated 1 would come to 400 percent without the cap.
    r3->SetTotalDirs(1); // fewer than the walk compares
    ASSERT_EQ(manager.DoCompare(r3.get(), r3.get(), &changes, nullptr, &error), 1);
    EXPECT_EQ(receiver.GetProgress(), 100u);
    EXPECT_EQ(manager.GetCurrentDir(), 4u); // the root, /data, /data/a and /data/old
}

// Report files allow thousands of levels: the walk keeps its own stack.
TEST(ChangeCompare, DeepTree)
{
    // AddChain makes 4097 directories with the top one. Only the file's size differs, 10 against
    // 12, so each directory on the way down has a space row and the file counts give none.
    auto r1 = MakeReport({}), r2 = MakeReport({});
    AddChain(r1.get(), "/deep", 4096, 10);
    AddChain(r2.get(), "/deep", 4096, 12);
    std::vector<ChangeRow> rows = Compare(r1.get(), r2.get());
    ASSERT_EQ(rows.size(), 1u + 4097u + 1u); // total space, each directory's space, the file
    // The file is last because a directory's own row comes before those of its content.
    const ChangeRow &file = rows.back();
    EXPECT_EQ(file.type, 4u);
    // 5 characters for "/deep", 2 for each of the 4096 "/d" and 2 for "/f", 8199 in all.
    EXPECT_EQ(file.name.size(), std::string("/deep").size() + 4096 * 2 + 2);
    EXPECT_EQ(file.name.substr(file.name.size() - 6), "/d/d/f");
}

TEST(ChangeModel, PercentTextsLevelsAndIcons)
{
    // Both reports hold 1000 bytes in one file, so percentages of space are over 1000 and those of
    // file counts over 1.
    auto r1 = MakeReport({D("/d"), F("/d|a", 1000)}), r2 = MakeReport({D("/d"), F("/d|a", 1000)});
    KLT_SizeChangeReport report(nullptr, nullptr, nullptr);
    report.UpdateResults(r1.get(), r2.get());
    ASSERT_EQ(report.GetTotalSpace1(), 1000u);
    // Changes get ids from 0 in the order they are added, and the lookups below use those ids.
    ASSERT_TRUE(report.AddChange(KLT_CHANGE_DIR_SPACE, "/d", 100, 150));
    ASSERT_TRUE(report.AddChange(KLT_CHANGE_NEW_FILE, "/d/n", 10, 1));
    ASSERT_TRUE(report.AddChange(KLT_CHANGE_DELETED_FILE, "/d/g", 10, 1));
    ASSERT_TRUE(report.AddChange(KLT_CHANGE_TOTAL_FILES, nullptr, 1, 1235));
    ASSERT_TRUE(report.AddChange(KLT_CHANGE_FILE_SIZE, "/d/a", 30, 30));
    // An unknown type is accepted into the list and only shows in the texts, which name its
    // number.
    ASSERT_TRUE(report.AddChange(42, "x", 1, 2));
    KLT_SizeChange *c = nullptr;
    ASSERT_TRUE(report.GetChangeList()->GetChange(0, &c));
    // The change of 50 bytes over the first report's 1000.
    EXPECT_DOUBLE_EQ(c->GetChangePercent(), 5.0);
    EXPECT_EQ(c->BuildDescription(), "Directory disk space increased: /d");
    EXPECT_EQ(c->BuildChangeString(), "+" + SizeText(50));
    EXPECT_EQ(c->BuildPercentString(), "+5.00 %");
    EXPECT_EQ(c->GetRepStatus(), 4u);
    EXPECT_STREQ(c->GetChangePercentIcon(), ":/images/yau_16px.png");
    EXPECT_STREQ(c->GetChangeTypeIcon(), ":/images/hard_disk_16px.png");

    ASSERT_TRUE(report.GetChangeList()->GetChange(1, &c));
    // A new file counts with its whole size: 10 of 1000.
    EXPECT_DOUBLE_EQ(c->GetChangePercent(), 1.0);
    EXPECT_EQ(c->BuildDescription(), "New file: /d/n");
    EXPECT_EQ(c->BuildChangeString(), "+" + SizeText(10));
    EXPECT_EQ(c->BuildPercentString(), "+1.00 %");
    EXPECT_STREQ(c->GetChangePercentIcon(), ":/images/bau_16px.png");

    ASSERT_TRUE(report.GetChangeList()->GetChange(2, &c)); // deletions always show "-"
    EXPECT_EQ(c->BuildChangeString(), "-" + SizeText(10));
    EXPECT_EQ(c->BuildPercentString(), "-1.00 %");
    EXPECT_STREQ(c->GetChangePercentIcon(), ":/images/gad_16px.png");
    EXPECT_STREQ(c->GetChangeTypeIcon(), ":/images/no_file_16px.png");

    ASSERT_TRUE(report.GetChangeList()->GetChange(3, &c)); // over total files 1
    EXPECT_EQ(c->BuildDescription(), "Total file count increased");
    EXPECT_EQ(c->BuildChangeString(), "+1,234 Files");
    // 1234 more files over 1 file before; an increase is not capped at 100.
    EXPECT_DOUBLE_EQ(c->GetChangePercent(), 123400.0);

    ASSERT_TRUE(report.GetChangeList()->GetChange(4, &c));
    // With no difference a space takes the place of the sign.
    EXPECT_EQ(c->BuildPercentString(), " 0.00 %");
    EXPECT_STREQ(c->GetChangePercentIcon(), ":/images/grnc_16px.png");
    EXPECT_EQ(c->BuildDescription(), "File size decreased: /d/a");

    ASSERT_TRUE(report.GetChangeList()->GetChange(5, &c));
    EXPECT_EQ(c->BuildDescription(), "Invalid change type (42)");
    EXPECT_STREQ(c->GetChangeTypeIcon(), ":/images/ask_16px.png");

    // Status levels at the edges.
    struct
    {
        KLT_U64 from, to;
        // Over the total of 1000 these are 4.9, 5.0, 19.9 and 20.0 percent, so level 4 starts at
        // exactly 5 percent and level 5 at exactly 20.
        KLT_U32 level;
    } levels[] = {{1000, 1049, 3}, {1000, 1050, 4}, {1000, 1199, 4}, {1000, 1200, 5}};
    for (auto &l : levels) {
        ASSERT_TRUE(report.AddChange(KLT_CHANGE_DIR_SPACE, "/d", l.from, l.to));
        report.GetChangeList()->GetTailItem(&c);
        EXPECT_EQ(c->GetRepStatus(), l.level) << c->GetChangePercent();
    }

    // Buffer forms cut on a character boundary and always end the text.
    ASSERT_TRUE(report.AddChange(KLT_CHANGE_NEW_FILE, "/d/\xC3\xA9\xC3\xA9", 1, 1));
    report.GetChangeList()->GetTailItem(&c);
    // "New file: /d/" takes 13 bytes and each accented letter 2. Both letters would fill all 17
    // bytes and leave no room for the terminating zero, and filling the 16 usable bytes would
    // split the second letter.
    char small[17];
    ASSERT_EQ(c->BuildDescription(small, sizeof small), 1);
    EXPECT_STREQ(small, "New file: /d/\xC3\xA9"); // 15 bytes: the next character does not fit
}

TEST(ChangeModel, ListIdsAndSerialisation)
{
    KLT_SizeChangeList list;
    for (int i = 0; i < 3; ++i) {
        KLT_SizeChange *c = nullptr;
        ASSERT_TRUE(list.AddChange(&c));
        c->SetChangeType(4);
        c->SetValue1(i);
        c->SetValue2(i + 100);
        // The middle change stays without a name, to check that a missing name survives saving and
        // loading.
        if (i != 1)
            c->SetName(("/data/f" + std::to_string(i)).c_str());
    }
    KLT_ConfigObj obj("Changes");
    // A field that is not a change: Serialize must leave it in place and Deserialize must pass
    // over it.
    obj.AddField("Keep", "me", 0);
    ASSERT_EQ(list.Serialize(&obj), 1);
    EXPECT_EQ(obj.GetFieldCount(), 4u); // the object is not emptied first
    KLT_ConfigObj *child = nullptr;
    ASSERT_TRUE(obj.GetField("1", &child));
    // A null name writes no field at all, so loading can tell it from an empty one.
    EXPECT_FALSE(child->IsFieldExists("Name"));

    KLT_SizeChangeList copy;
    ASSERT_EQ(copy.Deserialize(&obj), 1);
    ASSERT_EQ(copy.Count(), 3u);
    // One more than the highest id loaded, so the change added below gets 3 and cannot clash with
    // ids 0 to 2.
    EXPECT_EQ(copy.GetNextChangeId(), 3u);
    KLT_SizeChange *c = nullptr;
    ASSERT_TRUE(copy.GetChange(2, &c));
    EXPECT_STREQ(c->GetName(), "/data/f2");
    EXPECT_EQ(c->GetValue2(), 102u);
    ASSERT_TRUE(copy.GetChange(1, &c));
    EXPECT_EQ(c->GetName(), nullptr);
    ASSERT_TRUE(copy.AddChange(&c));
    EXPECT_EQ(c->GetChangeId(), 3u);

    KLT_ReportCapture capture;
    // An unknown id is refused with a logged error and leaves the list as it is.
    EXPECT_EQ(copy.DeleteChange(77), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeChangeList::DeleteChange: Invalid change id - 77"), 1u);
    EXPECT_EQ(copy.DeleteChange(0), 1);
    // Three loaded and one added, less the one deleted.
    EXPECT_EQ(copy.Count(), 3u);

    // Ids 4 and 9 give 10.
    KLT_ConfigObj gaps("Changes");
    // Gaps between ids are kept: the next id follows the highest one and not the number of
    // entries.
    for (KLT_U32 id : {4u, 9u}) {
        KLT_ConfigObj *o = gaps.AddConfigObj(std::to_string(id).c_str());
        o->AddField("ChangeId", id, 0);
    }
    ASSERT_EQ(copy.Deserialize(&gaps), 1);
    EXPECT_EQ(copy.GetNextChangeId(), 10u);

    // An id that would wrap the next id is refused.
    KLT_ConfigObj wrap("Changes");
    // A valid entry ahead of the refused one shows what a failed load leaves: the list's earlier
    // changes are gone, while this entry stays, hence a count of 1 and a next id of 2.
    wrap.AddConfigObj("1")->AddField("ChangeId", 1u, 0);
    wrap.AddConfigObj("x")->AddField("ChangeId", 0xFFFFFFFFu, 0);
    EXPECT_EQ(copy.Deserialize(&wrap), 0);
    EXPECT_EQ(copy.Count(), 1u);
    EXPECT_EQ(copy.GetNextChangeId(), 2u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeChangeList::Deserialize"), 1u);

    EXPECT_EQ(copy.Serialize(nullptr), 0);
    EXPECT_EQ(copy.Deserialize(nullptr), 0);
    copy.ClearAll();
    EXPECT_EQ(copy.Count(), 0u);
    // Clearing also starts the ids again from 0.
    EXPECT_EQ(copy.GetNextChangeId(), 0u);
}

TEST(ChangeModel, ResultsOfAComparison)
{
    auto r1 = MakeReport(Older(), 133000000000000000ull), r2 = MakeReport(Newer(), 133000864000000000ull);
    // 43 characters, well over the 28 that the "Input Dirs" result may have below.
    r1->SetInputDescription("/a/very/long/input/description/that/goes/on");
    KLT_SizeChangeReport report(nullptr, nullptr, nullptr);
    EXPECT_STREQ(report.GetReportTitle(), "Disk Space Analysis Change Report");
    EXPECT_EQ(report.GetMaxChanges(), 10000u);
    // 15 is 1 + 2 + 4 + 8: the totals and the directory kinds, without the file kinds.
    EXPECT_EQ(report.GetChangeFlags(), 15u);
    ASSERT_EQ(report.UpdateResults(r1.get(), r2.get()), 1);
    const char *names[] = {"First Report Date", "Second Report Date", "Command Name",
                           "Host Name",         "User Name",          "Input Dirs"};
    // Walking the list from its head checks the order too, and the null at the end shows that
    // there are no further fields.
    KLT_Field *field = report.GetResults()->GetHead();
    for (const char *name : names) {
        ASSERT_NE(field, nullptr);
        EXPECT_STREQ(field->GetName(), name);
        field = field->GetNext();
    }
    EXPECT_EQ(field, nullptr);
    char text[260];
    ASSERT_TRUE(report.GetResults()->GetField("First Report Date", text, sizeof text));
    char want[260];
    EXPECT_STREQ(text, KLT_FormatAbsTime(133000000000000000ull, want, sizeof want));
    ASSERT_TRUE(report.GetResults()->GetField("Input Dirs", text, sizeof text));
    EXPECT_LE(std::string(text).size(), 28u);
    // /data, /data/a and /data/old; the report's root is not counted.
    EXPECT_EQ(report.GetTotalDirs1(), 3u);
    EXPECT_EQ(report.GetTotalFiles2(), 6u);
    EXPECT_STREQ(report.GetCommandName(), "Daily scan");
    // Four characters before the first slash, as in a date that starts with the year.
    EXPECT_EQ(std::string(report.GetDateString()).find('/'), 4u);
}

TEST(ChangeModel, SaveReportRefusesOtherFormats)
{
    KLT_SizeChangeReport report(nullptr, nullptr, nullptr);
    KLT_ReportCapture capture;
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char dir[] = "/tmp/orx-change-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    for (KLT_U32 format : {3u, 4u, 14u}) {
        std::string path = std::string(dir) + "/unsupported-" + std::to_string(format);
        EXPECT_EQ(report.SaveReport(format, path.c_str()), 0);
        // The path must not exist afterwards: the format has to be refused before a file is
        // created, or the file removed again.
        EXPECT_NE(::access(path.c_str(), F_OK), 0);
    }
    // rmdir succeeds only on an empty directory, so this also catches a file left under some other
    // name.
    EXPECT_EQ(::rmdir(dir), 0) << "a refused save left a file behind";
    // The message ends with the format number, so only the last of the three refusals matches.
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeChangeReport::SaveReport: unsupported report format - 14"), 1u);
}
