// Inserts many rows into one table with multi-row INSERT statements whose values are bound
// parameters; the number of rows per statement follows the database kind's parameter limit.
//
//     KLT_SqlBatchInsert batch(&db, "t", {"a", "b"});
//     for (...) { batch.AddInt(a); batch.AddText(b); if (!batch.EndRow()) fail; }
//     if (!batch.Flush()) fail;
//
// Run it inside a transaction: a failure leaves the rows of earlier batches in the table.
#pragma once

#include "KLT_SqlStatement.h"
#include "KLT_Types.h"

#include <initializer_list>
#include <string>
#include <vector>

class KLT_SqlInterface;

class KLT_SqlBatchInsert
{
public:
    // The table and the column names are fixed texts of the caller (never user input).
    KLT_SqlBatchInsert(KLT_SqlInterface *db, const char *table, std::initializer_list<const char *> columns);
    KLT_SqlBatchInsert(const KLT_SqlBatchInsert &) = delete;
    KLT_SqlBatchInsert &operator=(const KLT_SqlBatchInsert &) = delete;

    // Values of the current row, in column order.
    void AddInt(KLT_I64 value) { m_statement.BindInt(NextIndex(), value); }
    void AddText(const char *text) { m_statement.BindText(NextIndex(), text); }
    void AddText(const char *text, size_t length) { m_statement.BindText(NextIndex(), text, length); }
    void AddBinary(const void *data, size_t length) { m_statement.BindBinary(NextIndex(), data, length); }
    void AddNull() { m_statement.BindNull(NextIndex()); }

    // Ends the row; runs the statement when the batch is full. 0 when the database refused
    // it, or when the row had not one value per column.
    int EndRow();
    // Runs the rows that are left; 1 also when there are none.
    int Flush();

    KLT_U64 GetRowsWritten() const { return m_written; }
    KLT_U32 GetRowsPerStatement() const { return m_rowsPerStatement; }
    const std::string &GetErrorText() const { return m_statement.GetErrorText(); }

private:
    KLT_U32 NextIndex() { return ++m_valueCount; }
    std::string BuildText(KLT_U32 rows) const;
    int Run(KLT_U32 rows);

    KLT_SqlStatement m_statement;
    std::string m_table;
    std::vector<std::string> m_columns;
    KLT_U32 m_rowsPerStatement = 1;
    KLT_U32 m_preparedRows = 0; // rows of the prepared text
    KLT_U32 m_rows = 0;         // complete rows waiting
    KLT_U32 m_valueCount = 0;   // values bound so far in this batch
    KLT_U64 m_written = 0;
    bool m_failed = false;
};
