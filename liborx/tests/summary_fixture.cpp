/*
 * Builds the reports that the summary tests store, writes them out through one of seven summary
 * writers and has an external script check the result. The builders fill a report in a fixed
 * order: texts first, which also clears it, then the tree, then the totals copied from the
 * finished tree. WriteSummary picks the writer and Drive takes it through start, one call per
 * listed report and close. FixedIdentity pins clock, time zone, host and user, so that output does
 * not depend on the machine or the moment.
 */
#include "summary_fixture.h"

#include "KLT_SizeReport.h"
#include "KLT_SizeReportSummaryCsv.h"
#include "KLT_SizeReportSummaryExcel.h"
#include "KLT_SizeReportSummaryHtml.h"
#include "KLT_SizeReportSummaryJson.h"
#include "KLT_SizeReportSummaryPdf.h"
#include "KLT_SizeReportSummaryText.h"
#include "KLT_SizeReportSummaryXml.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_System.h"
#include "KLT_Time.h"
#include "KLT_UserList.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

// Handed to the spawned checker, so it runs with the environment of the test process.
extern char **environ;

namespace {

const KLT_AbsTime kItemTime = KLT_AbsTimeFromUnix(1700000000, 0); // 2023-11-14 22:13:20 UTC
const KLT_AbsTime kNow = KLT_AbsTimeFromUnix(1797240615, 0);      // 2026-12-14 09:30:15 UTC
// A day of 864000000000 means 10,000,000 units a second, so the 36000000000 subtracted in Info is
// one hour.
constexpr KLT_U64 kDay = 864000000000ull;

// Modified 0 to 5 days and accessed 0 to 3 days before the fixed clock, by size.
KLT_SizeEntryInfo Info(KLT_U64 size, KLT_U32 owner = KLT_NO_ID)
{
    KLT_SizeEntryInfo info;
    info.size = size;
    info.creationTime = kItemTime;
    // Size 1500 gives 15 % 6 = 3, so modified three days and one hour before the clock, and 15 % 4
    // = 3, so accessed three days before it. Directories pass size 0 and get no whole days.
    info.modificationTime = kNow - (size / 100 % 6) * kDay - 36000000000ull;
    info.accessTime = kNow - (size / 100 % 4) * kDay;
    info.ownerId = owner;
    info.attributes = 0x20;
    return info;
}

// The name goes in with its length, and the size goes in twice, in the entry info and as the last
// argument.
void AddFile(KLT_SizeTreeWriter &w, KLT_SizeTree *dir, const std::string &name, KLT_U64 size,
             KLT_U32 owner = KLT_NO_ID)
{
    w.AddFile(dir, name.data(), name.size(), Info(size, owner), size);
}

// Returns the new node, so calls can be nested to build a path from the outside in.
KLT_SizeTree *AddDir(KLT_SizeTreeWriter &w, KLT_SizeTree *parent, const std::string &name, KLT_U32 owner = KLT_NO_ID)
{
    return w.AddDirectory(parent, name.data(), name.size(), Info(0, owner));
}

// Clearing comes first so that a reused report keeps nothing from its last use; builders therefore
// call this before they touch the tree. The command also serves as label, and the signature as
// description.
void SetTexts(KLT_SizeReport &report, const char *host, const char *command, const char *title, const char *date,
              const char *time, KLT_U64 abs_time, const char *signature)
{
    report.ClearAll();
    report.SetReportStatus(1);
    report.SetAbsTime(abs_time);
    report.SetHostName(host);
    report.SetLabel(command);
    report.SetCommandName(command);
    report.SetReportTitle(title);
    report.SetDate(date);
    report.SetTime(time);
    report.SetInputSignature(signature);
    report.SetInputDescription(signature);
}

// Copies the root's figures as they are at this moment, so it has to follow the last AddFile or
// AddDir.
void SetTotals(KLT_SizeReport &report)
{
    KLT_SizeTree *root = report.GetSizeTree();
    report.SetTotalFiles(root->GetTotalFiles());
    report.SetTotalDirs(root->GetTotalDirs());
    report.SetTotalSpace(root->GetTotalSpace());
}

} // namespace

const char *FormatName(KLT_U32 format)
{
    switch (format) {
    case kHtml: return "html";
    case kText: return "txt";
    case kCsv: return "csv";
    case kXml: return "xml";
    case kPdf: return "pdf";
    case kExcel: return "xlsx";
    case kJson: return "json";
    default: return "";
    }
}

FixedIdentity::FixedIdentity()
{
    const char *tz = std::getenv("TZ");
    m_hadTz = tz != nullptr;
    // Copied before setenv runs, because that call may invalidate the pointer from getenv. The
    // separate flag tells an unset TZ from an empty one.
    m_tz = tz ? tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    KLT_SetAbsTimeOverride(kNow);
    KLT_SetHostNameOverride("testhost");
    KLT_SetUserNameOverride("tester");
}

