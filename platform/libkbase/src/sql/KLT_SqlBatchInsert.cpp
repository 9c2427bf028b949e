#include "KLT_SqlBatchInsert.h"

#include "KLT_SqlInterface.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

namespace {

// Parameters one multi-row statement may carry, by database kind (below each server's limit).
KLT_U32 ParameterLimit(KLT_U32 server_type)
{
    switch (server_type) {
    case KLT_SQL_SERVER_MSSQL:
        return 2000;
    case KLT_SQL_SERVER_SQLITE:
        return 999;
    default:
        return 6000;
    }
}

constexpr KLT_U32 kArrayRows = 1000;
constexpr KLT_U32 kRecordRows = 5000;

} // namespace

KLT_SqlBatchInsert::KLT_SqlBatchInsert(KLT_SqlInterface *db, const char *table, std::initializer_list<const char *> columns)
    : m_statement(db), m_table(table)
{
    for (const char *c : columns)
        m_columns.emplace_back(c);
    Setup(db);
}

KLT_SqlBatchInsert::KLT_SqlBatchInsert(KLT_SqlInterface *db, const char *table, const std::vector<std::string> &columns)
    : m_statement(db), m_table(table), m_columns(columns)
{
    Setup(db);
}

void KLT_SqlBatchInsert::Setup(KLT_SqlInterface *db)
{
    m_rowsPerBatch = kArrayRows;
    if (m_statement.IsValid() && db->GetServerType() == KLT_SQL_SERVER_POSTGRESQL && ReadColumns(db)) {
        // Thousands of rows as one parameter: a statement that is parsed once and a value that
        // the server reads like a bulk load.
        m_arrays = false;
        m_records = true;
        m_rowsPerBatch = kRecordRows;
    } else if (m_statement.IsValid()) {
        // Parameter arrays where the driver sends them to the server in one go (MySQL and
        // MariaDB); elsewhere multi-row statements, which every driver takes (the SQLite
        // driver, for one, mistakes empty values in arrays).
        SQLHSTMT h = static_cast<SQLHSTMT>(m_statement.GetHandle());
        m_arrays = db->GetServerType() == KLT_SQL_SERVER_MYSQL &&
                   SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kArrayRows), 0)) &&
                   SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
        if (!m_arrays) {
            KLT_U32 n = static_cast<KLT_U32>(m_columns.size());
            KLT_U32 limit = ParameterLimit(db->GetServerType());
            m_rowsPerBatch = n && limit / n > 0 ? limit / n : 1;
        }
    }
    m_values.resize(static_cast<size_t>(m_rowsPerBatch) * m_columns.size());
}

KLT_SqlBatchInsert::Value &KLT_SqlBatchInsert::Next(Kind kind)
{
    static Value overflow;
    if (m_used >= m_values.size()) {
        m_failed = true; // more values than columns
        return overflow;
    }
    Value &v = m_values[m_used++];
    v.kind = kind;
    return v;
}

void KLT_SqlBatchInsert::AddText(const char *text)
{
    if (text)
        AddText(text, std::strlen(text));
    else
        AddNull();
}

std::string KLT_SqlBatchInsert::BuildText(KLT_U32 rows) const
{
    std::string text = "INSERT INTO " + m_table + " (";
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (i)
            text += ", ";
        text += m_columns[i];
    }
    text += ") VALUES ";
    std::string row = "(";
    for (size_t i = 0; i < m_columns.size(); ++i)
        row += i ? ", ?" : "?";
    row += ")";
    for (KLT_U32 r = 0; r < rows; ++r) {
        if (r)
            text += ", ";
        text += row;
    }
    return text;
}

KLT_SqlBatchInsert::~KLT_SqlBatchInsert() { WaitSent(); }

int KLT_SqlBatchInsert::EndRow()
{
    if (m_failed || !m_statement.IsValid() || m_used != (m_rows + 1) * m_columns.size()) {
        m_failed = true;
        WaitSent(); // the connection is the caller's again
        return 0;
    }
    if (++m_rows == m_rowsPerBatch)
        return Run();
    return 1;
}

int KLT_SqlBatchInsert::Flush()
{
    if (m_failed || !m_statement.IsValid() || m_used != m_rows * m_columns.size()) {
        WaitSent();
        return 0;
    }
    int ok = m_rows ? Run() : 1;
    return WaitSent() && ok;
}

