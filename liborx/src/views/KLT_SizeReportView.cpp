/*
 * Turns a set of size report records into three kinds of analysis, per host, per user and as a
 * history over time, and presents them as category lists, chart values and PDF documents. An
 * analysis drops the derived lists, rebuilds hosts, input entries and label entries from
 * m_reports, and then adds users or history charts on top. The methods that show, save or chart
 * the results read those lists and their selection flags, so an analysis or a Deserialize has to
 * come first. The view owns the objects its lists point to and frees them itself. A configuration
 * object with one child per list carries a whole view and also serves to copy it. At the end, the
 * manager creates, finds and deletes views by id under the lock of its index.
 */
#include "KLT_SizeReportView.h"

#include "KLT_CatReport.h"
#include "KLT_ConfigObj.h"
#include "KLT_Format.h"
#include "KLT_PdfDocument.h"
#include "KLT_PdfLineChart.h"
#include "KLT_PdfPieChart.h"
#include "KLT_PdfTable.h"
#include "VRM_Config.h"
#include "KLT_Report.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_Text.h"
#include "KLT_TextTools.h"
#include "KLT_UserList.h"

#include <cinttypes>
#include <cstdio>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

// A macro, not a function, so that __LINE__ gives the line of the call. The expression yields
// something callable, and the arguments after REPORT go to that.
#define REPORT KLT_GetReportFunction("KLT_SizeReportView", __LINE__)

namespace {

// For lists whose values were made with new. The value is read before its list item is deleted,
// because the item cannot be read afterwards. Taking the head each time ends the loop when the
// list is empty.
template <typename T>
void DeleteValues(KLT_List<T *> &list)
{
    while (auto *it = list.GetHead()) {
        T *value = it->GetValue();
        list.DeleteListItem(it);
        delete value;
    }
}

// The counterpart of DeleteValues for records that came from calloc. Memory from calloc must go
// back through free, so the two helpers cannot be swapped.
template <typename T>
void FreeBlocks(KLT_List<T *> &list)
{
    while (auto *it = list.GetHead()) {
        T *value = it->GetValue();
        list.DeleteListItem(it);
        std::free(value);
    }
}

// Appends with the list's next id and names the item when the name is not empty.
template <typename T>
int AppendNamed(KLT_List<T> &list, T value, const char *name, KLT_U32 *id)
{
    // The list writes the new id to *id here, and both the naming and the removal below depend on
    // it.
    if (!list.AddItemToTail(value, id))
        return 0;
    if (name && *name && !list.SetItemName(*id, name)) {
        // Takes the item out again, so that after a 0 the list does not hold the value. The caller
        // still owns it then and has to free it.
        list.DeleteItem(*id);
        return 0;
    }
    return 1;
}

// One more report for the record of the key; a new record (zeroed, then filled by fill, with
// one report, selected, under the list's next id) when the key is new. 0, logged with error,
// when it cannot be made.
template <typename T, typename Fill>
int CountRecord(KLT_List<T *> &list, const char *key, const char *error, Fill fill)
{
    T *entry = nullptr;
    // The key is looked up as an item name. Records with the keys A, B, A make two entries: A with
    // Reports 2 and B with Reports 1.
    if (list.GetItem(key, &entry)) {
        ++entry->Reports;
        return 1;
    }
    // Zeroed memory means that a field which fill does not set reads as 0 or as an empty text.
    entry = static_cast<T *>(std::calloc(1, sizeof *entry));
    KLT_U32 id = KLT_NO_ID;
    if (!entry || !AppendNamed(list, entry, key, &id)) {
        REPORT(KLT_LOG_ERROR, "%s", error);
        // entry may be null here when calloc failed. free accepts that, so both failures share
        // this path.
        std::free(entry);
        return 0;
    }
    // Runs after the append, so the entry is filled through the same pointer that the list now
    // holds. It is called for a new key only; later records with the key do not change the texts.
    fill(entry);
    entry->Reports = 1;
    entry->Selected = 1;
    entry->Id = id;
    return 1;
}

// A heap block of that many bytes as the allocator hands it out: with its header, in steps of 16.
constexpr KLT_U64 Block(KLT_U64 bytes)
{
    // Adds the header of one pointer and rounds up to 16. With 8-byte pointers, 24 bytes give (24
    // + 8 + 15) / 16 * 16 = 32, and 25 bytes give 48.
    return (bytes + sizeof(void *) + 15) / 16 * 16;
}

} // namespace

// Estimates the heap use of a view from the number of its records alone, before any is copied, by
// assuming that each record brings its own host, input and label. User entries and history charts
// are not part of the sum.
KLT_U64 KLT_SizeReportView::GetMemoryBound(KLT_U32 reports)
{
    // Every list item is of the same size; a named one holds a copy of a text of at most 259
    // bytes. A host analysis makes, for each record at most, a host, an input of the host with
    // the record in its list, an input entry and a label entry.
    constexpr KLT_U64 item = Block(sizeof(KLT_ListItem<KLT_SizeReportInfo *>));
    // 260 is the longest name of 259 bytes plus its terminating zero.
    constexpr KLT_U64 named = item + Block(260);
    // In order: the record and its item in m_reports, the host and its named item, the host's
    // input and its named item, the item for the record in that input's list, and the input entry
    // and the label entry, each with a named item.
    constexpr KLT_U64 per_record = Block(sizeof(KLT_SizeReportInfo)) + item + Block(sizeof(KLT_SizeReportHost)) +
                                   named + Block(sizeof(KLT_SizeReportInput)) + named + item +
                                   Block(sizeof(tagKLT_SIZE_INPUT_INFO)) + named +
                                   Block(sizeof(tagKLT_SIZE_LABEL_INFO)) + named;
    // The single item beside the view is its place in the manager's list of views. With 0 reports
    // the result is just these two blocks.
    return Block(sizeof(KLT_SizeReportView)) + item + per_record * reports;
}

// The store is only referred to, not owned: the destructor leaves it alone. It may be null as long
// as AnalyzeUsers is not run in KLT_REPORTS_MODE_FILES.
KLT_SizeReportView::KLT_SizeReportView(KLT_SizeReportManager *store, KLT_U32 reports_mode)
    : m_store(store), m_reportsMode(reports_mode)
{
    m_nValid = 1;
}

// The lists hold plain pointers, so their objects have to be freed here explicitly.
KLT_SizeReportView::~KLT_SizeReportView() { ClearAll(); }

// Starts with empty lists and leaves the real work to the assignment. Whether the copy succeeded
// has to be read from m_nValid, as a constructor returns nothing.
KLT_SizeReportView::KLT_SizeReportView(const KLT_SizeReportView &other)
    : KLT_Object(other), m_store(other.m_store), m_reportsMode(other.m_reportsMode)
{
    *this = other;
}

