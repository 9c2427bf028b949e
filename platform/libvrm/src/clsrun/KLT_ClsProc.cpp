/*
 * Runs a copy, move, delete or zip over files picked from classification results, leaving the real
 * work to one engine object that it owns. Init expands the selection to paths, sets aside the
 * files that are gone, builds the command for the mode and initialises the matching engine. The
 * control, status, log and result calls then forward to that engine, with a fallback for the time
 * when there is none. DropGoneFiles is a separate path: it takes vanished files out of a report
 * and lowers the totals.
 */
#include "KLT_ClsProc.h"

#include "KLT_ClsReport.h"
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_Format.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SearchReport.h"
#include "KLT_SizeTreeRemoval.h"
#include "KLT_ZipManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// The row order is shared by kLabels, kIcons and the switch in GetStatusValue, so a row added or
// moved in one must change in the others, along with the bound 5 in GetStatusInfo and
// GetStatusIcon.
const char *const kLabels[5] = {"Total Files", "Total Space", "Process Time", "Performance", "Errors"};
const char *const kIcons[5] = {"file_attr_16px.png", "hard_disk_16px.png", "time_16px.png", "performance_16px.png",
                               "file_action_16px.png"};

// A file of a selection: the group that lists its class, the class, its pool item and path.
struct SelectedFile
{
    // Null when the selection names no group; DropGoneFiles then has no group counts to lower.
    KLT_ClsResultsGroup *group;
    KLT_ClsResultsClass *cls;
    void *item;
    std::string path;
};

void PoolFiles(KLT_ClsResultsGroup *group, KLT_ClsResultsClass *cls, std::vector<SelectedFile> *files)
{
    KLT_FilePoolEx *pool = cls ? cls->GetFilePool() : nullptr;
    if (!pool)
        return;
    for (void *f = pool->GetFirstFile(); f; f = pool->GetNextFile(f))
        files->push_back({group, cls, f, pool->GetFilePath(f)});
}

// Walks the group tree recursively and records with each file the group that directly lists its
// class, not the group that was selected, so DropGoneFiles can start its climb through the parents
// at the right level.
void GroupFiles(KLT_ClsResultsGroup *group, std::vector<SelectedFile> *files)
{
    for (auto *g = group->GetGroupList()->GetHead(); g; g = g->next)
        GroupFiles(g->GetValue(), files);
    for (auto *c = group->GetClassList()->GetHead(); c; c = c->next)
        PoolFiles(group, c->GetValue(), files);
}

// The files of a selection: kind 1 the files (of the first selected class's pool), kind 2 every
// file of the classes, kind 3 every file of the groups (sub-groups first, then their classes).
std::vector<SelectedFile> SelectedFiles(tagKLT_CLS_SELECT *select)
{
    std::vector<SelectedFile> files;
    // For kinds 1 and 2 the first selected group stands for all files. Kind 3 doesn't use it,
    // because GroupFiles supplies the group of each class.
    KLT_ClsResultsGroup *group = select->groups.GetHead() ? select->groups.GetHead()->GetValue() : nullptr;
    switch (select->kind) {
    case 1: {
        KLT_ClsResultsClass *cls = select->classes.GetHead() ? select->classes.GetHead()->GetValue() : nullptr;
        KLT_FilePoolEx *pool = cls ? cls->GetFilePool() : nullptr;
        for (auto *f = select->files.GetHead(); pool && f; f = f->next)
            if (f->GetValue())
                files.push_back({group, cls, f->GetValue(), pool->GetFilePath(f->GetValue())});
        break;
    }
    case 2:
        for (auto *c = select->classes.GetHead(); c; c = c->next)
            PoolFiles(group, c->GetValue(), &files);
        break;
    case 3:
        for (auto *g = select->groups.GetHead(); g; g = g->next)
            if (g->GetValue())
                GroupFiles(g->GetValue(), &files);
        break;
    // An unknown kind gives an empty list, which ExpandSelection reports as 0.
    default: break;
    }
    return files;
}

} // namespace

