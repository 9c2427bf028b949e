// The report database: an ODBC connection that knows the report tables (docs/sql-schema.md).
//
// Every value goes to the database as a bound parameter; table names are built only from
// report ids or accepted as plain identifiers. Stores run in transactions with batched
// inserts; a store that fails part-way leaves nothing behind.
//
// The manager takes no lock: each operation builds its own manager on its own thread.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_SqlInterface.h"
#include "KLT_SqlReportInfo.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class VRM_Config;
class VRM_ConfigUser;
class KLT_SizeReport;
class KLT_UserList;
class KLT_ProgressObj;

// Error codes of the report operations (besides KLT_ERR_INVALID_REPORT and the platform's).
inline constexpr KLT_U32 KLT_ERR_SQL_FAILED = 100301;        // the database refused a statement
inline constexpr KLT_U32 KLT_ERR_SQL_REPORT_EXISTS = 100302; // same type, date, time and host stored
inline constexpr KLT_U32 KLT_ERR_SQL_NO_REPORT = 100303;     // no stored report of that id
inline constexpr KLT_U32 KLT_ERR_SQL_NOT_CONNECTED = 100304;

// 1 when the word is an SQL key word that a database of that kind refuses as a table name
// (case-free); kinds without a list of their own take the words of every listed kind.
int KLT_IsSqlReservedWord(KLT_U32 server_type, const char *name);
// Those words, lower case and sorted.
std::vector<std::string> KLT_GetSqlReservedWords(KLT_U32 server_type);

class KLT_SqlManager : public KLT_SqlInterface
{
public:
    KLT_SqlManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    KLT_SqlManager(const KLT_SqlManager &other);
    KLT_SqlManager &operator=(const KLT_SqlManager &other);
    ~KLT_SqlManager() override = default;

    // Connects to the data source; with no data source named, to the embedded database: the
    // SQLite ODBC driver on the file "reports.db" under the user's data directory
    // ($XDG_DATA_HOME or ~/.local/share, then "orvandi"), made when missing. 1 when
    // connected; 0 with the driver's message in the error buffer (never the password).
    int Connect(const char *source, const char *user, const char *password, char *error, KLT_U32 size) override;
    // The file of the embedded database; 0 when no data directory is known or it is too long.
    static int GetEmbeddedDatabasePath(char *buffer, KLT_U32 size);

    VRM_Config *GetConfig() const { return m_config; }
    VRM_ConfigUser *GetUserConfig() const { return m_configUser; }
    KLT_ConfigObj *GetParams() const { return m_params; }
    KLT_U32 GetCurrentStatementId() const { return m_currentStatementId; }
    void SetCurrentStatementId(KLT_U32 id) { m_currentStatementId = id; }
    // The next-id counters hand out the current value and count on (wrapping at 2^32).
    KLT_U32 GetNextGroupId() { return m_nextGroupId++; }
    void SetNextGroupId(KLT_U32 id) { m_nextGroupId = id; }
    KLT_U32 GetNextClassId() { return m_nextClassId++; }
    void SetNextClassId(KLT_U32 id) { m_nextClassId = id; }
    KLT_U32 GetNextSetId() { return m_nextSetId++; }
    void SetNextSetId(KLT_U32 id) { m_nextSetId = id; }
    KLT_U32 GetNextDirId() { return m_nextDirId++; }
    void SetNextDirId(KLT_U32 id) { m_nextDirId = id; }

    // The column list of one of the report tables for the current database kind ("reports",
    // "report_inputs", "report_users", "report_tree"); an empty text and a level-5 message
    // for any other name.
    const char *GetTableSchema(const char *name) const;
    // The clause that makes an integer key column count by itself: kind 0 "IDENTITY(1,1)",
    // kind 1 "AUTO_INCREMENT", any other "".
    const char *GetAutoIncrement() const;
    // The type of such a key column: "INTEGER" for SQLite (whose INTEGER PRIMARY KEY counts by
    // itself), "SERIAL" for PostgreSQL, else "INT". A table export writes
    // "id <type> NOT NULL <GetAutoIncrement()> PRIMARY KEY".
    const char *GetKeyColumnType() const;
    // The type of an export column for the current kind: the exports name INT, BIGINT, FLOAT,
    // VARCHAR(n) and DATETIME, which PostgreSQL calls TIMESTAMP; any other type as it is.
    std::string GetColumnType(const char *type) const;

