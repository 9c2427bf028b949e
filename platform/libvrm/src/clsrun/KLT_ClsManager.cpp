/*
 * Runs a classification over the files below a command's inputs and fills a report. Init takes
 * over the command, the exclusions, the file rules and the classification module; PrepareRun
 * clears the counters and gives the report and m_classes matching indexes. During the run
 * OnDirectory leaves out excluded directories, and ProcessFile, called by worker threads, tests
 * one file against the rules and classes and adds it under m_reportLock. FinishRun then copies the
 * totals and the command's settings into the report.
 */
#include "KLT_ClsManager.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileTypes.h"
#include "KLT_FileUser.h"
#include "KLT_Format.h"
#include "KLT_Report.h"
#include "KLT_ReportInputs.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_System.h"
#include "KLT_Time.h"
#include "VRM_ClsModuleFiles.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Label, icon and the case in GetStatusValue share an index, so a row has to be moved in all three
// places.
const char *const kLabels[9] = {"Processed Dirs", "Processed Files", "Processed Space", "Process Time", "Performance",
                                "Excluded Dirs",  "Excluded Files",  "Excluded Space",  "Errors"};
const char *const kIcons[9] = {"folder_16px.png",      "file_attr_16px.png",    "hard_disk_16px.png",
                               "time_16px.png",        "performance_16px.png",  "lock_center_16px.png",
                               "file_attr_16px.png",   "hard_disk_16px.png",    "file_action_16px.png"};

} // namespace

// No name, or the default one, loads the built-in module. A named plug-in that cannot be loaded
// gives 0 and is not replaced by the default, so a run never silently uses other classes.
int VRM_LoadClsModule(const char *name, KLT_ClsModule *module, const char *source)
{
    if (!module)
        return 0;
    if (!name || !name[0] || std::strcmp(name, KLT_DEFAULT_CLS_PLUGIN) == 0)
        return VRM_InitDefaultClsModule(module);
    module->ClearAll();
    std::string path;
    // The name comes from a profile or a report: outside input.
    if (!VRM_IsClsModuleNameValid(name)) {
        // Printable text, because a rejected name may hold characters that would garble the log.
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: invalid classification plug-in name - %s", source,
                   VRM_PrintableText(name).c_str());
        return 0;
    }
    if (!VRM_FindClsModuleFile(name, &path)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: classification plug-in not available - %s", source, name);
        return 0;
    }
    std::string why;
    if (!VRM_ReadClsModuleFile(path.c_str(), name, module, &why)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: cannot load classification plug-in %s - %s", source, path.c_str(),
                   VRM_PrintableText(why).c_str());
        return 0;
    }
    return 1;
}

namespace {

// Initialises the rules of every class (groups first, as the run walks them); *flags gathers
// the facts they read. 0 names the failing class.
int InitClasses(KLT_List<KLT_ClsClassGroup *> *groups, KLT_List<KLT_ClsClass *> *classes, VRM_Config *config,
                VRM_ConfigUser *config_user, KLT_U32 *flags)
{
    // Recurses through the groups and takes a null group list as the end. The first class that
    // fails stops the walk, so *flags is complete only on a return of 1.
    for (auto *g = groups ? groups->GetHead() : nullptr; g; g = g->next)
        if (!InitClasses(g->GetValue()->GetGroupList(), g->GetValue()->GetClassList(), config, config_user, flags))
            return 0;
    for (auto *c = classes->GetHead(); c; c = c->next) {
        KLT_SearchRuleList *rules = c->GetValue()->GetRuleList();
        // A class without rules needs no preparation and is still asked for its flags below.
        if (rules->GetRuleCount() && !rules->Init(config, config_user, nullptr)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsManager::Init: cannot initialize class - %s", c->GetValue()->GetClassName());
            return 0;
        }
        rules->GetFileInfoFlags(flags);
    }
    return 1;
}

} // namespace

KLT_ClsManager::KLT_ClsManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_FileOpManager(config, config_user, params), m_command(config_user), m_module(config_user), m_rules(config_user)
{
    m_source = "KLT_ClsManager";
    SetStatusRows(kLabels, kIcons);
}

// The workers use members of this class, so the run has to stop before they are destroyed.
KLT_ClsManager::~KLT_ClsManager() { StopProcess(1); }

