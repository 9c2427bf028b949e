/*
 * Loads reports from files, shares each one among its readers and charges their memory to a common
 * budget. A reader calls Begin with an id and then Complete: it gets a live report, waits for a
 * load under way, or does the load itself and wakes the others. Under m_lock, m_live refers weakly
 * to reports in use, m_cached holds recent ones, m_cache keeps their order and m_loading lists
 * current loads. A Read whose loads flag is set must reach Complete, or the readers that joined it
 * are never woken.
 */
#include "KLT_LoadedReports.h"

#include "KLT_SizeReport.h"
#include "KLT_SizeReportManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <unistd.h>

namespace {

double Mib(KLT_U64 bytes)
{
    return static_cast<double>(bytes) / (1u << 20);
}

} // namespace

// A load under way: its readers wait for it to be done.
struct KLT_LoadedReports::Load
{
    // Guards done, report, error and why, but not forgotten.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    Report report;
    KLT_U32 error = 0;
    std::string why;
    bool forgotten = false; // under the owner's lock: the report went while it loaded
};

struct KLT_LoadedReports::Budget
{
    // Atomic because holders give bytes back without the owner's lock. The budget is shared by
    // pointer, so a report or reply that outlives the store can still do so.
    std::atomic<KLT_U64> used{0};
};

namespace {

// A text charged to the budget until it goes.
struct ChargedText
{
    std::string text;
    std::shared_ptr<KLT_LoadedReports::Budget> budget;
    // Stays 0 until the reservation has succeeded, so a text dropped before that gives nothing
    // back.
    KLT_U64 bytes = 0;
    ~ChargedText() { budget->used.fetch_sub(bytes, std::memory_order_relaxed); }
};

} // namespace

