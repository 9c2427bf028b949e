/*
 * Sorts files into named categories, such as sizes, ages, owners or hosts, and adds them up in
 * m_catReport. BeginPass prepares a Pass with the mode, rules and mounts; ClassifyFacts then
 * filters one file, has BuildName find its category and adds it. DoClassify walks a size tree on
 * the caller's thread, ClassifySizeTree on a thread of its own, and ClassifyRuleFile takes single
 * files. The report holds categories of one mode at a time, so ClearAll has to come before a
 * change of mode. m_lock is recursive because these methods call each other while holding it.
 */
#include "KLT_SizeClassifier.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileTask.h"
#include "KLT_FileTypes.h"
#include "KLT_Report.h"
#include "KLT_RuleTime.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr KLT_U32 kCheckEvery = 4096; // files between stop checks and progress updates
constexpr const char *kLocalShare = "Local Files";
constexpr const char *kUnknownGroup = "Unknown Group";

struct Mount
{
    std::string point;
    std::string host;
    std::string share;
};

// Undoes the octal escapes (\040) of /proc/self/mountinfo.
std::string Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs three more characters after the backslash. \040 gives 0, then 4, then 4 * 8 = 32,
        // a space; a sequence with a character outside 0 to 7 is kept as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            int v = 0;
            bool ok = true;
            for (size_t k = 1; k <= 3; ++k) {
                char c = text[i + k];
                if (c < '0' || c > '7') {
                    ok = false;
                    break;
                }
                v = v * 8 + (c - '0');
            }
            if (ok) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Gives the mounts in the order of the file. If it cannot be opened the list is empty, and
// BuildName falls back to the local host and share.
std::vector<Mount> ReadMounts(const std::string &local_host)
{
    std::vector<Mount> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, word;
        if (!(fields >> id >> parent >> dev >> root >> point))
            continue;
        // The number of optional fields before the lone - varies, so they are skipped by that mark
        // and not by count.
        while (fields >> word && word != "-") {
        }
        std::string type, source;
        if (!(fields >> type >> source))
            continue;
        Mount m;
        m.point = Unescape(point);
        KLT_SizeClassifier::GetMountOrigin(type, Unescape(source), local_host, &m.host, &m.share);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// Finds the longest mount point that holds the path, or null. The result points into the vector,
// so it lasts only while the vector is unchanged.
const Mount *MountOf(const std::vector<Mount> &mounts, const char *path)
{
    const Mount *best = nullptr;
    size_t plen = std::strlen(path);
    for (const auto &m : mounts) {
        size_t n = m.point.size();
        if (n > plen || std::strncmp(path, m.point.c_str(), n) != 0)
            continue;
        // The match has to end at a path boundary: /data holds /data/a but not /database. The root
        // is exempt, as its own slash is already the boundary.
        if (n != plen && m.point != "/" && path[n] != '/')
            continue;
        // With >= the later entry wins when two mounts share one point, as the later one covers
        // the earlier.
        if (!best || n >= best->point.size())
            best = &m;
    }
    return best;
}

// The extension as a file task keeps it: after the last ".", none for a leading dot only.
void ExtensionOf(const char *name, char (&ext)[64])
{
    const char *dot = std::strrchr(name, '.');
    KLT_StrCopy(ext, dot && dot != name ? dot + 1 : "", sizeof ext);
}

} // namespace

// Starts with the local host and share and replaces both only when a remote source can be split,
// so a malformed source counts as local. The share is the whole source, server included, which
// keeps equal share names on two servers apart.
void KLT_SizeClassifier::GetMountOrigin(const std::string &type, const std::string &source, const std::string &local_host,
                                        std::string *host, std::string *share)
{
    *host = local_host;
    *share = kLocalShare;
    if (type == "cifs" || type == "smb3" || type == "smbfs") {
        // //server/share
        size_t start = source.find_first_not_of("/\\");
        if (start == std::string::npos)
            return;
        size_t end = source.find_first_of("/\\", start);
        *host = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
        *share = source;
    } else if (type.rfind("nfs", 0) == 0 || type == "fuse.sshfs" || type == "sshfs") {
        // server:/export, user@host:path
        size_t colon = source.find(':');
        if (colon == std::string::npos || colon == 0)
            return;
        std::string server = source.substr(0, colon);
        // user@host:path is cut at the colon to user@host, and then to host.
        size_t at = server.rfind('@');
        *host = at == std::string::npos ? server : server.substr(at + 1);
        *share = source;
    }
}

