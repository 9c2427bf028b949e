// The ODBC handles of one connection, shared by the interface objects that copy it and by
// its statements. The last owner disconnects and frees the handles.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>

class KLT_SqlStatement;

struct KLT_SqlConnection
{
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    bool inTransaction = false;
    // SQLite: transactions are begun as BEGIN IMMEDIATE and ended by COMMIT or ROLLBACK, with
    // auto-commit left on; a statement that finds the database locked by another program's
    // write is run again while busyHook (when set) says so.
    bool sqlite = false;
    std::function<bool()> busyHook;
    // How it was opened, for ConnectLike: a data source with user and password, or a
    // connection string with its secret. Wiped when the connection goes.
    bool byString = false;
    std::string source, user, password;
    // Statements made by CreateSqlStatement, item id = statement id; owned here.
    KLT_List<KLT_SqlStatement *> statements{1};

    KLT_SqlConnection() = default;
    KLT_SqlConnection(const KLT_SqlConnection &) = delete;
    KLT_SqlConnection &operator=(const KLT_SqlConnection &) = delete;
    ~KLT_SqlConnection();

    // Allocates the environment and the connection handle; 0 on failure.
    int Allocate();
    void DeleteStatements();
    // After a failed call on the handle: 1 when it failed because another program holds the
    // SQLite database's write lock and the call is to be made again (the driver has waited its
    // time-out first); 0 for any other failure, or when the busy hook gives up.
    int RetryWhenBusy(SQLSMALLINT handle_type, SQLHANDLE handle);
};

// The driver's diagnostic records of a handle, "[state] message" per line.
std::string KLT_SqlDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle);