int KLT_SqlBatchInsert::ReadColumns(KLT_SqlInterface *db)
{
    KLT_SqlStatement st(db);
    // The table's row type by its schema, quoted by the server: a type of the same name in
    // another schema (pg_catalog's "text") is not taken for it.
    if (!st.Prepare("SELECT format('%I.%I', n.nspname, c.relname) FROM pg_catalog.pg_class c JOIN "
                    "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = to_regclass(?)"))
        return 0;
    st.BindText(1, m_table.c_str());
    if (!st.Execute() || st.Fetch() != 1 || !st.GetText(1, &m_rowType))
        return 0;
    if (!st.Prepare("SELECT a.attname FROM pg_catalog.pg_attribute a WHERE a.attrelid = to_regclass(?) AND "
                    "a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"))
        return 0;
    st.BindText(1, m_table.c_str());
    if (!st.Execute())
        return 0;
    // Column names are plain identifiers, kept in lower case by the server.
    auto lower = [](std::string text) {
        for (char &c : text)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return text;
    };
    m_tableColumns.clear();
    size_t found = 0;
    std::string name;
    while (st.Fetch() == 1 && st.GetText(1, &name)) {
        int at = -1;
        for (size_t i = 0; i < m_columns.size() && at < 0; ++i)
            if (lower(m_columns[i]) == name)
                at = static_cast<int>(i);
        found += at >= 0;
        m_tableColumns.push_back(at);
    }
    return found == m_columns.size() ? 1 : 0;
}

int KLT_SqlBatchInsert::Run()
{
    int ok = m_records ? RunRecords() : m_arrays ? RunArrays() : RunMultiRow();
    if (!ok) {
        m_failed = true;
        WaitSent();
        return 0;
    }
    if (!m_records)
        m_written += m_rows; // the sender counts its own when it is done
    m_rows = 0;
    m_used = 0;
    return 1;
}

// Multi-row statements: "INSERT ... VALUES (?, ?), (?, ?) ..." with every value bound.
int KLT_SqlBatchInsert::RunMultiRow()
{
    if (m_preparedRows != m_rows) {
        std::string text = BuildText(m_rows);
        if (!m_statement.Prepare(text.c_str()))
            return 0;
        m_preparedRows = m_rows;
    }
    m_statement.ClearBindings();
    for (size_t i = 0; i < m_used; ++i) {
        const Value &v = m_values[i];
        KLT_U32 index = static_cast<KLT_U32>(i + 1);
        switch (v.kind) {
        case kInt:
            m_statement.BindInt(index, v.integer);
            break;
        case kText:
            m_statement.BindText(index, v.bytes.data(), v.bytes.size());
            break;
        case kBinary:
            m_statement.BindBinary(index, v.bytes.data(), v.bytes.size());
            break;
        default:
            m_statement.BindNull(index);
            break;
        }
    }
    return m_statement.Execute();
}

// "INSERT INTO t (cols) SELECT cols FROM unnest(CAST(? AS t[]))": the batch as one array of
// the table's own row type, written as text and bound as one parameter; the server reads each
// row with the columns' input functions, as a bulk load does. Columns of the table that the
// batch does not fill are left empty (NULL) in the rows and not inserted. The array is written
// here and sent by m_sender, which the next batch waits for.
int KLT_SqlBatchInsert::RunRecords()
{
    static const char digits[] = "0123456789abcdef";
    const size_t cols = m_columns.size();
    // A row is "(1,,"\\x61")" (an empty field is NULL, texts quoted with their quotes and
    // backslashes escaped); in the array each row is quoted and escaped once more, written here
    // in one pass.
    std::string array;
    array.swap(m_writing);
    array.clear();
    array += '{';
    char number[24];
    for (KLT_U32 r = 0; r < m_rows; ++r) {
        if (r)
            array += ',';
        array += "\"(";
        for (size_t a = 0; a < m_tableColumns.size(); ++a) {
            if (a)
                array += ',';
            int c = m_tableColumns[a];
            if (c < 0)
                continue;
            const Value &v = m_values[r * cols + static_cast<size_t>(c)];
            switch (v.kind) {
            case kInt:
                array.append(number, std::to_chars(number, number + sizeof number, v.integer).ptr);
                break;
            case kText:
                array += "\\\"";
                for (char ch : v.bytes) {
                    if (ch == '"' || ch == '\\')
                        array += "\\\\\\";
                    array += ch;
                }
                array += "\\\"";
                break;
            case kBinary:
                array += "\\\"\\\\\\\\x";
                for (char ch : v.bytes) {
                    array += digits[static_cast<unsigned char>(ch) >> 4];
                    array += digits[static_cast<unsigned char>(ch) & 15];
                }
                array += "\\\"";
                break;
            default:
                break;
            }
        }
        array += ")\"";
    }
    array += '}';

    if (!WaitSent())
        return 0;
    if (m_preparedRows != 1) {
        std::string text = "INSERT INTO " + m_table + " (";
        for (size_t i = 0; i < m_columns.size(); ++i)
            text += (i ? ", " : "") + m_columns[i];
        text += ") SELECT ";
        for (size_t i = 0; i < m_columns.size(); ++i)
            text += (i ? ", " : "") + m_columns[i];
        text += " FROM unnest(CAST(? AS " + m_rowType + "[]))";
        if (!m_statement.Prepare(text.c_str()))
            return 0;
        m_preparedRows = 1;
    }
    m_sending.swap(array);
    m_writing.swap(array); // the buffer of the batch before, for the next
    m_sentRows = m_rows;
    auto send = [this] {
        m_statement.ClearBindings();
        m_statement.BindText(1, m_sending.data(), m_sending.size());
        m_sentOk = m_statement.Execute();
    };
    try {
        m_sender = std::thread(send);
    } catch (const std::system_error &) {
        send(); // no thread to be had: sent from here
        if (m_sentOk)
            m_written += m_sentRows;
        m_sentRows = 0;
        return m_sentOk;
    }
    return 1;
}