// The copy goes through the view's own form, so it owns its objects and its charts point at
// its own records, as a view rebuilt on the far side of the protocol does.
KLT_SizeReportView &KLT_SizeReportView::operator=(const KLT_SizeReportView &other)
{
    // Going on would delete and rebuild each object of this view, and pointers that callers got
    // from GetReport would no longer be valid.
    if (this == &other)
        return *this;
    KLT_ConfigObj form("View");
    // If writing the form fails, Deserialize is not called and the old records stay in place. If
    // reading fails, the lists may be partly filled. In both cases m_nValid becomes 0.
    m_nValid = other.Serialize(&form) && Deserialize(&form);
    // The store pointer is not a field of the form, so it has to be carried over by hand.
    m_store = other.m_store;
    m_viewId = other.m_viewId;
    m_reportsMode = other.m_reportsMode;
    // The form keeps the ids of the items but not the next id of each list. When the last items of
    // a list were removed in the source, as BuildHistoryCharts does with short charts, the copy
    // could otherwise hand out an id that the source has already used.
    m_reports.SetNextItemId(other.m_reports.GetNextItemId());
    m_hosts.SetNextItemId(other.m_hosts.GetNextItemId());
    m_users.SetNextItemId(other.m_users.GetNextItemId());
    m_inputs.SetNextItemId(other.m_inputs.GetNextItemId());
    m_labels.SetNextItemId(other.m_labels.GetNextItemId());
    m_charts.SetNextItemId(other.m_charts.GetNextItemId());
    return *this;
}

// Hands out a pointer to the view's own record. The caller must not delete it, and must not keep
// it past ClearAll, Deserialize or an assignment to the view.
int KLT_SizeReportView::GetReport(KLT_U32 report_id, KLT_SizeReportInfo **out) const
{
    return m_reports.GetItem(report_id, out);
}

// Empties the view completely. ClearState alone keeps the records, which is what a new analysis
// needs.
int KLT_SizeReportView::ClearAll()
{
    DeleteValues(m_reports);
    return ClearState();
}

// Frees what an analysis derived and leaves m_reports untouched, so that one set of records can be
// analysed again and again. Selections go as well, because the flags live in the deleted entries.
int KLT_SizeReportView::ClearState()
{
    DeleteValues(m_hosts);
    DeleteValues(m_users);
    // Input and label entries are calloc blocks from CountRecord or DeserializeStructs, hence free
    // and not delete.
    FreeBlocks(m_inputs);
    FreeBlocks(m_labels);
    ClearHistoryCharts();
    return 1;
}

// Types are 0 for hosts, 1 for users and 2 for history. The database is passed on for users and
// history only. An invalid type returns before anything is cleared, so the results of the previous
// analysis survive it.
int KLT_SizeReportView::AnalyzeReports(KLT_SqlManager *sql, KLT_U32 type)
{
    switch (type) {
    case 0:
        return AnalyzeHosts();
    case 1:
        return AnalyzeUsers(sql);
    case 2:
        return AnalyzeHistory(sql);
    default:
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::AnalyzeReports: Invalid reports analysis type - %" PRIu32, type);
        return 0;
    }
}

int KLT_SizeReportView::AnalyzeHosts()
{
    // Without this, a second run would count each record again: an input entry with Reports 3
    // would go to 6.
    ClearState();
    return BuildUniqueHostList();
}

int KLT_SizeReportView::AnalyzeUsers(KLT_SqlManager *sql)
{
    ClearState();
    // In this mode LoadUsers is given the store to work with, so a view without one is turned away
    // before any host is built. The earlier results are already gone at this point.
    if (m_reportsMode == KLT_REPORTS_MODE_FILES && !m_store) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::AnalyzeUsers: view has no report store");
        return 0;
    }
    // Users are collected by walking the inputs of the hosts, so the host list has to be complete
    // first. If it fails, the user step is not run.
    return BuildUniqueHostList() && BuildUniqueUserList(sql);
}

int KLT_SizeReportView::AnalyzeHistory(KLT_SqlManager *sql)
{
    ClearState();
    // The host step also fills m_inputs and m_labels, from which the charts take their input and
    // label ids, so it must come first.
    return BuildUniqueHostList() && BuildHistoryCharts(sql);
}

// Groups the records by host, input signature and label in one pass over m_reports. On failure it
// stops where it is; what was already added stays in the lists until the next ClearState.
int KLT_SizeReportView::BuildUniqueHostList()
{
    for (auto *it = m_reports.GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *record = it->GetValue();
        KLT_SizeReportHost *host = nullptr;
        if (!m_hosts.GetItem(record->GetHostName(), &host)) {
            host = new (std::nothrow) KLT_SizeReportHost(record->GetHostName());
            KLT_U32 id = KLT_NO_ID;
            // IsValid is asked before the append, so that a host whose construction failed does
            // not get into the list.
            if (!host || !host->IsValid() || !AppendNamed(m_hosts, host, record->GetHostName(), &id)) {
                REPORT(KLT_LOG_ERROR, "Cannot create SQL report host object");
                // The append failed or was undone, so the list does not hold this host and
                // deleting it here cannot lead to a second delete. A null host is harmless too.
                delete host;
                return 0;
            }
            // The list hands out the id, so it can be set only after the append. SerializeHosts
            // later stores the host under it.
            host->SetHostId(id);
        }
        // The host sorts the record into its own inputs, while AddInput and AddLabel count it for
        // the whole view. One signature used on three hosts is therefore one entry in m_inputs.
        if (!host->AnalyzeReport(record) || !AddInput(record) || !AddLabel(record))
            return 0;
    }
    return 1;
}

// Entries are keyed by signature. The description shown for an input is that of the first record
// with the signature.
int KLT_SizeReportView::AddInput(KLT_SizeReportInfo *record)
{
    return CountRecord(m_inputs, record->GetInputSignature(),
                       "KLT_SizeReportView::AddInput: Cannot create input info structure",
                       [record](tagKLT_SIZE_INPUT_INFO *entry) {
                           KLT_StrCopy(entry->Signature, record->GetInputSignature(), sizeof entry->Signature);
                           KLT_StrCopy(entry->Description, record->GetInputDescription(), sizeof entry->Description);
                       });
}

// Entries are keyed by the label text. IsLabelSelected and SelectHistoryCharts later look them up
// by that same text.
int KLT_SizeReportView::AddLabel(KLT_SizeReportInfo *record)
{
    return CountRecord(m_labels, record->GetLabel(), "KLT_SizeReportView::AddLabel: Cannot create Label info structure",
                       [record](tagKLT_SIZE_LABEL_INFO *entry) {
                           KLT_StrCopy(entry->Value, record->GetLabel(), sizeof entry->Value);
                       });
}

// Loads the owner lists of each input and merges the owners by name over all hosts and inputs.
// Needs the host list from BuildUniqueHostList.
int KLT_SizeReportView::BuildUniqueUserList(KLT_SqlManager *sql)
{
    for (auto *h = m_hosts.GetHead(); h; h = h->next) {
        for (auto *i = h->GetValue()->GetInputList()->GetHead(); i; i = i->next) {
            KLT_SizeReportInput *input = i->GetValue();
            // Also fills the lists that CountSelectedUsers reads later, so a failure here ends the
            // whole analysis.
            if (!input->LoadUsers(m_store, sql, m_reportsMode))
                return 0;
            KLT_UserList *first = nullptr;
            // An input without owner lists adds no users and is not an error.
            if (!input->GetUsers()->GetHeadItem(&first))
                continue;
            // Totals come from each input's first owner list (the selected figures from the
            // last ones), as the view has always counted them.
            for (auto *o = first->GetHead(); o; o = o->next) {
                const KLT_UserInfo *owner = o->GetValue();
                // An owner without files makes no user entry by itself. CountSelectedUsers passes
                // over names that have no entry.
                if (owner->GetTotalFiles() == 0)
                    continue;
                KLT_SizeReportUser *user = nullptr;
                if (!m_users.GetItem(owner->GetUserName(), &user)) {
                    user = new (std::nothrow) KLT_SizeReportUser(owner->GetUserName());
                    KLT_U32 id = KLT_NO_ID;
                    if (!user || !AppendNamed(m_users, user, owner->GetUserName(), &id)) {
                        REPORT(KLT_LOG_ERROR, "Cannot create SQL report user object");
                        // The user is not in the list at this point, so it is still ours to
                        // delete; it may also be null.
                        delete user;
                        return 0;
                    }
                    user->SetUserId(id);
                }
                // Adds up over inputs: an owner with 10 files in one input and 5 in another ends
                // with 15.
                user->SetTotalFiles(user->GetTotalFiles() + owner->GetTotalFiles());
                user->SetTotalSpace(user->GetTotalSpace() + owner->GetTotalSpace());
            }
        }
    }
    return 1;
}