// DOM\bob gives DOM and bob@site gives site. A name without either form, or with an empty domain
// as in \bob or bob@, belongs to the local host.
std::string KLT_SizeClassifier::GetNameDomain(const std::string &name, const std::string &local_host)
{
    size_t slash = name.find('\\');
    if (slash != std::string::npos && slash > 0)
        return name.substr(0, slash);
    size_t at = name.rfind('@');
    if (at != std::string::npos && at + 1 < name.size())
        return name.substr(at + 1);
    return local_host;
}

// The state of one run through files in one mode. DoClassify keeps it on the stack,
// ClassifySizeTree in m_threadPass for the thread, and ClassifyRuleFile in m_filePass across
// calls.
struct KLT_SizeClassifier::Pass
{
    KLT_U32 mode = 0;
    // 0 for the creation time, 1 for the modification time, another value for the access time;
    // KLT_NO_ID when the mode reads no time.
    KLT_U32 stamp = KLT_NO_ID;
    KLT_SizeReport *report = nullptr;
    KLT_SizeTree *tree = nullptr;
    int filteredOnly = 0;
    std::unique_ptr<KLT_SearchRuleList> rules; // prepared copy, or null
    // Read once for the pass, so that the ages of its files are measured from the same day.
    tagKLT_LOCAL_TIME now;
    bool needPath = false;
    std::vector<Mount> mounts;
    // Null when the pass cannot be stopped, as in DoClassify and ClassifyRuleFile.
    KLT_Event *stop = nullptr;
    KLT_U32 total = 0;
    KLT_U32 done = 0;
    KLT_U32 limitHits = 0; // files whose rules reached their limit
    bool stopped = false;  // a stop seen within a file's rules
};

KLT_SizeClassifier::KLT_SizeClassifier(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                                       KLT_SearchRuleSet *rules)
    : m_config(config), m_configUser(config_user), m_params(params), m_customSource(rules)
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0])
        std::strcpy(host, "localhost");
    m_hostName = host;
    m_nValid = 1;
}

KLT_SizeClassifier::~KLT_SizeClassifier() { Unlock("KLT_SizeClassifier::~KLT_SizeClassifier"); }

int KLT_SizeClassifier::Init() { return InitCustomRules(); }

// Works on a private copy and puts it in place at the end: if a rule cannot be prepared, the
// previous m_custom stays in use. Without a source the set is empty, and custom mode puts files
// under KLT_UNKNOWN_FILES_CATEGORY.
int KLT_SizeClassifier::InitCustomRules()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto copy = std::make_unique<KLT_SearchRuleSet>(m_configUser);
    if (m_customSource && !copy->SetContent(m_customSource))
        return 0;
    for (auto *it = copy->GetHead(); it; it = it->next) {
        if (!it->GetValue()->Init(m_config, m_configUser, m_params)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeClassifier::InitCustomRules: cannot use the rules of category %s",
                       it->GetName() ? it->GetName() : "");
            return 0;
        }
    }
    m_custom = std::move(copy);
    return 1;
}

int KLT_SizeClassifier::ClearAll()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_catReport.ClearAll();
    // Makes the next ClassifyRuleFile go through BeginPass, which sets the mode on the empty
    // report and builds the starting categories again.
    m_filePass.reset();
    return 1;
}

