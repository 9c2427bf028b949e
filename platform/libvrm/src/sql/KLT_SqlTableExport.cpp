/*
 * Gathers a table in memory as one flat list of cells and writes it to a database in a single
 * transaction. EndRow checks each row against the declared columns, so these have to be complete
 * before the first row, and Connect must succeed before Export. Rows with a text too wide for its
 * column are left out and counted, while a failed insert or a stop rolls the rows back. m_stop and
 * m_sent are atomic, so a stop request and the progress can cross threads.
 */
#include "KLT_SqlTableExport.h"

#include "KLT_Report.h"
#include "KLT_SqlBatchInsert.h"

#include <charconv>
#include <cinttypes>
#include <cstring>
#include <strings.h>

namespace {

// The n of "VARCHAR(n)"; 0 for any other type.
KLT_U64 VarcharWidth(const char *type)
{
    static const char kVarchar[] = "VARCHAR(";
    const size_t prefix = sizeof kVarchar - 1;
    if (!type || strncasecmp(type, kVarchar, prefix) != 0)
        return 0;
    KLT_U64 width = 0;
    const char *end = type + std::strlen(type);
    auto r = std::from_chars(type + prefix, end, width);
    // For "VARCHAR(40)" r.ptr stops at the closing bracket and 40 comes back. "VARCHAR(40) NOT
    // NULL" gives 0, as does a number too large for 64 bits; 0 means that no width is checked.
    return r.ec == std::errc() && r.ptr + 1 == end && *r.ptr == ')' ? width : 0;
}

// Characters of a UTF-8 text (the stored form always is).
KLT_U64 CharacterCount(const std::string &text)
{
    KLT_U64 n = 0;
    // Bytes of the form 10xxxxxx only continue a character: "é" is C3 A9 and counts once.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

} // namespace

KLT_SqlTableExport::KLT_SqlTableExport(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : m_db(config, config_user, params)
{
}

void KLT_SqlTableExport::AddColumn(const char *name, const char *sql_type)
{
    m_columns.push_back({name ? name : "", sql_type ? sql_type : "", VarcharWidth(sql_type)});
}

void KLT_SqlTableExport::AddInt(KLT_I64 value)
{
    Value v;
    v.integer = value;
    m_values.push_back(std::move(v));
}

void KLT_SqlTableExport::AddText(const char *text)
{
    AddText(text ? text : "", text ? std::strlen(text) : 0);
}

void KLT_SqlTableExport::AddText(const char *text, size_t length)
{
    Value v;
    v.text = true;
    v.bytes.assign(text, length);
    m_values.push_back(std::move(v));
}

void KLT_SqlTableExport::AddReal(double value, int decimals)
{
    // Locale-free: the GUI runs under the user's LC_NUMERIC.
    char text[400];
    // The largest double has 309 digits before the point, so with sign and point 89 decimals still
    // fit. If the conversion fails, the cell becomes an empty text and the row keeps its length.
    auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    AddText(text, r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : 0);
}

int KLT_SqlTableExport::EndRow()
{
    // With 3 columns and m_rowStart at 6, 8 values mean a row of 2: its cells are dropped to keep
    // the grid even, and m_badRow makes Export refuse the table.
    if (m_values.size() - m_rowStart != m_columns.size()) {
        m_badRow = true;
        m_values.resize(m_rowStart);
        return 0;
    }
    m_rowStart = m_values.size();
    ++m_rowCount;
    return 1;
}

std::string KLT_SqlTableExport::BuildCreateText(const char *table) const
{
    // Names go into the statement unquoted; Export has checked them as identifiers before it calls
    // this.
    std::string text = std::string("CREATE TABLE ") + (table ? table : "") + " ( id " + m_db.GetKeyColumnType() +
                       " NOT NULL ";
    const char *increment = m_db.GetAutoIncrement();
    if (*increment)
        text += std::string(increment) + " ";
    text += "PRIMARY KEY";
    for (const Column &c : m_columns)
        text += ", " + c.name + " " + m_db.GetColumnType(c.type.c_str());
    text += " )" + m_db.GetTableOptions() + ";";
    return text;
}

int KLT_SqlTableExport::Connect(const char *source, const char *user, const char *password, std::string *error)
{
    char text[4096] = {};
    int ok = m_db.Connect(source ? source : "", user ? user : "", password ? password : "", text, sizeof text);
    if (error)
        *error = ok ? std::string() : std::string(text);
    return ok;
}

int KLT_SqlTableExport::Fail(KLT_U32 code, const std::string &text, KLT_U32 *out_code, std::string *error)
{
    if (out_code)
        *out_code = code;
    if (error)
        *error = text;
    return 0;
}

int KLT_SqlTableExport::StoredRow(KLT_U32 row, const char *table, std::vector<std::string> *stored) const
{
    // Filled in column order, with no entry for integers. When 0 is returned the list is only
    // partly filled and must not be used.
    stored->clear();
    const size_t cols = m_columns.size();
    for (size_t c = 0; c < cols; ++c) {
        const Value &v = m_values[row * cols + c];
        if (!v.text)
            continue;
        stored->push_back(KLT_SqlEncodeText(v.bytes.c_str()));
        // The encoded text is measured, since that is what the column receives. Width 0 leaves
        // chars at 0, which passes; six characters in a VARCHAR(5) do not.
        const KLT_U64 chars = m_columns[c].width ? CharacterCount(stored->back()) : 0;
        if (chars > m_columns[c].width) {
            KLT_REPORT(KLT_LOG_ERROR,
                       "KLT_SqlTableExport: row %" PRIu32 " left out of table %s: its %s has %" PRIu64
                       " characters, the column holds %" PRIu64 " - %s",
                       row + 1, table, m_columns[c].name.c_str(), chars, m_columns[c].width, v.bytes.c_str());
            return 0;
        }
    }
    return 1;
}

int KLT_SqlTableExport::Export(const char *table, KLT_U32 *code, std::string *error)
{
    // Cleared before the checks, so that a refused export does not show the counts of the one
    // before.
    m_written = 0;
    m_leftOut = 0;
    m_sent.store(0, std::memory_order_relaxed);
    if (!table || !KLT_IsSqlIdentifier(table))
        return Fail(KLT_ERR_SQL_BAD_TABLE_NAME, "The table name must consist of letters, digits and underscores only "
                                                "and must not begin with a digit.",
                    code, error);
    for (const Column &c : m_columns)
        if (!KLT_IsSqlIdentifier(c.name.c_str()) || c.name == "id")
            return Fail(KLT_ERR_SQL_BAD_ROWS, "Invalid column name - " + c.name, code, error);
    if (m_badRow)
        return Fail(KLT_ERR_SQL_BAD_ROWS, "A row has not one value per column.", code, error);
    if (!m_db.IsConnected())
        return Fail(KLT_ERR_SQL_NOT_CONNECTED, "Not connected to a database.", code, error);
    // As the connected kind takes the name: not cut, not one of the report database's own, not
    // a key word.
    std::string why;
    if (!m_db.CheckTableName(table, &why))
        return Fail(KLT_ERR_SQL_BAD_TABLE_NAME, why, code, error);
    // An existing table is added to. A new one is created ahead of BeginTransaction, outside what
    // the rollback further down covers.
    if (!m_db.IsTableExists(table)) {
        std::string create = BuildCreateText(table);
        if (!m_db.ExecuteQuery(create.c_str()))
            return Fail(KLT_ERR_SQL_CREATE_TABLE, m_db.GetLastError(), code, error);
    }
    if (!m_db.BeginTransaction())
        return Fail(KLT_ERR_SQL_FAILED, m_db.GetLastError(), code, error);
    std::vector<std::string> names;
    for (const Column &c : m_columns)
        names.push_back(c.name);
    std::string failure;
    KLT_U32 failure_code = 0;
    {
        KLT_SqlBatchInsert batch(&m_db, table, names);
        const size_t cols = m_columns.size();
        std::vector<std::string> stored; // the texts of a row as they go in
        for (KLT_U32 r = 0; r < m_rowCount && !failure_code; ++r) {
            if (m_stop.load(std::memory_order_relaxed)) {
                failure_code = KLT_ERR_SQL_EXPORT_STOPPED;
                failure = "Export stopped.";
                break;
            }
            if (!StoredRow(r, table, &stored)) {
                ++m_leftOut;
                // A row left out still counts as progress: of 10 rows with 2 left out, m_sent ends
                // at 10 and m_written at 8.
                m_sent.store(r + 1, std::memory_order_relaxed);
                continue;
            }
            // Counts texts only: for the columns integer, text, text it is 0 at c = 1 and 1 at c =
            // 2.
            size_t t = 0;
            for (size_t c = 0; c < cols; ++c) {
                const Value &v = m_values[r * cols + c];
                if (!v.text) {
                    batch.AddInt(v.integer);
                    continue;
                }
                batch.AddText(stored[t].data(), stored[t].size());
                ++t;
            }
            if (!batch.EndRow()) {
                failure_code = KLT_ERR_SQL_FAILED;
                failure = batch.GetErrorText();
            }
            m_sent.store(r + 1, std::memory_order_relaxed);
        }
        if (!failure_code && !batch.Flush()) {
            failure_code = KLT_ERR_SQL_FAILED;
            failure = batch.GetErrorText();
        }
    }
    // Catches a stop that came after the last row was begun, or with no rows at all; past this
    // point the commit goes ahead.
    if (!failure_code && m_stop.load(std::memory_order_relaxed)) {
        failure_code = KLT_ERR_SQL_EXPORT_STOPPED;
        failure = "Export stopped.";
    }
    if (failure_code) {
        m_db.Rollback();
        return Fail(failure_code, failure, code, error);
    }
    if (!m_db.Commit()) {
        m_db.Rollback();
        return Fail(KLT_ERR_SQL_FAILED, m_db.GetLastError(), code, error);
    }
    m_written = m_rowCount - m_leftOut;
    return 1;
}
