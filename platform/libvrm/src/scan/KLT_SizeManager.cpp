/*
 * Runs one disk space analysis at a time, from a command to a finished report, and answers status
 * queries meanwhile. Init hands the command's inputs, excluded directories and options to the
 * scanner and the report; StartProcess marks the run as started, and ThreadFunc scans through a
 * KLT_SizeScanSink into the report's size tree, then fills in the report and publishes the final
 * status. Scan workers and status readers share the relaxed atomic counters in m_totals, while
 * m_stateLock guards the status text and m_clockLock the timing. Init, ResetAll and StartProcess
 * return 0 while m_running is set, and StartProcess needs a task that Init has added.
 */
#include "KLT_SizeManager.h"

#include "KLT_SizeActionEval.h"
#include "KLT_Format.h"
#include "KLT_Report.h"
#include "KLT_ReportInputs.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeScanSink.h"
#include "KLT_System.h"
#include "KLT_Time.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace {

// The fixed part of a status row. Its value is not stored but made on request by FormatStatusValue
// from the row's index.
struct StatusRow
{
    const char *label;
    const char *icon;
};

// The position in this table is the row index: FormatStatusValue switches on it and GetStatusValue
// tests for rows 3 and 4, so a row moved or inserted here needs the same change there. The labels
// also become the field names of the report's results in FinishReport.
const StatusRow kRows[] = {
    {"Processed Dirs", "folder_16px.png"},      {"Processed Files", "file_attr_16px.png"},
    {"Processed Space", "hard_disk_16px.png"},  {"Process Time", "time_16px.png"},
    {"Performance", "performance_16px.png"},    {"Excluded Dirs", "lock_center_16px.png"},
    {"Excluded Files", "file_attr_16px.png"},   {"Excluded Space", "hard_disk_16px.png"},
    {"Errors", "file_action_16px.png"},
};
// Nine rows, so the valid indexes are 0 to 8.
constexpr KLT_U32 kRowCount = sizeof kRows / sizeof kRows[0];
// The size assumed for the label and value buffers of the status functions. They arrive as bare
// pointers, so callers must supply at least this many bytes.
constexpr size_t kTextSize = 260;

