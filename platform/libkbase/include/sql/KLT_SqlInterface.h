// A connection to an SQL database through the ODBC driver manager.
//
// Values never go into statement texts: statements are prepared with "?" markers and their
// values bound (KLT_SqlStatement). The id-based statement calls (CreateSqlStatement ...) run
// whole statement texts and are meant for fixed texts such as table definitions.
//
// Copies share the connection: the handles and the statements stay open until the last copy
// that refers to them is destroyed or disconnects, so nothing is released twice. The object
// takes no lock; one thread uses a connection at a time.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_Types.h"

#include <functional>
#include <memory>
#include <string>

class KLT_SqlStatement;
struct KLT_SqlConnection;

// Database kinds (server types), detected from the DBMS name.
inline constexpr KLT_U32 KLT_SQL_SERVER_MSSQL = 0;      // IDENTITY(1,1)
inline constexpr KLT_U32 KLT_SQL_SERVER_MYSQL = 1;      // MySQL and MariaDB, AUTO_INCREMENT
inline constexpr KLT_U32 KLT_SQL_SERVER_SQLITE = 2;     // INTEGER PRIMARY KEY counts by itself
inline constexpr KLT_U32 KLT_SQL_SERVER_POSTGRESQL = 3; // SERIAL key column
inline constexpr KLT_U32 KLT_SQL_SERVER_OTHER = 4;

// The database kind for a DBMS name as the driver reports it (case-free).
KLT_U32 KLT_GetSqlServerType(const char *dbms_name);

// 1 when the text is a plain SQL identifier: ASCII letters, digits and underscores, not
// beginning with a digit, at most 128 characters.
int KLT_IsSqlIdentifier(const char *name);

// Record texts in text columns (docs/sql-schema.md): a text that is valid UTF-8 and does not
// begin with U+0001 is stored as it is; any other text is stored as U+0001 followed by its bytes
// read as ISO-8859-1 characters (one character per byte), which every database accepts. The
// decoder turns back only the exact form that the encoder makes, so any other stored text,
// older ones included, comes back as it is.
std::string KLT_SqlEncodeText(const char *text);
std::string KLT_SqlDecodeText(const std::string &stored);

// Replaces every occurrence of the secret in the text by "****" (nothing for an empty secret).
void KLT_HideSqlSecret(std::string *text, const char *secret);

class KLT_SqlInterface : public KLT_Object
{
public:
    KLT_SqlInterface();
    KLT_SqlInterface(const KLT_SqlInterface &other);
    KLT_SqlInterface &operator=(const KLT_SqlInterface &other);
    ~KLT_SqlInterface() override;

    // Connects to an ODBC data source (odbc.ini) with a user name and a password, replacing an
    // earlier connection of this object. 1 when connected; 0 with the driver's message in the
    // error buffer (never the password). Reads the driver and DBMS names and sets the kind. A
    // PostgreSQL database whose encoding is not UTF-8 is refused with a message that says so.
    virtual int Connect(const char *source, const char *user, const char *password, char *error, KLT_U32 size);
    // The same with a whole ODBC connection string ("DRIVER=...;Database=..."). A secret named
    // here is removed from the error text.
    int ConnectString(const char *connection, const char *secret, char *error, KLT_U32 size);
    // Opens a connection of this object to the database of the other's, the way the other's
    // was opened (same data source and credentials); 1 when connected.
    int ConnectLike(const KLT_SqlInterface &other, char *error, KLT_U32 size);
    // Closes the statements and the connection of this object (copies keep theirs).
    void Disconnect();
    int IsConnected() const;

    KLT_U32 GetServerType() const { return m_serverType; }
    void SetServerType(KLT_U32 type) { m_serverType = type; }
    const char *GetDriverName() const { return m_driverName; }
    void SetDriverName(const char *text);
    const char *GetDbmsName() const { return m_dbmsName; }
    void SetDbmsName(const char *text);
    const char *GetDbmsVersion() const { return m_dbmsVersion; }
    void SetDbmsVersion(const char *text);
    // When non-zero (the default), failed statements log the driver's messages at level 5.
    int GetReportErrors() const { return m_reportErrors; }
    void SetReportErrors(int on) { m_reportErrors = on; }

    // ---- transactions -------------------------------------------------------------------
    // Turns auto-commit off; Commit or Rollback ends the transaction and turns it on again. On
    // SQLite the transaction takes the database's write lock at once (BEGIN IMMEDIATE).
    int BeginTransaction();
    int Commit();
    int Rollback();
    int IsInTransaction() const;

    // ---- statements by id ---------------------------------------------------------------
    int CreateSqlStatement(KLT_U32 *statement_id);
    // Runs a whole statement text (no values may be spliced into it).
    int ExecuteSqlStatement(KLT_U32 statement_id, const char *text);
    // Logs the driver's messages of the statement's last call at level 5.
    int ReportSqlErrors(KLT_U32 statement_id);
    int DeleteSqlStatement(KLT_U32 statement_id);
    // The statement object behind an id (for binding values); null when unknown.
    KLT_SqlStatement *GetSqlStatement(KLT_U32 statement_id) const;

    // Runs one statement text without values on a statement of its own; 1 on success.
    int ExecuteDirect(const char *text);

    // SQLite: a statement that finds the database locked by another program's write (after the
    // driver has waited its time-out) is run again as long as the hook returns true; it is
    // asked once per time-out, so a run's cancel ends the wait. Without a hook the statement
    // waits until the lock is free. The hook belongs to the connection (copies share it).
    void SetBusyHook(std::function<bool()> hook);
    std::function<bool()> GetBusyHook() const;

    // The driver's messages of the connection's last failed call.
    const char *GetLastError() const { return m_lastError.c_str(); }

    // ODBC handles for KLT_SqlStatement (null when not connected).
    void *GetConnectionHandle() const;
    std::shared_ptr<KLT_SqlConnection> GetConnection() const { return m_connection; }

protected:
    // Fills names, version and kind after a connect.
    void ReadServerInfo();
    void SetLastError(const std::string &text) { m_lastError = text; }
    int FinishConnect(int ok, const char *secret, char *error, KLT_U32 size);
    // Empty when the connected database can hold every text; else why not (a PostgreSQL
    // database whose encoding is not UTF-8).
    std::string CheckServerEncoding();

    std::shared_ptr<KLT_SqlConnection> m_connection;
    KLT_U32 m_serverType = KLT_SQL_SERVER_OTHER;
    char m_driverName[260] = {};
    char m_dbmsName[260] = {};
    char m_dbmsVersion[260] = {};
    int m_reportErrors = 1;
    std::string m_lastError;
};
