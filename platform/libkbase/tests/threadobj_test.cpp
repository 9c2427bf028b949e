#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_ThreadObj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A worker whose body signals that it started, then loops until its stop event is set
// (or runs once and returns, when told to finish by itself).
class Worker : public KLT_ThreadObj
{
public:
    Worker() : started(0, 0), go(1, 0) { m_nValid = 1; }
    ~Worker() override { Unlock("threadobj_test"); }

    KLT_U32 ThreadFunc() override
    {
        ++runs;
        sawStopAtStart = GetStopEvent()->Wait(0) == KLT_WAIT_OK;
        started.Set();
        if (stopSelf) {
            selfUnlock = Unlock("threadobj_test");
            // manual reset: every later poll still sees the stop
            stopSeenTwice = GetStopEvent()->Wait(0) == KLT_WAIT_OK && GetStopEvent()->Wait(100) == KLT_WAIT_OK;
            return 1;
        }
        if (finishAlone) {
            go.Wait(KLT_INFINITE);
            return result;
        }
        while (GetStopEvent()->Wait(100) != KLT_WAIT_OK)
            ++loops;
        stopped = true;
        return 1;
    }

    KLT_Event started;
    KLT_Event go;
    std::atomic<int> runs{0};
    std::atomic<int> loops{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> sawStopAtStart{false};
    std::atomic<bool> finishAlone{false};
    std::atomic<bool> stopSelf{false};
    std::atomic<int> selfUnlock{-1};
    std::atomic<bool> stopSeenTwice{false};
    std::atomic<KLT_U32> result{1};
};

TEST(ThreadObj, StartStopRestart)
{
    Worker w;
    EXPECT_EQ(w.Wait(0), 0u); // never started
    EXPECT_EQ(w.GetThreadStatus(), 10u);
    for (int round = 1; round <= 3; ++round) {
        w.stopped = false;
        KLT_U32 error = 0;
        ASSERT_NE(w.Lock(&error), 0) << error;
        ASSERT_EQ(w.started.Wait(KLT_INFINITE), KLT_WAIT_OK);
        EXPECT_FALSE(w.sawStopAtStart) << "stop event not reset for round " << round;
        EXPECT_EQ(w.GetThreadStatus(), 11u);
        EXPECT_EQ(w.Wait(0), KLT_WAIT_TIMEOUT);

        // a second start while running is refused and leaves the body running
        error = 0;
        EXPECT_EQ(w.Lock(&error), 0);
        EXPECT_EQ(error, static_cast<KLT_U32>(EBUSY));
        EXPECT_EQ(w.runs, round);

        EXPECT_EQ(w.Unlock("threadobj_test"), 1);
        EXPECT_TRUE(w.stopped); // Unlock returned only after the body ended
        EXPECT_EQ(w.GetThreadStatus(), 10u);
        EXPECT_EQ(w.Wait(0), 0u);
    }
    EXPECT_EQ(w.Unlock("threadobj_test"), 1); // stopping an idle object is harmless
}

TEST(ThreadObj, BodyThatEndsByItselfCanBeStartedAgain)
{
    KLT_ReportCapture capture;
    Worker w;
    w.finishAlone = true;
    w.SetReportThreadErrors(1);
    for (KLT_U32 result : {1u, 0u}) {
        w.result = result;
        w.go.Reset();
        ASSERT_NE(w.Lock(nullptr), 0);
        ASSERT_EQ(w.started.Wait(KLT_INFINITE), KLT_WAIT_OK);
        w.go.Set();
        EXPECT_EQ(w.Wait(KLT_INFINITE), KLT_WAIT_OK);
        EXPECT_EQ(w.GetThreadStatus(), 10u);
    }
    EXPECT_EQ(w.runs, 2);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "thread body failed"), 1u);
}

TEST(ThreadObj, StopRequestedByTheBodyDoesNotDeadlock)
{
    Worker w;
    w.stopSelf = true;
    ASSERT_NE(w.Lock(nullptr), 0);
    EXPECT_EQ(w.Wait(KLT_INFINITE), KLT_WAIT_OK);
    EXPECT_EQ(w.selfUnlock, 0);
    EXPECT_TRUE(w.stopSeenTwice);
    EXPECT_EQ(w.Unlock("threadobj_test"), 1);
}

