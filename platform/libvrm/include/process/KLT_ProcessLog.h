// The error log of one operation: a list of process operations (date, time, name, description),
// each one an error entry. Worker threads add entries concurrently; the list itself is read once
// the operation has ended.
#pragma once

#include "KLT_List.h"
#include "KLT_ProcessOp.h"
#include "KLT_Sync.h"

#include <atomic>
#include <string>

class KLT_ConfigObj;

class KLT_ProcessLog : public KLT_Object
{
public:
    KLT_ProcessLog() { m_nValid = m_lock.IsValid(); }
    // Copies hold their own entries; copying takes the source's lock, so a log that workers
    // still write may be copied.
    KLT_ProcessLog(const KLT_ProcessLog &other);
    KLT_ProcessLog &operator=(const KLT_ProcessLog &other);
    ~KLT_ProcessLog() override { ClearAll(); }

    KLT_List<KLT_ProcessOp *> *GetOperationList() { return &m_operations; }
    // Entries kept at most (0: no bound). Entries beyond it are counted, not kept.
    KLT_U32 GetMaxOperation() const { return m_maxOperation; }
    void SetMaxOperation(KLT_U32 max) { m_maxOperation = max; }
    // Number of entries in the list; safe to poll while workers add entries.
    KLT_U32 GetErrorCount() const { return m_count.load(std::memory_order_relaxed); }
    // Entries that were not kept because the list was full.
    KLT_U32 GetDroppedCount() const { return m_dropped.load(std::memory_order_relaxed); }

    // Adds an entry with the current local date and time; safe from any thread. 0 when it was
    // not kept (the list is full, or memory ran out).
    int AddOperation(const char *name, const char *description);
    // Deletes every entry; always 1.
    int ClearAll();
    // From now on every entry added, kept or not, is also reported as an error line
    // "<source>: <description> - <name>" (the message console shows it), and so is every entry
    // kept so far. Copies do not report.
    void ReportEntries(const char *source);

    // The log as a configuration object: field "MaxOperation", field "Dropped" and one child
    // object "Operation" per entry with the fields "Date", "Time", "Name" and "Description".
    int Serialize(KLT_ConfigObj *obj);
    // Replaces the entries with those of the object; 0 for a malformed object (nothing changed).
    int Deserialize(KLT_ConfigObj *obj);

private:
    int Append(KLT_ProcessOp *op);

    KLT_List<KLT_ProcessOp *> m_operations;
    std::string m_reportSource; // ReportEntries: under m_lock
    bool m_reporting = false;
    KLT_U32 m_maxOperation = 10000;
    std::atomic<KLT_U32> m_dropped{0};
    std::atomic<KLT_U32> m_count{0};
    mutable KLT_Mutex m_lock;
};
