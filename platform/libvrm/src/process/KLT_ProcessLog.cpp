/*
 * Keeps a list of dated entries that several threads may add to, with an optional size limit, and
 * can send the entries to the report function as well. AddOperation stamps an entry, stores it
 * through Append under m_lock and reports it once the lock is released. ReportEntries switches
 * that reporting on and first sends what was stored earlier. Copying and loading share one path,
 * since the copy constructor and Deserialize both end in the assignment operator.
 */
#include "KLT_ProcessLog.h"

#include "KLT_ConfigObj.h"
#include "KLT_Format.h"
#include "KLT_Report.h"

#include <new>
#include <utility>
#include <vector>

namespace {

// The text of a plain field of the object.
bool Text(const KLT_ConfigObj *obj, const char *name, const char **value)
{
    // A missing field and a nested object both fail, while a field without a value counts as an
    // empty text.
    KLT_Field *field = nullptr;
    if (!obj->GetFieldByName(name, &field) || field->IsConfigObj())
        return false;
    *value = field->GetValue() ? field->GetValue() : "";
    return true;
}

void ReportEntry(const std::string &source, const char *name, const char *description)
{
    if (name && *name)
        KLT_REPORT(KLT_LOG_ERROR, "%s: %s - %s", source.c_str(), description ? description : "", name);
    else
        KLT_REPORT(KLT_LOG_ERROR, "%s: %s", source.c_str(), description ? description : "");
}

} // namespace

KLT_ProcessLog::KLT_ProcessLog(const KLT_ProcessLog &other) : KLT_Object(other)
{
    *this = other;
    m_nValid = m_lock.IsValid();
}

KLT_ProcessLog &KLT_ProcessLog::operator=(const KLT_ProcessLog &other)
{
    if (this == &other)
        return *this;
    // ClearAll sets m_dropped to 0, so it must run before the counter is copied. It also releases
    // this log's lock before the source's lock is taken, so the two are not held together here.
    ClearAll();
    m_maxOperation = other.m_maxOperation;
    // The source may still be written by workers: copy it under its lock.
    m_dropped.store(other.m_dropped.load());
    other.m_lock.Lock(KLT_INFINITE);
    for (auto *item = other.m_operations.GetHead(); item; item = item->next) {
        auto *copy = new (std::nothrow) KLT_ProcessOp(*item->GetValue());
        if (!copy || !Append(copy))
            break;
    }
    other.m_lock.Unlock();
    return *this;
}

// Takes ownership of op and deletes it when the list refuses it, so a caller must not use it after
// a 0. It neither locks nor checks m_maxOperation.
int KLT_ProcessLog::Append(KLT_ProcessOp *op)
{
    if (!m_operations.AddItemToTail(op)) {
        delete op;
        return 0;
    }
    m_count.store(m_operations.Count(), std::memory_order_relaxed);
    return 1;
}

int KLT_ProcessLog::AddOperation(const char *name, const char *description)
{
    char date[32], time[32];
    KLT_GetDateStringEx(date, sizeof date, "-");
    KLT_GetTimeString(time, sizeof time);
    m_lock.Lock(KLT_INFINITE);
    // The source name is copied under the lock because ReportEntries may change it while this
    // thread is reporting.
    const std::string source = m_reporting ? m_reportSource : std::string();
    const bool report = m_reporting;
    int kept = 0;
    // A limit of 0 means no limit. With a limit of 2 and two entries stored, a third one only
    // raises m_dropped and gives 0, yet it is still reported below.
    if (m_maxOperation != 0 && m_operations.Count() >= m_maxOperation) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    } else if (auto *op = new (std::nothrow) KLT_ProcessOp()) {
        op->SetDate(date);
        op->SetTime(time);
        op->SetName(name, 0);
        op->SetDescription(description);
        kept = Append(op);
    }
    m_lock.Unlock();
    if (report)
        ReportEntry(source, name, description);
    return kept;
}

void KLT_ProcessLog::ReportEntries(const char *source)
{
    std::vector<std::pair<std::string, std::string>> kept; // name, description
    m_lock.Lock(KLT_INFINITE);
    m_reportSource = source ? source : "";
    const bool already = m_reporting;
    m_reporting = true;
    // Only the call that turns reporting on sends the stored entries; a later one just changes the
    // source name. As the flag is set and the entries are copied under one lock, a concurrent
    // AddOperation either lands in this copy or reports itself, not both.
    for (auto *item = already ? nullptr : m_operations.GetHead(); item; item = item->next)
        kept.emplace_back(item->GetValue()->GetName(), item->GetValue()->GetDescription());
    const std::string from = m_reportSource;
    m_lock.Unlock();
    for (const auto &[name, description] : kept)
        ReportEntry(from, name.c_str(), description.c_str());
}

int KLT_ProcessLog::ClearAll()
{
    m_lock.Lock(KLT_INFINITE);
    for (auto *item = m_operations.GetHead(); item; item = item->next)
        delete item->GetValue();
    m_operations.Clear();
    m_count.store(0, std::memory_order_relaxed);
    m_dropped.store(0, std::memory_order_relaxed);
    m_lock.Unlock();
    return 1;
}

int KLT_ProcessLog::Serialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    m_lock.Lock(KLT_INFINITE);
    int ok = obj->AddField("MaxOperation", m_maxOperation, 0) && obj->AddField("Dropped", m_dropped.load(), 0);
    for (auto *item = m_operations.GetHead(); ok && item; item = item->next) {
        KLT_ProcessOp *op = item->GetValue();
        KLT_ConfigObj *child = obj->AddConfigObj("Operation");
        ok = child && child->AddField("Date", op->GetDate(), 0) && child->AddField("Time", op->GetTime(), 0) &&
             child->AddField("Name", op->GetName(), 0) && child->AddField("Description", op->GetDescription(), 0);
    }
    m_lock.Unlock();
    return ok;
}

int KLT_ProcessLog::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // Loading into a separate log leaves this one as it was when a field is missing or an entry
    // cannot be read.
    KLT_ProcessLog loaded;
    KLT_U32 dropped = 0;
    if (!obj->GetField("MaxOperation", &loaded.m_maxOperation) || !obj->GetField("Dropped", &dropped))
        return 0;
    loaded.m_dropped.store(dropped);
    for (KLT_Field *node = obj->GetHead(); node; node = node->GetNext()) {
        if (!node->IsConfigObj())
            continue;
        auto *child = static_cast<KLT_ConfigObj *>(node);
        const char *date, *time, *name, *description;
        if (!Text(child, "Date", &date) || !Text(child, "Time", &time) || !Text(child, "Name", &name) ||
            !Text(child, "Description", &description))
            return 0;
        auto *op = new (std::nothrow) KLT_ProcessOp();
        if (!op)
            return 0;
        op->SetDate(date);
        op->SetTime(time);
        op->SetName(name, 0);
        op->SetDescription(description);
        if (!loaded.Append(op))
            return 0;
    }
    *this = loaded;
    return 1;
}
