// Disk-space reports in the report database: catalogue, inputs, users and tree
// (docs/sql-schema.md).
#include "KLT_ProgressObj.h"
#include "KLT_SizeReport.h"
#include "KLT_EntryNames.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SqlBatchInsert.h"
#include "KLT_SqlManager.h"
#include "KLT_SqlStatement.h"
#include "KLT_Report.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace {

const char *const kSource = "platform/libvrm/KLT_SqlManager";
#define SQL_REPORT(...) KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, __VA_ARGS__)

const char *const kCatalogue = "orv_reports";
const char *const kInputs = "orv_report_inputs";
const char *const kIds = "orv_report_ids";
const char *const kKeys = "orv_report_keys";
const char *const kReportIdName = "report"; // the id counter's row

// Catalogue states: a reservation of a store that has not ended, a complete report, a report
// being deleted.
constexpr KLT_I64 kStateReserved = 0;
constexpr KLT_I64 kStateComplete = 1;
constexpr KLT_I64 kStateDeleting = 2;
// The results object of each report, one row per field (stores made before it have none).
const char *const kResults = "orv_report_results";

// Per-report tables: "rp_<id>_users" and "rp_<id>_tree".
std::string ReportTable(KLT_U32 report_id, const char *suffix)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%" PRIu32 "%s", "rp_", report_id, suffix);
    return name;
}

// Files between two refreshes of a progress object.
constexpr KLT_U32 kProgressStep = 4096;

void CountFile(KLT_ProgressObj *progress, KLT_U32 *files)
{
    if (!progress)
        return;
    progress->AddProgressFiles();
    if (++*files % kProgressStep == 0)
        progress->UpdateProgressFiles();
}

void SetError(KLT_U32 *error, KLT_U32 code)
{
    if (error)
        *error = code;
}

// Doubles are kept as their shortest exact text.
std::string DoubleText(double value)
{
    char text[32];
    auto res = std::to_chars(text, text + sizeof text, value);
    return std::string(text, res.ptr);
}

double TextDouble(const std::string &text)
{
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The catalogue columns that StoreSizeReport writes and LoadSizeReport reads, in this order.
const char *const kRecordColumns =
    "report_status, command_id, abs_time, report_date, report_time, host_name, user_name, report_title, "
    "command_name, label, input_signature, input_description, file_name, total_dirs, total_files, total_space, "
    "processed_dirs, processed_files, processed_space, excluded_dirs, excluded_files, excluded_space, "
    "report_levels, files_per_dir, version, comment_text, process_time, files_per_sec, export_levels, "
    "export_per_level, sorting_mode, show_users, users_report_id, users_next_id, inputs_next_id, tree_next_id";

// Record texts go through the text column escape (KLT_SqlEncodeText).
std::string Stored(const char *text) { return KLT_SqlEncodeText(text ? text : ""); }

// What makes a report unique: type, date, time and host, byte for byte.
std::string ReportKey(KLT_U32 type, const char *date, const char *time, const char *host)
{
    std::string key = std::to_string(type);
    for (const char *t : {date, time, host}) {
        key += '\0';
        key += t ? t : "";
    }
    return key;
}

// Failed statements log nothing while it lives (expected failures: a table that another
// program made at the same moment, a key that another store took).
class QuietErrors
{
public:
    explicit QuietErrors(KLT_SqlInterface *db) : m_db(db), m_was(db->GetReportErrors()) { db->SetReportErrors(0); }
    ~QuietErrors() { m_db->SetReportErrors(m_was); }
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;

private:
    KLT_SqlInterface *m_db;
    int m_was;
};

} // namespace

// ---- catalogue ------------------------------------------------------------------------------

int KLT_SqlManager::CreateCatalogue()
{
    if (!IsConnected())
        return 0;
    struct Table
    {
        const char *name;
        const char *schema;
        const char *index; // made with the table
    } tables[] = {
        {kCatalogue, "reports", "CREATE INDEX orv_reports_when ON orv_reports (report_type, report_date, report_time)"},
        {kInputs, "report_inputs", nullptr},
        {kIds, "report_ids", nullptr},
        {kKeys, "report_keys", nullptr},
        {kResults, "report_results", nullptr},
    };
    {
        // Another program may make a table at the same moment: what counts is that it exists.
        QuietErrors quiet(this);
        for (const Table &t : tables) {
            if (IsTableExists(t.name))
                continue;
            std::string text = std::string("CREATE TABLE ") + t.name + " (" + GetTableSchema(t.schema) + ")" +
                               GetTableOptions();
            if (ExecuteDirect(text.c_str()) && t.index)
                ExecuteDirect(t.index);
        }
    }
    for (const Table &t : tables)
        if (!IsTableExists(t.name)) {
            SQL_REPORT("KLT_SqlManager: cannot create table %s: %s", t.name, GetLastError());
            return 0;
        }
    // The id counter starts above every report id there is (a catalogue of an older program
    // has no counter yet).
    auto has_counter = [this] {
        KLT_SqlStatement st(this);
        std::string text = std::string("SELECT next_id FROM ") + kIds + " WHERE id_name = ?";
        if (!st.Prepare(text.c_str()))
            return -1;
        st.BindText(1, kReportIdName);
        if (!st.Execute())
            return -1;
        return st.Fetch() == 1 ? 1 : 0;
    };
    int found = has_counter();
    if (found == 0) {
        QuietErrors quiet(this);
        KLT_SqlStatement st(this);
        std::string text = std::string("INSERT INTO ") + kIds + " (id_name, next_id) SELECT ?, COALESCE(MAX(report_id) + 1, 0) FROM " + kCatalogue;
        if (st.Prepare(text.c_str())) {
            st.BindText(1, kReportIdName);
            st.Execute(); // fails when another program made the row meanwhile
        }
        found = has_counter();
    }
    if (found != 1) {
        SQL_REPORT("KLT_SqlManager: cannot make the report id counter: %s", GetLastError());
        return 0;
    }
    return 1;
}

int KLT_SqlManager::OpenCatalogue()
{
    if (!CreateCatalogue())
        return 0;
    RemoveStaleReports();
    return 1;
}

int KLT_SqlManager::HasTransactionalTables() const
{
    return GetServerType() == KLT_SQL_SERVER_POSTGRESQL || GetServerType() == KLT_SQL_SERVER_SQLITE;
}

