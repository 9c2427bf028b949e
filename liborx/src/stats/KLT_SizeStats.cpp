/*
 * Groups size reports by host and, within a host, by input signature, and totals files and space
 * from the latest report of each input. AddReport passes a record down the levels, creating a host
 * or input when its name or signature first appears; a list keeps their order and a map finds
 * them. Totals and last reports are worked out by UpdateStats, from the inputs upwards, so it has
 * to run after reports are added and before results are read or hosts are sorted by space or
 * files. Hosts and inputs are owned here, while the report records are borrowed and must outlive
 * their use.
 */
#include "KLT_SizeStats.h"

#include "KLT_Report.h"

#include <cinttypes>
#include <cstring>
#include <new>

// ---- KLT_SizeStatsInput ---------------------------------------------------------------------

KLT_SizeStatsInput::KLT_SizeStatsInput(const char *input_signature, const char *input_description)
{
    SetInputSignature(input_signature);
    SetInputDescription(input_description);
    m_nValid = 1;
}

KLT_SizeStatsInput::~KLT_SizeStatsInput() { ClearAll(); }

// A null record is linked under KLT_NO_ID and passed over by UpdateStats.
int KLT_SizeStatsInput::AddReport(KLT_SizeReportInfo *info)
{
    // The records are borrowed: the list holds pointers only.
    m_reports.AddItemToTail(info, info ? info->GetReportId() : KLT_NO_ID);
    return 1;
}

int KLT_SizeStatsInput::UpdateStats()
{
    m_lastReport = nullptr;
    m_totalFiles = 0;
    m_totalSpace = 0;
    KLT_U64 latest = 0;
    KLT_SizeReportInfo *tail = nullptr;
    for (auto *it = m_reports.GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *info = it->GetValue();
        if (!info)
            continue;
        tail = info;
        // Of equal times the record added first wins: with times 5, 9 and 9 the second is taken.
        if (info->GetAbsTime() > latest) {
            latest = info->GetAbsTime();
            m_lastReport = info;
        }
    }
    // When all times are zero nothing exceeds the starting value of latest, so the last non-null
    // record in the list stands in.
    if (!m_lastReport)
        m_lastReport = tail;
    // The totals are those of one report, not a sum: two reports of the same input with 100 and
    // then 120 files give 120. An input without records keeps zeros.
    if (m_lastReport) {
        m_totalFiles = m_lastReport->GetTotalFiles();
        m_totalSpace = m_lastReport->GetTotalSpace();
    }
    return 1;
}

// Drops the links only; the records stay with whoever added them.
int KLT_SizeStatsInput::ClearAll()
{
    m_reports.Clear();
    return 1;
}

// ---- KLT_SizeStatsHost ----------------------------------------------------------------------

KLT_SizeStatsHost::KLT_SizeStatsHost(const char *host_name)
{
    SetHostName(host_name);
    m_nValid = 1;
}

KLT_SizeStatsHost::~KLT_SizeStatsHost() { ClearAll(); }

int KLT_SizeStatsHost::AddReport(KLT_SizeReportInfo *info)
{
    if (!info)
        return 0;
    const char *signature = info->GetInputSignature();
    KLT_SizeStatsInput *input = nullptr;
    auto found = m_bySignature.find(signature);
    if (found != m_bySignature.end()) {
        input = found->second;
    } else {
        input = new (std::nothrow) KLT_SizeStatsInput(signature, info->GetInputDescription());
        if (!input || !input->IsValid()) {
            delete input;
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeStatsHost::AddReport: cannot create input object");
            return 0;
        }
        // Success needs both the return value and a tail that really holds the new input.
        if (!m_inputs.AddItemToTail(input, signature) || !m_inputs.GetTail() ||
            m_inputs.GetTail()->GetValue() != input) {
            // An item that was linked all the same is removed before the input is deleted, or the
            // list would keep a dangling pointer for ClearAll to delete again.
            if (m_inputs.GetTail() && m_inputs.GetTail()->GetValue() == input)
                m_inputs.DeleteTailItem();
            delete input;
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeStats::AddReport: cannot add input object");
            return 0;
        }
        // Entered only once the list holds the input, so that list and map name the same objects.
        m_bySignature.emplace(signature, input);
    }
    if (!input->AddReport(info))
        return 0;
    ++m_reportCount;
    return 1;
}

int KLT_SizeStatsHost::UpdateStats()
{
    m_totalFiles = 0;
    m_totalSpace = 0;
    for (auto *it = m_inputs.GetHead(); it; it = it->next) {
        KLT_SizeStatsInput *input = it->GetValue();
        if (!input->UpdateStats())
            return 0;
        // Different inputs add up, each with its latest report: inputs of 10 and 5 files make a
        // host total of 15.
        m_totalFiles += input->GetTotalFiles();
        m_totalSpace += input->GetTotalSpace();
    }
    return 1;
}

// Compares what each input's UpdateStats picked, so it finds nothing newer than the last update.
// The caller may pass a null out just to learn whether there is a report.
int KLT_SizeStatsHost::GetLastReport(KLT_SizeReportInfo **out) const
{
    KLT_SizeReportInfo *last = nullptr;
    for (auto *it = m_inputs.GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *info = it->GetValue()->GetLastReport();
        // ">=": of equal times the later input wins.
        if (info && (!last || info->GetAbsTime() >= last->GetAbsTime()))
            last = info;
    }
    if (out)
        *out = last;
    return last ? 1 : 0;
}