// Sets up a run without starting it; 0 at any step means the manager is not ready. The owner
// decision comes near the end, as it needs the facts read by both the file rules and the classes.
int KLT_ClsManager::Init(KLT_ClsCommand *command)
{
    if (!command) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsManager::Init: no command");
        return 0;
    }
    m_command = *command;
    // The walk gets the inputs only: excluded directories and file rules are applied here, so
    // that what they leave out is counted.
    KLT_ClsCommand walk(m_command);
    walk.GetExcludeDirs()->Clear();
    walk.GetSearchRules()->ClearAll();
    if (!InitInputs(&walk, m_command.GetInputs(), "KLT_ClsManager"))
        return 0;
    m_exclude.ClearAll();
    KLT_ConfigObj *list = m_command.GetExcludeDirs();
    for (KLT_U32 i = 0; i < list->GetFieldCount(); ++i) {
        KLT_Field *field = nullptr;
        // Fields without a name are passed over; a name that cannot be used fails Init, since
        // ignoring it would let unwanted files in.
        if (!list->GetFieldByIndex(i, &field) || !field || !field->GetName() || !field->GetName()[0])
            continue;
        char why[200];
        if (!m_exclude.AddExcludeDir(field->GetName(), why, sizeof why)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsManager::Init: invalid excluded directory - %s", why);
            return 0;
        }
    }
    m_rules.SetContent(m_command.GetSearchRules());
    m_useRules = m_rules.GetRuleCount() > 0;
    if (m_useRules && !m_rules.Init(m_config, m_configUser, nullptr)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsManager::Init: cannot initialize the file rules");
        return 0;
    }
    if (!VRM_LoadClsModule(m_command.GetPluginName(), &m_module, "KLT_ClsManager"))
        return 0;
    KLT_U32 facts = 0;
    if (m_useRules)
        m_rules.GetFileInfoFlags(&facts);
    if (!InitClasses(m_module.GetGroupList(), m_module.GetClassList(), m_config, m_configUser, &facts))
        return 0;
    m_showUsers = m_command.GetShowUsers();
    // The walk does not describe owners: they are looked up per file when rules or the user
    // list need them.
    m_needOwner = m_showUsers || (facts & KLT_FILE_INFO_OWNER);
    SetRunOptions(m_command.GetStreamCount(), m_command.GetDirScanThreads(), m_command.GetFileDelay(),
                  m_command.GetBlockDelay());
    return 1;
}

// Numbers the classes by their place in the walk. A group with class b and a sub-group with class
// a, followed by a top-level class c, gives a = 0, b = 1, c = 2.
void KLT_ClsManager::CollectClasses(KLT_List<KLT_ClsClassGroup *> *groups, KLT_List<KLT_ClsClass *> *classes)
{
    // The same walk as KLT_ClsReport::InitResults: groups depth-first (sub-groups before a
    // group's own classes), then the top-level classes.
    struct Walk
    {
        std::vector<ClassRef> *out;
        void Group(KLT_ClsClassGroup *g)
        {
            for (auto *s = g->GetGroupList()->GetHead(); s; s = s->next)
                Group(s->GetValue());
            for (auto *c = g->GetClassList()->GetHead(); c; c = c->next)
                out->push_back({c->GetValue(), static_cast<KLT_U32>(out->size())});
        }
    } walk{&m_classes};
    for (auto *g = groups->GetHead(); g; g = g->next)
        walk.Group(g->GetValue());
    for (auto *c = classes->GetHead(); c; c = c->next)
        m_classes.push_back({c->GetValue(), static_cast<KLT_U32>(m_classes.size())});
}

int KLT_ClsManager::PrepareRun()
{
    for (auto *a : {&m_SkippedFiles, &m_DoneFiles, &m_ExcludedDirs, &m_ExcludedFiles})
        a->store(0);
    m_DoneSpace.store(0);
    m_ExcludedSpace.store(0);
    if (!m_report.InitResults(&m_module)) {
        Abort(KLT_ABORT_NO_MEMORY, "Out of memory");
        return 0;
    }
    // CollectClasses appends, so the classes of an earlier run have to go first.
    m_classes.clear();
    CollectClasses(m_module.GetGroupList(), m_module.GetClassList());
    // ProcessFile passes these indexes to the report, so a differing count could put files in the
    // wrong class or out of range.
    if (m_classes.size() != m_report.GetResultClasses().size()) {
        Abort(KLT_ABORT_FAILED, "Invalid classification module");
        return 0;
    }
    m_report.SetShowUsers(m_showUsers);
    m_report.SetPluginName(m_module.GetModuleName());
    return 1;
}