// Taken from the steady clock, so a change of the system time cannot bend the elapsed time. The
// value has a meaning only as a difference from another one.
KLT_U64 NowNanoseconds()
{
    return static_cast<KLT_U64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

// The object is valid when the report, the scanner and the log are valid and the stop event
// exists. The user configuration may be null: OnScanError and ThreadFunc test it before reading
// options from it.
KLT_SizeManager::KLT_SizeManager(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params)
    : m_report(config, config_user, params), m_totals(std::make_unique<KLT_SizeScanTotals>()), m_command(config_user),
      m_configUser(config_user)
{
    m_nValid = (m_report.IsValid() && m_fileScanner.IsValid() && m_processLog.IsValid() && GetStopEvent()) ? 1 : 0;
}

// Stops a running analysis while the members are still alive, because ThreadFunc works on the
// scanner, the totals and the report, which are destroyed after this body.
KLT_SizeManager::~KLT_SizeManager()
{
    StopProcess(1);
}

// Relaxed order is enough for these counters: they are independent sums, and no other data is
// published through them. A reader during the scan may therefore see a new file count with the
// space of a moment before.
KLT_U32 KLT_SizeManager::GetTotalFiles() { return m_totals->totalFiles.load(std::memory_order_relaxed); }
KLT_U64 KLT_SizeManager::GetTotalSpace() { return m_totals->totalSpace.load(std::memory_order_relaxed); }
KLT_U32 KLT_SizeManager::GetTotalDirs() const { return m_totals->totalDirs.load(std::memory_order_relaxed); }
void KLT_SizeManager::SetTotalDirs(KLT_U32 n) { m_totals->totalDirs.store(n, std::memory_order_relaxed); }
void KLT_SizeManager::SetTotalFiles(KLT_U32 n) { m_totals->totalFiles.store(n, std::memory_order_relaxed); }
void KLT_SizeManager::SetTotalSpace(KLT_U64 n) { m_totals->totalSpace.store(n, std::memory_order_relaxed); }
KLT_U32 KLT_SizeManager::GetProcessedDirs() const { return m_totals->processedDirs.load(std::memory_order_relaxed); }
void KLT_SizeManager::SetProcessedDirs(KLT_U32 n) { m_totals->processedDirs.store(n, std::memory_order_relaxed); }
KLT_U32 KLT_SizeManager::GetProcessedFiles() const { return m_totals->processedFiles.load(std::memory_order_relaxed); }
void KLT_SizeManager::SetProcessedFiles(KLT_U32 n) { m_totals->processedFiles.store(n, std::memory_order_relaxed); }
KLT_U64 KLT_SizeManager::GetProcessedSpace() const { return m_totals->processedSpace.load(std::memory_order_relaxed); }
void KLT_SizeManager::SetProcessedSpace(KLT_U64 n) { m_totals->processedSpace.store(n, std::memory_order_relaxed); }
KLT_U32 KLT_SizeManager::GetExcludedDirs() const { return m_totals->excludedDirs.load(std::memory_order_relaxed); }
void KLT_SizeManager::SetExcludedDirs(KLT_U32 n) { m_totals->excludedDirs.store(n, std::memory_order_relaxed); }
KLT_U32 KLT_SizeManager::GetExcludedFiles() const { return m_totals->excludedFiles.load(std::memory_order_relaxed); }
void KLT_SizeManager::SetExcludedFiles(KLT_U32 n) { m_totals->excludedFiles.store(n, std::memory_order_relaxed); }
KLT_U64 KLT_SizeManager::GetExcludedSpace() const { return m_totals->excludedSpace.load(std::memory_order_relaxed); }
void KLT_SizeManager::SetExcludedSpace(KLT_U64 n) { m_totals->excludedSpace.store(n, std::memory_order_relaxed); }

// Null text keeps the present text, which is how the reason of an abort survives the end of
// ThreadFunc. The text is stored before the status, so a reader that loads the new status with
// acquire order does not find the text of the old one.
void KLT_SizeManager::SetStatus(KLT_U32 status, const char *text)
{
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (text)
            m_statusString.Set(text);
    }
    m_processStatus.store(status, std::memory_order_release);
}

// Refuses while an analysis runs, since the workers are adding to the same counters. The report,
// the log and the scanner's tasks are left alone here; ClearAll is the call that clears those too.
int KLT_SizeManager::ResetAll()
{
    if (m_running.load(std::memory_order_acquire))
        return 0;
    SetTotalDirs(0);
    SetTotalFiles(0);
    SetTotalSpace(0);
    SetProcessedDirs(0);
    SetProcessedFiles(0);
    SetProcessedSpace(0);
    SetExcludedDirs(0);
    SetExcludedFiles(0);
    SetExcludedSpace(0);
    SetProcessTime(0);
    SetFilesPerSec(0.0);
    SetCanceled(0);
    SetSkippedFiles(0);
    m_consecutiveErrors = 0;
    SetStatus(10, "");
    return 1;
}

// The stop comes first because the running analysis writes to the report, the log and the scanner
// cleared below. The result is that of ResetAll, so it is 0 if the analysis is still marked as
// running.
int KLT_SizeManager::ClearAll()
{
    StopProcess(1);
    m_report.ClearAll();
    m_processLog.ClearAll();
    m_fileScanner.ClearAll();
    return ResetAll();
}

