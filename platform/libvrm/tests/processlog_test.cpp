/*
 * Checks an operation log that worker threads fill while others count or copy it, and the path a
 * crash log sets up. AddOperation stamps an entry with the date and time and keeps it up to a
 * bound; entries beyond the bound are only counted as dropped. The log can pass its entries on as
 * error reports, go through a configuration object and back, and be copied. Copies own their
 * entries but do not report.
 */
#include "KLT_ConfigObj.h"
#include "KLT_CrashLog.h"
#include "KLT_ProcessLog.h"
#include "KLT_Report.h"
#include "KLT_Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Joins the entries in list order, one per line, so one string comparison covers order, time
// stamps and texts.
std::string Entries(KLT_ProcessLog &log)
{
    std::string out;
    for (auto *item = log.GetOperationList()->GetHead(); item; item = item->next) {
        KLT_ProcessOp *op = item->GetValue();
        out += std::string(op->GetDate()) + " " + op->GetTime() + " " + op->GetName() + ": " + op->GetDescription() + "\n";
    }
    return out;
}

TEST(ProcessLog, WorkersAddConcurrentlyUpToTheBound)
{
    KLT_ProcessLog log;
    // Four workers make 4000 attempts, so 2500 entries are kept and 1500 dropped.
    log.SetMaxOperation(2500);
    // Holds the workers back until all are created, so that they write at the same time; a single
    // Set has to release all four.
    KLT_Event go(1, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            go.Wait(KLT_INFINITE);
            for (int i = 0; i < 1000; ++i)
                log.AddOperation(("/dir" + std::to_string(t)).c_str(), "Permission denied");
        });
    go.Set();
    KLT_U32 seen = 0;
    // Ends only when the bound is reached, which the 4000 attempts provide for. The count must not
    // fall between two looks.
    while (seen < 2500) { // polled while the workers write
        KLT_U32 now = log.GetErrorCount();
        EXPECT_GE(now, seen);
        seen = now;
        std::this_thread::yield();
    }
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(log.GetErrorCount(), 2500u);
    EXPECT_EQ(log.GetOperationList()->Count(), 2500u);
    EXPECT_EQ(log.GetDroppedCount(), 1500u);
    // A full log refuses the entry and returns 0.
    EXPECT_EQ(log.AddOperation("/late", "x"), 0);
    ASSERT_EQ(log.ClearAll(), 1);
    EXPECT_EQ(log.GetErrorCount(), 0u);
    EXPECT_EQ(log.GetDroppedCount(), 0u);
}

// Once asked, the log reports the entries it kept before and every later one, kept or beyond its
// bound, each once; its copies report nothing.
TEST(ProcessLog, ReportsEveryEntryOnceAsked)
{
    KLT_ReportCapture capture;
    KLT_ProcessLog log;
    log.SetMaxOperation(3);
    log.AddOperation("/a", "Permission denied");
    // Without a name, the report ends after the description and leaves out the dash.
    log.AddOperation("", "Aborted");
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR), 0u);
    log.ReportEntries("Delete");
    log.ReportEntries("Delete"); // asked again: nothing twice
    log.AddOperation("/b", "No such file");
    log.AddOperation("/c", "Read-only file system"); // beyond the bound: reported, not kept
    KLT_ProcessLog copy(log);
    copy.AddOperation("/d", "copied");
    // "/d" went to the copy and must not be among the lines. "/c" is the fourth entry with a bound
    // of 3, so it is reported and also counted as dropped.
    std::vector<std::string> lines;
    for (const KLT_ReportMessage &m : capture.Messages())
        lines.push_back(m.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"Delete: Permission denied - /a", "Delete: Aborted",
                                               "Delete: No such file - /b", "Delete: Read-only file system - /c"}));
    EXPECT_EQ(log.GetDroppedCount(), 1u);
}