int KLT_SqlManager::RunWithId(const char *text, KLT_U32 report_id)
{
    KLT_SqlStatement st(this);
    if (!st.Prepare(text))
        return 0;
    st.BindInt(1, report_id);
    return st.Execute();
}

int KLT_SqlManager::TakeStoreLock(KLT_U32 report_id)
{
    // A lock of this session, named by the catalogue and the id: the server frees it when the
    // session ends, however it ends.
    KLT_SqlStatement st(this);
    if (GetServerType() == KLT_SQL_SERVER_POSTGRESQL) {
        if (!st.Prepare("SELECT CASE WHEN pg_try_advisory_lock(hashtext(current_schema()), ?) THEN 1 ELSE 0 END"))
            return 0;
        st.BindInt(1, static_cast<KLT_I32>(report_id)); // the id's 32 bits as the lock's second key
    } else {
        if (!st.Prepare("SELECT GET_LOCK(CONCAT('orv_', MD5(CONCAT(DATABASE(), '.', ?))), 0)"))
            return 0;
        st.BindInt(1, report_id);
    }
    if (!st.Execute() || st.Fetch() != 1)
        return 0;
    int is_null = 0;
    return st.GetInt(1, &is_null) == 1 && !is_null ? 1 : 0;
}

void KLT_SqlManager::ReleaseStoreLock(KLT_U32 report_id)
{
    KLT_SqlStatement st(this);
    if (GetServerType() == KLT_SQL_SERVER_POSTGRESQL) {
        if (st.Prepare("SELECT pg_advisory_unlock(hashtext(current_schema()), ?)")) {
            st.BindInt(1, static_cast<KLT_I32>(report_id));
            st.Execute();
        }
    } else if (st.Prepare("SELECT RELEASE_LOCK(CONCAT('orv_', MD5(CONCAT(DATABASE(), '.', ?))))")) {
        st.BindInt(1, report_id);
        st.Execute();
    }
}

KLT_U32 KLT_SqlManager::RemoveStaleReports()
{
    // A catalogue of an older program (no key table yet) is cleared once a store or a delete
    // has completed its tables.
    if (!IsConnected() || !IsTableExists(kCatalogue) || !IsTableExists(kKeys))
        return 0;
    QuietErrors quiet(this);
    struct Row
    {
        KLT_U32 id;
        KLT_U32 type;
        KLT_I64 state;
    };
    std::vector<Row> stale;
    {
        KLT_SqlStatement st(this);
        std::string text =
            std::string("SELECT report_id, report_type, store_state FROM ") + kCatalogue + " WHERE store_state <> ?";
        if (!st.Prepare(text.c_str()))
            return 0;
        st.BindInt(1, kStateComplete);
        if (!st.Execute())
            return 0;
        while (st.Fetch() == 1)
            stale.push_back({st.GetU32(1), st.GetU32(2), st.GetInt(3)});
    }
    // What was read may have moved on since: every act below rests on the row as it is then.
    Step("clean-up:read");
    KLT_U32 removed = 0;
    for (const Row &row : stale) {
        if (row.state == kStateDeleting) {
            // A delete that was cut off is finished.
            removed += RemoveReport(row.id) == 1 ? 1 : 0;
        } else if (row.state != kStateReserved) {
            continue;
        } else if (GetServerType() == KLT_SQL_SERVER_MYSQL || GetServerType() == KLT_SQL_SERVER_POSTGRESQL) {
            // A store that runs holds its lock; holding it now, no store of that id runs or starts.
            if (!TakeStoreLock(row.id))
                continue;
            removed += RemoveReservation(row.id, row.type);
            ReleaseStoreLock(row.id);
        } else if (HasTransactionalTables()) {
            removed += RemoveReservation(row.id, row.type);
        }
        // Elsewhere nothing tells a store that runs: its reservation stays.
    }
    return removed;
}

int KLT_SqlManager::IsReportExists(KLT_U32 type, const char *date, const char *time, const char *host, KLT_U32 *report_id)
{
    if (!IsConnected() || !IsTableExists(kCatalogue))
        return 0;
    KLT_SqlStatement st(this);
    // A column's collation may ignore trailing blanks or case, and an older store may have
    // kept a text unescaped: the database finds the reports of that date and time, and the
    // texts are compared here byte for byte.
    std::string text = std::string("SELECT report_id, report_date, report_time, host_name FROM ") + kCatalogue +
                       " WHERE report_type = ? AND report_date = ? AND report_time = ? AND store_state = 1"
                       " ORDER BY report_id";
    if (!st.Prepare(text.c_str()))
        return 0;
    const std::string want[3] = {date ? date : "", time ? time : "", host ? host : ""};
    st.BindInt(1, type);
    for (KLT_U32 i = 0; i < 2; ++i)
        st.BindText(i + 2, Stored(want[i].c_str()).c_str());
    if (!st.Execute())
        return 0;
    std::string got;
    while (st.Fetch() == 1) {
        bool same = true;
        for (KLT_U32 i = 0; i < 3 && same; ++i)
            same = st.GetText(i + 2, &got) && KLT_SqlDecodeText(got) == want[i];
        if (same) {
            if (report_id)
                *report_id = st.GetU32(1);
            return 1;
        }
    }
    return 0;
}