// The comparison turns a flag into 0 or 1, so an entry counts once whatever nonzero value its flag
// has.
KLT_U32 KLT_SizeReportView::GetSelectedInputCount() const
{
    KLT_U32 n = 0;
    for (auto *it = m_inputs.GetHead(); it; it = it->next)
        n += it->GetValue()->Selected != 0;
    return n;
}

KLT_U32 KLT_SizeReportView::GetSelectedLabelCount() const
{
    KLT_U32 n = 0;
    for (auto *it = m_labels.GetHead(); it; it = it->next)
        n += it->GetValue()->Selected != 0;
    return n;
}

// An input without an entry in m_inputs counts as selected, so it is left out only by an entry
// that is switched off. When the lookup fails, the entry pointer is not touched.
bool KLT_SizeReportView::IsInputCounted(const KLT_SizeReportInput *input) const
{
    tagKLT_SIZE_INPUT_INFO *entry = nullptr;
    return !m_inputs.GetItem(input->GetInputSignature(), &entry) || entry->Selected;
}

// The opposite default of IsInputCounted: a label without an entry counts as not selected.
bool KLT_SizeReportView::IsLabelSelected(const char *label) const
{
    tagKLT_SIZE_LABEL_INFO *entry = nullptr;
    return m_labels.GetItem(label, &entry) && entry->Selected;
}

// Takes just the last report of each input, because several reports of one input describe the same
// data at different times and adding them would count it repeatedly. An input with reports of 100
// and then 120 files and another with 30 give 150.
void KLT_SizeReportView::SumHost(KLT_SizeReportHost *host, KLT_U32 *files, KLT_U64 *bytes) const
{
    *files = 0;
    *bytes = 0;
    for (auto *i = host->GetInputList()->GetHead(); i; i = i->next) {
        const KLT_SizeReportInput *input = i->GetValue();
        KLT_SizeReportInfo *last = nullptr;
        // The label test looks at the last report alone. If its label is switched off, the input
        // adds nothing, even when an earlier report has a selected label. Inputs without reports
        // are skipped too.
        if (!IsInputCounted(input) || !input->GetReports()->GetTailItem(&last) || !IsLabelSelected(last->GetLabel()))
            continue;
        *files += last->GetTotalFiles();
        *bytes += last->GetTotalSpace();
    }
}

// Makes one category for each selected host, with the figures from SumHost. It reads the selection
// flags at the time of the call, so the caller needs no refresh after changing them.
int KLT_SizeReportView::BuildHostList(KLT_CatList *list)
{
    for (auto *h = m_hosts.GetHead(); h; h = h->next) {
        KLT_SizeReportHost *host = h->GetValue();
        if (!host->GetSelected())
            continue;
        KLT_U32 files = 0;
        KLT_U64 bytes = 0;
        SumHost(host, &files, &bytes);
        // A host with no files or no bytes is left out without an error; just a failed AddCategory
        // makes the method return 0.
        if (files && bytes && !list->AddCategory(host->GetDisplayName(), files, bytes)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::BuildHostList: Cannot add host category");
            return 0;
        }
    }
    return 1;
}

// Recomputes the selected figures of the users from the flags of hosts, inputs, labels and users.
// The methods that read GetSelectedFiles or GetSelectedSpace have to call it first, since changing
// a flag does not update them.
void KLT_SizeReportView::CountSelectedUsers()
{
    // Reset first, for deselected users too. The loops below add to these figures, so without the
    // reset each call would raise them further.
    for (auto *u = m_users.GetHead(); u; u = u->next) {
        u->GetValue()->SetSelectedFiles(0);
        u->GetValue()->SetSelectedSpace(0);
    }
    for (auto *h = m_hosts.GetHead(); h; h = h->next) {
        if (!h->GetValue()->GetSelected())
            continue;
        for (auto *i = h->GetValue()->GetInputList()->GetHead(); i; i = i->next) {
            const KLT_SizeReportInput *input = i->GetValue();
            KLT_UserList *last = nullptr;
            KLT_SizeReportInfo *record = nullptr;
            // The label belongs to the report that the last owner list came from, found through
            // its report id. That need not be the last report of the input. If the record is not
            // in the input's list, the input is skipped.
            if (!IsInputCounted(input) || !input->GetUsers()->GetTailItem(&last) ||
                !input->GetReports()->GetItem(last->GetReportId(), &record) || !IsLabelSelected(record->GetLabel()))
                continue;
            for (auto *o = last->GetHead(); o; o = o->next) {
                const KLT_UserInfo *owner = o->GetValue();
                KLT_SizeReportUser *user = nullptr;
                // Owners without a user entry are passed over here rather than added; entries are
                // made in BuildUniqueUserList alone.
                if (!m_users.GetItem(owner->GetUserName(), &user) || !user->GetSelected())
                    continue;
                user->SetSelectedFiles(user->GetSelectedFiles() + owner->GetTotalFiles());
                user->SetSelectedSpace(user->GetSelectedSpace() + owner->GetTotalSpace());
            }
        }
    }
}

// Besides filling the list, this rewrites the selected figures stored in the users.
int KLT_SizeReportView::BuildUserList(KLT_CatList *list)
{
    CountSelectedUsers();
    for (auto *u = m_users.GetHead(); u; u = u->next) {
        KLT_SizeReportUser *user = u->GetValue();
        // As in BuildHostList, a user who ends up with no files or no bytes under the current
        // selection makes no category.
        if (!user->GetSelected() || !user->GetSelectedFiles() || !user->GetSelectedSpace())
            continue;
        if (!list->AddCategory(user->GetDisplayName(), user->GetSelectedFiles(), user->GetSelectedSpace())) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::BuildUserList: Cannot add user category");
            return 0;
        }
    }
    return 1;
}

// The list is built anew for each call, so it follows the current selection. A selection that
// leaves nothing still returns 1 and shows an empty list.
int KLT_SizeReportView::ShowHosts()
{
    KLT_CatList list;
    if (!BuildHostList(&list))
        return 0;
    list.Show();
    return 1;
}

int KLT_SizeReportView::ShowUsers()
{
    KLT_CatList list;
    if (!BuildUserList(&list))
        return 0;
    list.Show();
    return 1;
}

// Asks for at least two categories, so a comparison is possible. Hosts that are deselected or have
// nothing to count do not help: with three hosts and two of them switched off the answer is 0.
int KLT_SizeReportView::IsHostsReportValid()
{
    KLT_CatList list;
    return BuildHostList(&list) && list.Count() >= 2;
}

// The same test for users. It is not a plain query, because BuildUserList recounts the selected
// figures on the way.
int KLT_SizeReportView::IsUsersReportValid()
{
    KLT_CatList list;
    return BuildUserList(&list) && list.Count() >= 2;
}

