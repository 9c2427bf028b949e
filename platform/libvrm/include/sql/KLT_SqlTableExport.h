// A result list exported into a table of an ODBC database.
//
// The caller names its columns and adds its rows in memory (on any thread), then Connect and
// Export run the database work, meant for a worker thread:
//
//     KLT_SqlTableExport ex(config, config_user, params);
//     ex.AddColumn("type", "VARCHAR(16)");  ex.AddColumn("files", "INT");
//     ex.AddText("FILE");  ex.AddInt(1);  ex.EndRow();
//     if (ex.Connect(source, user, password, &error) && ex.Export(table, &code, &error)) ...
//
// The table name must be a plain identifier that the database keeps as it is, none of the
// report database's own names and no key word of the database (KLT_SqlManager::CheckTableName,
// checked before anything is sent). A missing table is made with the key column
// "id <GetKeyColumnType()> NOT NULL <GetAutoIncrement()> PRIMARY KEY" before the export's
// columns, whose types go through KLT_SqlManager::GetColumnType; an existing one is used
// unchanged. The rows go in one
// transaction as bound values (texts through the text column escape), so a failure or a stop
// leaves no row of this export behind.
//
// A text is never cut: a row with a text longer than its column's VARCHAR(n) holds (in
// characters of the stored form) is left out with a logged error, whatever the database would
// do with it, and the export goes on with the other rows.
#pragma once

#include "KLT_SqlManager.h"
#include "KLT_Types.h"

#include <atomic>
#include <string>
#include <vector>

// Error codes of Export besides KLT_ERR_SQL_FAILED and KLT_ERR_SQL_NOT_CONNECTED.
inline constexpr KLT_U32 KLT_ERR_SQL_BAD_TABLE_NAME = 100305;   // a name the database cannot take
inline constexpr KLT_U32 KLT_ERR_SQL_CREATE_TABLE = 100306;     // CREATE TABLE refused
inline constexpr KLT_U32 KLT_ERR_SQL_EXPORT_STOPPED = 100307;   // Stop() before the commit
inline constexpr KLT_U32 KLT_ERR_SQL_BAD_ROWS = 100308;         // a row without one value per column

class KLT_SqlTableExport
{
public:
    KLT_SqlTableExport(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    KLT_SqlTableExport(const KLT_SqlTableExport &) = delete;
    KLT_SqlTableExport &operator=(const KLT_SqlTableExport &) = delete;

    // One of the export's columns, after "id"; name and type are fixed texts of the caller.
    void AddColumn(const char *name, const char *sql_type);
    KLT_U32 GetColumnCount() const { return static_cast<KLT_U32>(m_columns.size()); }

    // Values of the current row in column order; EndRow is 0 (and the export refused) when
    // the row has not one value per column.
    void AddInt(KLT_I64 value);
    void AddText(const char *text);
    void AddText(const char *text, size_t length);
    // A number with that many decimals (fixed, C form whatever the locale), for FLOAT columns.
    void AddReal(double value, int decimals);
    int EndRow();
    KLT_U32 GetRowCount() const { return m_rowCount; }

    // The statement that makes the table (the name is not checked here).
    std::string BuildCreateText(const char *table) const;

    // Connects to the data source (none named: the embedded database). 1 when connected; 0
    // with the driver's message (never the password) in *error.
    int Connect(const char *source, const char *user, const char *password, std::string *error);
    // Writes every row into the table; 1 on success. 0 with the reason in *code and a text in
    // *error (optional both); nothing of this export stays in the table then.
    int Export(const char *table, KLT_U32 *code, std::string *error);

    // From any thread: rows sent so far, and a request to stop (the transaction rolls back).
    KLT_U64 GetRowsSent() const { return m_sent.load(std::memory_order_relaxed); }
    void Stop() { m_stop.store(1, std::memory_order_relaxed); }
    // Rows in the table after a successful Export; the rows left out are not among them.
    KLT_U64 GetRowsWritten() const { return m_written; }
    KLT_U64 GetRowsLeftOut() const { return m_leftOut; }

    KLT_SqlManager *GetManager() { return &m_db; }

private:
    struct Value
    {
        bool text = false;
        KLT_I64 integer = 0;
        std::string bytes;
    };
    struct Column
    {
        std::string name;
        std::string type;
        KLT_U64 width; // characters of a VARCHAR(n); 0 no limit
    };

    int Fail(KLT_U32 code, const std::string &text, KLT_U32 *out_code, std::string *error);
    // The texts of the row as they are stored, in column order; 0 (logged) when one is longer
    // than its column holds.
    int StoredRow(KLT_U32 row, const char *table, std::vector<std::string> *stored) const;

    KLT_SqlManager m_db;
    std::vector<Column> m_columns;
    std::vector<Value> m_values; // rows one after the other
    size_t m_rowStart = 0;
    KLT_U32 m_rowCount = 0;
    bool m_badRow = false;
    KLT_U64 m_written = 0;
    KLT_U64 m_leftOut = 0;
    std::atomic<KLT_U64> m_sent{0};
    std::atomic<int> m_stop{0};
};