// Fills a fresh Pass and readies the report for its mode. The checks that can fail come before
// SetClsMode, so a refused pass leaves the categories as they were.
int KLT_SizeClassifier::BeginPass(KLT_U32 mode, KLT_SizeReport *report, KLT_SearchRuleList *rules, Pass *pass)
{
    if (!VRM_IsClsModeValid(mode)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeClassifier: invalid category mode - %u", mode);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Names of two modes would mix in one report. A second pass in the same mode is allowed and
    // adds to the counts already held.
    if (m_catReport.GetCatCount() != 0 && m_catReport.GetClsMode() != mode) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeClassifier: categories of mode %u are held; clear them before mode %u",
                   m_catReport.GetClsMode(), mode);
        return 0;
    }
    if (mode == KLT_CLS_CUSTOM && !m_custom && !InitCustomRules())
        return 0;
    pass->mode = mode;
    pass->stamp = VRM_GetClsModeStamp(mode);
    pass->report = report;
    VRM_GetLocalTime(VRM_GetRuleNow(), &pass->now);
    if (rules) {
        pass->rules = std::make_unique<KLT_SearchRuleList>(m_configUser);
        if (!pass->rules->SetContent(rules) || !pass->rules->Init(m_config, m_configUser, m_params)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeClassifier: cannot use the file rules");
            return 0;
        }
    }
    pass->needPath = rules != nullptr || mode == KLT_CLS_CUSTOM || mode == KLT_CLS_DIRECTORY || mode == KLT_CLS_HOST ||
                     mode == KLT_CLS_SHARE;
    if (mode == KLT_CLS_HOST || mode == KLT_CLS_SHARE)
        pass->mounts = ReadMounts(m_hostName);
    m_catReport.SetClsMode(mode);
    PreBuild(*pass);
    return 1;
}

// Adds the expected categories before the pass sees a file, so that empty ones show up too. The
// names have to be spelled as BuildName spells them, or files would land in a second category
// beside the empty one.
void KLT_SizeClassifier::PreBuild(const Pass &pass)
{
    if (!m_preBuildCategories || VRM_GetClsModeChartType(pass.mode) != 1)
        return;
    const KLT_U32 mode = pass.mode;
    std::vector<std::string> names;
    char name[512];
    if (mode == KLT_CLS_SIZE) {
        for (KLT_U32 i = 0; i < VRM_GetSizeClassCount(); ++i)
            names.emplace_back(VRM_GetSizeClass(i)->name);
    } else if (mode >= KLT_CLS_CTIME && mode <= KLT_CLS_ATIME) {
        for (KLT_U32 i = 0; i < VRM_GetAgeBandCount(); ++i)
            names.push_back(std::string(VRM_GetClsModeLead(mode)) + " " + VRM_GetAgeBandName(i));
    } else if (mode >= KLT_CLS_CYEAR && mode <= KLT_CLS_AYEAR) {
        // No years are built when m_minYear is 0. 2020 to 2023 gives four categories, a reversed
        // range none, and the bound of 9999 ends the loop for a huge m_maxYear.
        for (KLT_U32 y = m_minYear; m_minYear && y <= m_maxYear && y <= 9999; ++y)
            if (VRM_BuildYearCategory(mode, static_cast<int>(y), name, sizeof name))
                names.emplace_back(name);
    } else if (mode >= KLT_CLS_CHOUR && mode <= KLT_CLS_AHOUR) {
        for (int h = 0; h < 24; ++h)
            if (VRM_BuildHourCategory(mode, h, name, sizeof name))
                names.emplace_back(name);
    } else if (mode >= KLT_CLS_CWEEKDAY && mode <= KLT_CLS_AWEEKDAY) {
        for (int d = 0; d < 7; ++d)
            if (VRM_BuildWeekDayCategory(mode, d, name, sizeof name))
                names.emplace_back(name);
    }
    const std::string lead = std::string(VRM_GetClsModeLead(mode)) + " ";
    for (auto &n : names) {
        if (m_buildShortNames && !lead.empty() && n.rfind(lead, 0) == 0)
            n.erase(0, lead.size());
        m_catReport.AddCategory(n);
    }
}

// Looks up the user's primary group once and remembers the answer, failures included, so many
// files of one owner cost one lookup. An unknown user gives kUnknownGroup; a group without an
// entry gives its number as text, for example 1000.
const std::string &KLT_SizeClassifier::GroupOf(const std::string &user)
{
    auto it = m_groups.find(user);
    if (it != m_groups.end())
        return it->second;
    std::string group = kUnknownGroup;
    std::vector<char> buffer(16384);
    struct passwd pw{};
    struct passwd *pwp = nullptr;
    if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &pwp) == 0 && pwp) {
        // Copied out first, because the second lookup reuses the buffer that the password entry
        // points into.
        gid_t gid = pw.pw_gid;
        struct group gr{};
        struct group *grp = nullptr;
        if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &grp) == 0 && grp && grp->gr_name)
            group = grp->gr_name;
        else
            group = std::to_string(gid);
    }
    return m_groups.emplace(user, group).first->second;
}