// Gives one value for each selected host, named with its display name, and their sum for working
// out shares. Unlike BuildHostList it keeps hosts whose value is 0, so callers that do not want
// them have to filter.
int KLT_SizeReportView::BuildChartDataHosts(KLT_U32 value_kind, KLT_List<KLT_U64> *values, KLT_U64 *total)
{
    values->Clear();
    *total = 0;
    for (auto *h = m_hosts.GetHead(); h; h = h->next) {
        KLT_SizeReportHost *host = h->GetValue();
        if (!host->GetSelected())
            continue;
        KLT_U32 files = 0;
        KLT_U64 bytes = 0;
        SumHost(host, &files, &bytes);
        // Kinds 0 and 1 both measure bytes and differ only in the label that BuildChartLabel
        // makes. From 2 upwards the number of files is taken.
        KLT_U64 value = value_kind <= 1 ? bytes : files;
        values->AddItemToTail(value, host->GetDisplayName());
        *total += value;
    }
    return 1;
}

int KLT_SizeReportView::BuildChartDataUsers(KLT_U32 value_kind, KLT_List<KLT_U64> *values, KLT_U64 *total)
{
    values->Clear();
    *total = 0;
    // Brings the figures in line with the current flags before they are read below.
    CountSelectedUsers();
    for (auto *u = m_users.GetHead(); u; u = u->next) {
        KLT_SizeReportUser *user = u->GetValue();
        if (!user->GetSelected())
            continue;
        KLT_U64 value = value_kind <= 1 ? user->GetSelectedSpace() : user->GetSelectedFiles();
        values->AddItemToTail(value, user->GetDisplayName());
        *total += value;
    }
    return 1;
}

// The values are percentages of the total for each kind, even where the label shows a size or a
// count. The chart text is carried as the name of each value.
int KLT_SizeReportView::BuildChartData(KLT_U32 analysis_type, KLT_U32 value_kind, KLT_List<double> *values)
{
    values->Clear();
    KLT_List<KLT_U64> local;
    KLT_U64 total = 0;
    if (analysis_type == 0) {
        BuildChartDataHosts(value_kind, &local, &total);
    } else if (analysis_type == 1) {
        BuildChartDataUsers(value_kind, &local, &total);
    } else {
        // values was already cleared, so after this error the caller has an empty list and not the
        // one from before.
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::BuildChartData: unsupported analysis type - %" PRIu32, analysis_type);
        return 0;
    }
    for (auto *it = local.GetHead(); it; it = it->next) {
        KLT_U64 value = it->GetValue();
        // 30 of 120 gives 25.0. The test of total keeps the division away from zero when nothing
        // selected has any data.
        double percent = value && total ? double(value) / double(total) * 100.0 : 0.0;
        char label[260];
        BuildChartLabel(it->GetName(), value_kind, value, percent, label, sizeof label);
        values->AddItemToTail(percent, label);
    }
    return 1;
}

// Kind 0 shows a size, 1 a share of the space, 2 a file count and 3 a share of the files, each
// followed by the shortened name. A label too long for label_size is cut by snprintf and still
// ends with a zero.
int KLT_SizeReportView::BuildChartLabel(const char *name, KLT_U32 value_kind, KLT_U64 value, double percent,
                                        char *label, KLT_U32 label_size)
{
    char short_name[260];
    // A list item without a name gives null, which is treated as an empty text.
    KLT_BuildShortName(name ? name : "", 42, short_name, sizeof short_name);
    char number[260];
    switch (value_kind) {
    case 0:
        std::snprintf(label, label_size, "%s - %s", KLT_FormatSize(value, number, sizeof number), short_name);
        break;
    case 1:
        std::snprintf(label, label_size, "%s of Disk Space - %s", KLT_FormatPercent(percent, number, sizeof number),
                      short_name);
        break;
    // The ending depends on the exact value: 1 gives "File", while 0 and 2 give "Files".
    case 2:
        std::snprintf(label, label_size, "%s File%s - %s", KLT_FormatCount(value, nullptr, number, sizeof number),
                      value == 1 ? "" : "s", short_name);
        break;
    case 3:
        std::snprintf(label, label_size, "%s of Files - %s", KLT_FormatPercent(percent, number, sizeof number),
                      short_name);
        break;
    // An unknown kind is not an error; the label is then the name alone.
    default:
        std::snprintf(label, label_size, "%s", short_name);
        break;
    }
    return 1;
}

// ---- history charts ----------------------------------------------------------------------------

int KLT_SizeReportView::ClearHistoryCharts()
{
    DeleteValues(m_charts);
    return 1;
}

// Offers each record to the charts made so far and opens a new chart from the record's command,
// host, input and label when none takes it. Charts left with a single report are removed at the
// end.
int KLT_SizeReportView::BuildHistoryCharts(KLT_SqlManager *sql)
{
    ClearHistoryCharts();
    for (auto *it = m_reports.GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *report = it->GetValue();
        bool taken = false;
        // Stops at the first chart that accepts the record, so a record goes into one chart at
        // most.
        for (auto *c = m_charts.GetHead(); c && !taken; c = c->next)
            taken = c->GetValue()->ProcessReport(report) != 0;
        if (taken)
            continue;
        auto *chart = new (std::nothrow) KLT_SizeHistoryChart(report->GetCommandName(), report->GetHostName(),
                                                                report->GetInputSignature(),
                                                                report->GetInputDescription(), report->GetLabel());
        KLT_U32 id = KLT_NO_ID;
        if (!chart || !chart->IsValid() || !m_charts.AddItemToTail(chart, &id)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::BuildHistoryCharts: Cannot create KLT_SqlHistoryChart");
            // The append is the last of the three tests, so on this path the list does not hold
            // the chart.
            delete chart;
            return 0;
        }
        chart->SetChartId(id);
        // The chart keeps ids of the input and label entries next to their texts. When an entry is
        // not found, the chart's own initial id stays.
        tagKLT_SIZE_INPUT_INFO *input = nullptr;
        if (m_inputs.GetItem(report->GetInputSignature(), &input))
            chart->SetInputId(input->Id);
        tagKLT_SIZE_LABEL_INFO *label = nullptr;
        if (m_labels.GetItem(report->GetLabel(), &label))
            chart->SetReportLabelId(label->Id);
        // A new chart has to accept the record it was made from. If it does not, it is already in
        // m_charts and must not be deleted here; ClearHistoryCharts frees it.
        if (!chart->ProcessReport(report)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::BuildHistoryCharts: cannot process report");
            return 0;
        }
    }
    // A history needs two reports; the ids of the others keep their gaps.
    for (auto *c = m_charts.GetHead(); c;) {
        // Read before the item may be deleted, because the loop goes on from it.
        auto *next = c->next;
        KLT_SizeHistoryChart *chart = c->GetValue();
        // For records of the series A, B, A, the chart of A stays with two reports and the chart
        // of B goes.
        if (chart->GetReports()->Count() < 2) {
            m_charts.DeleteListItem(c);
            delete chart;
        }
        c = next;
    }
    // Comes after the removal, so that only the charts that stay are initialised with the
    // database.
    for (auto *c = m_charts.GetHead(); c; c = c->next)
        c->GetValue()->Init(sql);
    return 1;
}

