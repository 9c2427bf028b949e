// Inserts many rows into one table with bound values, a batch of rows per round trip: for
// MySQL/MariaDB as an array of parameter sets for one single-row INSERT; for PostgreSQL as one
// parameter that holds the batch as an array of the table's row type (INSERT ... SELECT FROM
// unnest(...)), sent by a thread of its own so that the server reads one batch while this
// process writes the next; else as multi-row INSERT statements whose size follows the database
// kind's parameter limit.
//
//     KLT_SqlBatchInsert batch(&db, "t", {"a", "b"});
//     for (...) { batch.AddInt(a); batch.AddText(b); if (!batch.EndRow()) fail; }
//     if (!batch.Flush()) fail;
//
// Run it inside a transaction: a failure leaves the rows of earlier batches in the table. A
// refused batch may show at a later EndRow() or at Flush(). While EndRow() calls return 1 the
// connection may be busy: use it again after Flush(), a failed EndRow() or the batch's end.
#pragma once

#include "KLT_SqlStatement.h"
#include "KLT_Types.h"

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

class KLT_SqlInterface;

class KLT_SqlBatchInsert
{
public:
    // The table and the column names are fixed texts of the caller (never user input).
    KLT_SqlBatchInsert(KLT_SqlInterface *db, const char *table, std::initializer_list<const char *> columns);
    KLT_SqlBatchInsert(KLT_SqlInterface *db, const char *table, const std::vector<std::string> &columns);
    KLT_SqlBatchInsert(const KLT_SqlBatchInsert &) = delete;
    KLT_SqlBatchInsert &operator=(const KLT_SqlBatchInsert &) = delete;
    ~KLT_SqlBatchInsert();

    // Values of the current row, in column order.
    void AddInt(KLT_I64 value) { Next(kInt).integer = value; }
    void AddText(const char *text);
    void AddText(const char *text, size_t length) { Next(kText).bytes.assign(text, length); }
    void AddBinary(const void *data, size_t length)
    {
        Next(kBinary).bytes.assign(static_cast<const char *>(data), length);
    }
    void AddNull() { Next(kNull); }

    // Ends the row; runs the batch when it is full. 0 when the database refused it, or when
    // the row had not one value per column.
    int EndRow();
    // Runs the rows that are left; 1 also when there are none.
    int Flush();

    KLT_U64 GetRowsWritten() const { return m_written; }
    KLT_U32 GetRowsPerBatch() const { return m_rowsPerBatch; }
    const std::string &GetErrorText() const { return m_statement.GetErrorText(); }

private:
    enum Kind { kNull, kInt, kText, kBinary };
    struct Value
    {
        Kind kind = kNull;
        KLT_I64 integer = 0;
        std::string bytes;
    };

    Value &Next(Kind kind);
    void Setup(KLT_SqlInterface *db);
    std::string BuildText(KLT_U32 rows) const;
    int Run();
    int RunArrays();
    int RunMultiRow();
    int RunRecords();
    // Waits for the batch being sent; 0 when the server refused it.
    int WaitSent();
    // PostgreSQL: where the batch's columns stand among the table's; 1 when the table has them all.
    int ReadColumns(KLT_SqlInterface *db);

    KLT_SqlStatement m_statement;
    std::string m_table;
    std::vector<std::string> m_columns;
    std::vector<Value> m_values; // the batch, row after row
    size_t m_used = 0;           // values set in this batch
    KLT_U32 m_rowsPerBatch = 1;
    KLT_U32 m_rows = 0;         // complete rows waiting
    KLT_U32 m_preparedRows = 0; // rows of the prepared text (multi-row form)
    bool m_arrays = true;       // parameter arrays until the driver refuses them
    bool m_records = false;     // the batch as one array of rows (PostgreSQL)
    std::vector<int> m_tableColumns; // per column of the table: the batch's column, or -1
    std::string m_rowType;           // the table's row type, schema and name quoted
    std::thread m_sender;            // sends the previous batch (row arrays)
    std::string m_sending;           // the batch m_sender sends
    std::string m_writing;           // a spare buffer for the next batch
    int m_sentOk = 1;                // the sender's outcome, read after joining it
    KLT_U32 m_sentRows = 0;          // rows of the batch being sent
    bool m_failed = false;
    KLT_U64 m_written = 0;
};
