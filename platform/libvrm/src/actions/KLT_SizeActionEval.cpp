#include "KLT_SizeActionEval.h"

#include "KLT_Report.h"
#include "KLT_SizeAction.h"
#include "KLT_SizeActionResult.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cinttypes>
#include <new>
#include <vector>

namespace {

constexpr KLT_U32 kUnitsFiles = 0, kUnitsFreePercent = 7;

bool Compare(KLT_U32 type, KLT_U64 quantity, KLT_U64 unit, KLT_U32 value)
{
    const unsigned __int128 limit = static_cast<unsigned __int128>(value) * unit;
    switch (type) {
    case 0: return quantity > limit;
    case 1: return quantity < limit;
    case 2: return quantity / unit == value;
    default: return false;
    }
}

bool FullPath(KLT_SizeTree *node, std::vector<char> *path)
{
    path->assign(4096, 0);
    KLT_U32 len = 0;
    return node->BuildFullName(path->data(), static_cast<KLT_U32>(path->size()), &len) != 0;
}

} // namespace

int KLT_IsSizeActionTriggered(const KLT_SizeAction *action, KLT_SizeTree *node, const char *path)
{
    const KLT_U32 units = action->GetCondUnits();
    const KLT_U32 type = action->GetCondType();
    const KLT_U32 value = action->GetCondValue();
    if (units == kUnitsFiles)
        return Compare(type, node->GetTotalFiles(), 1, value);
    if (units >= 1 && units <= 3)
        return Compare(type, node->GetTotalSpace(), KLT_U64(1) << (10 * (units + 1)), value);
    if (units < 4 || units > kUnitsFreePercent)
        return 0;
    struct statvfs fs;
    if (!path || statvfs(path, &fs) != 0) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_EvaluateSizeActions: cannot read the free space (ERR:%d) - %s", errno,
                   path ? path : "");
        return 0;
    }
    const KLT_U64 free_bytes = static_cast<KLT_U64>(fs.f_bavail) * fs.f_frsize;
    if (units == kUnitsFreePercent) {
        // Whole percent of the file system's size; an empty size gives 0.
        const KLT_U64 percent = fs.f_blocks ? static_cast<KLT_U64>(fs.f_bavail) * 100 / fs.f_blocks : 0;
        return Compare(type, percent, 1, value);
    }
    return Compare(type, free_bytes, KLT_U64(1) << (10 * (units - 2)), value);
}

KLT_U32 KLT_EvaluateSizeActions(KLT_SizeReport *report, const KLT_SizeActionList *actions)
{
    if (!report || !actions)
        return 0;
    KLT_U32 added = 0;
    for (auto *a = actions->GetHead(); a; a = a->next) {
        KLT_SizeAction *action = a->GetValue();
        if (!action)
            continue;
        std::vector<KLT_SizeTree *> nodes;
        KLT_SizeTree *root = report->GetSizeTree();
        if (action->GetCondMode() == 0) {
            for (auto *it = root->GetFirstItem(); it; it = it->GetNext())
                if (it->IsDirectory() && it->GetSubTree())
                    nodes.push_back(it->GetSubTree());
        } else if (action->GetCondMode() == 1 || action->GetCondMode() == 2) {
            KLT_SizeTree *dir = nullptr;
            if (!*action->GetCondDir() || !root->GetDirectory(action->GetCondDir(), &dir) || !dir || dir == root) {
                KLT_REPORT(KLT_LOG_INFO, "KLT_EvaluateSizeActions: condition directory not in the report - %s",
                           action->GetCondDir());
                continue;
            }
            if (action->GetCondMode() == 2) {
                nodes.push_back(dir);
            } else {
                for (auto *it = dir->GetFirstItem(); it; it = it->GetNext())
                    if (it->IsDirectory() && it->GetSubTree())
                        nodes.push_back(it->GetSubTree());
            }
        } else {
            continue;
        }
        for (KLT_SizeTree *node : nodes) {
            std::vector<char> path;
            if (!FullPath(node, &path)) {
                KLT_REPORT(KLT_LOG_ERROR, "KLT_EvaluateSizeActions: directory path too long, action %" PRIu32
                                          " not evaluated there",
                           action->GetActionId());
                continue;
            }
            if (!KLT_IsSizeActionTriggered(action, node, path.data()))
                continue;
            auto *result = new (std::nothrow) KLT_SizeActionResult();
            KLT_U32 id = KLT_NO_ID;
            if (!result || !report->GetActionsResultList()->AddItemToTail(result, &id)) {
                KLT_REPORT(KLT_LOG_ERROR, "KLT_EvaluateSizeActions: cannot add action result");
                delete result;
                return added;
            }
            result->SetResultId(action->GetActionId());
            result->SetDirName(path.data());
            result->SetActionData(action);
            result->SetProcessStatus(1);
            node->AddActionCount();
            ++added;
        }
    }
    return added;
}