// Fails only on a null command or during a run. Refused inputs and excluded directories are logged
// and passed over, so the result is 1 even if no scan task was added; StartProcess catches that
// case.
int KLT_SizeManager::Init(KLT_SizeCommand *command)
{
    if (!command || m_running.load(std::memory_order_acquire))
        return 0;
    m_command = *command;
    m_fileScanner.ClearAll();
    m_fileScanner.SetCommand(&m_command);
    m_fileScanner.SetProcessLog(&m_processLog);
    m_fileScanner.SetUserConfig(m_configUser);
    m_fileScanner.SetDirScanMode(m_command.GetDirScanMode());
    m_fileScanner.SetUpdateSizeOnDisk(m_command.GetDscMode() == 1);
    m_fileScanner.SetUpdateUserNames(m_command.GetShowUsers());
    // Zero asks for one scan thread per hardware thread. hardware_concurrency may itself return 0
    // when the number is unknown, hence the last fallback to 1. A command with 0 on a machine with
    // eight hardware threads gets 8, a command with 3 keeps 3.
    KLT_U32 threads = m_command.GetMaxScanThreads();
    if (threads == 0)
        threads = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
    m_fileScanner.SetDirScanThreads(threads);

    KLT_List<KLT_U32> *inputs = m_command.GetInputs();
    for (auto *item = inputs->GetHead(); item; item = item->next) {
        const char *path = item->GetName();
        if (!m_fileScanner.AddScanTask(path, item->GetValue()))
            m_processLog.AddOperation(path ? path : "", "Invalid input path");
    }
    KLT_ExcludeDirs *excludes = m_fileScanner.GetExcludeDirs();
    KLT_ConfigObj *list = m_command.GetExcludeDirs();
    for (KLT_U32 i = 0; i < list->GetFieldCount(); ++i) {
        KLT_Field *field = nullptr;
        // Fields that are missing or have an empty name give no directory and are skipped without
        // a log entry.
        if (!list->GetFieldByIndex(i, &field) || !field || !field->GetName() || !field->GetName()[0])
            continue;
        char why[200];
        if (!excludes->AddExcludeDir(field->GetName(), why, sizeof why)) {
            char text[300];
            std::snprintf(text, sizeof text, "Invalid excluded directory - %s", why);
            m_processLog.AddOperation(field->GetName(), text);
        }
    }

    // The file rules are prepared by the analysis's thread: a pattern file is never read where
    // the analysis is started.

    m_report.SetCommandId(m_command.GetId());
    m_report.SetCommandName(m_command.GetName());
    m_report.SetLabel(m_command.GetName());
    m_report.SetReportTitle(m_command.GetReportTitle());
    m_report.SetReportLevels(m_command.GetReportLevels());
    m_report.SetFilesPerDir(m_command.GetFilesPerDir());
    m_report.SetSortingMode(m_command.GetSortingMode());
    m_report.SetShowUsers(m_command.GetShowUsers());
    m_report.SetExportLevels(m_command.GetExportLevels());
    m_report.SetExportPerLevel(m_command.GetExportPerLevel());
    // The report gets the inputs as well, because FinishReport builds its signature and
    // description from them.
    VRM_Command::CopyInputs(inputs, m_report.GetInputs());
    return 1;
}

// Returns 0 if an analysis is running, if there is nothing to scan or if the start fails; in the
// last two cases the status text says why. m_stateLock is held throughout, so two callers at once
// cannot both pass the running test.
int KLT_SizeManager::StartProcess()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_running.load(std::memory_order_acquire))
        return 0;
    if (m_fileScanner.GetTaskList()->Count() == 0) {
        m_statusString.Set("No input disks or directories specified.");
        return 0;
    }
    m_canceled = 0;
    m_consecutiveErrors = 0;
    // A start time other than 0 means that the clock runs; StopClock sets it back to 0.
    m_startTicks = NowNanoseconds();
    m_processStatus.store(11, std::memory_order_release);
    // Set before the start and not after it: ThreadFunc clears the mark when it ends, and a very
    // short analysis could otherwise finish first and have its false overwritten with true.
    m_running.store(true, std::memory_order_release);
    KLT_U32 error = 0;
    if (!Lock(&error)) {
        // Takes the mark back, or every later Init and StartProcess would be refused.
        m_running.store(false, std::memory_order_release);
        char text[KLT_STATUS_TEXT_SIZE];
        std::snprintf(text, sizeof text, "Cannot start disk space analysis (ERR:%" PRIu32 ")", error);
        m_statusString.Set(text);
        m_processStatus.store(0, std::memory_order_release);
        return 0;
    }
    return 1;
}