int KLT_SqlManager::ReserveReportId(KLT_U32 *report_id, KLT_U32 *error)
{
    // The counter's row is locked until the commit, so stores take their ids one after the
    // other; an id once handed out is never handed out again, deleted or not.
    if (!BeginTransaction()) {
        SetError(error, KLT_ERR_SQL_FAILED);
        return 0;
    }
    KLT_SqlStatement st(this);
    KLT_I64 next = -1;
    std::string text = std::string("UPDATE ") + kIds + " SET next_id = next_id + 1 WHERE id_name = ?";
    int ok = st.Prepare(text.c_str());
    st.BindText(1, kReportIdName);
    ok = ok && st.Execute() && st.GetRowCount() == 1;
    text = std::string("SELECT next_id - 1 FROM ") + kIds + " WHERE id_name = ?";
    ok = ok && st.Prepare(text.c_str());
    st.BindText(1, kReportIdName);
    if (ok && st.Execute() && st.Fetch() == 1)
        next = st.GetInt(1);
    st.CloseCursor();
    // Ids that an older program gave beyond the counter.
    text = std::string("SELECT MAX(report_id) FROM ") + kCatalogue;
    ok = ok && next >= 0 && st.Prepare(text.c_str()) && st.Execute() && st.Fetch() == 1;
    if (ok) {
        int is_null = 0;
        KLT_I64 max = st.GetInt(1, &is_null);
        if (!is_null && max >= next)
            next = max + 1;
    }
    st.CloseCursor();
    // Tables of that name that are someone else's stay untouched: the id is skipped.
    while (ok && next < static_cast<KLT_I64>(KLT_NO_ID) &&
           (IsTableExists(ReportTable(static_cast<KLT_U32>(next), "_users").c_str()) ||
            IsTableExists(ReportTable(static_cast<KLT_U32>(next), "_tree").c_str())))
        ++next;
    if (ok && next >= static_cast<KLT_I64>(KLT_NO_ID)) {
        SQL_REPORT("KLT_SqlManager::StoreSizeReport: no report id left");
        ok = 0;
    }
    text = std::string("UPDATE ") + kIds + " SET next_id = ? WHERE id_name = ?";
    ok = ok && st.Prepare(text.c_str());
    st.BindInt(1, next + 1);
    st.BindText(2, kReportIdName);
    ok = ok && st.Execute() && Commit();
    if (!ok) {
        if (IsInTransaction())
            Rollback();
        SetError(error, KLT_ERR_SQL_FAILED);
        return 0;
    }
    *report_id = static_cast<KLT_U32>(next);
    return 1;
}

int KLT_SqlManager::CreateReportTables(KLT_U32 report_id)
{
    for (const char *part : {"_users", "_tree"}) {
        std::string text = "CREATE TABLE " + ReportTable(report_id, part) + " (" +
                           GetTableSchema(part[1] == 'u' ? "report_users" : "report_tree") + ")" + GetTableOptions();
        if (!ExecuteDirect(text.c_str()))
            return 0;
    }
    return 1;
}

int KLT_SqlManager::DropReportTables(KLT_U32 report_id)
{
    int ok = 1;
    for (const char *suffix : {"_users", "_tree"}) {
        std::string table = ReportTable(report_id, suffix);
        std::string text = "DROP TABLE IF EXISTS " + table;
        if (!ExecuteDirect(text.c_str())) {
            SQL_REPORT("KLT_SqlManager: cannot drop table %s", table.c_str());
            ok = 0;
        }
    }
    return ok;
}

int KLT_SqlManager::InsertReservation(const KLT_SizeReport *report, KLT_U32 report_id)
{
    KLT_SqlStatement st(this);
    std::string text = std::string("INSERT INTO ") + kCatalogue +
                       " (report_id, report_type, store_state, report_date, report_time, host_name) VALUES (?, ?, ?, ?, ?, ?)";
    if (!st.Prepare(text.c_str()))
        return 0;
    st.BindInt(1, report_id);
    st.BindInt(2, KLT_SizeReport::GetType());
    st.BindInt(3, kStateReserved);
    st.BindText(4, Stored(report->GetDate()).c_str());
    st.BindText(5, Stored(report->GetTime()).c_str());
    st.BindText(6, Stored(report->GetHostName()).c_str());
    return st.Execute();
}

int KLT_SqlManager::InsertReportKey(const KLT_SizeReport *report, KLT_U32 report_id, KLT_U32 *other)
{
    const std::string key =
        ReportKey(KLT_SizeReport::GetType(), report->GetDate(), report->GetTime(), report->GetHostName());
    KLT_SqlStatement st(this);
    std::string text = std::string("INSERT INTO ") + kKeys + " (report_key, report_id) VALUES (?, ?)";
    if (!st.Prepare(text.c_str()))
        return 0;
    st.BindBinary(1, key.data(), key.size());
    st.BindInt(2, report_id);
    st.SetReportErrors(0); // a key that another store took is no fault
    if (st.Execute())
        return 1;
    // The database waited for the other store's commit before it refused the key: after the
    // rollback its row can be read.
    std::string reason = st.GetErrorText();
    Rollback();
    text = std::string("SELECT report_id FROM ") + kKeys + " WHERE report_key = ?";
    if (st.Prepare(text.c_str())) {
        st.BindBinary(1, key.data(), key.size());
        if (st.Execute() && st.Fetch() == 1) {
            *other = st.GetU32(1);
            return -1;
        }
    }
    SQL_REPORT("KLT_SqlManager::StoreSizeReport: %s", reason.c_str());
    return 0;
}

// ---- store ----------------------------------------------------------------------------------

int KLT_SqlManager::StoreSizeReport(const KLT_SizeReport *report, KLT_U32 *report_id, KLT_U32 *error,
                                    KLT_ProgressObj *progress)
{
    SetError(error, 0);
    if (!report || !report_id)
        return 0;
    if (!IsConnected()) {
        SetError(error, KLT_ERR_SQL_NOT_CONNECTED);
        return 0;
    }
    if (!OpenCatalogue()) {
        SQL_REPORT("KLT_SqlManager::StoreSizeReport: cannot create the report catalogue: %s", GetLastError());
        SetError(error, KLT_ERR_SQL_FAILED);
        return 0;
    }
    KLT_U32 existing = KLT_NO_ID;
    if (IsReportExists(KLT_SizeReport::GetType(), report->GetDate(), report->GetTime(), report->GetHostName(), &existing)) {
        *report_id = existing;
        SetError(error, KLT_ERR_SQL_REPORT_EXISTS);
        return 0;
    }
    Step("store:checked");
    KLT_U32 id = KLT_NO_ID;
    if (!ReserveReportId(&id, error))
        return 0;

    // Where tables are made inside a transaction, the whole report appears with one commit and
    // a store that is cut off leaves nothing. Elsewhere (MySQL/MariaDB end a transaction at
    // CREATE TABLE), and where helper connections store rows that must be committed before
    // the report's, a committed reservation in state 0 comes first, held by a lock of this
    // session while the store runs, so that RemoveStaleReports can tell an abandoned one.
    std::vector<std::unique_ptr<KLT_SqlInterface>> helpers = OpenStoreHelpers(report);
    const int one_transaction = HasTransactionalTables() && helpers.empty();
    int locked = 0;
    int ok = 1;
    if (one_transaction) {
        ok = BeginTransaction() && CreateReportTables(id);
    } else {
        if (GetServerType() == KLT_SQL_SERVER_MYSQL || GetServerType() == KLT_SQL_SERVER_POSTGRESQL)
            ok = locked = TakeStoreLock(id);
        ok = ok && InsertReservation(report, id) && CreateReportTables(id) && BeginTransaction();
        for (auto &h : helpers)
            ok = ok && h->BeginTransaction();
    }
    Step("store:tables");
    const char *refused = nullptr;
    ok = ok && StoreRows(report, id, progress, helpers, &refused);
    // The helpers' rows first; the report appears with this connection's commit.
    for (auto &h : helpers)
        ok = ok && h->Commit();
    int key = ok ? InsertReportKey(report, id, &existing) : 0;
    ok = key == 1 && WriteCatalogueRow(report, id, one_transaction) && Commit();
    if (!ok) {
        if (IsInTransaction())
            Rollback();
        // Their locks go before the tables are dropped.
        for (auto &h : helpers)
            if (h->IsInTransaction())
                h->Rollback();
        helpers.clear();
        if (refused)
            SQL_REPORT("KLT_SqlManager::StoreSizeReport: report refused (%s)", refused);
        else if (key >= 0)
            SQL_REPORT("KLT_SqlManager::StoreSizeReport: cannot store report - %" PRIu32, id);
        if (!one_transaction)
            RemoveReservation(id, KLT_SizeReport::GetType());
        if (locked)
            ReleaseStoreLock(id);
        if (key < 0) {
            *report_id = existing;
            SetError(error, KLT_ERR_SQL_REPORT_EXISTS);
        } else if (refused) {
            SetError(error, KLT_ERR_INVALID_REPORT);
        } else {
            SetError(error, KLT_ERR_SQL_FAILED);
        }
        return 0;
    }
    if (locked)
        ReleaseStoreLock(id);
    *report_id = id;
    return 1;
}