// Asks about all paths in one KLT_FindGoneFiles call, whose flags match the file list by index,
// then removes the gone files one by one. Returns the paths that were really removed; a null
// report or selection gives an empty list.
std::vector<std::string> KLT_ClsProc::DropGoneFiles(KLT_ClsReport *report, tagKLT_CLS_SELECT *select)
{
    std::vector<std::string> dropped;
    if (!report || !select)
        return dropped;
    // The list is complete before the first removal, so taking items out of a pool can't disturb a
    // walk through it with GetNextFile.
    std::vector<SelectedFile> files = SelectedFiles(select);
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const SelectedFile &f : files)
        paths.push_back(f.path);
    const std::vector<bool> gone = KLT_FindGoneFiles(paths);
    KLT_ClsResultsModule *module = report->GetResultsModule();
    for (size_t i = 0; i < files.size(); ++i) {
        if (!gone[i])
            continue;
        SelectedFile &f = files[i];
        // The size is read while the item is still in the pool, because the totals below need it
        // after the removal.
        const KLT_U64 size = f.cls->GetFilePool()->GetFileSize(f.item);
        if (!f.cls->RemoveFile(0, f.item))
            continue;
        // Each group from the listing one up to the top counted this file, so each gives it back.
        // The subtraction stops at zero: a total of 500 less a size of 700 becomes 0 instead of
        // wrapping to a huge unsigned number.
        for (KLT_ClsResultsGroup *g = f.group; g; g = g->GetParentGroup()) {
            g->SetFileCount(g->GetFileCount() ? g->GetFileCount() - 1 : 0);
            g->SetTotalSize(g->GetTotalSize() > size ? g->GetTotalSize() - size : 0);
        }
        if (module)
            module->RemoveFile(0, size);
        report->DelTotals(1, size);
        dropped.push_back(std::move(f.path));
    }
    return dropped;
}

KLT_ClsProc::KLT_ClsProc(VRM_Config *config, VRM_ConfigUser *config_user) : m_config(config), m_configUser(config_user)
{

}

KLT_ClsProc::~KLT_ClsProc() { StopProcess(1); }

// Fills paths and, when asked for, seen in the same order, so entry i of both describes one file.
// Both are emptied first, and the result is 1 only if at least one file was found.
int KLT_ClsProc::ExpandSelection(tagKLT_CLS_SELECT *select, std::vector<std::string> *paths, std::vector<KLT_SeenEntry> *seen)
{
    paths->clear();
    if (seen)
        seen->clear();
    if (!select)
        return 0;
    for (SelectedFile &f : SelectedFiles(select)) {
        if (seen)
            seen->push_back(KLT_ClsReport::GetFileSeen(f.cls, f.item));
        paths->push_back(std::move(f.path));
    }
    return paths->empty() ? 0 : 1;
}

// Stops with 0 at the first input that is refused; inputs added before it stay in the lists, so a
// caller that gets 0 must not use them as a complete selection.
int KLT_ClsProc::AddSelectionInputs(tagKLT_CLS_SELECT *select, KLT_List<KLT_U32> *inputs, KLT_SeenInputs *seen)
{
    std::vector<std::string> paths;
    std::vector<KLT_SeenEntry> facts;
    if (!ExpandSelection(select, &paths, &facts))
        return 0;
    for (size_t i = 0; i < paths.size(); ++i)
        if (!KLT_AddSeenInput(inputs, seen, paths[i].c_str(), &facts[i], false))
            return 0;
    return 1;
}