// Pausing does not touch m_startTicks, so the time spent paused counts in the process time and
// lowers the files per second: ten seconds of scanning with a pause of five show as fifteen.
int KLT_SizeManager::Pause()
{
    if (!m_running.load(std::memory_order_acquire))
        return 0;
    m_fileScanner.Pause();
    return 1;
}

int KLT_SizeManager::Continue()
{
    if (!m_running.load(std::memory_order_acquire))
        return 0;
    m_fileScanner.Continue();
    return 1;
}

// The destructor and ClearAll call this with or without an analysis. When none is running no
// cancel mark is set, and just the thread handling at the end takes place.
int KLT_SizeManager::StopProcess(int /*cancel*/)
{
    // Stopping before the end always leaves a partial report: the status is 17 either way.
    if (m_running.load(std::memory_order_acquire)) {
        // ThreadFunc ends with status 17 if it sees either of these two marks, unless the scan was
        // aborted, which takes precedence.
        m_canceled = 1;
        m_fileScanner.Cancel();
    }
    if (GetThreadStatus() == 11)
        Unlock(__FILE__);
    else
        Wait(KLT_INFINITE);
    return 1;
}

// Reached from the scan workers through the sink's onError setting. It logs the error and aborts
// the scan once a limit of the user configuration is passed. A limit of 0 means none, and the
// tests are strict: with 10 consecutive errors allowed, the eleventh in a row aborts.
void KLT_SizeManager::OnScanError(unsigned, const char *path, int error, const char *operation)
{
    m_processLog.AddOperation(path, KLT_ScanErrorText(operation, error).c_str());
    // fetch_add returns the value before the addition, so one more is this error's own place in
    // the row. The row is shared by the workers: a directory read by any of them starts it again.
    KLT_U32 consecutive = m_consecutiveErrors.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!m_configUser)
        return;
    KLT_U32 maxTotal = m_configUser->GetMaxTotalErrors();
    KLT_U32 maxConsecutive = m_configUser->GetMaxConsErrors();
    char why[kTextSize] = {};
    if (maxTotal && m_processLog.GetErrorCount() > maxTotal)
        std::snprintf(why, sizeof why, "Analysis aborted: more than %" PRIu32 " scanning errors.", maxTotal);
    else if (maxConsecutive && consecutive > maxConsecutive)
        std::snprintf(why, sizeof why, "Analysis aborted: more than %" PRIu32 " consecutive scanning errors.", maxConsecutive);
    // A scan that is already aborted keeps the reason it has. The text is written before Abort,
    // because ThreadFunc passes null text for an aborted scan and leaves on show what is there.
    if (why[0] && !m_fileScanner.IsAborted()) {
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_statusString.Set(why);
        }
        m_fileScanner.Abort(24);
    }
}

// A directory that was read ends the row of consecutive errors. This is also where lack of memory
// is noticed during the scan: the sink just raises a flag when an item cannot be added, and the
// scan is aborted at the next directory read.
void KLT_SizeManager::OnDirectoryRead()
{
    m_consecutiveErrors.store(0, std::memory_order_relaxed);
    if (m_sink && m_sink->IsOutOfMemory() && !m_fileScanner.IsAborted()) {
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_statusString.Set("Analysis aborted: not enough memory.");
        }
        m_fileScanner.Abort(24);
    }
}

void KLT_SizeManager::UpdateTimes()
{
    std::lock_guard<std::mutex> lock(m_clockLock);
    KLT_U64 start = m_startTicks.load(std::memory_order_relaxed);
    if (!start)
        return;
    KLT_U64 ms = (NowNanoseconds() - start) / 1000000;
    SetProcessTime(ms);
    SetFilesPerSec(ms ? GetProcessedFiles() * 1000.0 / static_cast<double>(ms) : 0.0);
}

