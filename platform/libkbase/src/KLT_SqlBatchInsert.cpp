/*
 * Collects bound values row by row and sends them as one multi-row INSERT. The constructor fixes
 * the batch size from the column count, EndRow runs a batch when it is full, and Flush runs the
 * shorter rest. The first failed EndRow or Run sets m_failed, after which both calls return 0.
 */
#include "KLT_SqlBatchInsert.h"

#include "KLT_SqlInterface.h"

namespace {

// Parameters one statement may carry, by database kind (kept below each server's limit).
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

} // namespace

KLT_SqlBatchInsert::KLT_SqlBatchInsert(KLT_SqlInterface *db, const char *table, std::initializer_list<const char *> columns)
    : m_statement(db), m_table(table)
{
    for (const char *c : columns)
        m_columns.emplace_back(c);
    KLT_U32 limit = ParameterLimit(db ? db->GetServerType() : KLT_SQL_SERVER_OTHER);
    KLT_U32 n = static_cast<KLT_U32>(m_columns.size());
    // Integer division keeps whole rows under the limit: 7 columns on SQLite give 999 / 7 = 142
    // rows, 994 parameters. With 3 columns on SQL Server, 666 is cut to 500.
    m_rowsPerStatement = n ? (limit / n > 0 ? limit / n : 1) : 1;
    if (m_rowsPerStatement > 500)
        m_rowsPerStatement = 500;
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

int KLT_SqlBatchInsert::Run(KLT_U32 rows)
{
    // Full batches share one text, so only a changed row count, usually the last batch's, costs
    // another prepare.
    if (m_preparedRows != rows) {
        // Prepare drops the bound values: keep them across it.
        std::string text = BuildText(rows);
        if (!m_statement.PrepareKeepingValues(text.c_str())) {
            m_failed = true;
            return 0;
        }
        m_preparedRows = rows;
    }
    if (!m_statement.Execute()) {
        m_failed = true;
        return 0;
    }
    m_written += rows;
    m_rows = 0;
    m_valueCount = 0;
    return 1;
}

int KLT_SqlBatchInsert::EndRow()
{
    // The count runs over the whole batch: with 4 columns, the third row must end at exactly 12
    // values.
    if (m_failed || !m_statement.IsValid() || m_valueCount != (m_rows + 1) * m_columns.size()) {
        m_failed = true;
        return 0;
    }
    if (++m_rows == m_rowsPerStatement)
        return Run(m_rows);
    return 1;
}

int KLT_SqlBatchInsert::Flush()
{
    if (m_failed || !m_statement.IsValid() || m_valueCount != m_rows * m_columns.size())
        return 0;
    if (m_rows == 0)
        return 1;
    // A shorter last batch has fewer markers than the full one before it, so bindings beyond its
    // own values must go.
    m_statement.TruncateBindings(m_valueCount);
    return Run(m_rows);
}