// Prepares an engine but doesn't start it. Past the check for a running process the old engine is
// dropped at once, so a later failure leaves no engine and the status calls answer with their
// fallbacks.
int KLT_ClsProc::Init(KLT_ClsCommand *command, VRM_PathHash * /*paths*/, tagKLT_CLS_SELECT *select)
{
    if (m_engine && m_engine->GetProcessStatus() == 11) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsProc::Init: a process is running");
        return 0;
    }
    m_engine.reset();
    if (!command) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsProc::Init: no command");
        return 0;
    }
    m_command = std::make_unique<KLT_ClsCommand>(*command);
    m_mode = m_command->GetProcessMode();
    // The last branch below sends whatever is not 2, 3 or 6 to the zip engine, so a mode let
    // through here without a branch of its own would create an archive.
    if (m_mode != 2 && m_mode != 3 && m_mode != 6 && m_mode != 7 && m_mode != 8 && m_mode != 9) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsProc::Init: unsupported process mode - %lu (%s)",
                   static_cast<unsigned long>(m_mode), KLT_ClsCommand::GetProcessModeName(m_mode));
        return 0;
    }
    std::vector<std::string> all;
    std::vector<KLT_SeenEntry> allSeen; // what the classification saw of each
    if (!ExpandSelection(select, &all, &allSeen)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsProc::Init: empty selection");
        return 0;
    }
    // Files gone since the classification are logged errors of the run; the rest is its input,
    // each with what the classification saw of it.
    std::vector<KLT_SeenEntry> seen;
    m_paths.clear();
    m_missing.clear();
    m_totalFiles = 0;
    m_totalSpace = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        std::string &p = all[i];
        struct stat st;
        // A folder that now stands at the path of a selected file counts as missing too.
        if (KLT_DescribePath(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
            m_missing.push_back(p);
            continue;
        }
        ++m_totalFiles;
        m_totalSpace += static_cast<KLT_U64>(st.st_size);
        // Pushed only for files that are kept, to stay in step with m_paths. With A, B and C
        // selected and B gone, index 1 is C in both lists, while in allSeen it is still B.
        seen.push_back(allSeen[i]);
        m_paths.push_back(std::move(p));
    }
    // Takes the base command type so that the copy, delete and zip branches can share it. Its
    // command parameter hides the one passed to Init.
    auto inputs = [&](VRM_Command *command, KLT_List<KLT_U32> *list) {
        for (size_t i = 0; i < m_paths.size(); ++i)
            KLT_AddSeenInput(list, command->GetSeenInputs(), m_paths[i].c_str(), &seen[i], false);
    };
    if (m_paths.empty()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsProc::Init: none of the selected files exists");
        return 0;
    }
    const char *value = m_command->GetActionValue();
    int ok = 0;
    if (m_mode == 2 || m_mode == 3) {
        // Starts from the command's own copy settings, but the inputs and what was seen of them
        // are emptied, since the selection replaces them.
        KLT_CopyCommand copy(*m_command->GetCopyCommand());
        copy.GetInputs()->Clear();
        copy.GetSeenInputs()->Clear();
        inputs(&copy, copy.GetInputs());
        copy.SetDestDir(value);
        copy.SetMove(m_mode == 3);
        auto engine = std::make_unique<KLT_CopyManager>(m_config, m_configUser, nullptr);
        ok = engine->Init(&copy);
        m_engine = std::move(engine);
    } else if (m_mode == 6) {
        KLT_DelCommand del(*m_command->GetDelCommand());
        del.GetInputs()->Clear();
        del.GetSeenInputs()->Clear();
        inputs(&del, del.GetInputs());
        auto engine = std::make_unique<KLT_DelManager>(m_config, m_configUser, nullptr);
        ok = engine->Init(&del);
        m_engine = std::move(engine);
    } else {
        KLT_ZipCommand zip(m_configUser);
        inputs(&zip, zip.GetInputs());
        std::string archive = value;
        // Splits at the last slash: "/data/out/a.zip" gives folder "/data/out" and file "a.zip",
        // and "/a.zip" gives folder "/". A bare "a.zip" or a path ending in a slash is refused.
        size_t slash = archive.rfind('/');
        if (slash == std::string::npos || slash + 1 >= archive.size()) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsProc::Init: invalid archive path - %s", value);
            return 0;
        }
        // The temporary from substr lives until the call returns, so its c_str is valid for the
        // length of SetDestDir.
        zip.SetDestDir(slash == 0 ? "/" : archive.substr(0, slash).c_str());
        zip.SetDestFile(archive.substr(slash + 1).c_str());
        zip.SetDestMode(0);
        zip.SetZipLevel(6);
        zip.SetMove(m_mode == 9);
        zip.SetStreamCount(m_command->GetStreamCount());
        auto engine = std::make_unique<KLT_ZipManager>(m_config, m_configUser, nullptr);
        ok = engine->Init(&zip);
        m_engine = std::move(engine);
    }
    if (!ok) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsProc::Init: the %s command was refused", m_command->GetProcessModeName());
        m_engine.reset();
        return 0;
    }
    for (const std::string &p : m_missing) // the process dialog sends the log's lines to the console
        m_engine->GetProcessLog()->AddOperation(p.c_str(), "File not found");
    return 1;
}