    // ---- table names ----------------------------------------------------------------------
    // The longest table name the kind keeps as it is: 63 for PostgreSQL, which cuts longer
    // ones, 64 for MySQL/MariaDB, else 128.
    KLT_U32 GetMaxNameLength() const;
    // The name as the database keeps a name written without quotes: PostgreSQL folds it to
    // lower case, the others keep it.
    std::string GetStoredName(const char *name) const;
    // 1 when a user may name a table so: a plain identifier no longer than GetMaxNameLength,
    // none of the report database's own names (the catalogue's "orv_report..." and a report's
    // "rp_<id>_...", whatever the case) and no key word that the kind reserves. 0 with a message
    // for the user in *why (optional).
    int CheckTableName(const char *name, std::string *why) const;

    // ---- statements -----------------------------------------------------------------------
    // 1 when the table exists, the name taken as the database takes it (case: see
    // GetStoredName); 0 also for a name that is not a plain identifier.
    int IsTableExists(const char *table) { return FindTable(table) == 1; }
    // IsTableExists, or -1 when the database cannot tell (no connection, the look-up failed).
    int FindTable(const char *table);
    // Runs one statement text (fixed texts only: no value may be spliced into it).
    int ExecuteQuery(const char *text);
    // Writes the text so that it can stand inside a single-quoted SQL literal (quotes doubled;
    // for MySQL/MariaDB backslashes doubled too). Returns the number of characters written, or
    // 0 with an empty buffer when the whole escaped text does not fit (never a cut escape).
    KLT_U32 FormatSqlString(const char *text, char *buffer, KLT_U32 capacity) const;

    // ---- reports --------------------------------------------------------------------------
    // 1 when a completely stored report of that type, date text, time text and host exists;
    // its id goes to *report_id (optional).
    int IsReportExists(KLT_U32 type, const char *date, const char *time, const char *host, KLT_U32 *report_id);
    // Stores a disk-space report (catalogue record, extras, inputs, users and tree) under a
    // new report id; ids are never handed out twice, not even after a delete. 0 with *error
    // (optional): KLT_ERR_SQL_REPORT_EXISTS when one of the same type, date, time and host is
    // stored, also by a store that ran at the same time (its id in *report_id),
    // KLT_ERR_SQL_FAILED when the database refused; nothing of the report stays behind then. The
    // progress object (or null) counts the files written (AddProgressFiles, UpdateProgressFiles
    // now and then).
    int StoreSizeReport(const KLT_SizeReport *report, KLT_U32 *report_id, KLT_U32 *error,
                        KLT_ProgressObj *progress = nullptr);
    // Loads a stored disk-space report into the caller's report, replacing its content. With
    // flag 0 only the catalogue record, the extras and the users are read. On failure the
    // report is empty and *error (optional) tells why. The progress object (or null) counts
    // the files read.
    int LoadSizeReport(KLT_U32 report_id, KLT_SizeReport *report, int flag, KLT_U32 *error,
                       KLT_ProgressObj *progress = nullptr);
    // Deletes a report with its tables; 0 when there is no such report or the database
    // refused. The report leaves the lists first; its tables go before, or with, the
    // transaction that removes its catalogue row.
    int DeleteReport(KLT_U32 report_id);
    // Reads a users table ("rp_<id>_users") into the list, replacing its content; the table
    // name must be a plain identifier.
    int LoadUserList(const char *table, KLT_UserList *users);

    // Creates the shared tables when they are missing; 1 when they exist afterwards.
    int CreateCatalogue();
    // Creates the shared tables when they are missing and removes what stores and deletes
    // that were cut off left behind (RemoveStaleReports); 1 when the tables exist. Stores and
    // deletes open the catalogue; lists only remove.
    int OpenCatalogue();
    // Removes the reservations of stores that no longer run and finishes deletes that were
    // cut off, with their tables; complete reports are never touched. A reservation counts as
    // abandoned when no session holds its store lock (MySQL/MariaDB, PostgreSQL); on SQLite a
    // store's rows appear with its commit, so every reservation there is an older program's.
    // Other kinds keep their reservations. What is removed is decided by the row as it is when
    // it is removed (under the lock), not as it was read: a store that completed meanwhile
    // keeps its report. Returns the number of reports removed.
    KLT_U32 RemoveStaleReports();