TEST(ProcessLog, EntriesRoundTripAndCopiesAreIndependent)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Fixes the clock so that the stamps are known. They are expected in UTC, hence the zone set
    // before.
    KLT_SetAbsTimeOverride(KLT_AbsTimeFromUnix(1710513005, 0)); // 2024-03-15 14:30:05
    KLT_ProcessLog log;
    log.AddOperation("/home/a", "Permission denied");
    // A tab in the name and an empty description must survive the way through the text form.
    log.AddOperation("/home/b\tc", "");
    // Zero ends the override, so later entries get the real time again.
    KLT_SetAbsTimeOverride(0);
    const std::string expect = "2024-03-15 14:30:05 /home/a: Permission denied\n"
                               "2024-03-15 14:30:05 /home/b\tc: \n";
    EXPECT_EQ(Entries(log), expect);

    KLT_ConfigObj obj("ProcessLog");
    ASSERT_EQ(log.Serialize(&obj), 1);
    std::string text;
    ASSERT_EQ(obj.SaveToBuffer(text, nullptr, nullptr), 1);
    KLT_ConfigObj back("ProcessLog");
    ASSERT_EQ(back.LoadFromBuffer(text.data(), text.size(), nullptr, nullptr), 1);
    KLT_ProcessLog loaded;
    // Deserialize has to replace what the log holds; if it appended, this entry would remain.
    loaded.AddOperation("stale", "x");
    ASSERT_EQ(loaded.Deserialize(&back), 1);
    EXPECT_EQ(Entries(loaded), expect);
    EXPECT_EQ(loaded.GetMaxOperation(), 10000u);

    // a malformed object changes nothing
    KLT_ConfigObj bad("ProcessLog");
    // The bound and the dropped count are well formed and come first; only the entry is
    // incomplete, having a date alone. The entries loaded before must still be there afterwards.
    bad.AddField("MaxOperation", 5u, 0);
    bad.AddField("Dropped", 0u, 0);
    bad.AddConfigObj("Operation")->AddField("Date", "2024-01-01", 0);
    EXPECT_EQ(loaded.Deserialize(&bad), 0);
    EXPECT_EQ(Entries(loaded), expect);

    auto *source = new KLT_ProcessLog(log);
    KLT_ProcessLog copy(*source);
    // The copy must hold its own entries, as its source is gone when they are read.
    source->Destroy();
    EXPECT_EQ(Entries(copy), expect);
}

TEST(CrashLog, SetUpFromTheStateDirectory)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vrm-crash-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("XDG_STATE_HOME", root.c_str(), 1);
    KLT_CrashLog log;
    // Init picks the path below XDG_STATE_HOME and creates the missing "orvandi" directory.
    ASSERT_EQ(log.Init(nullptr, nullptr), 1);
    EXPECT_EQ(std::string(log.GetPath()), root + "/orvandi/crash.log");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/orvandi"));
    ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(root);
}

} // namespace

TEST(ProcessLog, CopyWhileWorkersAddEntries)
{
    KLT_ProcessLog log;
    // With a bound of 0, all 3 times 2000 entries are kept, which the loop below relies on to end.
    log.SetMaxOperation(0);
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&log, w] {
            for (int i = 0; i < 2000; ++i)
                log.AddOperation(("/data/w" + std::to_string(w)).c_str(), "Cannot read directory");
        });
    size_t copies = 0;
    while (log.GetErrorCount() < 6000) {
        KLT_ProcessLog copy(log);
        EXPECT_LE(copy.GetErrorCount(), 6000u);
        KLT_U32 walked = 0;
        for (auto *it = copy.GetOperationList()->GetHead(); it; it = it->next)
            ++walked;
        // Count and list of a copy must come from the same moment; a copy made without holding off
        // the writers could show a count that differs from its list.
        EXPECT_EQ(walked, copy.GetErrorCount());
        ++copies;
    }
    for (auto &t : workers)
        t.join();
    EXPECT_GT(copies, 0u);
    // The workers have ended, so this copy must hold all entries.
    EXPECT_EQ(KLT_ProcessLog(log).GetErrorCount(), 6000u);
}
