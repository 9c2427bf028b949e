// Disk-space reports in the report database: catalogue, inputs, users and tree
// (docs/sql-schema.md).
#include "KLT_ProgressObj.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SqlBatchInsert.h"
#include "KLT_SqlManager.h"
#include "KLT_SqlStatement.h"
#include "KLT_Report.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace {

const char *const kSource = "platform/libvrm/KLT_SqlManager";
#define SQL_REPORT(...) KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, __VA_ARGS__)

const char *const kCatalogue = "orv_reports";
const char *const kInputs = "orv_report_inputs";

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

} // namespace

// ---- catalogue ------------------------------------------------------------------------------

int KLT_SqlManager::CreateCatalogue()
{
    if (!IsConnected())
        return 0;
    if (!IsTableExists(kCatalogue)) {
        std::string text =
            std::string("CREATE TABLE ") + kCatalogue + " (" + GetTableSchema("reports") + ")" + GetTableOptions();
        std::string index = std::string("CREATE INDEX orv_reports_when ON ") + kCatalogue +
                            " (report_type, report_date, report_time)";
        // Another program may have made it meanwhile: what counts is that it exists.
        if (ExecuteDirect(text.c_str()))
            ExecuteDirect(index.c_str());
        if (!IsTableExists(kCatalogue))
            return 0;
    }
    if (!IsTableExists(kInputs)) {
        std::string text =
            std::string("CREATE TABLE ") + kInputs + " (" + GetTableSchema("report_inputs") + ")" + GetTableOptions();
        ExecuteDirect(text.c_str());
        if (!IsTableExists(kInputs))
            return 0;
    }
    return 1;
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

int KLT_SqlManager::ReserveReportId(const KLT_SizeReport *report, KLT_U32 *report_id, KLT_U32 *error)
{
    // The reservation is a committed catalogue row in state 0: no other store takes the id,
    // and no list or load sees the report before its rows are complete.
    for (int attempt = 0; attempt < 8; ++attempt) {
        KLT_SqlStatement st(this);
        std::string text = std::string("SELECT MAX(report_id) FROM ") + kCatalogue;
        if (!st.Prepare(text.c_str()) || !st.Execute() || st.Fetch() != 1) {
            SetError(error, KLT_ERR_SQL_FAILED);
            return 0;
        }
        int is_null = 0;
        KLT_I64 max = st.GetInt(1, &is_null);
        st.CloseCursor();
        KLT_I64 next = is_null ? 0 : max + 1;
        if (next >= static_cast<KLT_I64>(KLT_NO_ID)) {
            SQL_REPORT("KLT_SqlManager::StoreSizeReport: no report id left");
            SetError(error, KLT_ERR_SQL_FAILED);
            return 0;
        }
        text = std::string("INSERT INTO ") + kCatalogue +
               " (report_id, report_type, store_state, report_date, report_time, host_name) VALUES (?, ?, 0, ?, ?, ?)";
        if (!st.Prepare(text.c_str()))
            break;
        st.BindInt(1, next);
        st.BindInt(2, KLT_SizeReport::GetType());
        st.BindText(3, Stored(report->GetDate()).c_str());
        st.BindText(4, Stored(report->GetTime()).c_str());
        st.BindText(5, Stored(report->GetHostName()).c_str());
        st.SetReportErrors(0); // a lost race for the id is retried
        if (st.Execute()) {
            *report_id = static_cast<KLT_U32>(next);
            return 1;
        }
        if (attempt == 7)
            st.ReportErrors("KLT_SqlManager::StoreSizeReport");
    }
    SetError(error, KLT_ERR_SQL_FAILED);
    return 0;
}

void KLT_SqlManager::DropReportTables(KLT_U32 report_id)
{
    for (const char *suffix : {"_users", "_tree"}) {
        std::string table = ReportTable(report_id, suffix);
        if (IsTableExists(table.c_str())) {
            std::string text = "DROP TABLE " + table;
            if (!ExecuteDirect(text.c_str()))
                SQL_REPORT("KLT_SqlManager: cannot drop table %s", table.c_str());
        }
    }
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
    if (!CreateCatalogue()) {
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
    KLT_U32 id = KLT_NO_ID;
    if (!ReserveReportId(report, &id, error))
        return 0;

    int ok = 1;
    // Tables first: some databases end a transaction at a CREATE TABLE.
    DropReportTables(id); // left by a store that was cut off
    for (const char *part : {"_users", "_tree"}) {
        std::string text = "CREATE TABLE " + ReportTable(id, part) + " (" +
                           GetTableSchema(part[1] == 'u' ? "report_users" : "report_tree") + ")" + GetTableOptions();
        if (ok && !ExecuteDirect(text.c_str()))
            ok = 0;
    }
    if (ok && BeginTransaction()) {
        ok = StoreRows(report, id, progress);
        if (ok)
            ok = Commit();
        else
            Rollback();
    } else {
        ok = 0;
    }
    if (!ok) {
        SQL_REPORT("KLT_SqlManager::StoreSizeReport: cannot store report - %" PRIu32, id);
        DropReportTables(id);
        KLT_SqlStatement st(this);
        std::string text = std::string("DELETE FROM ") + kCatalogue + " WHERE report_id = ?";
        if (st.Prepare(text.c_str())) {
            st.BindInt(1, id);
            st.Execute();
        }
        text = std::string("DELETE FROM ") + kInputs + " WHERE report_id = ?";
        if (st.Prepare(text.c_str())) {
            st.BindInt(1, id);
            st.Execute();
        }
        SetError(error, KLT_ERR_SQL_FAILED);
        return 0;
    }
    *report_id = id;
    return 1;
}

int KLT_SqlManager::StoreRows(const KLT_SizeReport *r, KLT_U32 report_id, KLT_ProgressObj *progress)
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
        KLT_SqlBatchInsert batch(this, table.c_str(),
                                 {"seq", "parent_id", "kind", "filter_mark", "name", "size", "size_on_disk",
                                  "creation_time", "modification_time", "access_time", "owner_id", "attributes",
                                  "hard_links", "tree_id", "action_count", "file_count", "total_dirs", "total_files",
                                  "total_space", "filter_items", "filter_files", "filter_space", "scan_update_id"});
        auto add_node = [&batch](const KLT_SizeTree *n) {
            batch.AddInt(n->GetTreeId());
            batch.AddInt(n->GetActionCount());
            batch.AddInt(n->GetFileCount());
            batch.AddInt(n->GetTotalDirs());
            batch.AddInt(n->GetTotalFiles());
            batch.AddInt(static_cast<KLT_I64>(n->GetTotalSpace()));
            batch.AddInt(n->GetFilterItems());
            batch.AddInt(n->GetFilterFiles());
            batch.AddInt(static_cast<KLT_I64>(n->GetFilterSpace()));
            batch.AddInt(n->GetScanUpdateId());
        };
        const KLT_SizeTree *root = r->GetSizeTree();
        KLT_I64 seq = 0;
        KLT_U32 files = 0;
        batch.AddInt(seq++);
        batch.AddNull();
        batch.AddInt(2);
        batch.AddInt(0);
        batch.AddNull();
        for (int i = 0; i < 8; ++i)
            batch.AddNull();
        add_node(root);
        if (!batch.EndRow())
            return 0;
        struct Level
        {
            const KLT_SizeTree *node;
            const tagKLT_SIZE_LIST_ITEM *next;
        };
        std::vector<Level> stack{{root, root->GetFirstItem()}};
        while (!stack.empty()) {
            Level &top = stack.back();
            const tagKLT_SIZE_LIST_ITEM *it = top.next;
            if (!it) {
                stack.pop_back();
                continue;
            }
            top.next = it->next;
            const KLT_SizeTree *parent = top.node;
            batch.AddInt(seq++);
            batch.AddInt(parent->GetTreeId());
            const KLT_SizeTree *sub = it->GetSubTree();
            batch.AddInt(sub ? KLT_SIZE_ITEM_DIR : KLT_SIZE_ITEM_FILE);
            batch.AddInt(it->GetFilterMark());
            batch.AddBinary(it->GetName(), std::strlen(it->GetName()));
            batch.AddInt(static_cast<KLT_I64>(it->GetSize()));
            batch.AddInt(static_cast<KLT_I64>(it->GetSizeOnDisk()));
            batch.AddInt(static_cast<KLT_I64>(it->GetCreationTime()));
            batch.AddInt(static_cast<KLT_I64>(it->GetModificationTime()));
            batch.AddInt(static_cast<KLT_I64>(it->GetAccessTime()));
            batch.AddInt(it->GetOwnerId());
            batch.AddInt(it->attributes);
            batch.AddInt(it->hardLinks);
            if (sub) {
                add_node(sub);
            } else {
                for (int i = 0; i < 10; ++i)
                    batch.AddNull();
            }
            if (!batch.EndRow())
                return 0;
            if (sub)
                stack.push_back({sub, sub->GetFirstItem()});
            else
                CountFile(progress, &files);
        }
        if (!batch.Flush())
            return 0;
        if (progress)
            progress->UpdateProgressFiles();
    }
    // The catalogue row last: state 1 makes the report visible with the commit.
    std::string text = std::string("UPDATE ") + kCatalogue + " SET store_state = 1";
    {
        std::string cols = kRecordColumns;
        size_t start = 0;
        while (start < cols.size()) {
            size_t end = cols.find(',', start);
            if (end == std::string::npos)
                end = cols.size();
            text += ", " + cols.substr(start, end - start) + " = ?";
            start = end + 1;
            while (start < cols.size() && cols[start] == ' ')
                ++start;
        }
    }
    text += " WHERE report_id = ?";
    KLT_SqlStatement st(this);
    if (!st.Prepare(text.c_str()))
        return 0;
    KLT_U32 n = 0;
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
    if (!IsTableExists(kCatalogue)) {
        SetError(error, KLT_ERR_SQL_NO_REPORT);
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
    std::string table = ReportTable(report_id, "_tree");
    KLT_SqlStatement st(this);
    std::string text = "SELECT parent_id, kind, filter_mark, name, size, size_on_disk, creation_time, "
                       "modification_time, access_time, owner_id, attributes, hard_links, tree_id, action_count, "
                       "file_count, total_dirs, total_files, total_space, filter_items, filter_files, filter_space, "
                       "scan_update_id FROM " +
                       table + " ORDER BY seq";
    if (!st.Prepare(text.c_str()) || !st.Execute())
        return 0;
    KLT_SizeTree *root = r->GetSizeTree();
    KLT_SizeTreeWriter writer(root);
    if (!writer.IsValid())
        return 0;
    std::unordered_map<KLT_U32, KLT_SizeTree *> nodes;
    std::string name;
    auto read_node = [&st](KLT_SizeTree *n) {
        n->SetTreeId(st.GetU32(13));
        n->SetActionCount(st.GetU32(14));
        n->SetFileCount(st.GetU32(15));
        n->SetTotalDirs(st.GetU32(16));
        n->SetTotalFiles(st.GetU32(17));
        n->SetTotalSpace(st.GetUInt64(18));
        n->SetFilterItems(st.GetU32(19));
        n->SetFilterFiles(st.GetU32(20));
        n->SetFilterSpace(st.GetUInt64(21));
        n->SetScanUpdateId(st.GetU32(22));
    };
    bool first = true;
    KLT_U32 files = 0;
    int row;
    while ((row = st.Fetch()) == 1) {
        int null_parent = 0;
        KLT_U32 parent_id = static_cast<KLT_U32>(st.GetInt(1, &null_parent));
        KLT_I64 kind = st.GetInt(2);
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
        KLT_I64 mark = st.GetInt(3);
        if (!st.GetBinary(4, &name) || name.empty() || name.find('\0') != std::string::npos)
            return 0;
        KLT_SizeEntryInfo info;
        info.size = st.GetUInt64(5);
        info.sizeOnDisk = st.GetUInt64(6);
        info.creationTime = st.GetUInt64(7);
        info.modificationTime = st.GetUInt64(8);
        info.accessTime = st.GetUInt64(9);
        info.ownerId = st.GetU32(10);
        info.attributes = st.GetU32(11);
        info.hardLinks = st.GetU32(12);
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
    if (progress)
        progress->UpdateProgressFiles();
    return row == 0 && !first ? 1 : 0;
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

int KLT_SqlManager::DeleteReport(KLT_U32 report_id)
{
    if (!IsConnected() || !IsTableExists(kCatalogue))
        return 0;
    if (!BeginTransaction())
        return 0;
    KLT_SqlStatement st(this);
    int ok = 0;
    std::string text = std::string("DELETE FROM ") + kCatalogue + " WHERE report_id = ?";
    if (st.Prepare(text.c_str())) {
        st.BindInt(1, report_id);
        ok = st.Execute() && st.GetRowCount() == 1;
    }
    if (ok) {
        text = std::string("DELETE FROM ") + kInputs + " WHERE report_id = ?";
        ok = st.Prepare(text.c_str());
        st.BindInt(1, report_id);
        ok = ok && st.Execute();
    }
    if (!ok) {
        Rollback();
        return 0;
    }
    if (!Commit())
        return 0;
    // The report is gone with the commit; its tables follow.
    DropReportTables(report_id);
    return 1;
}