std::vector<std::unique_ptr<KLT_SqlInterface>> KLT_SqlManager::OpenStoreHelpers(const KLT_SizeReport *report)
{
    std::vector<std::unique_ptr<KLT_SqlInterface>> helpers;
    if (GetServerType() != KLT_SQL_SERVER_POSTGRESQL)
        return helpers;
    // Counted up to the threshold: a large tree stops the count early.
    KLT_U32 rows = 1;
    std::vector<const KLT_SizeTree *> dirs{report->GetSizeTree()};
    while (!dirs.empty() && rows < m_parallelStoreRows) {
        const KLT_SizeTree *dir = dirs.back();
        dirs.pop_back();
        for (auto *it = dir->GetFirstItem(); it && rows < m_parallelStoreRows; it = it->next) {
            ++rows;
            if (it->GetSubTree())
                dirs.push_back(it->GetSubTree());
        }
    }
    if (rows < m_parallelStoreRows)
        return helpers;
    for (KLT_U32 i = 0; i < kStoreHelpers; ++i) {
        auto helper = std::make_unique<KLT_SqlInterface>();
        char error[512];
        if (!helper->ConnectLike(*this, error, sizeof error))
break; // the store goes on with the connections it has
        helpers.push_back(std::move(helper));
    }
    return helpers;
}