// Returns 0 to leave a directory out and 1 to go on. An empty rel is the input itself, which is
// not tested.
int KLT_ClsManager::OnDirectory(KLT_FileOpDir *dir)
{
    if (dir->rel.empty() || m_exclude.GetCount() == 0)
        return 1;
    std::string path = GetInputPath(dir->input);
    // Input / with rel home gives /home, and /data with a/b gives /data/a/b.
    if (path != "/")
        path += '/';
    path += dir->rel;
    if (!m_exclude.IsExcluded(path.c_str(), path.size()))
        return 1;
    m_ExcludedDirs.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void KLT_ClsManager::ProcessFile(unsigned /*worker*/, KLT_FileOpTask *task)
{
    if (!CheckPause())
        return;
    if (task->kind != KLT_FOP_FILE) {
        AddSkippedFile(); // links and special files hold no data of their own
        return;
    }
    KLT_U64 size = task->GetSize();
    const char *path = task->GetWholeFullName(); // in full however deep: what the result names
    if (m_needOwner) {
        char owner[260];
        KLT_U32 detail = 0;
        if (!KLT_GetFileUser(path, owner, sizeof owner, &detail) || !owner[0])
            KLT_StrCopy(owner, KLT_UNKNOWN_USER_NAME, sizeof owner);
        // Set before the facts are taken, so that owner rules see it; a failed or empty lookup
        // counts as the unknown user.
        task->SetUserName(owner);
    }
    tagKLT_RULE_FILE facts;
    VRM_GetRuleFile(task, &facts);
    // The file's rules, its exclusion rules and every class's, share one budget; a stop ends
    // them within a pattern.
    KLT_RuleScope scope(StopProbe, this);
    if (m_useRules && !VRM_EvaluateRule(&m_rules, facts)) {
        // A stop can also make the rules fail, so it is sorted out before the file is counted as
        // excluded.
        if (scope.GetDetail() == KLT_RULE_EVAL_STOPPED)
            return;
        // Rules that ran out of budget without a match leave the file excluded, with a line in the
        // log.
        if (scope.GetDetail() == KLT_RULE_EVAL_LIMIT)
            LogText(path, KLT_RULE_LIMIT_TEXT);
        m_ExcludedFiles.fetch_add(1, std::memory_order_relaxed);
        m_ExcludedSpace.fetch_add(size, std::memory_order_relaxed);
        return;
    }
    const ClassRef *hit = nullptr;
    // The first matching class takes the file, so the order of m_classes decides where rules
    // overlap.
    for (const ClassRef &ref : m_classes)
        if (VRM_EvaluateRule(ref.cls->GetRuleList(), facts)) {
            hit = &ref;
            break;
        }
    if (scope.GetDetail() == KLT_RULE_EVAL_STOPPED)
        return;
    // Counted whether or not a class was found: a file without a class, or refused by the
    // callback, is processed and skipped, not excluded.
    AddDone(1, size);
    if (scope.GetDetail() == KLT_RULE_EVAL_LIMIT)
        LogText(path, KLT_RULE_LIMIT_TEXT);
    // The callback runs on the worker thread outside m_reportLock, so several calls may overlap.
    if (!hit || (m_callback && !m_callback(task, m_callbackUser))) {
        AddSkippedFile();
        return;
    }
    {
        // One lock covers the user and the report entry, as the workers share both.
        std::lock_guard<std::mutex> lock(m_reportLock);
        // Stays KLT_NO_ID when users are not shown, even if rules needed the owner.
        KLT_U32 owner = KLT_NO_ID;
        if (m_showUsers) {
            KLT_UserInfo *user = nullptr;
            if (!m_report.GetUserList()->AddUser(task->GetUserName(), &user)) {
                AbortOnFatal(ENOMEM, path);
                return;
            }
            user->AddFile(size);
            owner = user->GetUserId();
        }
        if (!m_report.AddFile(hit->index, path, size, owner, task->GetFileDate())) {
            AbortOnFatal(ENOMEM, path);
            return;
        }
    }
    AddDoneFiles(1);
    AddDoneSpace(size);
}

KLT_U32 KLT_ClsManager::FinishRun(KLT_U32 status)
{
    // Refreshed first, so the rate read below covers the whole run.
    UpdateRates();
    m_report.SetTotalDirs(ScoutDirs());
    m_report.SetTotalFiles(ScoutFiles());
    m_report.SetTotalSpace(ScoutSpace());
    m_report.SetProcessedDirs(GetProcessedDirs());
    m_report.SetProcessedFiles(GetProcessedFiles());
    m_report.SetProcessedSpace(GetProcessedSpace());
    m_report.SetExcludedDirs(GetExcludedDirs());
    m_report.SetExcludedFiles(GetExcludedFiles());
    m_report.SetExcludedSpace(GetExcludedSpace());
    m_report.SetProcessTime(GetProcessTime());
    m_report.SetFilesPerSec(GetFilesPerSec());
    m_report.SetReportLevels(m_command.GetReportLevels());
    m_report.SetFilesPerClass(m_command.GetFilesPerClass());
    m_report.SetSortingMode(m_command.GetSortingMode());
    m_report.SetExportLevels(m_command.GetExportLevels());
    m_report.SetReportTitle(m_command.GetReportTitle());
    m_report.SetCommandName(m_command.GetName());
    m_report.SetCommandId(m_command.GetId());
    char text[260];
    if (KLT_GetHostName(text, sizeof text))
        m_report.SetHostName(text);
    if (KLT_GetUserName(text, sizeof text))
        m_report.SetUserName(text);
    // The date as the stores list it ("2026/12/14").
    const KLT_AbsTime made = KLT_GetAbsTime();
    m_report.SetDate(KLT_FormatAbsTimeEx(made, 0, "/", text, sizeof text));
    // Formats the same instant as the date, so the pair stays right when a run ends around
    // midnight.
    m_report.SetTime(KLT_FormatAbsTimeEx(made, 1, nullptr, text, sizeof text));
    // Emptied first, or the inputs would pile up over repeated runs.
    m_report.GetInputs()->Clear();
    for (auto *in = m_command.GetInputs()->GetHead(); in; in = in->next)
        m_report.GetInputs()->AddItemToTail(in->GetValue(), in->GetName());
    char signature[260], description[260];
    KLT_BuildInputTexts(m_report.GetInputs(), signature, sizeof signature, description, sizeof description);
    m_report.SetInputSignature(signature);
    m_report.SetInputDescription(description);
    KLT_ConfigObj *results = m_report.GetResults();
    results->Clear();
    results->AddField("ProcessedFiles", GetProcessedFiles(), 0);
    results->AddField("ClassifiedFiles", GetDoneFiles(), 0);
    results->AddField("SkippedFiles", GetSkippedFiles(), 0);
    results->AddField("ExcludedFiles", GetExcludedFiles(), 0);
    // This TotalSpace is the space processed, while SetTotalSpace above took the scout's figure.
    results->AddField("TotalSpace", GetProcessedSpace(), 0);
    m_report.SetReportStatus(status);
    return status;
}

void KLT_ClsManager::BuildRunningText(char *text, size_t size)
{
    char space[260];
    KLT_FormatSize(GetProcessedSpace(), space, sizeof space);
    // The cast fits the count to %ld, whatever its own type is.
    std::snprintf(text, size, "Total Files %ld, Total Space %s", static_cast<long>(GetProcessedFiles()), space);
}

// The value buffer has to hold 260 characters. An index outside 0 to 8 goes to KLT_FopNoRow.
int KLT_ClsManager::GetStatusValue(KLT_U32 index, char *value)
{
    switch (index) {
    case 0: KLT_FopCount(GetProcessedDirs(), value); return 1;
    case 1: KLT_FopCount(GetProcessedFiles(), value); return 1;
    case 2: KLT_FopSize(GetProcessedSpace(), value); return 1;
    case 3: KLT_FopTime(GetProcessTime(), value); return 1;
    case 4: std::snprintf(value, 260, "%.0f Files/Sec", GetFilesPerSec()); return 1;
    case 5: KLT_FopCount(GetExcludedDirs(), value); return 1;
    case 6: KLT_FopCount(GetExcludedFiles(), value); return 1;
    case 7: KLT_FopSize(GetExcludedSpace(), value); return 1;
    case 8: KLT_FopCount(m_processLog.GetErrorCount(), value); return 1;
    default: return KLT_FopNoRow(nullptr, value);
    }
}