// Takes the final time and then freezes it: m_running is still set here, so queries go on calling
// UpdateTimes, and the zero start makes them return without a change. The lock is taken after
// UpdateTimes has released it, since std::mutex cannot be locked twice by one thread.
void KLT_SizeManager::StopClock()
{
    UpdateTimes();
    std::lock_guard<std::mutex> lock(m_clockLock);
    m_startTicks.store(0, std::memory_order_relaxed);
}

// Must follow StopClock, so that the process time stored in the report and the one in its result
// rows are the same.
void KLT_SizeManager::FinishReport()
{
    m_report.SetTotalDirs(GetTotalDirs());
    m_report.SetTotalFiles(GetTotalFiles());
    m_report.SetTotalSpace(GetTotalSpace());
    m_report.SetProcessedDirs(GetProcessedDirs());
    m_report.SetProcessedFiles(GetProcessedFiles());
    m_report.SetProcessedSpace(GetProcessedSpace());
    m_report.SetExcludedDirs(GetExcludedDirs());
    m_report.SetExcludedFiles(GetExcludedFiles());
    m_report.SetExcludedSpace(GetExcludedSpace());
    m_report.SetProcessTime(GetProcessTime());
    m_report.SetFilesPerSec(GetFilesPerSec());
    const KLT_AbsTime made = KLT_GetAbsTime();
    m_report.SetAbsTime(made);
    char text[kTextSize];
    if (KLT_GetHostName(text, sizeof text))
        m_report.SetHostName(text);
    // The account that ran the scan: the files were read with its rights.
    if (KLT_GetUserName(text, sizeof text))
        m_report.SetUserName(text);
    char signature[kTextSize], description[kTextSize];
    KLT_BuildInputTexts(m_report.GetInputs(), signature, sizeof signature, description, sizeof description);
    m_report.SetInputSignature(signature);
    m_report.SetInputDescription(description);
    // The results are the status rows as the analysis ended them.
    KLT_ConfigObj *results = m_report.GetResults();
    results->Clear();
    for (KLT_U32 i = 0; i < kRowCount; ++i) {
        char value[kTextSize];
        // The index is within the table by the loop's bound and the clock is stopped, so the
        // checks and the clock update of GetStatusValue are not needed.
        FormatStatusValue(i, value);
        results->AddField(kRows[i].label, value, 0);
    }
    // Date and time of the same moment as the absolute time, the date written as the stores
    // list it ("2026/12/14").
    m_report.SetDate(KLT_FormatAbsTimeEx(made, 0, "/", text, sizeof text));
    m_report.SetTime(KLT_FormatAbsTimeEx(made, 1, nullptr, text, sizeof text));
}