int KLT_SqlManager::StoreRows(const KLT_SizeReport *r, KLT_U32 report_id, KLT_ProgressObj *progress,
                              const std::vector<std::unique_ptr<KLT_SqlInterface>> &helpers, const char **refused)
{
    // Inputs.
    {
        KLT_SqlBatchInsert batch(this, kInputs, {"report_id", "pos", "item_id", "named", "name", "item_value"});
        KLT_I64 pos = 0;
        for (auto *it = r->GetInputs()->GetHead(); it; it = it->next) {
            batch.AddInt(report_id);
            batch.AddInt(pos++);
            batch.AddInt(it->GetId());
            batch.AddInt(it->GetName() ? 1 : 0);
            if (it->GetName())
                batch.AddBinary(it->GetName(), std::strlen(it->GetName()));
            else
                batch.AddNull();
            batch.AddInt(it->GetValue());
            if (!batch.EndRow())
                return 0;
        }
        if (!batch.Flush())
            return 0;
    }
    // Results: the fields of the results object that hold a value.
    {
        KLT_SqlBatchInsert batch(this, kResults, {"report_id", "pos", "name", "value"});
        KLT_I64 pos = 0;
        for (const KLT_Field *f = r->GetResults()->GetHead(); f; f = f->GetNext()) {
            if (f->IsConfigObj() || !f->GetName())
                continue;
            batch.AddInt(report_id);
            batch.AddInt(pos++);
            batch.AddText(Stored(f->GetName()).c_str());
            batch.AddText(Stored(f->GetValue() ? f->GetValue() : "").c_str());
            if (!batch.EndRow())
                return 0;
        }
        if (!batch.Flush())
            return 0;
    }
    // Users.
    {
        std::string table = ReportTable(report_id, "_users");
        KLT_SqlBatchInsert batch(this, table.c_str(),
                                 {"pos", "item_id", "item_name", "user_name", "user_id", "total_files", "total_space"});
        KLT_I64 pos = 0;
        for (auto *it = r->GetUserList()->GetHead(); it; it = it->next) {
            const KLT_UserInfo *u = it->GetValue();
            batch.AddInt(pos++);
            batch.AddInt(it->GetId());
            if (it->GetName())
                batch.AddText(Stored(it->GetName()).c_str());
            else
                batch.AddNull();
            batch.AddText(Stored(u ? u->GetUserName() : "").c_str());
            batch.AddInt(u ? u->GetUserId() : KLT_NO_ID);
            batch.AddInt(u ? u->GetTotalFiles() : 0);
            batch.AddInt(static_cast<KLT_I64>(u ? u->GetTotalSpace() : 0));
            if (!batch.EndRow())
                return 0;
        }
        if (!batch.Flush())
            return 0;
    }
    // Tree: the root node, then every entry in pre-order; a directory's row carries its node.
    {
        std::string table = ReportTable(report_id, "_tree");
        const std::vector<std::string> columns = {
            "seq",         "parent_id",   "kind",         "filter_mark", "name",         "size",
            "size_on_disk", "creation_time", "modification_time", "access_time", "owner_id", "attributes",
            "hard_links",  "tree_id",     "action_count", "file_count",  "total_dirs",   "total_files",
            "total_space", "filter_items", "filter_files", "filter_space", "scan_update_id"};
        // With helper connections the batches go to the connections in turn, each sent by a
        // thread of its batch while the next is written.
        std::vector<std::unique_ptr<KLT_SqlBatchInsert>> batches;
        batches.push_back(std::make_unique<KLT_SqlBatchInsert>(this, table.c_str(), columns));
        for (const auto &h : helpers)
            batches.push_back(std::make_unique<KLT_SqlBatchInsert>(h.get(), table.c_str(), columns));
        size_t turn = 0;
        KLT_U32 rows_in_turn = 0;
        KLT_SqlBatchInsert *batch = batches[0].get();
        auto end_row = [&] {
            if (!batch->EndRow())
                return 0;
            if (batches.size() > 1 && ++rows_in_turn == batch->GetRowsPerBatch()) {
                rows_in_turn = 0;
                turn = (turn + 1) % batches.size();
                batch = batches[turn].get();
            }
            return 1;
        };
        auto add_node = [&batch](const KLT_SizeTree *n) {
            batch->AddInt(n->GetTreeId());
            batch->AddInt(n->GetActionCount());
            batch->AddInt(n->GetFileCount());
            batch->AddInt(n->GetTotalDirs());
            batch->AddInt(n->GetTotalFiles());
            batch->AddInt(static_cast<KLT_I64>(n->GetTotalSpace()));
            batch->AddInt(n->GetFilterItems());
            batch->AddInt(n->GetFilterFiles());
            batch->AddInt(static_cast<KLT_I64>(n->GetFilterSpace()));
            batch->AddInt(n->GetScanUpdateId());
        };
        const KLT_SizeTree *root = r->GetSizeTree();
        KLT_I64 seq = 0;
        KLT_U32 files = 0;
        batch->AddInt(seq++);
        batch->AddNull();
        batch->AddInt(2);
        batch->AddInt(0);
        batch->AddNull();
        for (int i = 0; i < 8; ++i)
            batch->AddNull();
        add_node(root);
        if (!end_row())
            return 0;
        struct Level
        {
            const KLT_SizeTree *node;
            const tagKLT_SIZE_LIST_ITEM *next;
        };
        std::vector<Level> stack{{root, root->GetFirstItem()}};
        KLT_EntryNames names;
        while (!stack.empty()) {
            Level &top = stack.back();
            const tagKLT_SIZE_LIST_ITEM *it = top.next;
            if (!it) {
                stack.pop_back();
                continue;
            }
            top.next = it->next;
            // The tables keep one name of a hard-linked file: the one that counts it.
            if (it->IsExtraLink())
                continue;
            // What a load refuses is never stored.
            if ((*refused = names.AddWritten(stack.size() - 1, it->GetName())) != nullptr)
                return 0;
            const KLT_SizeTree *parent = top.node;
            batch->AddInt(seq++);
            batch->AddInt(parent->GetTreeId());
            const KLT_SizeTree *sub = it->GetSubTree();
            batch->AddInt(sub ? KLT_SIZE_ITEM_DIR : KLT_SIZE_ITEM_FILE);
            batch->AddInt(it->GetFilterMark());
            batch->AddBinary(it->GetName(), std::strlen(it->GetName()));
            batch->AddInt(static_cast<KLT_I64>(it->GetSize()));
            batch->AddInt(static_cast<KLT_I64>(it->GetSizeOnDisk()));
            batch->AddInt(static_cast<KLT_I64>(it->GetCreationTime()));
            batch->AddInt(static_cast<KLT_I64>(it->GetModificationTime()));
            batch->AddInt(static_cast<KLT_I64>(it->GetAccessTime()));
            batch->AddInt(it->GetOwnerId());
            batch->AddInt(it->attributes);
            batch->AddInt(it->hardLinks);
            if (sub) {
                add_node(sub);
            } else {
                for (int i = 0; i < 10; ++i)
                    batch->AddNull();
            }
            if (!end_row())
                return 0;
            if (sub) {
                stack.push_back({sub, sub->GetFirstItem()});
                names.Open(stack.size() - 1);
            } else {
                CountFile(progress, &files);
            }
        }
        for (auto &b : batches)
            if (!b->Flush())
                return 0;
        if (progress)
            progress->UpdateProgressFiles();
    }
    return 1;
}

int KLT_SqlManager::WriteCatalogueRow(const KLT_SizeReport *r, KLT_U32 report_id, int insert)
{
    // The catalogue row last: state 1 makes the report visible with the commit.
    std::vector<std::string> columns;
    {
        std::string cols = kRecordColumns;
        size_t start = 0;
        while (start < cols.size()) {
            size_t end = cols.find(',', start);
            if (end == std::string::npos)
                end = cols.size();
            columns.push_back(cols.substr(start, end - start));
            start = end + 1;
            while (start < cols.size() && cols[start] == ' ')
                ++start;
        }
    }
    std::string text;
    if (insert) {
        text = std::string("INSERT INTO ") + kCatalogue + " (report_id, report_type, store_state";
        for (const std::string &c : columns)
            text += ", " + c;
        text += ") VALUES (?, ?, ?";
        for (size_t i = 0; i < columns.size(); ++i)
            text += ", ?";
        text += ")";
    } else {
        text = std::string("UPDATE ") + kCatalogue + " SET store_state = ?";
        for (const std::string &c : columns)
            text += ", " + c + " = ?";
        text += " WHERE report_id = ?";
    }
    KLT_SqlStatement st(this);
    if (!st.Prepare(text.c_str()))
        return 0;
    KLT_U32 n = 0;
    if (insert) {
        st.BindInt(++n, report_id);
        st.BindInt(++n, KLT_SizeReport::GetType());
    }
    st.BindInt(++n, kStateComplete);
    const KLT_SizeTreeContext *context = r->GetSizeTree()->GetContext();
    st.BindInt(++n, r->GetReportStatus());
    st.BindInt(++n, r->GetCommandId());
    st.BindInt(++n, static_cast<KLT_I64>(r->GetAbsTime()));
    for (const char *t : {r->GetDate(), r->GetTime(), r->GetHostName(), r->GetUserName(), r->GetReportTitle(),
                          r->GetCommandName(), r->GetLabel(), r->GetInputSignature(), r->GetInputDescription(),
                          r->GetFileName()})
        st.BindText(++n, Stored(t).c_str());
    st.BindInt(++n, r->GetTotalDirs());
    st.BindInt(++n, r->GetTotalFiles());
    st.BindInt(++n, static_cast<KLT_I64>(r->GetTotalSpace()));
    st.BindInt(++n, r->GetProcessedDirs());
    st.BindInt(++n, r->GetProcessedFiles());
    st.BindInt(++n, static_cast<KLT_I64>(r->GetProcessedSpace()));
    st.BindInt(++n, r->GetExcludedDirs());
    st.BindInt(++n, r->GetExcludedFiles());
    st.BindInt(++n, static_cast<KLT_I64>(r->GetExcludedSpace()));
    st.BindInt(++n, r->GetReportLevels());
    st.BindInt(++n, r->GetFilesPerDir());
    st.BindText(++n, Stored(r->GetVersion()).c_str());
    st.BindText(++n, Stored(r->GetComment()).c_str());
    st.BindInt(++n, static_cast<KLT_I64>(r->GetProcessTime()));
    st.BindText(++n, DoubleText(r->GetFilesPerSec()).c_str());
    st.BindInt(++n, r->GetExportLevels());
    st.BindInt(++n, r->GetExportPerLevel());
    st.BindInt(++n, r->GetSortingMode());
    st.BindInt(++n, r->GetShowUsers());
    st.BindInt(++n, r->GetUserList()->GetReportId());
    st.BindInt(++n, r->GetUserList()->GetNextItemId());
    st.BindInt(++n, r->GetInputs()->GetNextItemId());
    st.BindInt(++n, context ? context->nextTreeId.load(std::memory_order_relaxed) : 1);
    if (!insert)
        st.BindInt(++n, report_id);
    return st.Execute() && st.GetRowCount() == 1 ? 1 : 0;
}

