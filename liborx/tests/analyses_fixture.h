// Shared pieces of the analyses tests: a small size report, a rule kind that holds the
// evaluation until released (so that stops and restarts land mid-pass), and waits.
#pragma once

#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Sync.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace analyses_fixture {

// Polls until the object's status leaves 11 (each object's own GetProcessStatus).
template <class T> void WaitWhileRunning(T &object)
{
    while (object.GetProcessStatus() == 11)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

template <class Pred> void WaitUntil(Pred pred)
{
    while (!pred())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Matches every file, but the first evaluation waits until Release or until the watched
// stop event is set.
class GateRule : public KLT_FileRule
{
public:
    GateRule() : KLT_FileRule(KLT_RULE_TYPE_FILE_NAME) { m_nValid = 1; }

    void Watch(KLT_Event *stop) { m_stop.store(stop); }
    void Release() { m_released.store(true); }
    bool Entered() const { return m_entered.load(); }

    int Match(const tagKLT_RULE_FILE &) const override
    {
        if (!m_entered.exchange(true))
            while (!m_released.load() && !(m_stop.load() && m_stop.load()->IsSet()))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    }
    void GetFileInfoFlags(KLT_U32 *flags) override { *flags |= KLT_FILE_INFO_NAME; }
    KLT_SearchRule *Clone() const override { return new GateRule(); }

protected:
    void DescribeValue(char *buffer, KLT_U32) const override { buffer[0] = 0; }
    int IsOperatorValid(KLT_U32) const override { return 1; }

private:
    mutable std::atomic<bool> m_entered{false};
    std::atomic<bool> m_released{false};
    std::atomic<KLT_Event *> m_stop{nullptr};
};

inline KLT_SizeEntryInfo Info(KLT_U64 size, KLT_U32 owner = KLT_NO_ID)
{
    KLT_SizeEntryInfo info;
    info.size = size;
    info.sizeOnDisk = size;
    info.ownerId = owner;
    return info;
}

inline tagKLT_SIZE_LIST_ITEM *AddFile(KLT_SizeTreeWriter &w, KLT_SizeTree *dir, const char *name, KLT_U64 size,
                                      KLT_U32 owner = KLT_NO_ID)
{
    return w.AddFile(dir, name, std::strlen(name), Info(size, owner), size);
}

inline KLT_SizeTree *AddDir(KLT_SizeTreeWriter &w, KLT_SizeTree *dir, const char *name)
{
    return w.AddDirectory(dir, name, std::strlen(name), KLT_SizeEntryInfo{});
}

// The first entry of that name in the tree (depth first).
inline tagKLT_SIZE_LIST_ITEM *Find(KLT_SizeTree *tree, const char *name)
{
    for (auto *it = tree->GetFirstItem(); it; it = it->GetNext()) {
        if (std::strcmp(it->GetName(), name) == 0)
            return it;
        if (it->GetSubTree())
            if (auto *found = Find(it->GetSubTree(), name))
                return found;
    }
    return nullptr;
}

// Many files in many directories, for passes long enough to poll.
inline void BuildWideTree(KLT_SizeReport &report, KLT_U32 dirs, KLT_U32 files_per_dir)
{
    KLT_SizeTreeWriter w(report.GetSizeTree());
    KLT_SizeTree *top = AddDir(w, report.GetSizeTree(), "/wide");
    for (KLT_U32 d = 0; d < dirs; ++d) {
        std::string dn = "d" + std::to_string(d);
        KLT_SizeTree *dir = AddDir(w, top, dn.c_str());
        for (KLT_U32 f = 0; f < files_per_dir; ++f) {
            std::string fn = "f" + std::to_string(f) + (f % 2 ? ".jpg" : ".txt");
            AddFile(w, dir, fn.c_str(), f + 1);
        }
    }
    report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
    report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
}

} // namespace analyses_fixture
