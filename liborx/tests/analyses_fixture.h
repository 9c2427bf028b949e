// Shared pieces of the analyses tests: a small size report, a rule kind that holds the
// evaluation until released (so that stops and restarts land mid-pass), and the wait for a
// worker's end.
#pragma once

#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace analyses_fixture {

// The deadline of a wait for work a test started: far beyond need.
inline constexpr KLT_U32 kLongWaitMs = 120000;

// Waits until the object's thread has ended, its final status set (a thread object's Wait).
template <class T> void WaitWhileRunning(T &object)
{
    EXPECT_NE(object.Wait(kLongWaitMs), KLT_WAIT_TIMEOUT) << "still running";
}

// Matches every file, but the first evaluation waits there until Release or until the watched
// stop event is set.
class GateRule : public KLT_FileRule
{
public:
    GateRule() : KLT_FileRule(KLT_RULE_TYPE_FILE_NAME) { m_nValid = 1; }

    void Watch(KLT_Event *stop)
    {
        m_stop.store(stop);
        m_wake.Set();
    }
    void Release()
    {
        m_released.store(true);
        m_wake.Set();
    }
    // Waits until an evaluation holds at the gate; false after the long deadline.
    bool WaitEntered() { return m_entered.Wait(kLongWaitMs) == KLT_WAIT_OK; }

    int Match(const tagKLT_RULE_FILE &) const override
    {
        if (m_first.exchange(false)) {
            m_entered.Set();
            while (!m_released.load()) {
                KLT_Event *stop = m_stop.load();
                if (!stop) {
                    m_wake.Wait(KLT_INFINITE); // a release, or a stop event to watch
                    continue;
                }
                // The stop and the release are two events: each is looked at in turn.
                if (stop->Wait(10) == KLT_WAIT_OK)
                    break;
            }
        }
        return 1;
    }
    void GetFileInfoFlags(KLT_U32 *flags) override { *flags |= KLT_FILE_INFO_NAME; }
    KLT_SearchRule *Clone() const override { return new GateRule(); }

protected:
    void DescribeValue(char *buffer, KLT_U32) const override { buffer[0] = 0; }
    int IsOperatorValid(KLT_U32) const override { return 1; }

private:
    mutable std::atomic<bool> m_first{true};
    mutable KLT_Event m_entered{1, 0};
    mutable KLT_Event m_wake{1, 0};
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