// Finds the category name for one file and returns false for a mode it does not know. Cases that
// return inside the switch give a finished name; those that break leave it in text and share the
// shortening at the end.
bool KLT_SizeClassifier::BuildName(Pass &pass, const tagKLT_RULE_FILE &file, std::string &name)
{
    char text[512];
    const KLT_U32 mode = pass.mode;
    tagKLT_LOCAL_TIME t;
    if (pass.stamp != KLT_NO_ID) {
        KLT_AbsTime stamp = pass.stamp == 0 ? file.creationTime : pass.stamp == 1 ? file.modificationTime : file.accessTime;
        VRM_GetLocalTime(stamp, &t);
    }
    const char *user = *file.userName ? file.userName : KLT_UNKNOWN_USER_NAME;
    switch (mode) {
    case KLT_CLS_EXTENSION:
        if (!*file.fileExt) {
            name = KLT_NOEXT_CATEGORY;
        } else {
            name = file.fileExt;
            // Folds the ASCII letters, so jpg and JPG share a category; other bytes stay as they
            // are in any locale.
            for (char &c : name)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
        }
        return true;
    case KLT_CLS_FILE_TYPE: name = VRM_GetFileTypeCategory(file.fileExt); return true;
    case KLT_CLS_SIZE: name = VRM_GetSizeClassName(file.size); return true;
    case KLT_CLS_USER: name = user; return true;
    case KLT_CLS_CTIME: case KLT_CLS_MTIME: case KLT_CLS_ATIME:
        // Ages are differences of day numbers: day 103 against a file of day 100 gives 3, whatever
        // the hours.
        VRM_BuildAgeCategory(mode, pass.now.dayNumber - t.dayNumber, text, sizeof text);
        break;
    case KLT_CLS_CDATE: case KLT_CLS_MDATE: case KLT_CLS_ADATE:
        VRM_BuildDateCategory(mode, t.year, t.month, text, sizeof text);
        break;
    case KLT_CLS_CDAYS: case KLT_CLS_MDAYS: case KLT_CLS_ADAYS:
        VRM_BuildDaysCategory(mode, pass.now.dayNumber - t.dayNumber, text, sizeof text);
        break;
    case KLT_CLS_CYEAR: case KLT_CLS_MYEAR: case KLT_CLS_AYEAR:
        VRM_BuildYearCategory(mode, t.year, text, sizeof text);
        break;
    case KLT_CLS_CHOUR: case KLT_CLS_MHOUR: case KLT_CLS_AHOUR:
        VRM_BuildHourCategory(mode, t.hour, text, sizeof text);
        break;
    case KLT_CLS_CWEEKDAY: case KLT_CLS_MWEEKDAY: case KLT_CLS_AWEEKDAY:
        VRM_BuildWeekDayCategory(mode, t.weekDay, text, sizeof text);
        break;
    case KLT_CLS_CUSTOM:
        // Stays when no category matches. The first match wins, so the order of the custom
        // categories matters when their rules overlap.
        name = KLT_UNKNOWN_FILES_CATEGORY;
        for (auto *it = m_custom ? m_custom->GetHead() : nullptr; it; it = it->next)
            if (VRM_EvaluateRule(it->GetValue(), file)) {
                name = it->GetName() ? it->GetName() : "";
                break;
            }
        return true;
    case KLT_CLS_CHANGE: name = KLT_NO_CHANGE_CATEGORY; return true;
    case KLT_CLS_ATTRIBUTES:
        VRM_BuildAttributeName(file.attributes, text, sizeof text);
        break;
    case KLT_CLS_DIRECTORY: name = *file.dirName ? file.dirName : "/"; return true;
    case KLT_CLS_GROUP: name = GroupOf(user); return true;
    case KLT_CLS_USER_DOMAIN: name = GetNameDomain(user, m_hostName); return true;
    case KLT_CLS_GROUP_DOMAIN: name = GetNameDomain(GroupOf(user), m_hostName); return true;
    case KLT_CLS_HOST:
    case KLT_CLS_SHARE: {
        const Mount *m = MountOf(pass.mounts, file.fullName);
        name = m ? (mode == KLT_CLS_HOST ? m->host : m->share) : (mode == KLT_CLS_HOST ? m_hostName : kLocalShare);
        return true;
    }
    default: return false;
    }
    name = text;
    if (m_buildShortNames) {
        const std::string lead = std::string(VRM_GetClsModeLead(mode)) + " ";
        if (name.rfind(lead, 0) == 0)
            name.erase(0, lead.size());
    }
    return true;
}

