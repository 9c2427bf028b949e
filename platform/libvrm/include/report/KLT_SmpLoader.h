// A fixed pool of worker threads that runs a caller's function over submitted tasks.
//
//     KLT_SmpLoader loader;
//     loader.SetWorkerCount(4);
//     loader.StartProcess(function, context);      // 1 when the workers run
//     loader.AddTask(data, 100, &error);            // 0 with error 15: the queue stayed full
//     ... wait until GetCompletedTasks() == GetSubmittedTasks() ...
//
// Tasks pass through a bounded input queue of GetTaskQueueLength() places. The function runs
// concurrently on the workers, as function(task, context), and whatever it touches must be safe
// for that. A finished task record is freed by its worker; the output queue stays empty. The
// destructor stops the workers (each finishes the task in hand), frees the tasks still queued and
// joins the threads. The counters are exact at any time.
#pragma once

#include "KLT_List.h"
#include "KLT_Queue.h"
#include "KLT_Sync.h"

#include <atomic>
#include <memory>
#include <thread>

struct tagKLT_SMP_TASK
{
    void *data; // the pointer given to AddTask
};

using KLT_SmpTaskFunction = int (*)(tagKLT_SMP_TASK *task, void *context);

class KLT_SmpLoader;

// One worker thread of a loader.
class KLT_SmpWorker : public KLT_Object
{
public:
    explicit KLT_SmpWorker(KLT_SmpLoader *loader) : m_loader(loader) { m_nValid = 1; }
    ~KLT_SmpWorker() override;
    KLT_SmpWorker(const KLT_SmpWorker &) = delete;
    KLT_SmpWorker &operator=(const KLT_SmpWorker &) = delete;
    // 0 when the thread cannot start.
    int Start();
    void Join();

private:
    KLT_SmpLoader *m_loader;
    std::thread m_thread;
};

class KLT_SmpLoader : public KLT_Object
{
public:
    static constexpr KLT_U32 kDefaultQueueLength = 256;
    static constexpr KLT_U32 kMaxWorkers = 64;
    // Error of AddTask when the queue stayed full for the time-out.
    static constexpr KLT_U32 kErrQueueFull = 15;

    KLT_SmpLoader();
    ~KLT_SmpLoader() override;
    KLT_SmpLoader(const KLT_SmpLoader &) = delete;
    KLT_SmpLoader &operator=(const KLT_SmpLoader &) = delete;

    KLT_FastDataQueue<tagKLT_SMP_TASK *> *GetInputQueue() { return m_input.get(); }
    KLT_FastDataQueue<tagKLT_SMP_TASK *> *GetOutputQueue() { return m_output.get(); }
    KLT_U32 GetProcessStatus() const { return m_status.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 status) { m_status.store(status, std::memory_order_release); }
    KLT_U32 GetWorkerCount() const { return m_workerCount; }
    // Takes effect at the next StartProcess; 0 counts as 1, at most kMaxWorkers.
    void SetWorkerCount(KLT_U32 n) { m_workerCount = n; }
    KLT_U32 GetSubmittedTasks() const { return m_submitted.load(std::memory_order_acquire); }
    void SetSubmittedTasks(KLT_U32 n) { m_submitted.store(n, std::memory_order_release); }
    KLT_U32 GetCompletedTasks() const { return m_completed.load(std::memory_order_acquire); }
    void SetCompletedTasks(KLT_U32 n) { m_completed.store(n, std::memory_order_release); }
    KLT_U32 GetTaskQueueLength() const { return m_queueLength; }
    // Takes effect at the next StartProcess; 0 counts as 1.
    void SetTaskQueueLength(KLT_U32 n) { m_queueLength = n; }

    // Starts the workers: 1, process status 11. 0 when they cannot start or already run.
    int StartProcess(KLT_SmpTaskFunction function, void *context);
    // Queues one task: 1; 0 with error 15 when the queue stayed full for the time-out (ms);
    // 0 with error 0 when the loader does not run or memory is exhausted.
    int AddTask(void *data, KLT_U32 timeout, KLT_U32 *error);
    // Stops and joins the workers and frees the queued tasks; process status 10.
    void StopProcess();

private:
    friend class KLT_SmpWorker;
    void WorkerLoop();

    KLT_List<KLT_SmpWorker *> m_workers;
    std::unique_ptr<KLT_FastDataQueue<tagKLT_SMP_TASK *>> m_input;
    std::unique_ptr<KLT_FastDataQueue<tagKLT_SMP_TASK *>> m_output;
    KLT_Mutex m_lock;
    std::atomic<KLT_U32> m_status{10};
    KLT_U32 m_workerCount = 1;
    std::atomic<KLT_U32> m_submitted{0};
    std::atomic<KLT_U32> m_completed{0};
    KLT_U32 m_queueLength = kDefaultQueueLength;
    // Places free in the input queue; AddTask waits on it with its time-out.
    std::unique_ptr<KLT_Semaphore> m_freePlaces;
    std::atomic<bool> m_stop{false};
    KLT_SmpTaskFunction m_function = nullptr;
    void *m_context = nullptr;
};