// Sets the flag that BuildChartDataHistory relies on and returns how many charts have it. A chart
// is selected when its host, its label and its input all have an entry that is switched on.
KLT_U32 KLT_SizeReportView::SelectHistoryCharts()
{
    KLT_U32 count = 0;
    for (auto *c = m_charts.GetHead(); c; c = c->next) {
        KLT_SizeHistoryChart *chart = c->GetValue();
        // Switched off first, so that each continue below leaves the chart deselected.
        chart->SetSelected(0);
        KLT_SizeReportHost *host = nullptr;
        if (!m_hosts.GetItem(chart->GetHostName(), &host) || !host->GetSelected())
            continue;
        tagKLT_SIZE_LABEL_INFO *label = nullptr;
        if (!m_labels.GetItem(chart->GetReportLabel(), &label) || !label->Selected)
            continue;
        tagKLT_SIZE_INPUT_INFO *input = nullptr;
        // Stricter than IsInputCounted: here a missing input entry means the chart is not
        // selected.
        if (!m_inputs.GetItem(chart->GetInputSignature(), &input) || !input->Selected)
            continue;
        chart->SetSelected(1);
        ++count;
    }
    return count;
}

// Fills the values of one chart, with their minimum, maximum and average, and a title. The chart
// is the one with the given id if it is selected, otherwise the first selected one. All results
// are emptied first, so after a 0 the caller finds zeros, an empty title and an empty list.
int KLT_SizeReportView::BuildChartDataHistory(KLT_U32 chart_id, KLT_U32 value_kind, KLT_List<double> *values,
                                              double *minimum, double *maximum, double *average, char *title,
                                              KLT_U32 title_size)
{
    *minimum = *maximum = *average = 0.0;
    if (title && title_size)
        title[0] = 0;
    values->Clear();
    KLT_SizeHistoryChart *chart = nullptr;
    // KLT_NO_ID asks for the fallback directly. An unknown id and the id of a deselected chart end
    // there as well.
    if (chart_id == KLT_NO_ID || !m_charts.GetItem(chart_id, &chart) || !chart->IsSelected()) {
        // GetItem may have found a chart that is not selected. Without this reset the search loop
        // would not run and that chart would be used.
        chart = nullptr;
        for (auto *c = m_charts.GetHead(); c && !chart; c = c->next)
            if (c->GetValue()->IsSelected())
                chart = c->GetValue();
    }
    if (!chart) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::BuildChartDataHistory: no selected history chart found");
        return 0;
    }
    char host[260];
    KLT_StrCopyToUpper(host, chart->GetHostName(), sizeof host);
    char text[1024];
    // Here 0 means disk space and any other kind the number of files, so kind 1 differs from the
    // host and user charts, where it is a share of the space.
    std::snprintf(text, sizeof text,
                  value_kind ? "Number of Files History - %s - %s" : "Disk Space Usage History - %s - %s", host,
                  chart->GetReportLabel());
    if (title && title_size)
        KLT_BuildShortName(text, 80, title, title_size);
    // low starts at the largest double so that the first value replaces it. high can start at 0
    // because sizes and counts are not negative.
    double sum = 0.0, low = DBL_MAX, high = 0.0;
    KLT_U32 count = 0;
    for (auto *it = chart->GetReports()->GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *report = it->GetValue();
        // The size is divided as an integer before the conversion, so parts of a mebibyte are
        // dropped: 3670016 bytes, which is 3.5 MiB, give 3.
        const double value = value_kind ? double(report->GetTotalFiles())
                                        : double(report->GetTotalSpace() / 1048576u);
        char label[530];
        // Date and time are joined by one blank. AddHistoryLineChart takes this label apart again
        // with SplitDateTime, so the two have to agree.
        std::snprintf(label, sizeof label, "%s %s", report->GetDate(), report->GetTime());
        values->AddItemToTail(value, label);
        sum += value;
        low = value < low ? value : low;
        high = value > high ? value : high;
        ++count;
    }
    // Without reports the zeros set at the start remain; otherwise low would still be DBL_MAX and
    // the average a division by zero. The values 10, 20 and 60 give a minimum of 10, a maximum of
    // 60 and an average of 30.
    if (count) {
        *average = sum / count;
        *minimum = low;
        *maximum = high;
    }
    return 1;
}

namespace {

// The first and second blank-separated tokens of a "date time" label; 0 unless both exist.
int SplitDateTime(const char *label, char *date, char *time)
{
    // pos carries the place reached by the first call into the second. Both buffers must hold 260
    // bytes, the size passed for them here.
    KLT_U32 pos = 0;
    return label && KLT_GetToken1(label, &pos, date, 260) && KLT_GetToken1(label, &pos, time, 260);
}

} // namespace

// Returns 0 only for failures while drawing. A chart without data is left out and counts as done.
int KLT_SizeReportView::AddHistoryLineChart(KLT_U32 chart_id, KLT_U32 value_kind, const char *unit_suffix,
                                            KLT_PdfDocument *document)
{
    KLT_List<double> values;
    double minimum = 0, maximum = 0, average = 0;
    char title[260];
    if (!BuildChartDataHistory(chart_id, value_kind, &values, &minimum, &maximum, &average, title, sizeof title)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::AddHistoryLineChart: Cannot build chart data.");
        // Returning 1 lets SaveHistoryReport go on with the next chart and save the document.
        return 1;
    }
    const char *suffix = unit_suffix ? unit_suffix : "";
    KLT_PdfLineChart chart(document, title, 90);
    chart.SetLegendWidth(140);
    chart.SetYLabelsSuffix(suffix);
    // The axis gets a margin of 10 on both sides but does not go below zero: values from 50 to 80
    // give 40 to 90, and a minimum of 5 gives 0.
    chart.SetMinValue(minimum - 10 < 0 ? 0 : minimum - 10);
    chart.SetMaxValue(maximum + 10);
    char number[300];
    // The legend shows the true minimum, maximum and average, rounded to whole numbers, and not
    // the widened limits of the axis.
    std::snprintf(number, sizeof number, "%.0f%s", minimum, suffix);
    chart.AddLegendField("Minimum:", number);
    std::snprintf(number, sizeof number, "%.0f%s", maximum, suffix);
    chart.AddLegendField("Maximum:", number);
    std::snprintf(number, sizeof number, "%.0f%s", average, suffix);
    chart.AddLegendField("Average:", number);
    // A chart without reports (only from a configuration object) draws its frame alone.
    char date[260], time[260];
    KLT_ListItem<double> *first = values.GetHead();
    // A label that does not split into two tokens leaves out both legend fields, as date and time
    // would not both be set.
    if (first && SplitDateTime(first->GetName(), date, time)) {
        chart.AddLegendField("From:", time);
        chart.AddLegendField("Date:", date);
    }
    // With a single value this is the first item again, so "From" and "To" show the same time.
    KLT_ListItem<double> *last = values.GetTail();
    if (last && SplitDateTime(last->GetName(), date, time)) {
        chart.AddLegendField("To:", time);
        chart.AddLegendField("Date:", date);
    }
    for (auto *it = values.GetHead(); it; it = it->next)
        if (!chart.AddValue(it->GetValue(), it->GetName()))
            return 0;
    return chart.Close() ? 1 : 0;
}