// Classifies one file: 0 means a stop or a failure and ends the walk, 1 means done. A file the
// rules leave out also gives 1, with the category still null.
int KLT_SizeClassifier::ClassifyFacts(Pass &pass, const tagKLT_RULE_FILE &file, tagKLT_CLS_CATEGORY **category)
{
    if (category)
        *category = nullptr;
    // The filter and the custom categories of one file share one budget.
    KLT_RuleScope scope(pass.stop);
    int passes = !pass.rules || VRM_EvaluateRule(pass.rules.get(), file);
    std::string name;
    if (passes && !BuildName(pass, file, name))
        return 0;
    // Checked before the verdict is used, since rules that were cut short have not decided
    // anything about the file.
    if (scope.GetDetail() == KLT_RULE_EVAL_STOPPED) {
        pass.stopped = true;
        return 0;
    }
    if (scope.GetDetail() == KLT_RULE_EVAL_LIMIT)
        ++pass.limitHits;
    if (!passes)
        return 1;
    if (!m_catReport.AddFile(name, file.size, file.fileName)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeClassifier: cannot add category %s", name.c_str());
        return 0;
    }
    if (category)
        *category = m_catReport.FindCategory(name);
    return 1;
}

// Walks the tree with a stack of its own instead of recursion, so deep directories cannot exhaust
// the call stack. m_lock is held until the walk ends: ClearAll and ClassifyRuleFile on other
// threads wait that long.
int KLT_SizeClassifier::ClassifyTree(Pass &pass, KLT_SizeTree *top)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const KLT_UserList *users = pass.report ? pass.report->GetUserList() : nullptr;
    KLT_U32 lastOwner = KLT_NO_ID;
    const char *lastUser = KLT_UNKNOWN_USER_NAME;
    std::vector<KLT_SizeTree *> stack{top};
    std::string dir, full;
    char ext[64];
    while (!stack.empty()) {
        KLT_SizeTree *node = stack.back();
        stack.pop_back();
        dir.clear();
        if (pass.needPath)
            dir = node->GetFullPath(); // a path of any length: the tree keeps names
        for (auto *item = node->GetFirstItem(); item; item = item->next) {
            if (item->IsDirectory()) {
                stack.push_back(item->GetSubTree());
                continue;
            }
            // A further name of a hard-linked file: the file is classified under its counted name.
            if (item->IsExtraLink() || (pass.filteredOnly && !item->GetFilterMark()))
                continue;
            // The facts point into ext, full and dir, which the next item overwrites, so they are
            // good for this one call.
            tagKLT_RULE_FILE file;
            file.fileName = item->GetName();
            ExtensionOf(file.fileName, ext);
            file.fileExt = ext;
            if (pass.needPath) {
                full = dir;
                if (!full.empty() && full.back() != '/')
                    full += '/';
                full += file.fileName;
                file.fullName = full.c_str();
                file.dirName = dir.c_str();
                file.fullNameLength = static_cast<KLT_U32>(full.size());
            } else {
                file.fullName = file.fileName;
                file.fullNameLength = static_cast<KLT_U32>(std::strlen(file.fileName));
            }
            KLT_U32 owner = item->GetOwnerId();
            // Runs of files with one owner reuse the last name. The start values pair KLT_NO_ID
            // with the unknown user, so files without an owner need no lookup at first.
            if (owner != lastOwner) {
                KLT_UserInfo *info = nullptr;
                lastUser = users && owner != KLT_NO_ID && users->GetUserInfo(owner, &info) ? info->GetUserName()
                                                                                          : KLT_UNKNOWN_USER_NAME;
                lastOwner = owner;
            }
            file.userName = lastUser;
            file.size = item->GetSize();
            file.creationTime = item->GetCreationTime();
            file.modificationTime = item->GetModificationTime();
            file.accessTime = item->GetAccessTime();
            file.attributes = item->attributes;
            if (!ClassifyFacts(pass, file)) {
                LogLimitHits(pass);
                return 0;
            }
            if (++pass.done % kCheckEvery == 0) {
                if (pass.stop && pass.stop->Wait(0) == KLT_WAIT_OK)
                    return 0;
                // Computed in double because done * 100 would overflow 32 bits above 42,949,672
                // files; 8192 of 10000 gives 81.
                if (pass.total)
                    m_progress.store(static_cast<KLT_U32>(static_cast<double>(pass.done) * 100.0 / pass.total),
                                     std::memory_order_relaxed);
            }
        }
    }
    // Skipped links and unmarked files are not counted in done, so the end value is set outright.
    m_progress.store(100, std::memory_order_relaxed);
    LogLimitHits(pass);
    return 1;
}