int KLT_ClsProc::StartProcess() { return m_engine ? m_engine->StartProcess() : 0; }
int KLT_ClsProc::Pause() { return m_engine ? m_engine->Pause() : 0; }
int KLT_ClsProc::Continue() { return m_engine ? m_engine->Continue() : 0; }
// Without an engine there is nothing to stop, so the answer is 1 where the other controls answer
// 0.
int KLT_ClsProc::StopProcess(int cancel) { return m_engine ? m_engine->StopProcess(cancel) : 1; }
KLT_U32 KLT_ClsProc::GetProgress() { return m_engine ? m_engine->GetProgress() : 0; }

KLT_U32 KLT_ClsProc::GetProcessStatus()
{
    if (!m_engine)
        return 10;
    KLT_U32 status = m_engine->GetProcessStatus();
    // Files missing before the run make a clean run one with errors.
    if (status == 1 && !m_missing.empty())
        return 22;
    return status;
}

KLT_ProcessLog *KLT_ClsProc::GetProcessLog() { return m_engine ? m_engine->GetProcessLog() : &m_emptyLog; }
KLT_ConfigObj *KLT_ClsProc::GetResults() { return m_engine ? m_engine->GetResults() : &m_emptyResults; }

// The casts rely on m_mode matching the engine's type. Init keeps that true by dropping the old
// engine before it changes m_mode.
KLT_U32 KLT_ClsProc::GetDoneFiles() const
{
    if (!m_engine)
        return 0;
    if (m_mode == 2 || m_mode == 3)
        return static_cast<KLT_CopyManager *>(m_engine.get())->GetCopyFiles();
    if (m_mode == 6)
        return m_engine->GetTotalFiles();
    return static_cast<KLT_ZipManager *>(m_engine.get())->GetCompressedFiles();
}

const char *KLT_ClsProc::GetStatusString()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_statusText;
}

// Composes the text in a local buffer and takes m_textLock only for the final copy, so no engine
// call is made while the lock is held. Statuses 10 and 11 show this object's own counters, other
// statuses the engine's text.
int KLT_ClsProc::UpdateStatusString()
{
    char text[600];
    KLT_U32 status = GetProcessStatus();
    if (m_engine && status != 11 && status != 10) {
        m_engine->UpdateStatusString();
        // Files missing before the run make the engine's clean end one with errors.
        const bool missed = status == 22 && m_engine->GetProcessStatus() == 1;
        // An engine that itself ended with 22 gets no prefix; its text is used as it stands.
        std::snprintf(text, sizeof text, "%s%s", missed ? "Completed With Errors - " : "", m_engine->GetStatusString());
    } else {
        std::snprintf(text, sizeof text, "Total Files: %ld, Processed: %ld, Perf: %.2f Files/sec",
                      static_cast<long>(m_totalFiles), static_cast<long>(GetDoneFiles()), GetFilesPerSec());
    }
    std::lock_guard<std::mutex> lock(m_textLock);
    KLT_StrCopy(m_statusText, text, sizeof m_statusText);
    return 1;
}

// Gives the label and a starting "0"; the real figure comes from GetStatusValue with the same
// index. Both buffers must hold 260 bytes.
int KLT_ClsProc::GetStatusInfo(KLT_U32 index, char *label, char *value)
{
    if (index >= 5)
        return KLT_FopNoRow(label, value);
    KLT_StrCopy(label, kLabels[index], 260);
    KLT_StrCopy(value, "0", 260);
    return 1;
}

int KLT_ClsProc::GetStatusValue(KLT_U32 index, char *value)
{
    switch (index) {
    case 0: KLT_FopCount(m_totalFiles, value); return 1;
    case 1: KLT_FopSize(m_totalSpace, value); return 1;
    case 2: KLT_FopTime(GetProcessTime(), value); return 1;
    case 3: std::snprintf(value, 260, "%.0f Files/Sec", GetFilesPerSec()); return 1;
    case 4: KLT_FopCount(GetProcessLog()->GetErrorCount(), value); return 1;
    default: return KLT_FopNoRow(nullptr, value);
    }
}

const char *KLT_ClsProc::GetStatusIcon(KLT_U32 index) { return index < 5 ? kIcons[index] : "ask_16px.png"; }