// Writes a document with two charts of the same history, disk space in MB and number of files.
// Both calls get the same chart_id and so choose the same chart.
int KLT_SizeReportView::SaveHistoryReport(VRM_Config *config, KLT_U32 chart_id, const char *path)
{
    if (!config || !path) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::SaveHistoryReport: Invalid parameters.");
        return 0;
    }
    KLT_PdfDocument document;
    char date[260];
    document.SetHeaderLeft("History Analysis Report");
    document.SetHeaderRight(KLT_GetDateStringEx(date, sizeof date, "-"));
    document.SetFooterLeft(config->GetProductName());
    document.SetFooterRight(config->GetReportVendorInfo());
    if (!document.Init(1, "Number of Files History", config->GetProductName(),
                       "Disk Space Analyzer, Disk Space Usage, Disk Space Usage Report")) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::SaveHistoryReport: Cannot init PDF document.");
        return 0;
    }
    // Without a selected chart both charts are left out and the document is still saved with
    // success, as callers expect.
    if (!AddHistoryLineChart(chart_id, 0, " MB", &document) || !AddHistoryLineChart(chart_id, 2, " Files", &document))
        return 0;
    // The path is used here for the first time, so a failure while drawing returns before the
    // document is saved.
    if (!document.Save(path)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::SaveHistoryReport: Cannot save PDF document - %s", path);
        return 0;
    }
    return 1;
}

// ---- PDF documents -------------------------------------------------------------------------------

int KLT_SizeReportView::SaveHostsReport(VRM_Config *config, const char *path)
{
    return SaveCategoryReport(config, path, false);
}

int KLT_SizeReportView::SaveUsersReport(VRM_Config *config, const char *path)
{
    return SaveCategoryReport(config, path, true);
}

// One routine for both reports. The flag picks the texts and the builder methods, so a change in
// layout applies to hosts and users alike.
int KLT_SizeReportView::SaveCategoryReport(VRM_Config *config, const char *path, bool users)
{
    const char *title = users ? "Users Analysis Report" : "Hosts Analysis Report";
    const char *files_title = users ? "Number of Files Per User" : "Number of Files Per Host";
    const char *space_title = users ? "Disk Space Usage Per User" : "Disk Space Usage Per Host";
    // Makes the log name the public method that was called, although the message comes from this
    // shared one.
    const char *prefix = users ? "KLT_SizeReportView::SaveUsersReport: " : "KLT_SizeReportView::SaveHostsReport: ";
    const char *what = users ? "users" : "hosts";
    if (!config || !path) {
        REPORT(KLT_LOG_ERROR, "%sInvalid parameters.", prefix);
        return 0;
    }
    KLT_PdfDocument document;
    char date[260];
    document.SetHeaderLeft(title);
    document.SetHeaderRight(KLT_GetDateStringEx(date, sizeof date, "-"));
    document.SetFooterLeft(config->GetProductName());
    document.SetFooterRight(config->GetReportVendorInfo());
    if (!document.Init(0, files_title, config->GetProductName(),
                       "Disk Space Analyzer, Disk Space Usage, Disk Space Usage Report")) {
        REPORT(KLT_LOG_ERROR, "%sCannot init PDF document.", prefix);
        return 0;
    }

    KLT_CatList cats;
    // A failed or empty list skips the table, and the document goes on with the charts.
    if ((users ? BuildUserList(&cats) : BuildHostList(&cats)) && cats.Count() > 0) {
        KLT_PdfTable table(&document, title, 1);
        // The columns are declared between OpenHeader and CloseHeader, and rows follow only after
        // that.
        if (!table.OpenHeader(18) || !table.AddColumn(0, users ? "User Name" : "Host Name") ||
            !table.AddColumn(100, "File Count") || !table.AddColumn(100, "Disk Space")) {
            REPORT(KLT_LOG_ERROR, "%sCannot open %s table header.", prefix, what);
            return 0;
        }
        if (!table.CloseHeader()) {
            REPORT(KLT_LOG_ERROR, "%sCannot close %s table header.", prefix, what);
            return 0;
        }
        for (auto *it = cats.GetHead(); it; it = it->next) {
            const tagKLT_CAT_INFO *cat = it->GetValue();
            char count[260], size[260];
            // The cells go in from left to right and have to keep the order of the columns
            // declared above: name, file count, disk space.
            if (!table.OpenRow() || !table.AddDataText(cat->name) ||
                !table.AddDataText(KLT_FormatCount(cat->files, nullptr, count, sizeof count)) ||
                !table.AddDataText(KLT_FormatSize(cat->space, size, sizeof size))) {
                REPORT(KLT_LOG_ERROR, "%sCannot open %s table row.", prefix, what);
                return 0;
            }
            if (!table.CloseRow()) {
                REPORT(KLT_LOG_ERROR, "%sCannot close %s table row.", prefix, what);
                return 0;
            }
        }
        if (!table.Close()) {
            REPORT(KLT_LOG_ERROR, "%sCannot close %s table.", prefix, what);
            return 0;
        }
    }

    // The two charts as data: the kind is passed to the BuildChartData methods, where 0 gives
    // bytes and 2 gives files.
    const struct
    {
        KLT_U32 kind;
        const char *title;
        KLT_U32 units;
    } charts[] = {{0, space_title, 3}, {2, files_title, 1}};
    for (const auto &chart : charts) {
        KLT_List<KLT_U64> values;
        KLT_U64 total = 0;
        if (users)
            BuildChartDataUsers(chart.kind, &values, &total);
        else
            BuildChartDataHosts(chart.kind, &values, &total);
        KLT_PdfPieChart pie(&document, chart.title, chart.units, 0, 0);
        for (auto *it = values.GetHead(); it; it = it->next) {
            // The chart data keeps selected hosts and users with the value 0; they are left out
            // here so that the pie gets no empty slices.
            if (it->GetValue() && !pie.AddValue(it->GetName(), double(it->GetValue()), 0)) {
                REPORT(KLT_LOG_ERROR, "%sCannot add PDF chart value", prefix);
                return 0;
            }
        }
        if (!pie.Close()) {
            REPORT(KLT_LOG_ERROR, "%sCannot close PDF chart", prefix);
            return 0;
        }
    }
    if (!document.Save(path)) {
        REPORT(KLT_LOG_ERROR, "%sCannot save PDF document - %s", prefix, path);
        return 0;
    }
    return 1;
}

// ---- configuration-object form -----------------------------------------------------------------