// A loaded report with what its readers share besides: its reply text, made once, and the
// bytes of the budget that it holds until its last holder lets it go.
struct KLT_LoadedReports::Held
{
    std::unique_ptr<KLT_SizeReport> report;
    std::shared_ptr<Budget> budget;
    std::atomic<KLT_U64> bytes{0};
    std::mutex replyLock; // the reply's making
    std::shared_ptr<const std::string> reply;
    ~Held()
    {
        // The tree is freed before its bytes are given back; otherwise another load could be
        // granted memory that is still occupied.
        report.reset();
        budget->used.fetch_sub(bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
};

namespace {

// The deleter of a handed-out report: it keeps what the report's holders share.
struct Keeper
{
    std::shared_ptr<KLT_LoadedReports::Held> held;
    // Deletes nothing itself: the report belongs to Held, which goes when this reference was the
    // last.
    void operator()(const KLT_SizeReport *) { held.reset(); }
};

} // namespace

std::shared_ptr<const std::string> KLT_LoadedReports::GetReply(const Report &report, KLT_U32 *error,
                                                               std::string *why)
{
    // The deleter's type tells a report handed out here from other ones, and the budget pointer
    // tells this store from another.
    const Keeper *keeper = report ? std::get_deleter<Keeper>(report) : nullptr;
    Held *held = keeper ? keeper->held.get() : nullptr;
    if (!held || held->budget != m_budget) {
        *error = EINVAL;
        *why = "not a report of this store";
        return nullptr;
    }
    // The first reader makes it; those that come meanwhile wait for it.
    std::lock_guard<std::mutex> guard(held->replyLock);
    if (held->reply)
        return held->reply;
    auto made = std::make_shared<ChargedText>();
    made->budget = m_budget;
    // A failure stores nothing, so the next reader tries again.
    if (!held->report->SaveEncoded(&made->text, error)) {
        *why = "the report cannot be encoded";
        return nullptr;
    }
    // Charged by capacity, which is what the string occupies, and only now because the size is
    // unknown before encoding. Reserve takes m_lock while replyLock is held, so code that holds
    // m_lock must not take replyLock.
    if (!Reserve(made->text.capacity(), why, "the report's reply")) {
        *error = KLT_ERR_REPORT_TOO_LARGE;
        return nullptr;
    }
    made->bytes = made->text.capacity();
    // Points to the text but shares ownership of the ChargedText, so the charge lasts as long as a
    // reader keeps the reply, even after the report is gone.
    held->reply = std::shared_ptr<const std::string>(made, &made->text);
    return held->reply;
}

KLT_LoadedReports::KLT_LoadedReports(std::function<KLT_SizeReport *()> make_report)
    : m_makeReport(std::move(make_report)), m_budget(std::make_shared<Budget>()), m_cache(0)
{
}

KLT_LoadedReports::~KLT_LoadedReports()
{
    ForgetAll();
}

void KLT_LoadedReports::SetHook(std::function<void(Stage, KLT_U32)> hook)
{
    // Set without a lock and called without one, so it has to be in place before reads start.
    m_hook = std::move(hook);
}

KLT_U64 KLT_LoadedReports::GetMemoryInUse() const
{
    return m_budget->used.load(std::memory_order_relaxed);
}

// Reserves only bytes; total is the figure shown in the message if that is refused.
bool KLT_LoadedReports::Take(KLT_U64 bytes, KLT_U64 total, std::string *why)
{
    return Reserve(bytes, why, "the report's decode", total);
}

void KLT_LoadedReports::Give(KLT_U64 bytes)
{
    // Must match what Take granted: the counter is unsigned and would wrap if more were given
    // back.
    m_budget->used.fetch_sub(bytes, std::memory_order_relaxed);
}

KLT_LoadedReports::Read KLT_LoadedReports::Begin(KLT_U32 id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Read read;
    read.id = id;
    if (auto live = m_live.find(id); live != m_live.end()) {
        // The weak reference may have outlived its report; the stale entry is then removed and the
        // report loaded anew.
        read.report = live->second.lock();
        if (read.report)
            return read;
        m_live.erase(live);
    }
    if (auto loading = m_loading.find(id); loading != m_loading.end()) {
        read.load = loading->second;
        return read;
    }
    // Registered under the same hold of the lock as the searches above, so two readers cannot both
    // start loading this id.
    read.load = std::make_shared<Load>();
    read.loads = true;
    m_loading[id] = read.load;
    return read;
}

int KLT_LoadedReports::Complete(Read *read, int fd, Report *report, KLT_U32 *error, std::string *why)
{
    // Complete takes over the descriptor in all cases: a reader that does not load has no use for
    // it, and LoadTree closes its own.
    if (!read->loads && fd >= 0)
        ::close(fd);
    if (read->report) {
        *report = read->report;
        return 1;
    }
    if (!read->load)
        return 0;
    return read->loads ? LoadTree(read, fd, report, error, why) : Wait(read, report, error, why);
}

int KLT_LoadedReports::Wait(Read *read, Report *report, KLT_U32 *error, std::string *why)
{
    if (m_hook)
        m_hook(Stage::Waiting, read->id);
    Load &load = *read->load;
    std::unique_lock<std::mutex> lock(load.lock);
    // The predicate covers a load that finished before the wait began as well as wake-ups without
    // cause.
    load.changed.wait(lock, [&] { return load.done; });
    if (load.report) {
        *report = load.report;
        return 1;
    }
    *error = load.error;
    *why = load.why;
    return 0;
}

int KLT_LoadedReports::LoadTree(Read *read, int fd, Report *report, KLT_U32 *error, std::string *why)
{
    Report loaded;
    // With a negative fd nothing is loaded, and the caller's own error and reason go to the
    // waiters as the result.
    KLT_U32 code = *error;
    std::string reason = *why;
    if (fd >= 0) {
        if (m_hook)
            m_hook(Stage::Loading, read->id);
        std::unique_ptr<KLT_SizeReport> made(m_makeReport());
        KLT_U64 estimate = 0;
        if (!made) {
            code = KLT_ERR_NO_MEMORY;
            reason = "no memory for the report";
        } else if (!made->Measure(fd, &estimate, &code)) {
            reason = "the report file is damaged or cannot be read";
        } else if (!Reserve(estimate, &reason)) {
            // The estimate is reserved before the tree is built, so the memory is accounted for
            // before it is taken.
            code = KLT_ERR_REPORT_TOO_LARGE;
        } else if (!made->Load(fd, 1, nullptr, &code, estimate)) {
            // No Held exists yet to return the bytes, so the whole estimate is given back here.
            m_budget->used.fetch_sub(estimate, std::memory_order_relaxed);
            reason = code == KLT_ERR_REPORT_TOO_LARGE ? "the report's tree takes more memory than its record counts"
                                                      : "the report file is damaged or cannot be read";
        } else {
            // From now on it holds what it takes, and gives that back when its last holder goes.
            const KLT_U64 held = std::min(
                estimate, made->GetTreeMemory() + KLT_SizeReport::EstimateUsersMemory(made->GetUserList()->Count(), 0));
            // The surplus of the estimate goes back at once: of 100 MiB reserved with 70 in use,
            // 30 return now and 70 with the Held. The min above keeps this subtraction from
            // wrapping.
            m_budget->used.fetch_sub(estimate - held, std::memory_order_relaxed);
            auto keep = std::make_shared<Held>();
            keep->budget = m_budget;
            keep->bytes = held;
            keep->report = std::move(made);
            loaded = Report(keep->report.get(), Keeper{keep});
        }
        ::close(fd);
    }
    // Done before the waiters wake, and also for a failed load: its entry leaves m_loading, so the
    // next Begin starts afresh.
    Publish(*read, loaded);
    Load &load = *read->load;
    {
        // Without the lock a waiter could test done, miss the notification and then sleep on.
        std::lock_guard<std::mutex> guard(load.lock);
        load.done = true;
        load.report = loaded;
        load.error = code;
        load.why = reason;
    }
    load.changed.notify_all();
    if (!loaded) {
        *error = code;
        *why = reason;
        return 0;
    }
    *report = loaded;
    return 1;
}

void KLT_LoadedReports::Publish(const Read &read, const Report &report)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // After a Forget the id may already belong to a newer load, which must stay, hence the
    // comparison of the pointers.
    if (auto loading = m_loading.find(read.id); loading != m_loading.end() && loading->second == read.load)
        m_loading.erase(loading);
    // A forgotten load still serves its own readers but is not offered to new ones.
    if (!report || read.load->forgotten)
        return;
    m_live[read.id] = report;
    if (m_cache.AddItemToTail(const_cast<KLT_SizeReport *>(report.get()), read.id)) {
        m_cached[read.id] = report;
        EvictOverflow();
    }
}

bool KLT_LoadedReports::Reserve(KLT_U64 bytes, std::string *why, const char *what, KLT_U64 shown)
{
    const KLT_U64 limit = KLT_SizeReport::GetMemoryBudget();
    std::lock_guard<std::mutex> guard(m_lock);
    for (;;) {
        // Reservations add to it under the lock (and images of loaded reports once they are
        // made); reports that go take from it.
        KLT_U64 used = m_budget->used.load(std::memory_order_relaxed);
        // Two tests instead of a sum, which could wrap. With a limit of 100, 80 used and 30
        // wanted, 30 exceeds the 20 left; once an idle report of 40 goes, 60 are left and it fits.
        if (used <= limit && bytes <= limit - used) {
            m_budget->used.fetch_add(bytes, std::memory_order_relaxed);
            return true;
        }
        // The oldest cached report that no reader holds goes, and its memory with it.
        bool dropped = false;
        for (auto *item = m_cache.GetHead(); item; item = item->next) {
            auto cached = m_cached.find(item->GetId());
            // A count of 1 means that only m_cached holds it. Begin turns weak references into
            // strong ones under this same lock, so no reader can get hold of it meanwhile.
            if (cached == m_cached.end() || cached->second.use_count() != 1)
                continue;
            // Dies on leaving the loop, before used is read again, and its destructor takes no
            // lock.
            Report gone = std::move(cached->second);
            m_cached.erase(cached);
            m_cache.DeleteListItem(item);
            dropped = true;
            break;
        }
        if (!dropped)
            break;
    }
    const KLT_U64 used = m_budget->used.load(std::memory_order_relaxed);
    if (!shown)
        shown = bytes;
    char text[256];
    // Only a request that exceeds the whole budget gets the first message; the other could succeed
    // once readers let go.
    if (shown > limit)
        std::snprintf(text, sizeof text,
                      "%s would take about %.1f MiB of memory, more than the report memory budget of %.1f MiB", what,
                      Mib(shown), Mib(limit));
    else
        std::snprintf(text, sizeof text,
                      "%s would take about %.1f MiB of memory, and reports being read hold %.1f MiB of the "
                      "report memory budget of %.1f MiB; try again later",
                      what, Mib(shown), Mib(used), Mib(limit));
    *why = text;
    return false;
}

// The caller holds m_lock. Evicted reports that readers still hold stay reachable through m_live.
void KLT_LoadedReports::EvictOverflow()
{
    // First in, first out: the report loaded earliest goes, however often it was asked for.
    while (m_cache.Count() > KLT_REPORT_CACHE_SIZE) {
        // Goes first, because the id is read from the head item that the next line deletes.
        m_cached.erase(m_cache.GetHead()->GetId());
        m_cache.DeleteHeadItem();
    }
}

int KLT_LoadedReports::Keep(KLT_U32 id, const Report &report)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!report)
        return 0;
    // An id already cached keeps its present report, even if another one is passed in.
    if (m_cache.GetListItem(id))
        return 1;
    if (!m_cache.AddItemToTail(const_cast<KLT_SizeReport *>(report.get()), id))
        return 0;
    m_cached[id] = report;
    m_live[id] = report;
    EvictOverflow();
    return 1;
}