// ---- load -----------------------------------------------------------------------------------

int KLT_SqlManager::LoadSizeReport(KLT_U32 report_id, KLT_SizeReport *r, int flag, KLT_U32 *error,
                                   KLT_ProgressObj *progress)
{
    SetError(error, 0);
    if (!r)
        return 0;
    r->ClearAll();
    if (!IsConnected()) {
        SetError(error, KLT_ERR_SQL_NOT_CONNECTED);
        return 0;
    }
    // A catalogue that cannot be looked at is no missing one: the report may well be stored.
    const int catalogue = FindTable(kCatalogue);
    if (catalogue <= 0) {
        SetError(error, catalogue < 0 ? KLT_ERR_SQL_FAILED : KLT_ERR_SQL_NO_REPORT);
        return 0;
    }
    KLT_SqlStatement st(this);
    std::string text = std::string("SELECT ") + kRecordColumns + " FROM " + kCatalogue +
                       " WHERE report_id = ? AND report_type = ? AND store_state = 1";
    if (!st.Prepare(text.c_str())) {
        SetError(error, KLT_ERR_SQL_FAILED);
        return 0;
    }
    st.BindInt(1, report_id);
    st.BindInt(2, KLT_SizeReport::GetType());
    if (!st.Execute()) {
        SetError(error, KLT_ERR_SQL_FAILED);
        return 0;
    }
    int row = st.Fetch();
    if (row != 1) {
        SetError(error, row == 0 ? KLT_ERR_SQL_NO_REPORT : KLT_ERR_SQL_FAILED);
        return 0;
    }
    KLT_U32 c = 0;
    std::string s;
    auto text_col = [&]() -> const char * {
        st.GetText(++c, &s);
        s = KLT_SqlDecodeText(s);
        return s.c_str();
    };
    r->SetReportId(report_id);
    r->SetReportStatus(st.GetU32(++c));
    r->SetCommandId(st.GetU32(++c));
    r->SetAbsTime(st.GetUInt64(++c));
    r->SetDate(text_col());
    r->SetTime(text_col());
    r->SetHostName(text_col());
    r->SetUserName(text_col());
    r->SetReportTitle(text_col());
    r->SetCommandName(text_col());
    r->SetLabel(text_col());
    r->SetInputSignature(text_col());
    r->SetInputDescription(text_col());
    r->SetFileName(text_col());
    r->SetTotalDirs(st.GetU32(++c));
    r->SetTotalFiles(st.GetU32(++c));
    r->SetTotalSpace(st.GetUInt64(++c));
    r->SetProcessedDirs(st.GetU32(++c));
    r->SetProcessedFiles(st.GetU32(++c));
    r->SetProcessedSpace(st.GetUInt64(++c));
    r->SetExcludedDirs(st.GetU32(++c));
    r->SetExcludedFiles(st.GetU32(++c));
    r->SetExcludedSpace(st.GetUInt64(++c));
    r->SetReportLevels(st.GetU32(++c));
    r->SetFilesPerDir(st.GetU32(++c));
    r->SetVersion(text_col());
    r->SetComment(text_col());
    r->SetProcessTime(st.GetUInt64(++c));
    r->SetFilesPerSec(TextDouble(text_col()));
    r->SetExportLevels(st.GetU32(++c));
    r->SetExportPerLevel(st.GetU32(++c));
    r->SetSortingMode(st.GetU32(++c));
    r->SetShowUsers(static_cast<int>(st.GetInt(++c)));
    KLT_U32 users_report_id = st.GetU32(++c);
    KLT_U32 users_next_id = st.GetU32(++c);
    KLT_U32 inputs_next_id = st.GetU32(++c);
    KLT_U32 tree_next_id = st.GetU32(++c);
    st.CloseCursor();

    int ok = 1;
    // Inputs.
    text = std::string("SELECT item_id, named, name, item_value FROM ") + kInputs + " WHERE report_id = ? ORDER BY pos";
    if (!st.Prepare(text.c_str()))
        ok = 0;
    st.BindInt(1, report_id);
    if (ok && st.Execute()) {
        while (ok && (row = st.Fetch()) == 1) {
            KLT_U32 id = st.GetU32(1);
            int named = static_cast<int>(st.GetInt(2));
            st.GetBinary(3, &s);
            KLT_U32 value = st.GetU32(4);
            ok = named ? r->GetInputs()->AddItemToTail(value, s.c_str(), id) : r->GetInputs()->AddItemToTail(value, id);
        }
        if (row < 0)
            ok = 0;
    } else {
        ok = 0;
    }
    r->GetInputs()->SetNextItemId(inputs_next_id);
    // Results.
    if (ok && IsTableExists(kResults)) {
        text = std::string("SELECT name, value FROM ") + kResults + " WHERE report_id = ? ORDER BY pos";
        ok = st.Prepare(text.c_str());
        st.BindInt(1, report_id);
        if (ok && st.Execute()) {
            std::string value;
            while (ok && (row = st.Fetch()) == 1) {
                st.GetText(1, &s);
                st.GetText(2, &value);
                ok = r->GetResults()->AddField(KLT_SqlDecodeText(s).c_str(), KLT_SqlDecodeText(value).c_str(), 0);
            }
            if (row < 0)
                ok = 0;
        } else {
            ok = 0;
        }
    }
    // Users.
    if (ok) {
        std::string users = ReportTable(report_id, "_users");
        ok = LoadUserList(users.c_str(), r->GetUserList());
        r->GetUserList()->SetReportId(users_report_id);
        r->GetUserList()->SetNextItemId(users_next_id);
    }
    // Tree.
    if (ok && flag) {
        ok = LoadTree(report_id, r, progress);
        if (ok && r->GetSizeTree()->GetContext())
            r->GetSizeTree()->GetContext()->nextTreeId.store(tree_next_id, std::memory_order_relaxed);
    }
    if (!ok) {
        SQL_REPORT("KLT_SqlManager::LoadSizeReport: cannot load report - %" PRIu32, report_id);
        r->ClearAll();
        SetError(error, KLT_ERR_INVALID_REPORT);
        return 0;
    }
    r->SetLoaded(1);
    return 1;
}