TEST(ThreadObj, DestroyingAStartedObjectJoinsIt)
{
    auto *w = new Worker();
    ASSERT_NE(w->Lock(nullptr), 0);
    ASSERT_EQ(w->started.Wait(KLT_INFINITE), KLT_WAIT_OK);
    w->Destroy(); // the derived destructor stops; ThreadSanitizer and ASan watch the rest
}

// Overrides only what the interface requires.
class MinimalProgress : public KLT_ProgressObj
{
public:
    KLT_U32 GetProgress() override { return 0; }
    void SetProgress(KLT_U32) override {}
    KLT_U32 GetProcessStatus() override { return status; }
    const char *GetStatusString() override { return "x"; }
    KLT_U32 status = 10;
};

TEST(ProgressObj, DefaultsAndStatusKinds)
{
    MinimalProgress p;
    struct Case
    {
        KLT_U32 status;
        int ready;
        KLT_U32 rep;
    } cases[] = {{1, 1, 1}, {10, 0, 3}, {11, 0, 4}, {17, 0, 4}, {22, 0, 4}, {0, 0, 5}, {24, 0, 5}, {99, 0, 5}};
    for (const Case &c : cases) {
        p.status = c.status;
        EXPECT_EQ(p.IsReady(), c.ready) << c.status;
        EXPECT_EQ(p.IsFinished(), c.ready) << c.status;
        EXPECT_EQ(p.GetRepStatus(), c.rep) << c.status;
    }
    EXPECT_STREQ(p.GetStatusStringEx(), "");
    EXPECT_EQ(p.GetStartTime(), 0u);
    EXPECT_EQ(p.GetTotalFiles(), 0u);
    EXPECT_EQ(p.GetTotalSpace(), 0u);
    EXPECT_EQ(p.GetReserved1() + p.GetReserved2(), 0);
}

TEST(ProgressObj, ExStoresCopiesAndCutsItsText)
{
    KLT_ProgressObjEx p;
    EXPECT_EQ(p.IsValid(), 1);
    EXPECT_EQ(p.GetProcessStatus(), 10u);
    EXPECT_EQ(p.GetProgress(), 0u);
    EXPECT_STREQ(p.GetStatusString(), "");
    p.SetProcessStatus(22);
    p.SetProgress(40);
    p.SetStatusString("Scanning");
    KLT_ProgressObjEx copy(p);
    KLT_ProgressObjEx assigned;
    assigned = p;
    for (KLT_ProgressObjEx *c : {&copy, &assigned}) {
        EXPECT_EQ(c->GetProcessStatus(), 22u);
        EXPECT_EQ(c->GetProgress(), 40u);
        EXPECT_STREQ(c->GetStatusString(), "Scanning");
    }

    // 258 ASCII bytes and a 2-byte character: the character does not fit in 259
    std::string longText(258, 'a');
    longText += "\xC3\xA9tail";
    p.SetStatusString(longText.c_str());
    EXPECT_EQ(std::string(p.GetStatusString()), std::string(258, 'a'));
    p.SetStatusString(nullptr);
    EXPECT_STREQ(p.GetStatusString(), "");

    // snapshots of different objects taken together stay apart
    KLT_ProgressObjEx q;
    q.SetStatusString("other");
    p.SetStatusString("one");
    const char *a = p.GetStatusString();
    const char *b = q.GetStatusString();
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(b, "other");

    KLT_ProgressObj *base = new KLT_ProgressObjEx();
    base->Destroy();
}

// Numbers and text written by one thread while another polls: ThreadSanitizer checks this,
// and every snapshot must be a whole text, never a mix of two.
TEST(ProgressObj, PollingWhileAWorkerWrites)
{
    KLT_ProgressObjEx p;
    KLT_Event done(1, 0);
    const std::string texts[2] = {std::string(200, 'x'), std::string(100, 'y')};
    std::thread writer([&] {
        p.SetProcessStatus(11);
        for (KLT_U32 i = 0; i <= 2000; ++i) {
            p.SetProgress(i % 101);
            p.SetStatusString(texts[i % 2].c_str());
        }
        p.SetProcessStatus(1);
        done.Set();
    });
    bool mixed = false;
    while (done.Wait(0) != KLT_WAIT_OK) {
        std::string seen = p.GetStatusString();
        if (!seen.empty() && seen != texts[0] && seen != texts[1])
            mixed = true;
        EXPECT_LE(p.GetProgress(), 100u);
    }
    writer.join();
    EXPECT_FALSE(mixed);
    EXPECT_EQ(p.GetProcessStatus(), 1u);
}

} // namespace