    // A seam for tests: called with the name of a step of the report operations when it is
    // reached ("store:checked" after the duplicate check of a store, "store:tables" once its
    // tables are made and its connections are in their transactions, "delete:hidden" once a
    // deleted report is no longer listed, "clean-up:read" once RemoveStaleReports has read the
    // rows it may remove, before it acts on any).
    void SetStepHook(std::function<void(const char *step)> hook) { m_stepHook = std::move(hook); }
    // Rows of a report's tree read per query by a load (default kLoadBlockRows).
    static constexpr KLT_U32 kLoadBlockRows = 10000;
    void SetLoadBlockRows(KLT_U32 rows) { m_loadBlockRows = rows ? rows : 1; }
    // PostgreSQL: a tree of at least this many rows is stored over kStoreHelpers more
    // connections at once, opened like this one (default kParallelStoreRows).
    static constexpr KLT_U32 kParallelStoreRows = 50000;
    static constexpr KLT_U32 kStoreHelpers = 2;
    void SetParallelStoreRows(KLT_U32 rows) { m_parallelStoreRows = rows; }

    // Table options after a CREATE TABLE's column list: on MySQL/MariaDB the full UTF-8
    // character set with a byte-wise collation, elsewhere none.
    std::string GetTableOptions() const;

private:
    void Step(const char *name)
    {
        if (m_stepHook)
            m_stepHook(name);
    }
    void BuildTableSchemas();
    int ReserveReportId(KLT_U32 *report_id, KLT_U32 *error);
    // 1 when the kind creates tables inside a transaction (PostgreSQL, SQLite): a store then
    // runs in one transaction.
    int HasTransactionalTables() const;
    int CreateReportTables(KLT_U32 report_id);
    int DropReportTables(KLT_U32 report_id);
    // 0 with *refused set: an entry name that a load refuses (KLT_EntryNames), nothing stored.
    int StoreRows(const KLT_SizeReport *report, KLT_U32 report_id, KLT_ProgressObj *progress,
                  const std::vector<std::unique_ptr<KLT_SqlInterface>> &helpers, const char **refused);
    // The helper connections for storing the report's tree (none for small trees, other
    // kinds, or when no connection can be opened).
    std::vector<std::unique_ptr<KLT_SqlInterface>> OpenStoreHelpers(const KLT_SizeReport *report);
    int InsertReservation(const KLT_SizeReport *report, KLT_U32 report_id);
    int WriteCatalogueRow(const KLT_SizeReport *report, KLT_U32 report_id, int insert);
    // 1 stored, 0 the database refused, -1 a report of the same key is stored (its id in *other).
    int InsertReportKey(const KLT_SizeReport *report, KLT_U32 report_id, KLT_U32 *other);
    // Turns the catalogue row of that id and type from state `from` into state 2 (being
    // deleted) in a commit of its own; 1 when exactly that row changed.
    int MarkDeleting(KLT_U32 report_id, KLT_U32 type, KLT_I64 from);
    // Removes a reservation that no store holds any more (under its store lock where the kind
    // has one): only a row still in state 0 becomes state 2 and loses its tables and rows.
    // 1 when removed.
    int RemoveReservation(KLT_U32 report_id, KLT_U32 type);
    // Finishes the removal of a report in state 2: its tables, key, inputs, results and row.
    // 1 removed, 0 the database refused, -1 no row of that id in state 2 (removed already).
    int RemoveReport(KLT_U32 report_id);
    // The MySQL/MariaDB or PostgreSQL lock a store holds while it lasts; 1 when taken.
    int TakeStoreLock(KLT_U32 report_id);
    void ReleaseStoreLock(KLT_U32 report_id);
    int RunWithId(const char *text, KLT_U32 report_id);
    int LoadTree(KLT_U32 report_id, KLT_SizeReport *report, KLT_ProgressObj *progress);
    int NamesIgnoreCase();

    VRM_Config *m_config = nullptr;
    VRM_ConfigUser *m_configUser = nullptr;
    KLT_ConfigObj *m_params = nullptr;
    KLT_U32 m_currentStatementId = 0;
    KLT_U32 m_nextGroupId = 0;
    KLT_U32 m_nextClassId = 0;
    KLT_U32 m_nextSetId = 0;
    KLT_U32 m_nextDirId = 0;
    KLT_ConfigObj m_tableSchemas{"TableSchemas"};
    std::function<void(const char *step)> m_stepHook;
    KLT_U32 m_loadBlockRows = kLoadBlockRows;
    KLT_U32 m_parallelStoreRows = kParallelStoreRows;
    int m_namesIgnoreCase = -1; // MySQL/MariaDB: -1 not asked yet
};
