/*
 * Runs tasks through a loader's worker threads and checks the counts, the waiting and the thread
 * priority. Each test hands StartProcess a static Run function together with a context struct of
 * its own, which the workers and the test then share through atomics or through a mutex with a
 * condition variable. Worker count and queue length, where given, are set before StartProcess, and
 * tasks are accepted only after it. StopProcess or the destructor joins the workers, so the
 * context is declared before the loader and outlives them.
 */
#include "KLT_SmpLoader.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Counts task runs; the last expected run wakes the test.
struct Counter
{
    // One slot for each task index. It is sized once in the constructor, since atomics cannot be
    // moved when a vector grows.
    std::vector<std::atomic<int>> runs;
    std::atomic<int> total{0};
    int expected;
    std::mutex lock;
    std::condition_variable done;
    explicit Counter(int n) : runs(n), expected(n) {}

    static int Run(tagKLT_SMP_TASK *task, void *context)
    {
        auto *self = static_cast<Counter *>(context);
        // The data pointer carries the task's index and no address, so it must stay below the size
        // of runs; a null pointer counts as index 0.
        self->runs[reinterpret_cast<size_t>(task->data)].fetch_add(1);
        if (self->total.fetch_add(1) + 1 == self->expected) {
            // total changes outside the lock, so notifying under it keeps the wake-up from falling
            // between Wait's check and its sleep, where it would be lost.
            std::lock_guard<std::mutex> guard(self->lock);
            self->done.notify_all();
        }
        return 1;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [&] { return total.load() == expected; });
    }
};

TEST(SmpLoader, EveryTaskRunsOnceAndTheCountersAreExact)
{
    for (KLT_U32 workers : {1u, 2u, 8u}) {
        constexpr int kTasks = 2000;
        Counter counter(kTasks);
        KLT_SmpLoader loader;
        loader.SetWorkerCount(workers);
        loader.SetTaskQueueLength(16);
        ASSERT_EQ(loader.StartProcess(&Counter::Run, &counter), 1);
        EXPECT_EQ(loader.GetProcessStatus(), 11u);
        for (int i = 0; i < kTasks; ++i) {
            KLT_U32 error = 0;
            // A full queue makes AddTask wait; 15 only after the time-out, then offer again.
            while (!loader.AddTask(reinterpret_cast<void *>(static_cast<size_t>(i)), 1000, &error))
                ASSERT_EQ(error, 15u);
        }
        counter.Wait();
        EXPECT_EQ(loader.GetSubmittedTasks(), KLT_U32(kTasks));
        loader.StopProcess(); // joins: the last completion is counted after its function returned
        EXPECT_EQ(loader.GetCompletedTasks(), KLT_U32(kTasks));
        for (auto &r : counter.runs)
            EXPECT_EQ(r.load(), 1);
        EXPECT_EQ(loader.GetOutputQueue()->Count(), 0u);
    }
}

// A gate that blocks the task function until it is opened.
struct Gate
{
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
    std::atomic<int> finished{0};

    static int Run(tagKLT_SMP_TASK *, void *context)
    {
        auto *g = static_cast<Gate *>(context);
        std::unique_lock<std::mutex> guard(g->lock);
        ++g->entered;
        g->cv.notify_all();
        // The wait gives the lock back while it blocks, so WaitEntered and Open can take it.
        g->cv.wait(guard, [&] { return g->open; });
        g->finished.fetch_add(1);
        return 1;
    }
    void WaitEntered(int n)
    {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return entered >= n; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        cv.notify_all();
    }
};

TEST(SmpLoader, AFullQueueFailsWithFifteenAndTheDestructorDrainsAndJoins)
{
    Gate gate;
    {
        KLT_SmpLoader loader;
        loader.SetWorkerCount(1);
        loader.SetTaskQueueLength(2);
        ASSERT_EQ(loader.StartProcess(&Gate::Run, &gate), 1);
        KLT_U32 error = 99;
        ASSERT_EQ(loader.AddTask(nullptr, 0, &error), 1);
        gate.WaitEntered(1); // the worker holds the first task
        // With one task in the worker, the queue of 2 takes two more, and the fourth offer fails
        // at once with 15 because its wait is 0.
        ASSERT_EQ(loader.AddTask(nullptr, 0, &error), 1);
        ASSERT_EQ(loader.AddTask(nullptr, 0, &error), 1);
        EXPECT_EQ(loader.AddTask(nullptr, 0, &error), 0);
        EXPECT_EQ(error, 15u);
        EXPECT_EQ(loader.GetSubmittedTasks(), 3u);
        gate.Open();
        // The destructor stops the worker, frees what is still queued and joins.
    }
    // The first task had entered and so finishes; the two queued ones may run or be dropped, which
    // gives 1 to 3.
    EXPECT_GE(gate.finished.load(), 1);
    EXPECT_LE(gate.finished.load(), 3);
}

// The workers run below the thread that started them, so that the starter's own threads (a
// window's GUI thread and its painting helpers) get a CPU before them.
TEST(SmpLoader, WorkersRunBelowTheirStarter)
{
    struct Probe
    {
        std::atomic<int> nice{100};
        Counter counter{1};
        static int Run(tagKLT_SMP_TASK *task, void *context)
        {
            auto *self = static_cast<Probe *>(context);
            // Given a thread id, Linux answers for that thread alone. The value is stored before
            // Counter::Run, so it is there when Wait returns.
            self->nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
            return Counter::Run(task, &self->counter);
        }
    } probe;
    const int starter = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    if (starter >= 19)
        GTEST_SKIP() << "the test itself runs at the lowest priority";
    KLT_SmpLoader loader;
    loader.SetWorkerCount(2);
    ASSERT_EQ(loader.StartProcess(&Probe::Run, &probe), 1);
    KLT_U32 error = 0;
    ASSERT_EQ(loader.AddTask(nullptr, 1000, &error), 1);
    probe.counter.Wait();
    loader.StopProcess();
    EXPECT_GT(probe.nice.load(), starter);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), starter);
}

TEST(SmpLoader, RefusesTasksWhenNotRunningAndASecondStart)
{
    Counter counter(1);
    KLT_SmpLoader loader;
    KLT_U32 error = 99;
    // The refusal overwrites 99 with 0, which tells a stopped loader from a full queue's 15.
    EXPECT_EQ(loader.AddTask(nullptr, 0, &error), 0);
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(loader.StartProcess(&Counter::Run, &counter), 1);
    EXPECT_EQ(loader.StartProcess(&Counter::Run, &counter), 0);
    loader.StopProcess();
    EXPECT_EQ(loader.GetProcessStatus(), 10u);
    EXPECT_EQ(loader.AddTask(nullptr, 0, &error), 0);
    EXPECT_EQ(error, 0u);
}

} // namespace