int KLT_SqlManager::LoadTree(KLT_U32 report_id, KLT_SizeReport *r, KLT_ProgressObj *progress)
{
    // The rows come in blocks of seq order, each one query, so that neither the driver nor the
    // server holds more than one block of a tree of millions of rows.
    const std::string table = ReportTable(report_id, "_tree");
    const std::string columns = "seq, parent_id, kind, filter_mark, name, size, size_on_disk, creation_time, "
                                "modification_time, access_time, owner_id, attributes, hard_links, tree_id, "
                                "action_count, file_count, total_dirs, total_files, total_space, filter_items, "
                                "filter_files, filter_space, scan_update_id";
    const std::string block = std::to_string(m_loadBlockRows);
    std::string text = GetServerType() == KLT_SQL_SERVER_MSSQL
                           ? "SELECT TOP " + block + " " + columns + " FROM " + table + " WHERE seq > ? ORDER BY seq"
                           : "SELECT " + columns + " FROM " + table + " WHERE seq > ? ORDER BY seq LIMIT " + block;
    KLT_SqlStatement st(this);
    if (!st.Prepare(text.c_str()))
        return 0;
    KLT_SizeTree *root = r->GetSizeTree();
    KLT_SizeTreeWriter writer(root);
    if (!writer.IsValid())
        return 0;
    std::unordered_map<KLT_U32, KLT_SizeTree *> nodes;
    std::string name;
    auto read_node = [&st](KLT_SizeTree *n) {
        n->SetTreeId(st.GetU32(14));
        n->SetActionCount(st.GetU32(15));
        n->SetFileCount(st.GetU32(16));
        n->SetTotalDirs(st.GetU32(17));
        n->SetTotalFiles(st.GetU32(18));
        n->SetTotalSpace(st.GetUInt64(19));
        n->SetFilterItems(st.GetU32(20));
        n->SetFilterFiles(st.GetU32(21));
        n->SetFilterSpace(st.GetUInt64(22));
        n->SetScanUpdateId(st.GetU32(23));
    };
    bool first = true;
    KLT_U32 files = 0;
    KLT_I64 last = -1;
    for (;;) {
        st.BindInt(1, last);
        if (!st.Execute())
            return 0;
        KLT_U32 rows = 0;
        int row;
        while ((row = st.Fetch()) == 1) {
            ++rows;
            KLT_I64 seq = st.GetInt(1);
            if (seq <= last)
                return 0;
            last = seq;
            int null_parent = 0;
            KLT_U32 parent_id = static_cast<KLT_U32>(st.GetInt(2, &null_parent));
            KLT_I64 kind = st.GetInt(3);
            if (first) {
                // The root node's row.
                if (kind != 2 || !null_parent)
                    return 0;
                read_node(root);
                if (root->GetTreeId() != 0)
                    return 0;
                nodes[0] = root;
                first = false;
                continue;
            }
            auto parent = nodes.find(parent_id);
            if (null_parent || parent == nodes.end() || (kind != KLT_SIZE_ITEM_FILE && kind != KLT_SIZE_ITEM_DIR))
                return 0;
            KLT_I64 mark = st.GetInt(4);
            if (!st.GetBinary(5, &name) || name.empty() || name.find('\0') != std::string::npos)
                return 0;
            KLT_SizeEntryInfo info;
            info.size = st.GetUInt64(6);
            info.sizeOnDisk = st.GetUInt64(7);
            info.creationTime = st.GetUInt64(8);
            info.modificationTime = st.GetUInt64(9);
            info.accessTime = st.GetUInt64(10);
            info.ownerId = st.GetU32(11);
            info.attributes = st.GetU32(12);
            info.hardLinks = st.GetU32(13);
            tagKLT_SIZE_LIST_ITEM *it = writer.NewItem(name.data(), name.size(), info, static_cast<KLT_U8>(kind));
            if (!it)
                return 0;
            it->SetFilterMark(mark ? 1 : 0);
            if (kind == KLT_SIZE_ITEM_DIR) {
                KLT_SizeTree *node = writer.NewNode(parent->second, it);
                if (!node)
                    return 0;
                writer.AppendExclusive(parent->second, it);
                read_node(node);
                if (!nodes.emplace(node->GetTreeId(), node).second)
                    return 0; // two nodes with one id
            } else {
                writer.AppendExclusive(parent->second, it);
                CountFile(progress, &files);
            }
        }
        st.CloseCursor();
        if (row < 0)
            return 0;
        if (rows < m_loadBlockRows)
            break;
    }
    if (first)
        return 0;
    // Entries of a directory come in any order: their names are checked once all are there.
    KLT_EntryNames names;
    for (const auto &node : nodes) {
        if (node.second == root)
            continue; // the inputs, named by their paths
        if (const char *why = names.CheckDirectory(node.second)) {
            SQL_REPORT("KLT_SqlManager::LoadSizeReport: report %" PRIu32 " refused (%s)", report_id, why);
            return 0;
        }
    }
    if (progress)
        progress->UpdateProgressFiles();
    return 1;
}