// The body of the analysis. Whatever stops the scan, control runs on to the end: the report is
// filled with what was counted, a status is chosen, and the end callback is called last, when the
// status can already be read.
KLT_U32 KLT_SizeManager::ThreadFunc()
{
    KLT_ScanOptions options;
    options.threads = m_fileScanner.GetDirScanThreads();
    options.wantAllocated = 1;
    options.wantTimes = 1;
    // Owners are asked for just when users are shown; otherwise the sink's FindOwner returns null
    // without looking at the uid.
    options.wantOwner = m_command.GetShowUsers() ? 1 : 0;
    options.followLinks = m_configUser ? m_configUser->GetAdvancedOption("Process Directory Links and Junctions") : 0;
    options.scanSystemDirs = m_configUser ? m_configUser->GetAdvancedOption("Process System Files") : 0;
    options.fileDelayUs = m_command.GetFileDelay();
    options.blockDelayMs = m_command.GetBlockDelay();
    options.openInput = m_inputOpener;
    options.mayFollow = m_linkFilter;
    // The sink lists the further names of a file with several hard links without counting them,
    // and SettleLinks needs them to choose the name that counts.
    options.laterNames = 1;

    KLT_SizeScanSink::Settings settings;
    settings.workers = options.threads;
    settings.sizeOnDisk = m_command.GetDscMode() == 1;
    settings.showUsers = m_command.GetShowUsers();
    settings.fileCallback = m_fileCallback;
    settings.fileCallbackData = m_fileCallbackData;
    // "Analyze Files Matching Criteria": files that the profile's rules reject are excluded.
    KLT_SearchRuleList *rules = m_command.GetSearchRules();
    // The rules are prepared before any worker starts. A failure aborts the scanner, so the scan
    // below is skipped, but the clock, the report and the final status 24 are still handled as
    // usual.
    if (rules->GetRuleCount() > 0 && !rules->Init(nullptr, m_configUser, nullptr)) {
        m_processLog.AddOperation(m_command.GetName(), "Cannot initialize the file rules of the profile");
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_statusString.Set("Cannot initialize the file rules of the profile.");
        }
        m_fileScanner.Abort(24);
    }
    if (rules->GetRuleCount() > 0) {
        // Runs on the scan workers. The sink takes a result of 0 as a refusal and counts the file
        // as excluded.
        settings.fileFilter = [this, rules](unsigned, KLT_FileTask *task) {
            // The scope gets a stop test with this manager as its argument; the test turns true
            // once the scan is canceled or aborted.
            KLT_RuleScope scope(
                [](const void *m) {
                    auto *scanner = &static_cast<const KLT_SizeManager *>(m)->m_fileScanner;
                    return scanner->IsCanceled() || scanner->IsAborted();
                },
                this);
            KLT_U32 detail = 0;
            int hit = VRM_EvaluateRules(rules, task, nullptr, 0, &detail);
            // A file whose evaluation reached the limit is logged, and the result that came back
            // still decides about it.
            if (detail == KLT_RULE_EVAL_LIMIT)
                m_processLog.AddOperation(task->GetWholeFullName(), KLT_RULE_LIMIT_TEXT);
            return hit;
        };
    }
    settings.onError = [this](unsigned worker, const char *path, int error, const char *operation) {
        OnScanError(worker, path, error, operation);
    };
    settings.onDirectoryRead = [this](unsigned) { OnDirectoryRead(); };

    int scanned = 0;
    if (!m_fileScanner.IsAborted()) {
        // The settings are moved into the sink, so they must be complete by now. m_sink lets
        // OnDirectoryRead reach the sink during the scan and is reset before this block ends,
        // because the sink is a local object.
        KLT_SizeScanSink sink(m_report.GetSizeTree(), m_report.GetUserList(), m_totals.get(), std::move(settings));
        m_sink = &sink;
        scanned = m_fileScanner.Scan(&sink, options);
        // The owners' counts first: settling may move a file's counts between owners.
        sink.FlushOwners();
        sink.SettleLinks();
        SetSkippedFiles(static_cast<KLT_U32>(m_fileScanner.GetWalkCounters().skippedLinks));
        // Catches a lack of memory that arose after the last call of OnDirectoryRead, which would
        // otherwise end as a complete report.
        if (sink.IsOutOfMemory() && !m_fileScanner.IsAborted()) {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_statusString.Set("Analysis aborted: not enough memory.");
            m_fileScanner.Abort(24);
        }
        m_sink = nullptr;
    }
    StopClock();
    FinishReport();
    KLT_U32 status;
    const char *text;
    // The order is the precedence: a scan that was both aborted and canceled ends as aborted, and
    // errors matter only if it was neither. A scan that returned 0 counts as completed with errors
    // even with an empty log.
    if (m_fileScanner.IsAborted()) {
        status = 24;
        text = nullptr; // the reason is already in the status text
    } else if (m_canceled.load() || m_fileScanner.IsCanceled()) {
        status = 17;
        text = "Canceled";
    } else if (m_processLog.GetErrorCount() > 0 || !scanned) {
        status = 22;
        text = "Completed With Errors";
    } else {
        status = 1;
        text = "Ready";
    }
    // The profile's actions are checked against the finished tree before the report is
    // handed out; a stopped or aborted scan has not seen the whole tree.
    if (status == 1 || status == 22)
        KLT_EvaluateSizeActions(&m_report, m_command.GetActionList());
    // The hook runs while the analysis still counts as running, so Init and StartProcess called
    // from it are refused. The end callback runs after the status is published.
    if (m_endingHook)
        m_endingHook();
    // Cleared before the status is set, so that whoever reads the final status finds the analysis
    // no longer marked as running.
    m_running.store(false, std::memory_order_release);
    SetStatus(status, text);
    if (m_endCallback)
        m_endCallback();
    return 1;
}