int KLT_SqlBatchInsert::WaitSent()
{
    if (m_sender.joinable()) {
        m_sender.join();
        if (m_sentOk)
            m_written += m_sentRows;
        else
            m_failed = true;
        m_sentRows = 0;
    }
    return m_sentOk;
}

// One single-row INSERT with column-wise arrays of values: one round trip per batch.
int KLT_SqlBatchInsert::RunArrays()
{
    SQLHSTMT h = static_cast<SQLHSTMT>(m_statement.GetHandle());
    if (m_preparedRows != 1) {
        std::string text = BuildText(1);
        if (!m_statement.Prepare(text.c_str()))
            return 0;
        m_preparedRows = 1;
    }
    const size_t cols = m_columns.size();
    const SQLULEN rows = m_rows;
    struct Column
    {
        std::vector<SQLBIGINT> ints;
        std::vector<char> bytes;
        std::vector<SQLLEN> ind;
        SQLLEN width = 0;
        Kind kind = kNull;
    };
    std::vector<Column> columns(cols);
    std::vector<SQLUSMALLINT> status(rows, SQL_PARAM_UNUSED);
    SQLULEN processed = 0;
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    for (size_t c = 0; c < cols; ++c) {
        Column &col = columns[c];
        // A column is bytes (text or binary) when any row gives bytes, else integers.
        for (SQLULEN r = 0; r < rows; ++r) {
            const Value &v = m_values[r * cols + c];
            if (v.kind == kText || v.kind == kBinary) {
                if (col.kind != kBinary)
                    col.kind = v.kind;
                if (static_cast<SQLLEN>(v.bytes.size()) > col.width)
                    col.width = static_cast<SQLLEN>(v.bytes.size());
            } else if (v.kind == kInt && col.kind == kNull) {
                col.kind = kInt;
            }
        }
        col.ind.resize(rows);
        if (col.kind == kText || col.kind == kBinary) {
            if (col.width == 0)
                col.width = 1;
            col.bytes.resize(static_cast<size_t>(col.width) * rows);
            for (SQLULEN r = 0; r < rows; ++r) {
                const Value &v = m_values[r * cols + c];
                std::string number;
                const std::string *src = &v.bytes;
                if (v.kind == kInt) {
                    number = std::to_string(v.integer);
                    if (static_cast<SQLLEN>(number.size()) > col.width)
                        return 0; // cannot happen with the callers' columns
                    src = &number;
                }
                if (v.kind == kNull) {
                    col.ind[r] = SQL_NULL_DATA;
                } else {
                    std::memcpy(col.bytes.data() + r * col.width, src->data(), src->size());
                    col.ind[r] = static_cast<SQLLEN>(src->size());
                }
            }
            SQLRETURN rc = SQLBindParameter(h, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT,
                                            col.kind == kText ? SQL_C_CHAR : SQL_C_BINARY,
                                            col.kind == kText ? SQL_VARCHAR : SQL_VARBINARY, static_cast<SQLULEN>(col.width),
                                            0, col.bytes.data(), col.width, col.ind.data());
            if (!SQL_SUCCEEDED(rc))
                return m_statement.SetError("KLT_SqlBatchInsert: bind");
        } else {
            col.ints.resize(rows);
            for (SQLULEN r = 0; r < rows; ++r) {
                const Value &v = m_values[r * cols + c];
                col.ints[r] = v.integer;
                col.ind[r] = v.kind == kNull ? SQL_NULL_DATA : 0;
            }
            SQLRETURN rc = SQLBindParameter(h, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                            SQL_BIGINT, 0, 0, col.ints.data(), 0, col.ind.data());
            if (!SQL_SUCCEEDED(rc))
                return m_statement.SetError("KLT_SqlBatchInsert: bind");
        }
    }
    SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
    SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
    SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLRETURN rc = SQLExecute(h);
    bool ok = SQL_SUCCEEDED(rc) && processed == rows;
    for (SQLULEN r = 0; ok && r < rows; ++r)
        if (status[r] == SQL_PARAM_ERROR)
            ok = false;
    // The driver's messages first: resetting the statement below clears them.
    int result = ok ? 1 : m_statement.SetError("KLT_SqlBatchInsert: execute");
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    return result;
}
