// A generated size report for the classifier tests: files of many extensions, sizes on the
// size-class boundaries, stamps around midnight, month and year ends and in the future, three
// owners (one unknown) and several attribute words, spread over nested directories.
#pragma once

#include "KLT_FileTask.h"
#include "KLT_RuleTime.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Time.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace classify_fixture {

// Turns a UTC calendar time into a KLT_AbsTime by way of Unix seconds: the day number times 86400
// plus the time of day. Without a time it means noon, which adds 43200 seconds. The arguments are
// not range-checked here.
inline KLT_AbsTime At(int y, int mo, int d, int h = 12, int mi = 0, int s = 0)
{
    return KLT_AbsTimeFromUnix(VRM_DayNumber(y, mo, d) * 86400 + h * 3600 + mi * 60 + s, 0);
}

// "Now" of every classification test: 2024-03-15 12:00 UTC.
inline KLT_AbsTime Now() { return At(2024, 3, 15); }

// Pins the time zone and the rule clock for the whole process. The C library takes up the changed
// TZ through tzset, so that call has to follow setenv.
inline void FixClock()
{
    setenv("TZ", "UTC", 1);
    tzset();
    VRM_SetRuleNow(Now());
}

// A flat record of one tree entry, kept so that tests can compute expected results without reading
// the tree back.
struct GeneratedFile
{
    std::string dir;
    std::string name;
    KLT_SizeEntryInfo info;
};