namespace {

// The child is named with the id in decimal. 16 bytes are enough, since the largest 32-bit id,
// 4294967295, has ten digits.
KLT_ConfigObj *AddChild(KLT_ConfigObj *list, KLT_U32 id)
{
    char name[16];
    std::snprintf(name, sizeof name, "%" PRIu32, id);
    return list->AddConfigObj(name);
}

// Appends a deserialised object under its stored id, named by its key when not empty.
template <typename T>
int AppendStored(KLT_List<T> &list, T value, const char *name, KLT_U32 id)
{
    // Uses the stored id and not the next free one, so that ids held elsewhere, such as the input
    // and label ids of a chart, still match after loading.
    return name && *name ? list.AddItemToTail(value, name, id) : list.AddItemToTail(value, id);
}

// The messages of one list's serialisation: the list object is missing, a child cannot be
// made, a record cannot be written (none for records whose writing cannot fail).
struct SerializeTexts
{
    const char *invalid;
    const char *create;
    const char *write;
};

// Writes each record of the records into a child of the list named by id(record):
// write(record, child), by default the record's own Serialize.
template <typename T, typename Id, typename Write>
int SerializeRecords(KLT_ConfigObj *list, const KLT_List<T *> &records, const SerializeTexts &texts, Id id, Write write)
{
    // Serialize passes the result of AddConfigObj straight in, so a list object that could not be
    // made shows up here as null.
    if (!list) {
        REPORT(KLT_LOG_ERROR, "%s", texts.invalid);
        return 0;
    }
    for (auto *it = records.GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = AddChild(list, id(it->GetValue()));
        if (!child) {
            REPORT(KLT_LOG_ERROR, "%s", texts.create);
            return 0;
        }
        if (!write(it->GetValue(), child)) {
            REPORT(KLT_LOG_ERROR, "%s", texts.write);
            return 0;
        }
    }
    return 1;
}

template <typename T, typename Id>
int SerializeRecords(KLT_ConfigObj *list, const KLT_List<T *> &records, const SerializeTexts &texts, Id id)
{
    return SerializeRecords(list, records, texts, id,
                            [](const T *record, KLT_ConfigObj *child) { return record->Serialize(child); });
}

// Reads each child object of the list into a new record (its Deserialize given the child and
// the extra arguments) and hands it to add; the record is deleted when it cannot be made
// valid, read or added.
template <typename Make, typename Add, typename... Extra>
int DeserializeRecords(KLT_ConfigObj *list, const char *createError, const char *readError, Make make, Add add,
                       Extra... extra)
{
    for (KLT_Field *node = list->GetHead(); node; node = node->GetNext()) {
        // Plain fields among the children are skipped. This test is also what makes the cast to
        // KLT_ConfigObj below correct.
        if (!node->IsConfigObj())
            continue;
        auto *record = make();
        if (!record || !record->IsValid()) {
            REPORT(KLT_LOG_ERROR, "%s", createError);
            // record may be null here, which delete accepts.
            delete record;
            return 0;
        }
        // add comes last, so whichever step fails, the record is not in the list and can be
        // deleted here.
        if (!record->Deserialize(static_cast<KLT_ConfigObj *>(node), extra...) || !add(record)) {
            REPORT(KLT_LOG_ERROR, "%s", readError);
            delete record;
            return 0;
        }
    }
    return 1;
}

// Reads each child object of the list into a zeroed record by read(child, record), which gives
// the record's key, and appends it under its stored id; the record is freed, logged with
// error, when it cannot be made or added.
template <typename T, typename Read>
int DeserializeStructs(KLT_ConfigObj *list, KLT_List<T *> &records, const char *error, Read read)
{
    for (KLT_Field *node = list->GetHead(); node; node = node->GetNext()) {
        if (!node->IsConfigObj())
            continue;
        auto *record = static_cast<T *>(std::calloc(1, sizeof(T)));
        // The key points into the record itself and is read after the fields are loaded. A failed
        // allocation skips the read, and the test below stops before record->Id is used.
        const char *key = record ? read(static_cast<KLT_ConfigObj *>(node), record) : nullptr;
        if (!record || !AppendStored(records, record, key, record->Id)) {
            REPORT(KLT_LOG_ERROR, "%s", error);
            std::free(record);
            return 0;
        }
    }
    return 1;
}

} // namespace

// Writes the two plain fields and then one child object for each list. The first part that fails
// ends it and leaves obj partly filled, so the form must not be used after a 0.
int KLT_SizeReportView::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::Serialize: view config object is invalid");
        return 0;
    }
    obj->AddField("ViewId", m_viewId, 0);
    obj->AddField("ReportsMode", m_reportsMode, 0);
    return SerializeReports(obj->AddConfigObj("Reports")) && SerializeHosts(obj->AddConfigObj("Hosts")) &&
           SerializeUsers(obj->AddConfigObj("Users")) && SerializeInputs(obj->AddConfigObj("Inputs")) &&
           SerializeLabels(obj->AddConfigObj("Labels")) && SerializeCharts(obj->AddConfigObj("Charts"));
}

// The child is named with the report id, but reading does not use that name: DeserializeReports
// takes the id from the record it has loaded.
int KLT_SizeReportView::SerializeReports(KLT_ConfigObj *list) const
{
    return SerializeRecords(list, m_reports,
                            {"KLT_SizeReportView::SerializeReports: report list config object is invalid",
                             "KLT_SizeReportView::SerializeReports: Cannot create report info config object",
                             "KLT_SizeReportView::SerializeReports: Cannot serialize report info object"},
                            [](const KLT_SizeReportInfo *info) { return info->GetReportId(); });
}

int KLT_SizeReportView::SerializeHosts(KLT_ConfigObj *list) const
{
    return SerializeRecords(list, m_hosts,
                            {"KLT_SizeReportView::SerializeHosts: host list config object is invalid",
                             "KLT_SizeReportView::SerializeHosts: Cannot create report host config object",
                             "KLT_SizeReportView::SerializeHosts: Cannot serialize report host object"},
                            [](const KLT_SizeReportHost *host) { return host->GetHostId(); });
}

int KLT_SizeReportView::SerializeUsers(KLT_ConfigObj *list) const
{
    return SerializeRecords(list, m_users,
                            {"KLT_SizeReportView::SerializeUsers: User list config object is invalid",
                             "KLT_SizeReportView::SerializeUsers: Cannot create report user config object",
                             "KLT_SizeReportView::SerializeUsers: Cannot serialize report user object"},
                            [](const KLT_SizeReportUser *user) { return user->GetUserId(); });
}

int KLT_SizeReportView::SerializeInputs(KLT_ConfigObj *list) const
{
    // Input entries are plain structs without a Serialize of their own, so their fields are
    // written here. The field names have to match those in DeserializeInputs. The writer returns 1
    // in each case, so the null message is not used.
    return SerializeRecords(list, m_inputs,
                            {"KLT_SizeReportView::SerializeInputs: Input list config object is invalid",
                             "KLT_SizeReportView::SerializeInputs: Cannot create input info config object", nullptr},
                            [](const tagKLT_SIZE_INPUT_INFO *e) { return e->Id; },
                            [](const tagKLT_SIZE_INPUT_INFO *e, KLT_ConfigObj *child) {
                                child->AddField("Id", e->Id, 0);
                                child->AddField("Reports", e->Reports, 0);
                                child->AddField("Selected", e->Selected, 0);
                                child->AddField("Signature", e->Signature, 0);
                                child->AddField("Description", e->Description, 0);
                                return 1;
                            });
}

int KLT_SizeReportView::SerializeLabels(KLT_ConfigObj *list) const
{
    return SerializeRecords(list, m_labels,
                            {"KLT_SizeReportView::SerializeLabels: Label list config object is invalid",
                             "KLT_SizeReportView::SerializeLabels: Cannot create label info config object", nullptr},
                            [](const tagKLT_SIZE_LABEL_INFO *e) { return e->Id; },
                            [](const tagKLT_SIZE_LABEL_INFO *e, KLT_ConfigObj *child) {
                                // These names are read back in DeserializeLabels; a change has to
                                // be made in both places.
                                child->AddField("Id", e->Id, 0);
                                child->AddField("Reports", e->Reports, 0);
                                child->AddField("Selected", e->Selected, 0);
                                child->AddField("Value", e->Value, 0);
                                return 1;
                            });
}

int KLT_SizeReportView::SerializeCharts(KLT_ConfigObj *list) const
{
    return SerializeRecords(list, m_charts,
                            {"KLT_SizeReportView::SerializeCharts: config object is invalid",
                             "KLT_SizeReportView::SerializeCharts: Cannot create history chart config object",
                             "KLT_SizeReportView::SerializeCharts: Cannot serialize history chart object"},
                            [](const KLT_SizeHistoryChart *chart) { return chart->GetChartId(); });
}