// The overrides are cleared, not set back to earlier values, so two instances must not overlap:
// the first to end would clear them for the other.
FixedIdentity::~FixedIdentity()
{
    KLT_SetAbsTimeOverride(0);
    KLT_SetHostNameOverride(nullptr);
    KLT_SetUserNameOverride(nullptr);
    if (m_hadTz)
        ::setenv("TZ", m_tz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The directory "data" gets 8 directories and 22 files, the 30 items the tests page through. With
// the 4 files inside those directories the report holds 26 files and 1,011,300 bytes.
void BuildReportA(KLT_SizeReport &report)
{
    SetTexts(report, "srv-a", "Daily & <Scan>", "Title 'one' \"1\"", "2026/12/10", "10:00:00", 2000, "/srv");
    report.SetSortingMode(2); // space ascending: the empty directories come first
    report.SetShowUsers(1);
    KLT_UserInfo *alice = nullptr, *bob = nullptr;
    report.GetUserList()->AddUser("alice", &alice);
    report.GetUserList()->AddUser("bob & co", &bob);
    const KLT_U32 a = alice->GetUserId(), b = bob->GetUserId();
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter w(root);
    KLT_SizeTree *data = AddDir(w, AddDir(w, root, "/srv"), "data");
    for (int i = 1; i <= 5; ++i)
        AddDir(w, data, "empty" + std::to_string(i));
    KLT_SizeTree *docs = AddDir(w, data, "docs & <b>", a);
    AddFile(w, docs, "a.txt", 40000, a);
    AddFile(w, docs, "b.txt", 20000, b);
    AddFile(w, AddDir(w, data, "it's \"quoted\"", b), "c.log", 3000, b);
    AddFile(w, AddDir(w, data, "sub,dir"), "d.dat", 1500, a);
    AddFile(w, data, "big.txt", 800000, a);
    AddFile(w, data, "r&d.txt", 50000, b);
    AddFile(w, data, "a<b>.html", 30000, a);
    AddFile(w, data, "quote\"s.dat", 9000, a);
    AddFile(w, data, "apos'.dat", 8000, a);
    AddFile(w, data, "comma, name.csv", 7000, b);
    AddFile(w, data, "100%.txt", 6000, a);
    AddFile(w, data, "line\nfeed.txt", 5000, a);
    // The dot ends the \xfe escape. A hex digit right after it would be read as part of the
    // escape.
    AddFile(w, data, "bad\xff\xfe.bin", 4000, a);
    AddFile(w, data, "data.a,b", 20000, b);
    for (int i = 1; i <= 12; ++i) {
        // Sizes 100 to 1200 make the ages in Info run through i % 6 and i % 4, so each possible
        // age occurs. f07.log, for example, is modified 1 day and an hour and accessed 3 days
        // before the clock.
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.log", i);
        AddFile(w, data, name, 100u * i, a);
    }
    // These values are literal text, not computed from the tree, so a change to the files above
    // has to be carried over here by hand.
    KLT_ConfigObj *results = report.GetResults();
    results->AddField("Total Files", "26", 0);
    results->AddField("Disk Space", "1,011,300 Bytes", 0);
    results->AddField("Files/Sec", "12.5", 0);
    results->AddField("Report & Notes", "<b>bold</b>, 'quoted'", 0);
    SetTotals(report);
}

// The three files add up to 6000 * scale bytes. The signature doubles as the name of the single
// directory below the root.
void BuildSmallReport(KLT_SizeReport &report, const char *host, const char *command, const char *title,
                      const char *date, const char *time, KLT_U64 abs_time, const char *signature, KLT_U64 scale)
{
    SetTexts(report, host, command, title, date, time, abs_time, signature);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter w(root);
    KLT_SizeTree *dir = AddDir(w, root, signature);
    AddFile(w, dir, "one.txt", 1000 * scale);
    AddFile(w, dir, "two.txt", 2000 * scale);
    AddFile(w, dir, "three.doc", 3000 * scale);
    report.GetResults()->AddField("Total Files", "3", 0);
    SetTotals(report);
}

void BuildLongPathReport(KLT_SizeReport &report, size_t length)
{
    SetTexts(report, "srv-long", "Long", "Long path", "2026/12/13", "13:00:00", 4000, "/long");
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter w(root);
    KLT_SizeTree *dir = AddDir(w, root, "/" + std::string(199, '&'));
    // The first name has 200 bytes and each further level adds 200 plus a separator. For length
    // 1000, used runs 200, 401, 602, 803 and stops at 1004, so the path ends at or just past the
    // requested length.
    for (size_t used = 200; used < length; used += 201)
        dir = AddDir(w, dir, std::string(200, '&'));
    AddFile(w, dir, "x.txt", 10);
    AddFile(w, dir, "y.txt", 20);
    SetTotals(report);
}

void BuildLargeReport(KLT_SizeReport &report, KLT_U32 files, const char *time)
{
    SetTexts(report, "srv-big", "Large", "Large", "2026/12/13", time, 5000, "/big");
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter w(root);
    KLT_SizeTree *top = AddDir(w, root, "/big");
    KLT_SizeTree *dir = nullptr;
    for (KLT_U32 i = 0; i < files; ++i) {
        // Opens a new directory every 1000 files, and at i = 0, so dir is set before its first
        // use. 2500 files give d0 and d1 with 1000 each and d2 with 500.
        if (i % 1000 == 0)
            dir = AddDir(w, top, "d" + std::to_string(i / 1000));
        AddFile(w, dir, "f" + std::to_string(i) + ".x" + std::to_string(i % 10), 1000);
    }
    SetTotals(report);
}

namespace {

// Returns 0 at the first step that fails, without closing the writer. The if constexpr branches
// are needed because the writers' calls differ: JSON takes the list in Init and a last-report
// flag, PDF takes the path only when saving.
template <class W> int Drive(W &writer, ReportStoreEnv &, KLT_SizeReportManager &store,
                             KLT_List<KLT_SizeReportInfo *> *list, const SummaryRun &run, KLT_SizeReport &report)
{
    constexpr bool json = std::is_same_v<W, KLT_SizeReportSummaryJson>;
    constexpr bool pdf = std::is_same_v<W, KLT_SizeReportSummaryPdf>;
    const char *title = "Orvandi Summary Report";
    if constexpr (json) {
        if (!writer.Init(run.path.c_str(), title, run.flags, run.days, list))
            return 0;
    } else if constexpr (pdf) {
        if (!writer.Init(title, run.flags, run.days) || !writer.AddReportIndex(list))
            return 0;
    } else {
        if (!writer.Init(run.path.c_str(), title, run.flags, run.days) || !writer.AddReportIndex(list))
            return 0;
    }
    int index = 0;
    for (auto *it = list->GetHead(); it; it = it->next, ++index) {
        // One report object serves the whole loop, so it is emptied before each load.
        report.ClearAll();
        if (!store.LoadReport(0, it->GetValue()->GetReportId(), &report, nullptr))
            return 0;
        if (run.beforeReport)
            run.beforeReport(index);
        int ok;
        if constexpr (json)
            ok = writer.AddReport(&report, it->next == nullptr);
        else
            ok = writer.AddReport(&report);
        if (!ok)
            return 0;
        if (run.afterReport)
            run.afterReport(index);
        // Polls without waiting, and after the hook, so an afterReport that sets the event ends
        // the loop at that report. The document is still closed or saved, and that result is
        // returned.
        if (run.stop && run.stop->Wait(0) == KLT_WAIT_OK)
            break;
    }
    if constexpr (pdf)
        return writer.SaveReport(run.path.c_str());
    else
        return writer.Close();
}

} // namespace

int WriteSummary(ReportStoreEnv &env, KLT_SizeReportManager &store, KLT_List<KLT_SizeReportInfo *> *list,
                 const SummaryRun &run)
{
    // Stands in when the caller gives no event, so the writers get a valid pointer either way.
    KLT_Event own_stop(1, 0);
    KLT_Event *stop = run.stop ? run.stop : &own_stop;
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    // The writer is a temporary that lives until the return expression is complete, so it spans
    // the whole of Drive and is gone before the report and own_stop it works with.
    auto go = [&](auto &&writer) { return Drive(writer, env, store, list, run, report); };
    switch (run.format) {
    case kHtml: return go(KLT_SizeReportSummaryHtml(&env.config, env.user.get(), &env.params, stop));
    case kText: return go(KLT_SizeReportSummaryText(&env.config, env.user.get(), &env.params, stop));
    case kCsv: return go(KLT_SizeReportSummaryCsv(&env.config, env.user.get(), &env.params, stop));
    case kXml: return go(KLT_SizeReportSummaryXml(&env.config, env.user.get(), &env.params, stop));
    case kJson: return go(KLT_SizeReportSummaryJson(&env.config, env.user.get(), &env.params, stop));
    case kPdf: return go(KLT_SizeReportSummaryPdf(&env.config, env.user.get(), &env.params, stop));
    case kExcel: return go(KLT_SizeReportSummaryExcel(&env.config, env.user.get(), &env.params, stop));
    default: return 0;
    }
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::vector<std::string> CheckDocument(KLT_U32 format, const std::string &path)
{
    // The system's interpreter, whose modules (openpyxl) the set-up installs.
    std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string out = path + ".facts";
    std::vector<std::string> args = {python, ORV_SUMMARY_CHECKER, FormatName(format), path};
    std::vector<char *> argv;
    // The pointers refer into args, which must not change until the spawn is done. The closing
    // null marks the end of the argument list.
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes to the file; the checker's error output stays with that of the
    // test.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: pid is valid only after a successful spawn, and the exit code read below
    // only after a normal exit. A checker killed by a signal counts as failed.
    bool ok = rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    std::string text = ReadFile(out);
    std::filesystem::remove(out);
    if (!ok || WEXITSTATUS(status) != 0)
        return {"FAILED: " + text};
    std::vector<std::string> facts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        facts.push_back(line);
    return facts;
}

// Compares whole lines, so part of a fact does not match.
bool HasFact(const std::vector<std::string> &facts, const std::string &fact)
{
    for (const auto &f : facts)
        if (f == fact)
            return true;
    return false;
}
