/*
 * Exports one report several times, once per category of a rule set, on a thread of its own.
 * SaveReports keeps the arguments and StartProcess starts the thread; ThreadFunc then goes through
 * the categories in list order, and for each one a filter runs over the report's tree before a
 * reporter writes the file. The report and rule set are held by pointer and the report's title
 * changes during the run, so both must stay alive until it ends. A request is accepted only at
 * status 10, so after a run that ended with 1 or 0, StopAll has to come before the next
 * SaveReports.
 */
#include "KLT_SizeBatchReporter.h"

#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SearchRule.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeFilter.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReporter.h"
#include "KLT_Text.h"
#include "KLT_TextTools.h"
#include "VRM_Config.h"
#include "VRM_Product.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char kSource[] = "KLT_SizeBatchReporter";
#define BATCH_LOG(level, ...) KLT_GetReportFunction(kSource, __LINE__)(level, __VA_ARGS__)

// Longest name of one directory entry.
constexpr size_t kNameMax = 255;

// "<dir>/<family> Report <name>[ (copy)].<ext>", normalised into out (4096 bytes). The safe
// name is shortened (on a character boundary) when the entry name would pass kNameMax.
bool BuildFilePath(const char *dir, const char *family, const char *safe_name, const char *ext, KLT_U32 copy,
                   char *out, KLT_U32 size)
{
    std::string head = std::string(family) + " Report ";
    std::string tail = (copy > 1 ? " (" + std::to_string(copy) + ")" : std::string()) + "." + ext;
    // The >= leaves at least one byte for the category's name between head and tail.
    if (head.size() + tail.size() >= kNameMax)
        return false;
    size_t keep = std::strlen(safe_name);
    // The copy suffix is part of the tail, so shortening never cuts it off. With a 15-byte head,
    // ".html" leaves 235 bytes for the name and " (2).html" leaves 231.
    size_t room = kNameMax - head.size() - tail.size();
    if (keep > room)
        keep = KLT_Utf8Prefix(safe_name, room);
    std::string path = std::string(dir) + "/" + head + std::string(safe_name, keep) + tail;
    if (path.size() >= size)
        return false;
    return KLT_NormalizePath(path.c_str(), out, size, 1) != 0;
}

// 1 when the path names an entry directly in the directory (both normalised).
bool IsDirectlyIn(const char *path, const char *dir)
{
    const char *slash = std::strrchr(path, '/');
    if (!slash || slash[1] == 0)
        return false;
    // For an entry of the root the slash itself is the parent, hence length 1. "/srv/a.pdf" gives
    // 4, which matches the directory "/srv" but not "/srv/x" or "/sr".
    size_t parent = slash == path ? 1 : static_cast<size_t>(slash - path);
    return std::strlen(dir) == parent && std::strncmp(path, dir, parent) == 0;
}

bool IsDirectory(const char *path)
{
    // stat follows symbolic links, so a link to a directory counts as one.
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Restores the report's title when the run ends, however it ends.
class TitleKeeper
{
public:
    explicit TitleKeeper(KLT_SizeReport *report) : m_report(report)
    {
        KLT_StrCopy(m_title, report->GetReportTitle(), sizeof m_title);
    }
    ~TitleKeeper() { m_report->SetReportTitle(m_title); }
    TitleKeeper(const TitleKeeper &) = delete;
    TitleKeeper &operator=(const TitleKeeper &) = delete;

private:
    KLT_SizeReport *m_report;
    char m_title[260];
};

} // namespace

