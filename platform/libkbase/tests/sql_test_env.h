// Test environment for the SQL tests: one private directory per test program with ODBC driver
// and data source files of its own (never the system's), SQLite data sources in it, and a
// MariaDB server and a PostgreSQL cluster that the test program starts on private sockets and
// stops at its end.
#pragma once

#include <string>
#include <vector>

class KLT_SqlInterface;

// A fresh directory under /tmp (short, for socket paths), removed with its content.
class OrvTempDir
{
public:
    OrvTempDir();
    ~OrvTempDir();
    OrvTempDir(const OrvTempDir &) = delete;
    OrvTempDir &operator=(const OrvTempDir &) = delete;
    const std::string &Path() const { return m_path; }
    std::string File(const char *name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a program (no shell) and waits for it; its exit status, or -1 when it did not start.
int OrvRunProgram(const std::vector<std::string> &argv);

// The ODBC set-up of the test program, made on first use:
//   drivers "OrvSQLite", "OrvMariaDB" and "OrvPostgreSQL" (odbcinst.ini),
//   data source "orvlite": SQLite on Dir()/lite.db,
//   data source "orvmaria": the MariaDB server of StartMariaDb(), database "orvtest",
//   data sources "orvpg", "orvpg_latin1" and "orvpg_ascii": the PostgreSQL cluster of
//   StartPostgres(), databases "orvtest" (UTF8), "orvlatin1" (LATIN1) and "orvascii" (SQL_ASCII).
// The driver manager reads its files once, so all of this is fixed for the whole program.
class OrvSqlTestEnv
{
public:
    static OrvSqlTestEnv &Get();
    const std::string &Dir() const { return m_dir.Path(); }
    // A connection string for a fresh SQLite database file of that name.
    std::string SqliteConnection(const std::string &file) const;

    // Starts the MariaDB server once (later calls report the first result); 1 when it runs.
    // The reason of a failure is in MariaDbLog().
    int StartMariaDb();
    std::string MariaDbLog() const;
    static const char *MariaDbUser() { return "orvtest"; }
    static const char *MariaDbPassword() { return "orv-Test-pw42"; }

    // Starts the PostgreSQL cluster once, the same way; the user is the same as MariaDB's.
    int StartPostgres();
    std::string PostgresLog() const;

    // The database kinds the tests run on: the embedded SQLite database and the two servers.
    enum Kind { SQLite, MariaDB, PostgreSQL };
    static const char *KindName(Kind kind);
    // The data source, user and password of a kind, its server started; for SQLite no data
    // source (the embedded database) in a fresh data directory (XDG_DATA_HOME). An empty
    // text when ready, else the reason (with the server's log).
    std::string Prepare(Kind kind, std::string *source, std::string *user, std::string *password);
    // The tables of the connected database, as the database keeps their names.
    static std::vector<std::string> ListTables(KLT_SqlInterface *db);
    // Drops every table of the connected database: the server databases are shared by the
    // tests of one program. 1 on success.
    static int DropAllTables(KLT_SqlInterface *db);
    // The id of the connection's session on the server (0 for SQLite), and 1 while the server
    // still has a session of that id.
    static long SessionId(KLT_SqlInterface *db);
    static int HasSession(KLT_SqlInterface *db, long session);

    ~OrvSqlTestEnv();

private:
    OrvSqlTestEnv();
    OrvTempDir m_dir;
    int m_mariaState = -1; // -1 not tried, 0 failed, 1 running
    int m_pgState = -1;
    std::string m_pgStartLog;
};
