/*
 * Decides which size actions of a finished report are triggered and adds a pending result to the
 * report for each directory where one holds. KLT_EvaluateSizeActions picks the directories by the
 * condition's mode, and Evaluate tests each with KLT_IsSizeActionTriggered and fills the result.
 * The condition is on file count, used space or the free space of the file system, which is read
 * live from the path and not from the report. KLT_SizeActionsCtrl later runs the results.
 */
#include "KLT_SizeActionEval.h"

#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SizeAction.h"
#include "KLT_SizeActionResult.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"
#include "KLT_Text.h"
#include "KLT_TreePath.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <new>
#include <string>

namespace {

constexpr KLT_U32 kUnitsFiles = 0, kUnitsFreePercent = 7;

// Equality is on whole units, truncated: 5.5 MiB with a 1 MiB unit and value 5 is both equal to 5
// and greater than 5. An unknown type never holds.
bool Compare(KLT_U32 type, KLT_U64 quantity, KLT_U64 unit, KLT_U32 value)
{
    // The product needs more than 64 bits: a value near 2^32 times a unit of 2^40 comes to about
    // 2^72.
    const unsigned __int128 limit = static_cast<unsigned __int128>(value) * unit;
    switch (type) {
    case 0: return quantity > limit;
    case 1: return quantity < limit;
    case 2: return quantity / unit == value;
    default: return false;
    }
}

// The file system's numbers for the directory at path, of any length.
int FreeSpace(const char *path, struct statvfs *fs)
{
    int fd = KLT_OpenPathAt(path, O_PATH);
    if (fd < 0)
        return -1;
    int rc = fstatvfs(fd, fs);
    // close may change errno, and the caller logs the error of fstatvfs.
    int error = errno;
    close(fd);
    errno = error;
    return rc;
}

// Evaluates the action on the directory whose whole path is path; a result (and a count on
// the node) when it holds. 0 when the result cannot be kept.
int Evaluate(KLT_SizeReport *report, KLT_SizeAction *action, KLT_SizeTree *node, const std::string &path,
             KLT_U32 *added)
{
    if (!KLT_IsSizeActionTriggered(action, node, path.c_str()))
        return 1;
    auto *result = new (std::nothrow) KLT_SizeActionResult();
    KLT_U32 id = KLT_NO_ID;
    if (!result || !report->GetActionsResultList()->AddItemToTail(result, &id)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_EvaluateSizeActions: cannot add action result");
        delete result;
        return 0;
    }
    // This is the action's id, not the list's item id; KLT_SizeActionsCtrl looks the action up
    // again by it.
    result->SetResultId(action->GetActionId());
    char shown[KLT_SizeActionResult::kDirNameSize];
    if (path.size() >= sizeof shown) {
        // The result holds and runs; its directory is shown shortened in the middle.
        KLT_REPORT(KLT_LOG_ERROR,
                   "KLT_EvaluateSizeActions: the directory of action %" PRIu32
                   " does not fit the result's %zu bytes and is shown shortened - %s",
                   action->GetActionId(), sizeof shown, path.c_str());
    }
    KLT_CopyElided(shown, sizeof shown, path.data(), path.size());
    result->SetDirName(shown);
    result->SetActionData(action);
    // KLT_SizeActionsCtrl picks up only results with status 1.
    result->SetProcessStatus(1);
    node->AddActionCount();
    ++*added;
    return 1;
}

} // namespace

int KLT_IsSizeActionTriggered(const KLT_SizeAction *action, KLT_SizeTree *node, const char *path)
{
    const KLT_U32 units = action->GetCondUnits();
    const KLT_U32 type = action->GetCondType();
    const KLT_U32 value = action->GetCondValue();
    if (units == kUnitsFiles)
        return Compare(type, node->GetTotalFiles(), 1, value);
    // Units 1, 2 and 3 shift by 20, 30 and 40 bits, which gives MiB, GiB and TiB.
    if (units >= 1 && units <= 3)
        return Compare(type, node->GetTotalSpace(), KLT_U64(1) << (10 * (units + 1)), value);
    if (units < 4 || units > kUnitsFreePercent)
        return 0;
    struct statvfs fs;
    // Free space that cannot be read counts as not triggered, so no action runs on an unknown
    // number.
    if (!path || FreeSpace(path, &fs) != 0) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_EvaluateSizeActions: cannot read the free space (ERR:%d) - %s", errno,
                   path ? path : "");
        return 0;
    }
    // f_bavail counts blocks of f_frsize bytes that unprivileged users may still take, so it can
    // be below the total free space.
    const KLT_U64 free_bytes = static_cast<KLT_U64>(fs.f_bavail) * fs.f_frsize;
    if (units == kUnitsFreePercent) {
        // Whole percent of the file system's size; an empty size gives 0.
        const KLT_U64 percent = fs.f_blocks ? static_cast<KLT_U64>(fs.f_bavail) * 100 / fs.f_blocks : 0;
        return Compare(type, percent, 1, value);
    }
    // Units 4 to 6 use the same three sizes as 1 to 3: unit 5 with value 10 shifts by 30 and
    // compares with 10 GiB.
    return Compare(type, free_bytes, KLT_U64(1) << (10 * (units - 2)), value);
}

KLT_U32 KLT_EvaluateSizeActions(KLT_SizeReport *report, const KLT_SizeActionList *actions)
{
    if (!report || !actions)
        return 0;
    KLT_U32 added = 0;
    KLT_TreePath path; // paths of any length
    for (auto *a = actions->GetHead(); a; a = a->next) {
        KLT_SizeAction *action = a->GetValue();
        if (!action)
            continue;
        // The directory itself (mode 2) or each directory directly under it.
        KLT_SizeTree *root = report->GetSizeTree();
        KLT_SizeTree *dir = root;
        const KLT_U32 mode = action->GetCondMode();
        if (mode == 1 || mode == 2) {
            dir = nullptr;
            // Modes 1 and 2 need a named directory below the root; an empty name, a miss or the
            // root itself skips this action only.
            if (!*action->GetCondDir() || !root->GetDirectory(action->GetCondDir(), &dir) || !dir || dir == root) {
                KLT_REPORT(KLT_LOG_INFO, "KLT_EvaluateSizeActions: condition directory not in the report - %s",
                           action->GetCondDir());
                continue;
            }
        } else if (mode != 0) {
            continue;
        }
        const size_t length = path.Start(dir);
        if (mode == 2) {
            // A result that cannot be kept ends the whole evaluation; those added before stay and
            // are counted.
            if (!Evaluate(report, action, dir, path.String(), &added))
                return added;
            continue;
        }
        for (auto *it = dir->GetFirstItem(); it; it = it->GetNext()) {
            if (!it->IsDirectory() || !it->GetSubTree())
                continue;
            // Each child is appended at the parent's length, so it takes the place of the previous
            // child's name.
            path.Append(length, it->GetName());
            if (!Evaluate(report, action, it->GetSubTree(), path.String(), &added))
                return added;
        }
    }
    return added;
}