int KLT_SqlManager::LoadUserList(const char *table, KLT_UserList *users)
{
    if (!users || !IsConnected())
        return 0;
    users->ClearAll();
    if (!KLT_IsSqlIdentifier(table)) {
        SQL_REPORT("KLT_SqlManager::LoadUserList: invalid table name");
        return 0;
    }
    KLT_SqlStatement st(this);
    std::string text = std::string("SELECT item_id, item_name, user_name, user_id, total_files, total_space FROM ") +
                       table + " ORDER BY pos";
    if (!st.Prepare(text.c_str()) || !st.Execute())
        return 0;
    std::string item_name, user_name;
    KLT_U32 next = 0;
    int row;
    while ((row = st.Fetch()) == 1) {
        KLT_U32 id = st.GetU32(1);
        int no_name = 0;
        st.GetText(2, &item_name, &no_name);
        st.GetText(3, &user_name);
        item_name = KLT_SqlDecodeText(item_name);
        user_name = KLT_SqlDecodeText(user_name);
        auto *u = new (std::nothrow) KLT_UserInfo(user_name.c_str());
        if (!u) {
            users->ClearAll();
            return 0;
        }
        u->SetUserId(st.GetU32(4));
        u->SetTotalFiles(st.GetU32(5));
        u->SetTotalSpace(st.GetUInt64(6));
        int added = no_name ? users->AddItemToTail(u, id) : users->AddItemToTail(u, item_name.c_str(), id);
        if (!added) {
            delete u;
            users->ClearAll();
            return 0;
        }
        if (id != KLT_NO_ID && id >= next)
            next = id + 1;
    }
    if (row < 0) {
        users->ClearAll();
        return 0;
    }
    users->SetNextItemId(next);
    return 1;
}

int KLT_UserList::Deserialize(KLT_SqlManager *manager, const char *table)
{
    return manager ? manager->LoadUserList(table, this) : 0;
}

std::string KLT_SqlManager::GetTableOptions() const
{
    if (GetServerType() != KLT_SQL_SERVER_MYSQL)
        return std::string();
    // MariaDB's binary collation without padding compares trailing blanks too; MySQL's
    // utf8mb4_bin is the byte-wise one it has on every version.
    const char *name = GetDbmsName();
    bool maria = false;
    for (const char *p = name; p && *p && !maria; ++p)
        maria = strncasecmp(p, "MariaDB", 7) == 0;
    return maria ? " CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin" : " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin";
}

// ---- delete ---------------------------------------------------------------------------------

int KLT_SqlManager::MarkDeleting(KLT_U32 report_id, KLT_U32 type, KLT_I64 from)
{
    // One statement that passes only a row still in that state, read as it is committed now.
    KLT_SqlStatement st(this);
    std::string text = std::string("UPDATE ") + kCatalogue +
                       " SET store_state = ? WHERE report_id = ? AND report_type = ? AND store_state = ?";
    if (!st.Prepare(text.c_str()))
        return 0;
    st.BindInt(1, kStateDeleting);
    st.BindInt(2, report_id);
    st.BindInt(3, type);
    st.BindInt(4, from);
    return st.Execute() && st.GetRowCount() == 1 ? 1 : 0;
}

int KLT_SqlManager::RemoveReservation(KLT_U32 report_id, KLT_U32 type)
{
    // The row becomes a delete to finish only while it is a reservation: a store that completed
    // in the meantime, or a row that went, keeps everything it has.
    return MarkDeleting(report_id, type, kStateReserved) && RemoveReport(report_id) == 1 ? 1 : 0;
}

int KLT_SqlManager::RemoveReport(KLT_U32 report_id)
{
    // The row is in state 2, which nothing leaves but a removal; a delete and the clean-ups of
    // other programs may remove it at once, and each acts on the row as it finds it now. Where
    // tables are dropped inside transactions, the row goes first and the tables with it in one
    // commit (a second removal waits for the row, then finds none); elsewhere the tables go
    // once the row is seen, just before the transaction that removes the rows. A report's
    // tables never outlive its catalogue row.
    auto rows_in_state = [this, report_id](bool remove) -> KLT_I64 {
        KLT_SqlStatement st(this);
        std::string text = std::string(remove ? "DELETE" : "SELECT COUNT(*)") + " FROM " + kCatalogue +
                           " WHERE report_id = ? AND store_state = ?";
        if (!st.Prepare(text.c_str()))
            return -1;
        st.BindInt(1, report_id);
        st.BindInt(2, kStateDeleting);
        if (!st.Execute())
            return -1;
        if (remove)
            return st.GetRowCount();
        return st.Fetch() == 1 ? st.GetInt(1) : -1;
    };
    const int transactional = HasTransactionalTables();
    KLT_I64 found = -1;
    int ok = 0;
    if (transactional) {
        found = BeginTransaction() ? rows_in_state(true) : -1;
        ok = found == 1 && DropReportTables(report_id);
    } else {
        found = rows_in_state(false);
        ok = found == 1 && DropReportTables(report_id) && BeginTransaction();
    }
    ok = ok && RunWithId((std::string("DELETE FROM ") + kKeys + " WHERE report_id = ?").c_str(), report_id);
    ok = ok && RunWithId((std::string("DELETE FROM ") + kInputs + " WHERE report_id = ?").c_str(), report_id);
    ok = ok && RunWithId((std::string("DELETE FROM ") + kResults + " WHERE report_id = ?").c_str(), report_id);
    if (!transactional)
        ok = ok && rows_in_state(true) >= 0;
    ok = ok && Commit();
    if (!ok && IsInTransaction())
        Rollback();
    if (found == 0)
        return -1;
    return ok;
}

int KLT_SqlManager::DeleteReport(KLT_U32 report_id)
{
    if (!IsConnected() || !IsTableExists(kCatalogue) || !CreateCatalogue())
        return 0;
    // First out of the lists and loads, in its own commit: a delete that is cut off from here
    // on is finished by RemoveStaleReports.
    if (!MarkDeleting(report_id, KLT_SizeReport::GetType(), kStateComplete))
        return 0;
    Step("delete:hidden");
    if (RemoveReport(report_id) == 0) {
        SQL_REPORT("KLT_SqlManager::DeleteReport: cannot remove report - %" PRIu32 " (it is finished when the "
                   "catalogue is next opened)",
                   report_id);
        return 0;
    }
    return 1;
}