KLT_SizeBatchReporter::KLT_SizeBatchReporter(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_ThreadObj(0), m_config(config), m_configUser(config_user), m_params(params)
{
    m_statusText.Set("Operation In Progress, Please Wait ...");
    m_nValid = 1;
}

KLT_SizeBatchReporter::~KLT_SizeBatchReporter()
{
    // StopAll calls Unlock only while the thread status is 11; a thread that ended by itself is
    // left to the call below.
    StopAll();
    Unlock(kSource); // joins a finished thread while the object is whole
}

KLT_U32 KLT_SizeBatchReporter::GetRepStatus()
{
    switch (GetProcessStatus()) {
    case 1: return 1;
    case 10: return 3;
    case 11: return 4;
    default: return 5;
    }
}

int KLT_SizeBatchReporter::SetStatusString(const char *format, ...)
{
    char text[KLT_STATUS_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf cuts at a byte, possibly inside a multi-byte character; this drops such a broken
    // tail.
    text[KLT_Utf8Prefix(text, std::strlen(text))] = 0;
    m_statusText.Set(text);
    return 1;
}

int KLT_SizeBatchReporter::SaveReports(KLT_SizeReport *report, KLT_U32 format, KLT_U32 detail_level,
                                       KLT_SearchRuleSet *rule_set, const char *directory)
{
    if (GetProcessStatus() != 10)
        return StartProcess(); // refused, and the running export keeps its arguments
    // A directory that is too long is refused, because a shortened copy would name a different
    // place.
    if (!report || !rule_set || !directory || !*directory || std::strlen(directory) >= sizeof m_directory) {
        BATCH_LOG(KLT_LOG_ERROR, "KLT_SizeBatchReporter::SaveReports: no %s",
                  !report ? "report" : !rule_set ? "rule set" : "usable output directory");
        return 0;
    }
    m_report = report;
    m_format = format;
    m_detailLevel = detail_level;
    m_ruleSet = rule_set;
    KLT_StrCopy(m_directory, directory, sizeof m_directory);
    return StartProcess();
}

int KLT_SizeBatchReporter::StartProcess()
{
    if (GetProcessStatus() != 10) {
        BATCH_LOG(KLT_LOG_ERROR, "KLT_SizeBatchReporter::StartExport: already running.");
        return 0;
    }
    // Set before the thread starts: a short run could otherwise finish first and have its final
    // status overwritten with 11.
    SetProcessStatus(11);
    SetProgress(0);
    KLT_U32 detail = 0;
    if (!Lock(&detail)) {
        BATCH_LOG(KLT_LOG_ERROR, "KLT_SizeBatchReporter::StartProcess: cannot start process thread (ERR:%" PRIu32 ")",
                  detail);
        m_statusText.Set("Error");
        SetProgress(0);
        SetProcessStatus(0);
        return 0;
    }
    return 1;
}

int KLT_SizeBatchReporter::StopAll()
{
    if (GetThreadStatus() == 11)
        Unlock(kSource);
    // Must follow Unlock, since the ending thread writes 1 or 0 itself and would replace an
    // earlier 10.
    SetProcessStatus(10);
    return 1;
}

KLT_U32 KLT_SizeBatchReporter::ThreadFunc()
{
    int ok;
    {
        // The inner block puts the title back before a final status is set, so a caller that sees
        // the run ended also sees the original title.
        TitleKeeper title(m_report);
        ok = DoSaveReports();
    }
    if (ok) {
        SetProgress(100);
        m_statusText.Set("Operation Successfully Completed");
        SetProcessStatus(1);
        return 1;
    }
    m_statusText.Set("Operation Failed");
    SetProgress(0);
    SetProcessStatus(0);
    return 0;
}

int KLT_SizeBatchReporter::DoSaveReports()
{
    char directory[4096];
    // The directory must exist already. It is normalised because IsDirectlyIn compares it byte by
    // byte with the normalised file path.
    if (!KLT_NormalizePath(m_directory, directory, sizeof directory, 1) || !IsDirectory(directory)) {
        BATCH_LOG(KLT_LOG_ERROR, "KLT_SizeBatchReporter::DoSaveReports: output directory not found - %s", m_directory);
        return 0;
    }
    const KLT_U32 count = m_ruleSet->Count();
    const char *family = VRM_GetFamilyName(m_config ? m_config->GetProductType() : 0);
    const char *ext = VRM_GetReportFileExt(m_format);
    std::vector<std::string> written;
    KLT_U32 n = 1;
    for (auto *it = m_ruleSet->GetHead(); it; it = it->next, ++n) {
        // A stop seen here or after a category ends the run with 1 and keeps the files done. One
        // seen during filtering or writing makes DoSaveReport return 0, so the thread leaves
        // status 0 until StopAll sets 10.
        if (GetStopEvent()->Wait(0) != KLT_WAIT_TIMEOUT)
            return 1;
        SetStatusString("Please Wait, Exporting Report %" PRIu32 " of %" PRIu32 " ...", n, count);
        const char *category = it->GetName() ? it->GetName() : "";
        KLT_SearchRuleList *rules = it->GetValue();
        // One category whose rules fail to initialise ends the whole run; files of earlier
        // categories stay.
        if (!rules || !rules->Init(m_config, m_configUser, m_params)) {
            BATCH_LOG(KLT_LOG_ERROR, "KLT_SizeBatchReporter::DoSaveReports: cannot init CLS filter - %s", category);
            return 0;
        }
        char safe[260];
        KLT_StrCopy(safe, category, sizeof safe);
        KLT_NormalizeFileName(safe, sizeof safe);
        char path[4096];
        KLT_U32 copy = 1;
        // Different categories can get the same path once their names are normalised or shortened;
        // the second becomes "... (2)", the third "... (3)". Only paths of this run are compared,
        // not files already in the directory.
        for (;;) {
            if (!BuildFilePath(directory, family, safe, ext, copy, path, sizeof path)) {
                BATCH_LOG(KLT_LOG_ERROR, "KLT_SizeBatchReporter::DoSaveReports: file name too long - %s", category);
                return 0;
            }
            bool taken = false;
            for (const auto &w : written)
                taken = taken || w == path;
            if (!taken)
                break;
            ++copy;
        }
        // Each file has to be a direct entry of the output directory; a path that normalising has
        // led elsewhere ends the run.
        if (!IsDirectlyIn(path, directory)) {
            BATCH_LOG(KLT_LOG_ERROR, "KLT_SizeBatchReporter::DoSaveReports: file of category %s not in %s", category,
                      directory);
            return 0;
        }
        written.emplace_back(path);
        char title[260];
        std::snprintf(title, sizeof title, "Disk Analysis Report - %s", category);
        // The fixed text takes 23 bytes, so up to 236 bytes of the category fit, less when the cut
        // would split a character.
        title[KLT_Utf8Prefix(title, std::strlen(title))] = 0;
        m_report->SetReportTitle(title);
        if (!DoSaveReport(path, rules))
            return 0;
        if (GetStopEvent()->Wait(0) == KLT_WAIT_OK)
            return 1;
        // The cast drops the fraction: after the first of three categories the progress is 33. An
        // empty rule set never gets here and counts as success.
        SetProgress(static_cast<KLT_U32>(static_cast<double>(n) / count * 100.0));
    }
    return 1;
}

// Returns 0 when this export is asked to stop and 1 when the worker is no longer running. That 1
// includes a failed worker, so callers still check its status.
template <class Worker> int KLT_SizeBatchReporter::WaitForWorker(Worker &worker)
{
    for (;;) {
        if (GetStopEvent()->Wait(0) == KLT_WAIT_OK)
            return 0;
        if (worker.GetProcessStatus() != 11)
            return 1;
        if (worker.Wait(100) == 0) // no thread to wait for: poll the stop event
            GetStopEvent()->Wait(100);
    }
}

int KLT_SizeBatchReporter::DoSaveReport(const char *file_name, KLT_SearchRuleList *rules)
{
    {
        // The filter works on the report's own user list and tree, which the reporter reads
        // afterwards, so it has to finish before the reporter starts.
        KLT_SizeFilter filter(m_config, m_configUser, m_params);
        if (!filter.SetFilter(m_report->GetUserList(), m_report->GetSizeTree(), rules))
            return 0;
        if (!WaitForWorker(filter)) {
            filter.StopProcess();
            return 0;
        }
        // Read before StopProcess, so that the result judged is the one the filter's run left.
        KLT_U32 status = filter.GetProcessStatus();
        filter.StopProcess();
        if (status != 1)
            return 0;
    }
    KLT_SizeReporter reporter(m_config, m_configUser, m_params);
    reporter.SetFilterActive(1);
    // Level 2 is in practice unlimited; a value above 2 keeps the reporter's own limits.
    switch (m_detailLevel) {
    case 0:
        reporter.SetExportLevels(3);
        reporter.SetExportPerLevel(10);
        break;
    case 1:
        reporter.SetExportLevels(5);
        reporter.SetExportPerLevel(20);
        break;
    case 2:
        reporter.SetExportLevels(1000000);
        reporter.SetExportPerLevel(1000000);
        break;
    default:
        break;
    }
    if (!reporter.StartExport(m_report, m_format, 5, file_name))
        return 0;
    if (!WaitForWorker(reporter))
        return 0; // the exporter's destructor stops it: no file
    return reporter.GetProcessStatus() == 1 ? 1 : 0;
}