void KLT_LoadedReports::Unload(KLT_U32 id)
{
    // Declared before the guard, so it is destroyed after the lock is released and a large tree is
    // not freed under it. Readers of the report keep it, and Begin can still find it.
    Report gone;
    std::lock_guard<std::mutex> guard(m_lock);
    if (auto *item = m_cache.GetListItem(id))
        m_cache.DeleteListItem(item);
    if (auto cached = m_cached.find(id); cached != m_cached.end()) {
        gone = std::move(cached->second);
        m_cached.erase(cached);
    }
}

void KLT_LoadedReports::Forget(KLT_U32 id)
{
    // Called before the guard, as Unload locks the same mutex itself.
    Unload(id);
    std::lock_guard<std::mutex> guard(m_lock);
    m_live.erase(id);
    if (auto loading = m_loading.find(id); loading != m_loading.end()) {
        // Keeps Publish from bringing the report back, while the erase lets the next Begin start a
        // new load.
        loading->second->forgotten = true;
        m_loading.erase(loading);
    }
}

void KLT_LoadedReports::ForgetAll()
{
    // Takes over the cached reports and outlives the guard, so they too are freed outside the
    // lock.
    std::map<KLT_U32, Report> gone;
    std::lock_guard<std::mutex> guard(m_lock);
    m_cache.Clear();
    gone.swap(m_cached);
    m_live.clear();
    for (auto &loading : m_loading)
        loading.second->forgotten = true;
    m_loading.clear();
}