int KLT_SizeReportView::Deserialize(KLT_ConfigObj *obj)
{
    // Comes before the check of obj, so a null object leaves an empty view and not the old
    // content.
    ClearAll();
    if (!obj) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportView::Deserialize: view config object is invalid");
        return 0;
    }
    obj->GetField("ViewId", &m_viewId);
    obj->GetField("ReportsMode", &m_reportsMode);
    using Part = int (KLT_SizeReportView::*)(KLT_ConfigObj *);
    // The order matters for the last entry: each chart is given this view while it loads, so the
    // records from "Reports" have to be in place by then.
    const std::pair<const char *, Part> parts[] = {
        {"Reports", &KLT_SizeReportView::DeserializeReports}, {"Hosts", &KLT_SizeReportView::DeserializeHosts},
        {"Users", &KLT_SizeReportView::DeserializeUsers},     {"Inputs", &KLT_SizeReportView::DeserializeInputs},
        {"Labels", &KLT_SizeReportView::DeserializeLabels},   {"Charts", &KLT_SizeReportView::DeserializeCharts},
    };
    for (const auto &[name, part] : parts) {
        KLT_ConfigObj *child = nullptr;
        // A missing part is skipped and its list stays empty. A part that fails ends the loop, and
        // the lists read before it keep their content.
        if (obj->GetField(name, &child) && !(this->*part)(child))
            return 0;
    }
    return 1;
}

int KLT_SizeReportView::DeserializeReports(KLT_ConfigObj *list)
{
    return DeserializeRecords(
        list, "KLT_SizeReportView::DeserializeReports: cannot create report info object",
        "KLT_SizeReportView::DeserializeReports: Cannot deserialize report info object",
        [] { return new (std::nothrow) KLT_SizeReportInfo(); },
        [this](KLT_SizeReportInfo *record) { return m_reports.AddItemToTail(record, record->GetReportId()); });
}

int KLT_SizeReportView::DeserializeHosts(KLT_ConfigObj *list)
{
    return DeserializeRecords(
        list, "KLT_SizeReportView::DeserializeHosts: cannot create report host object",
        "KLT_SizeReportView::DeserializeHosts: Cannot deserialize report host object",
        [] { return new (std::nothrow) KLT_SizeReportHost(""); },
        [this](KLT_SizeReportHost *host) {
            // The host was created with an empty name, so the name is taken after Deserialize has
            // filled it. Naming the item with it lets BuildHostList's callers and
            // SelectHistoryCharts work as after a fresh analysis, where hosts are found by name.
            return AppendStored(m_hosts, host, host->GetHostName(), host->GetHostId());
        });
}

int KLT_SizeReportView::DeserializeUsers(KLT_ConfigObj *list)
{
    return DeserializeRecords(
        list, "KLT_SizeReportView::DeserializeUsers: cannot create report user object",
        "KLT_SizeReportView::DeserializeUsers: Cannot deserialize report user object",
        [] { return new (std::nothrow) KLT_SizeReportUser(""); },
        [this](KLT_SizeReportUser *user) {
            // Named for the same reason: CountSelectedUsers finds users by their name.
            return AppendStored(m_users, user, user->GetUserName(), user->GetUserId());
        });
}

int KLT_SizeReportView::DeserializeInputs(KLT_ConfigObj *list)
{
    return DeserializeStructs(list, m_inputs, "KLT_SizeReportView::DeserializeInputs: Cannot alloc input info structure",
                              [](KLT_ConfigObj *child, tagKLT_SIZE_INPUT_INFO *e) {
                                  child->GetField("Id", &e->Id);
                                  child->GetField("Reports", &e->Reports);
                                  child->GetField("Selected", &e->Selected);
                                  child->GetField("Signature", e->Signature, sizeof e->Signature);
                                  child->GetField("Description", e->Description, sizeof e->Description);
                                  // The signature becomes the name of the list item, the key that
                                  // IsInputCounted looks for. An empty one leaves the item
                                  // unnamed.
                                  return e->Signature;
                              });
}

int KLT_SizeReportView::DeserializeLabels(KLT_ConfigObj *list)
{
    return DeserializeStructs(list, m_labels, "KLT_SizeReportView::DeserializeLabels: Cannot alloc label info structure",
                              [](KLT_ConfigObj *child, tagKLT_SIZE_LABEL_INFO *e) {
                                  child->GetField("Id", &e->Id);
                                  child->GetField("Reports", &e->Reports);
                                  child->GetField("Selected", &e->Selected);
                                  child->GetField("Value", e->Value, sizeof e->Value);
                                  // The text becomes the item's name, so IsLabelSelected finds the
                                  // entry in a loaded view too.
                                  return e->Value;
                              });
}

// The view itself goes to each chart's Deserialize as an extra argument, so that the chart can
// refer to the view's own records. Charts are stored without a name and found by id.
int KLT_SizeReportView::DeserializeCharts(KLT_ConfigObj *list)
{
    return DeserializeRecords(
        list, "KLT_SizeReportView::DeserializeCharts: cannot create history chart object",
        "KLT_SizeReportView::DeserializeCharts: Cannot deserialize history chart object",
        [] { return new (std::nothrow) KLT_SizeHistoryChart(); },
        [this](KLT_SizeHistoryChart *chart) { return m_charts.AddItemToTail(chart, chart->GetChartId()); }, this);
}

// ---- the store's views -----------------------------------------------------------------------

int KLT_SizeReportManager::AddReportView(KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op,
                                         const char *pattern, KLT_SizeReportView **out)
{
    // Held to the end, so that copying the records and entering the view in m_views happen as one
    // step for other threads. The mutex is recursive, so code called from here may lock it again
    // in the same thread.
    std::lock_guard<std::recursive_mutex> lock(m_index.GetLock());
    auto *view = new (std::nothrow) KLT_SizeReportView(this, reports_mode);
    if (!view || !view->IsValid()) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AddReportView: cannot create report view object");
        delete view;
        return 0;
    }
    if (!m_index.CopyReports(reports_mode, filter_on, field, op, pattern, view->GetReports())) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AddReportView: cannot copy reports info");
        // Also frees the records copied so far, as they are already in the view's list.
        delete view;
        return 0;
    }
    KLT_U32 id = KLT_NO_ID;
    if (!m_views.AddItemToTail(view, &id)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AddReportView: cannot create report view object");
        delete view;
        return 0;
    }
    // The list assigns the id, so the view learns it only now. GetReportView and DeleteReportView
    // take this id.
    view->SetViewId(id);
    // out may be null when the caller needs no pointer. The view stays with the manager either way
    // and is ended through DeleteReportView.
    if (out)
        *out = view;
    return 1;
}

// An unknown id returns 0 without a log entry and leaves *out as it was. The pointer handed out is
// good until the view is deleted.
int KLT_SizeReportManager::GetReportView(KLT_U32 view_id, KLT_SizeReportView **out)
{
    std::lock_guard<std::recursive_mutex> lock(m_index.GetLock());
    KLT_Object *view = nullptr;
    if (!m_views.GetItem(view_id, &view))
        return 0;
    // m_views holds base class pointers, and AddReportView puts KLT_SizeReportView objects in,
    // which is what the cast relies on.
    if (out)
        *out = static_cast<KLT_SizeReportView *>(view);
    return 1;
}

int KLT_SizeReportManager::DeleteReportView(KLT_U32 view_id)
{
    std::lock_guard<std::recursive_mutex> lock(m_index.GetLock());
    KLT_Object *view = nullptr;
    if (!m_views.GetItem(view_id, &view)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::DeleteReportView: invalid view ID - %" PRIu32, view_id);
        return 0;
    }
    // The list item goes first and then the view, so m_views does not point at a deleted object.
    // Removing the item does not delete the view, hence the explicit delete.
    m_views.DeleteItem(view_id);
    delete view;
    return 1;
}