int KLT_SizeStatsHost::ClearAll()
{
    // The list holds plain pointers, so the inputs are deleted before the links go. The map points
    // to the same inputs and has to be emptied with it.
    for (auto *it = m_inputs.GetHead(); it; it = it->next)
        delete it->GetValue();
    m_inputs.Clear();
    m_bySignature.clear();
    return 1;
}

// ---- KLT_SizeStats --------------------------------------------------------------------------

KLT_SizeStats::KLT_SizeStats() { m_nValid = 1; }

KLT_SizeStats::~KLT_SizeStats() { ClearAll(); }

int KLT_SizeStats::AddReport(KLT_SizeReportInfo *info)
{
    if (!info)
        return 0;
    const char *name = info->GetHostName();
    KLT_SizeStatsHost *host = nullptr;
    auto found = m_byName.find(name);
    if (found != m_byName.end()) {
        host = found->second;
    } else {
        host = new (std::nothrow) KLT_SizeStatsHost(name);
        if (!host || !host->IsValid()) {
            delete host;
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeStats::AddReport: cannot create host object");
            return 0;
        }
        // The same test and undoing as for a new input: an item left behind would point to a
        // deleted host.
        if (!m_hosts.AddItemToTail(host, name) || !m_hosts.GetTail() || m_hosts.GetTail()->GetValue() != host) {
            if (m_hosts.GetTail() && m_hosts.GetTail()->GetValue() == host)
                m_hosts.DeleteTailItem();
            delete host;
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeStats::AddReport: cannot add host object");
            return 0;
        }
        m_byName.emplace(name, host);
    }
    if (!host->AddReport(info))
        return 0;
    // Counted only after the host has taken the record, so refused records do not show in the
    // count.
    ++m_reportCount;
    return 1;
}

int KLT_SizeStats::AddReportList(KLT_List<KLT_SizeReportInfo *> *reports)
{
    if (!reports)
        return 0;
    // Stops at the first record that is refused, and those before it stay added: for a first
    // record, a null and a third, only the first is counted and the result is 0.
    for (auto *it = reports->GetHead(); it; it = it->next)
        if (!AddReport(it->GetValue()))
            return 0;
    return 1;
}

int KLT_SizeStats::UpdateStats()
{
    m_totalFiles = 0;
    m_totalSpace = 0;
    for (auto *it = m_hosts.GetHead(); it; it = it->next) {
        KLT_SizeStatsHost *host = it->GetValue();
        if (!host->UpdateStats())
            return 0;
        // Sums the fresh host totals, which is why the host is updated first in the same pass.
        m_totalFiles += host->GetTotalFiles();
        m_totalSpace += host->GetTotalSpace();
    }
    return 1;
}

namespace {

using HostItem = KLT_List<KLT_SizeStatsHost *>::Item;

// The sort hands over pointers to sort pairs; the host is reached through the list item that the
// pair names.
const KLT_SizeStatsHost *HostOf(const void *pair)
{
    return static_cast<const HostItem *>(static_cast<const tagKLT_SORT_PAIR *>(pair)->item)->GetValue();
}

// Compares instead of subtracting, since a difference of large or unsigned totals could wrap or be
// cut when returned as an int.
template <class T> int Compare(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

// Host names compare as unsigned bytes.
int NameAsc(const void *a, const void *b) { return std::strcmp(HostOf(a)->GetHostName(), HostOf(b)->GetHostName()); }
// Descending order swaps the arguments of the ascending one, so equal hosts still compare as 0.
int NameDesc(const void *a, const void *b) { return NameAsc(b, a); }
int SpaceAsc(const void *a, const void *b) { return Compare(HostOf(a)->GetTotalSpace(), HostOf(b)->GetTotalSpace()); }
int SpaceDesc(const void *a, const void *b) { return SpaceAsc(b, a); }
int FilesAsc(const void *a, const void *b) { return Compare(HostOf(a)->GetTotalFiles(), HostOf(b)->GetTotalFiles()); }
int FilesDesc(const void *a, const void *b) { return FilesAsc(b, a); }

} // namespace

int KLT_SizeStats::SortHosts(KLT_U32 mode)
{
    // The mode is the index into this table: 0 sorts by name ascending, 3 by space descending, 5
    // by files descending. Moving an entry changes what callers get for a number.
    static const KLT_SortCompare compares[] = {NameAsc, NameDesc, SpaceAsc, SpaceDesc, FilesAsc, FilesDesc};
    // Tested before the mode, so with no host or a single one even an invalid mode returns 1.
    if (m_hosts.Count() <= 1)
        return 1;
    if (mode >= sizeof compares / sizeof compares[0]) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeStats::SortHosts: invalid sorting mode - %" PRIu32, mode);
        return 0;
    }
    // The items are relinked in the new order; the hosts keep their item names.
    if (!m_hosts.SortItems(compares[mode])) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeStats::SortHostss: Cannot alloc %" PRIu32 " bytes of memory",
                   static_cast<KLT_U32>(m_hosts.Count() * sizeof(KLT_SizeStatsHost *)));
        return 0;
    }
    m_hosts.SetNextItemId(m_hosts.GetFirstItemId());
    return 1;
}

int KLT_SizeStats::ClearAll()
{
    // Deleting a host deletes its inputs through its own ClearAll.
    for (auto *it = m_hosts.GetHead(); it; it = it->next)
        delete it->GetValue();
    m_hosts.Clear();
    m_byName.clear();
    return 1;
}
