// Test environment for the SQL tests: one private directory per test program with ODBC driver
// and data source files of its own (never the system's), SQLite data sources in it, and a
// MariaDB server that the test program starts on a private socket and stops at its end.
#pragma once

#include <string>
#include <vector>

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
//   drivers "OrvSQLite" and "OrvMariaDB" (odbcinst.ini),
//   data source "orvlite": SQLite on Dir()/lite.db,
//   data source "orvmaria": the MariaDB server of StartMariaDb(), database "orvtest".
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

    ~OrvSqlTestEnv();

private:
    OrvSqlTestEnv();
    OrvTempDir m_dir;
    int m_mariaState = -1; // -1 not tried, 0 failed, 1 running
};
