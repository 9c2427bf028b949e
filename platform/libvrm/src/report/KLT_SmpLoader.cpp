/*
 * Runs a caller's function on tasks in background threads. AddTask() takes a place from the
 * m_freePlaces semaphore and queues a record; a worker pops it, gives the place back, runs the
 * function and deletes the record. StartProcess() builds queue, semaphore and workers under
 * m_lock, and StopProcess() joins the workers and drops what is still queued. Status 11 means
 * running, the only state in which AddTask() accepts work.
 */
#include "KLT_SmpLoader.h"

#include "KLT_Report.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

namespace {
// How long an idle worker waits for a task before it looks at the stop flag again.
constexpr KLT_U32 kIdleWaitMs = 50;
// How much lower than its starter a worker runs: the loader's work is background work, and a
// window that waits for it paints with helper threads of its own (the GUI thread waits for
// them) that must not queue for a CPU behind the workers.
constexpr int kBackgroundNice = 10;

void LowerThisThreadsPriority()
{
    const id_t tid = static_cast<id_t>(::syscall(SYS_gettid));
    // getpriority() may return -1 as a real value, so only errno tells a failure. A nice value of
    // 0 becomes 10, and 15 becomes 19, not 25.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, tid, std::min(now + kBackgroundNice, 19)); // best effort
}
} // namespace

KLT_SmpWorker::~KLT_SmpWorker() { Join(); }

int KLT_SmpWorker::Start()
{
    try {
        m_thread = std::thread([this] { m_loader->WorkerLoop(); });
    } catch (const std::system_error &) {
        return 0;
    }
    return 1;
}

void KLT_SmpWorker::Join()
{
    // Destroying a std::thread that is still joinable ends the program, so the destructor comes
    // through here too.
    if (m_thread.joinable())
        m_thread.join();
}

KLT_SmpLoader::KLT_SmpLoader() : m_workers(0)
{
    m_nValid = m_lock.IsValid();
}

KLT_SmpLoader::~KLT_SmpLoader() { StopProcess(); }

int KLT_SmpLoader::StartProcess(KLT_SmpTaskFunction function, void *context)
{
    if (!function || !m_nValid)
        return 0;
    if (m_lock.Lock(KLT_INFINITE) != KLT_WAIT_OK)
        return 0;
    if (m_workers.Count() > 0) {
        m_lock.Unlock();
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SmpLoader::StartProcess: already running");
        return 0;
    }
    KLT_U32 length = m_queueLength ? m_queueLength : 1;
    m_input.reset(new (std::nothrow) KLT_FastDataQueue<tagKLT_SMP_TASK *>(length));
    m_output.reset(new (std::nothrow) KLT_FastDataQueue<tagKLT_SMP_TASK *>(1));
    // The semaphore starts with as many permits as the queue has places, so a wait on it is a wait
    // for room.
    m_freePlaces.reset(new (std::nothrow) KLT_Semaphore(length, length));
    if (!m_input || !m_input->IsValid() || !m_output || !m_freePlaces || !m_freePlaces->IsValid()) {
        m_lock.Unlock();
        SetProcessStatus(0);
        return 0;
    }
    // Workers read these fields without m_lock, so they must be set before the first thread
    // starts.
    m_function = function;
    m_context = context;
    m_stop.store(false, std::memory_order_release);
    SetProcessStatus(11);
    KLT_U32 count = m_workerCount == 0 ? 1 : m_workerCount > kMaxWorkers ? kMaxWorkers : m_workerCount;
    bool ok = true;
    for (KLT_U32 i = 0; i < count && ok; ++i) {
        auto *worker = new (std::nothrow) KLT_SmpWorker(this);
        ok = worker && worker->Start() && m_workers.AddItemToTail(worker);
        if (!ok)
            delete worker;
    }
    m_lock.Unlock();
    if (!ok) {
        // StopProcess() takes m_lock itself, which is why it was released above.
        StopProcess();
        SetProcessStatus(0);
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SmpLoader::StartProcess: cannot start worker threads");
        return 0;
    }
    return 1;
}

int KLT_SmpLoader::AddTask(void *data, KLT_U32 timeout, KLT_U32 *error)
{
    if (error)
        *error = 0;
    if (GetProcessStatus() != 11 || !m_input)
        return 0;
    KLT_U32 waited = m_freePlaces->Wait(timeout);
    if (waited == KLT_WAIT_TIMEOUT) {
        if (error)
            *error = kErrQueueFull;
        return 0;
    }
    if (waited != KLT_WAIT_OK)
        return 0;
    auto *task = new (std::nothrow) tagKLT_SMP_TASK{data};
    if (!task || !m_input->PushItem(task)) {
        delete task;
        // No worker will pop this task, so its place is returned here.
        m_freePlaces->Release();
        return 0;
    }
    m_submitted.fetch_add(1, std::memory_order_acq_rel);
    return 1;
}

void KLT_SmpLoader::WorkerLoop()
{
    LowerThisThreadsPriority();
    while (!m_stop.load(std::memory_order_acquire)) {
        tagKLT_SMP_TASK *task = nullptr;
        if (!m_input->PopItem(&task, kIdleWaitMs))
            continue;
        // Places count queued tasks, not running ones: with a length of 4 and 2 workers, 6 tasks
        // can be accepted and unfinished.
        m_freePlaces->Release();
        m_function(task, m_context);
        delete task;
        m_completed.fetch_add(1, std::memory_order_acq_rel);
    }
}

// Must not be called from a task function, because it joins the very thread that would be running
// it. A task in progress is finished first.
void KLT_SmpLoader::StopProcess()
{
    if (m_lock.Lock(KLT_INFINITE) != KLT_WAIT_OK)
        return;
    m_stop.store(true, std::memory_order_release);
    for (auto *it = m_workers.GetHead(); it; it = it->next) {
        it->GetValue()->Join();
        delete it->GetValue();
    }
    m_workers.Clear();
    if (m_input) {
        tagKLT_SMP_TASK *task = nullptr;
        // Only the records are deleted; the data they point to stays with the caller.
        while (m_input->PopItem(&task, 0))
            delete task;
    }
    if (GetProcessStatus() == 11)
        SetProcessStatus(10);
    m_lock.Unlock();
}