// Builds the tree in the report and returns every file with its directory path.
inline std::vector<GeneratedFile> BuildReport(KLT_SizeReport &report, KLT_U32 files_per_dir = 40, KLT_U32 dirs = 12)
{
    // The tables have 17, 14, 9 and 18 entries, so names and sizes combine differently from file
    // to file; one name and size pair returns after 17 * 14 = 238 files.
    static const char *const kNames[] = {"photo.jpg", "Song.MP3", "notes.txt", "archive.tar.gz", "Makefile", ".bashrc",
                                         "movie.mkv", "data.db", "main.cpp", "report.PDF", "odd.qqq", "trace.log",
                                         "readme", "image.PNG", "font.ttf", "page.html", "a.b.c.TXT"};
    static const KLT_U64 kSizes[] = {0,         1,         1023,      1024,       102399,      102400,     10485759,
                                     10485760,  104857599, 104857600, 1073741823, 1073741824, 5000000000ull, 777};
    static const KLT_U32 kAttrs[] = {0x20, 0x21, 0x22, 0x0, 0x4, 0x220, 0x400, 0x20 | 0x800, 0x8000};
    const KLT_AbsTime now = Now();
    const KLT_AbsTime kStamps[] = {
        now,
        At(2024, 3, 15, 0, 0, 0),
        At(2024, 3, 14, 23, 59, 59),
        At(2024, 3, 14, 0, 0, 0),
        now - 7 * KLT_TICKS_PER_DAY,
        now - 8 * KLT_TICKS_PER_DAY,
        now - 30 * KLT_TICKS_PER_DAY,
        now - 31 * KLT_TICKS_PER_DAY,
        now - 365 * KLT_TICKS_PER_DAY,
        now - 366 * KLT_TICKS_PER_DAY,
        now - 1095 * KLT_TICKS_PER_DAY,
        now - 1096 * KLT_TICKS_PER_DAY,
        At(2023, 12, 31, 23, 59, 59),
        At(2024, 1, 1, 0, 0, 0),
        At(2015, 3, 31, 7, 59, 59),
        At(2015, 4, 1, 7, 0, 0),
        At(2024, 3, 16, 1, 0, 0), // tomorrow
        At(1999, 6, 6, 23, 30, 0),
    };
    KLT_UserInfo *user = nullptr;
    report.GetUserList()->AddUser("alice", &user);
    report.GetUserList()->AddUser("Bob", &user);
    // Files refer to owners by id: 0 and 1 are meant for the two users just added, so the order of
    // the AddUser calls matters. KLT_NO_ID gives a quarter of the files no known owner.
    const KLT_U32 kOwners[] = {0, 1, KLT_NO_ID, 1};

    std::vector<GeneratedFile> out;
    KLT_SizeTreeWriter w(report.GetSizeTree());
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTree *top = w.AddDirectory(root, "/data", 5, {});
    std::vector<std::pair<KLT_SizeTree *, std::string>> nodes{{top, "/data"}};
    KLT_U32 n = 0;
    for (KLT_U32 d = 0; d < dirs; ++d) {
        // Three directories go under each node: dir0 to dir2 under /data, dir3 to dir5 under dir0,
        // and so on. Index d / 3 is never above d, so the parent already exists.
        auto &parent = nodes[d / 3];
        std::string name = "dir" + std::to_string(d);
        KLT_SizeTree *node = w.AddDirectory(parent.first, name.c_str(), name.size(), {});
        // emplace_back may reallocate nodes and invalidate the parent reference. The path is built
        // from it before the call, and it must not be used afterwards.
        nodes.emplace_back(node, parent.second + "/" + name);
    }
    for (auto &[node, path] : nodes) {
        // n runs on across directories; restarting it would give each directory the same files.
        for (KLT_U32 i = 0; i < files_per_dir; ++i, ++n) {
            GeneratedFile f;
            f.dir = path;
            f.name = std::to_string(n % 7) + "_" + kNames[n % (sizeof kNames / sizeof kNames[0])];
            // Gives some files a bare name without the digit prefix. File 5 becomes "photo.jpg",
            // file 22 "Song.MP3", and file 90 a real ".bashrc" with its leading dot.
            if (n % 17 == 5)
                f.name = kNames[(n / 17) % (sizeof kNames / sizeof kNames[0])];
            f.info.size = kSizes[n % (sizeof kSizes / sizeof kSizes[0])];
            // Different strides keep the three times of a file apart: file 4 takes stamps 4, 1 and
            // 11.
            f.info.creationTime = kStamps[n % (sizeof kStamps / sizeof kStamps[0])];
            f.info.modificationTime = kStamps[(n / 3) % (sizeof kStamps / sizeof kStamps[0])];
            f.info.accessTime = kStamps[(n * 7 + 1) % (sizeof kStamps / sizeof kStamps[0])];
            f.info.attributes = kAttrs[n % (sizeof kAttrs / sizeof kAttrs[0])];
            f.info.ownerId = kOwners[n % 4];
            w.AddFile(node, f.name.c_str(), f.name.size(), f.info, f.info.size);
            out.push_back(f);
        }
    }
    return out;
}

// The file task that the report filters build for a tree entry.
inline void FillTask(KLT_SizeReport &report, const GeneratedFile &f, KLT_FileTask *task)
{
    // The task is reused from file to file, so it is reset before new values go in.
    task->Reset(1);
    std::string full = f.dir + "/" + f.name;
    task->SetFullName(full.c_str());
    task->SetFileName(f.name.c_str());
    task->SetDirName(f.dir.c_str());
    task->SetScanRoot(f.dir.c_str());
    // Takes no argument and works on what the task already holds, so it comes after the names are
    // set.
    task->ExtractFileExtension();
    task->SetSize(f.info.size);
    task->SetSizeOnDisk(f.info.size);
    task->SetFileDate(f.info.creationTime, f.info.modificationTime, f.info.accessTime);
    task->SetAttributes(f.info.attributes);
    KLT_UserInfo *info = nullptr;
    // info is read only after a successful lookup; a file without an owner id, or with one that is
    // not found, counts under "Unknown".
    task->SetUserName(f.info.ownerId != KLT_NO_ID && report.GetUserList()->GetUserInfo(f.info.ownerId, &info)
                          ? info->GetUserName()
                          : "Unknown");
}

} // namespace classify_fixture