// Shows the totals, not the processed figures: the sink adds files refused by the rules to the
// totals as well.
int KLT_SizeManager::UpdateStatusString()
{
    char size[64];
    KLT_FormatSize(GetTotalSpace(), size, sizeof size);
    std::lock_guard<std::mutex> lock(m_stateLock);
    char text[KLT_STATUS_TEXT_SIZE];
    std::snprintf(text, sizeof text, "Total: %s, Files: %" PRIu32, size, GetTotalFiles());
    m_statusString.Set(text);
    return 1;
}

// Gives the label with "0" as a placeholder; the current value comes from GetStatusValue. Both
// buffers are filled even for an index past the table.
int KLT_SizeManager::GetStatusInfo(KLT_U32 index, char *label, char *value)
{
    if (index >= kRowCount) {
        KLT_StrCopy(label, "NA", kTextSize);
        KLT_StrCopy(value, "NA", kTextSize);
        return 0;
    }
    KLT_StrCopy(label, kRows[index].label, kTextSize);
    KLT_StrCopy(value, "0", kTextSize);
    return 1;
}

int KLT_SizeManager::GetStatusValue(KLT_U32 index, char *value)
{
    if (index >= kRowCount) {
        KLT_StrCopy(value, "NA", kTextSize);
        return 0;
    }
    // Only time and performance depend on the clock, and they are refreshed only during a run.
    // Afterwards the figures left by StopClock are shown.
    if (m_running.load(std::memory_order_acquire) && (index == 3 || index == 4))
        UpdateTimes();
    FormatStatusValue(index, value);
    return 1;
}

// Expects an index that the caller has checked: whatever is above 7 falls to the default case, the
// error count, which is meant for row 8.
void KLT_SizeManager::FormatStatusValue(KLT_U32 index, char *value)
{
    switch (index) {
    case 0: std::snprintf(value, kTextSize, "%" PRIu32, GetProcessedDirs()); break;
    case 1: std::snprintf(value, kTextSize, "%" PRIu32, GetProcessedFiles()); break;
    case 2: KLT_FormatSize(GetProcessedSpace(), value, kTextSize); break;
    case 3: KLT_FormatTime(GetProcessTime(), value, kTextSize); break;
    case 4: std::snprintf(value, kTextSize, "%.0f Files/Sec", GetFilesPerSec()); break;
    case 5: std::snprintf(value, kTextSize, "%" PRIu32, GetExcludedDirs()); break;
    case 6: std::snprintf(value, kTextSize, "%" PRIu32, GetExcludedFiles()); break;
    case 7: KLT_FormatSize(GetExcludedSpace(), value, kTextSize); break;
    default: std::snprintf(value, kTextSize, "%" PRIu32, m_processLog.GetErrorCount()); break;
    }
}

// An index past the table gets a fallback icon and not null. The strings are literals, so the
// caller must not free them.
const char *KLT_SizeManager::GetStatusIcon(KLT_U32 index)
{
    return index < kRowCount ? kRows[index].icon : "ask_16px.png";
}