void KLT_SizeClassifier::LogLimitHits(Pass &pass)
{
    if (pass.limitHits)
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeClassifier: %" PRIu32 " files not matched: their rules reached their limit",
                   pass.limitHits);
    pass.limitHits = 0;
}

int KLT_SizeClassifier::ClassifyFile(KLT_FileTask *file, KLT_U32 mode)
{
    if (!file)
        return 0;
    tagKLT_RULE_FILE facts;
    VRM_GetRuleFile(file, &facts);
    return ClassifyRuleFile(facts, mode);
}

// Keeps m_filePass between calls, so the mounts and the current day are read at the first file and
// not for each one. They stay fixed until the mode changes or ClearAll is called.
int KLT_SizeClassifier::ClassifyRuleFile(const tagKLT_RULE_FILE &file, KLT_U32 mode, tagKLT_CLS_CATEGORY **category)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_filePass || m_filePass->mode != mode) {
        auto pass = std::make_unique<Pass>();
        if (!BeginPass(mode, nullptr, nullptr, pass.get()))
            return 0;
        m_filePass = std::move(pass);
    }
    return ClassifyFacts(*m_filePass, file, category);
}

// Runs to its end on the caller's thread, as the pass gets no stop event. The report supplies both
// the tree and the user names.
int KLT_SizeClassifier::DoClassify(KLT_SizeReport *report, KLT_U32 mode, KLT_U32, KLT_SearchRuleList *rules,
                                   KLT_ProgressObj *)
{
    if (!report)
        return 0;
    if (GetProcessStatus() == 11) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeClassifier::DoClassify: a classification is running");
        return 0;
    }
    Pass pass;
    if (!BeginPass(mode, report, rules, &pass))
        return 0;
    pass.total = report->GetSizeTree()->GetTotalFiles();
    return ClassifyTree(pass, report->GetSizeTree());
}

// Starts the walk and returns at once; the outcome comes later through the status. The tree and
// the report are kept as plain pointers and have to outlive the thread. Without a report the files
// count under the unknown user.
int KLT_SizeClassifier::ClassifySizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 mode, int filtered_only,
                                         KLT_SearchRuleList *rules)
{
    if (!tree)
        return 0;
    if (GetProcessStatus() == 11) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeClassifier::ClassifySizeTree: a classification is running");
        return 0;
    }
    Unlock("KLT_SizeClassifier::ClassifySizeTree"); // joins a finished thread
    auto pass = std::make_unique<Pass>();
    if (!BeginPass(mode, report, rules, pass.get()))
        return 0;
    pass->tree = tree;
    pass->filteredOnly = filtered_only;
    pass->stop = GetStopEvent();
    pass->total = tree->GetTotalFiles();
    // Handed to a member because the thread outlives this call. The join above must come first, as
    // the earlier thread used the pass replaced here.
    m_threadPass = std::move(pass);
    m_progress.store(0, std::memory_order_relaxed);
    m_status.store(11, std::memory_order_release);
    KLT_U32 error = 0;
    if (!Lock(&error)) {
        m_status.store(0, std::memory_order_release);
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeClassifier::ClassifySizeTree: cannot start thread (ERR:%u)", error);
        return 0;
    }
    return 1;
}

KLT_U32 KLT_SizeClassifier::ThreadFunc()
{
    int ok = m_threadPass ? ClassifyTree(*m_threadPass, m_threadPass->tree) : 0;
    m_status.store(ok ? 1 : 0, std::memory_order_release);
    return static_cast<KLT_U32>(ok);
}

int KLT_SizeClassifier::StopProcess()
{
    Unlock("KLT_SizeClassifier::StopProcess");
    // Freed after the join, since the thread reads the pass until it returns.
    m_threadPass.reset();
    m_status.store(10, std::memory_order_release);
    return 1;
}
