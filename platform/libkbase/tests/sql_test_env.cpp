/*
 * Builds the private ODBC set-up for the SQL tests, starts database servers on demand and offers
 * helpers for looking into and emptying a connected database. The first call of Get writes the
 * driver and data source files into a temporary directory and points the environment at them,
 * which has to happen before the first ODBC connection. Prepare then picks a database kind, starts
 * its server if needed and hands out the connection data. Each server is tried once and its state
 * is kept, so later calls get the first result. At program exit the running servers are stopped
 * before their directory is removed.
 */
#include "sql_test_env.h"

#include "KLT_SqlInterface.h"
#include "KLT_SqlStatement.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to child processes, so they also see the variables set with setenv.
extern char **environ;

#ifndef ORV_MARIADB_ODBC_DRIVER
// The empty defaults let the file build without the server packages; the start methods test for
// them at run time.
#define ORV_MARIADB_ODBC_DRIVER ""
#endif
#ifndef ORV_MARIADB_TEST_SCRIPT
#define ORV_MARIADB_TEST_SCRIPT ""
#endif
#ifndef ORV_POSTGRESQL_ODBC_DRIVER
#define ORV_POSTGRESQL_ODBC_DRIVER ""
#endif
#ifndef ORV_POSTGRESQL_TEST_SCRIPT
#define ORV_POSTGRESQL_TEST_SCRIPT ""
#endif

OrvTempDir::OrvTempDir()
{
    // A writable array, because mkdtemp replaces the six X in place.
    char templ[] = "/tmp/orvsqlXXXXXX";
    if (mkdtemp(templ))
        m_path = templ;
}

OrvTempDir::~OrvTempDir()
{
    // The path is empty when the directory could not be made, and then there is nothing to remove.
    if (!m_path.empty()) {
        std::error_code ec;
        // The overload with an error code does not throw for file system errors, which matters
        // inside a destructor.
        std::filesystem::remove_all(m_path, ec);
    }
}

int OrvRunProgram(const std::vector<std::string> &argv)
{
    // The pointers refer to the strings in argv, which outlive the call. The list must end with a
    // null pointer.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the program has to be given with its path.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal gives -1 too, just like one that did not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

OrvSqlTestEnv &OrvSqlTestEnv::Get()
{
    static OrvSqlTestEnv env;
    return env;
}

OrvSqlTestEnv::OrvSqlTestEnv()
{
    // The driver manager loads and unloads its configuration library; keeping it mapped lets
    // LeakSanitizer see its caches as reachable.
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    const std::string &d = m_dir.Path();
    std::filesystem::create_directories(d + "/maria");
    // The temporary stream is closed at the end of the statement, so the file is complete on disk.
    // DontDLClose keeps a driver loaded after its last connection has closed.
    std::ofstream(d + "/odbcinst.ini") << "[OrvSQLite]\nDriver=" << ORV_SQLITE_ODBC_DRIVER << "\nDontDLClose=1\n\n"
                                       << "[OrvMariaDB]\nDriver=" << ORV_MARIADB_ODBC_DRIVER << "\nDontDLClose=1\n\n"
                                       << "[OrvPostgreSQL]\nDriver=" << ORV_POSTGRESQL_ODBC_DRIVER << "\nDontDLClose=1\n";
    std::ofstream ini(d + "/odbc.ini");
    ini << "[orvlite]\nDriver=OrvSQLite\nDatabase=" << d << "/lite.db\n\n"
        << "[orvmaria]\nDriver=OrvMariaDB\nSOCKET=" << d << "/maria/mysql.sock\n"
        << "DATABASE=orvtest\nCHARSET=utf8mb4\n";
    // The cluster listens on a socket in its directory (a host name that begins with "/").
    for (const char *db : {"orvtest", "orvlatin1", "orvascii"}) {
        // Skipping the first three letters turns "orvlatin1" into "latin1" and so gives the source
        // "orvpg_latin1"; "orvtest" becomes plain "orvpg".
        std::string name = std::string(db) == "orvtest" ? "orvpg" : std::string("orvpg_") + (db + 3);
        ini << "\n[" << name << "]\nDriver=OrvPostgreSQL\nServername=" << d << "/pg\nPort=5432\nDatabase=" << db
            << "\n";
    }
    // ODBCSYSINI names the directory that holds odbcinst.ini, while ODBCINI names a file.
    setenv("ODBCSYSINI", d.c_str(), 1);
    setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
}

OrvSqlTestEnv::~OrvSqlTestEnv()
{
    // The destructor body runs before m_dir is destroyed, so the stop scripts still find the
    // server directories.
    if (m_mariaState == 1)
        OrvRunProgram({"/bin/sh", ORV_MARIADB_TEST_SCRIPT, "stop", m_dir.Path() + "/maria"});
    if (m_pgState == 1)
        OrvRunProgram({"/bin/sh", ORV_POSTGRESQL_TEST_SCRIPT, "stop", m_dir.Path() + "/pg"});
}

std::string OrvSqlTestEnv::SqliteConnection(const std::string &file) const
{
    return "DRIVER=OrvSQLite;Database=" + m_dir.Path() + "/" + file;
}

int OrvSqlTestEnv::StartMariaDb()
{
    if (m_mariaState < 0) {
        // Set before the attempt, so a failure is remembered and not tried again.
        m_mariaState = 0;
        if (*ORV_MARIADB_TEST_SCRIPT && access("/usr/sbin/mariadbd", X_OK) == 0 &&
            OrvRunProgram({"/bin/sh", ORV_MARIADB_TEST_SCRIPT, "start", m_dir.Path() + "/maria", MariaDbPassword()}) == 0)
            m_mariaState = 1;
    }
    return m_mariaState;
}

std::string OrvSqlTestEnv::MariaDbLog() const
{
    std::ifstream in(m_dir.Path() + "/maria/error.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int OrvSqlTestEnv::StartPostgres()
{
    if (m_pgState < 0) {
        m_pgState = 0;
        // No script runs in this case and no server log is written, so the reason is kept as text
        // for PostgresLog.
        if (!*ORV_POSTGRESQL_TEST_SCRIPT || !*ORV_POSTGRESQL_ODBC_DRIVER)
            m_pgStartLog = "The PostgreSQL ODBC driver was not found at build time (package odbc-postgresql).";
        else if (OrvRunProgram({"/bin/sh", ORV_POSTGRESQL_TEST_SCRIPT, "start", m_dir.Path() + "/pg", MariaDbPassword()}) == 0)
            m_pgState = 1;
    }
    return m_pgState;
}

std::string OrvSqlTestEnv::PostgresLog() const
{
    std::string text = m_pgStartLog;
    for (const char *name : {"/pg/initdb.log", "/pg/server.log"}) {
        // A log that does not exist simply adds nothing.
        std::ifstream in(m_dir.Path() + name);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

const char *OrvSqlTestEnv::KindName(Kind kind)
{
    switch (kind) {
    case SQLite:
        return "SQLite";
    case MariaDB:
        return "MariaDB";
    default:
        return "PostgreSQL";
    }
}

std::string OrvSqlTestEnv::Prepare(Kind kind, std::string *source, std::string *user, std::string *password)
{
    if (Dir().empty())
        return "no test directory";
    // For SQLite and for a server that fails to start, all three outputs stay empty.
    source->clear();
    user->clear();
    password->clear();
    if (kind == SQLite) {
        // Each call gets a new directory name, data1, then data2, so no embedded database is
        // shared between two calls.
        static int n = 0;
        setenv("XDG_DATA_HOME", (Dir() + "/data" + std::to_string(++n)).c_str(), 1);
        return std::string();
    }
    if (kind == MariaDB) {
        if (StartMariaDb() != 1)
            return "the MariaDB server did not start:\n" + MariaDbLog();
        *source = "orvmaria";
    } else {
        if (StartPostgres() != 1)
            return "the PostgreSQL cluster did not start:\n" + PostgresLog();
        *source = "orvpg";
    }
    *user = MariaDbUser();
    *password = MariaDbPassword();
    return std::string();
}

std::vector<std::string> OrvSqlTestEnv::ListTables(KLT_SqlInterface *db)
{
    const char *query = db->GetServerType() == KLT_SQL_SERVER_SQLITE
                            ? "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"
                        : db->GetServerType() == KLT_SQL_SERVER_POSTGRESQL
                            ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()"
                            : "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()";
    std::vector<std::string> tables;
    KLT_SqlStatement st(db);
    // A failed query gives an empty list, the same as a database without tables.
    if (!st.Prepare(query) || !st.Execute())
        return tables;
    std::string name;
    while (st.Fetch() == 1 && st.GetText(1, &name))
        tables.push_back(name);
    return tables;
}

int OrvSqlTestEnv::DropAllTables(KLT_SqlInterface *db)
{
    // The list is complete and its statement closed before the first DROP runs.
    for (const std::string &t : ListTables(db)) {
        // Names as the database keeps them, quoted: some tests make names in capitals.
        std::string text = "DROP TABLE \"" + t + "\"";
        // MySQL by default reads double quotes as a string, so names need backticks there.
        if (db->GetServerType() == KLT_SQL_SERVER_MYSQL)
            text = "DROP TABLE `" + t + "`";
        // A name that contains a quote character is refused, not escaped. The first failure ends
        // the loop and leaves the remaining tables in place.
        if (t.find_first_of("\"`") != std::string::npos || !db->ExecuteDirect(text.c_str()))
            return 0;
    }
    return 1;
}

long OrvSqlTestEnv::SessionId(KLT_SqlInterface *db)
{
    const char *query = db->GetServerType() == KLT_SQL_SERVER_POSTGRESQL ? "SELECT pg_backend_pid()"
                        : db->GetServerType() == KLT_SQL_SERVER_MYSQL    ? "SELECT CONNECTION_ID()"
                                                                         : nullptr;
    if (!query)
        return 0;
    KLT_SqlStatement st(db);
    // -1 marks a failed query, apart from the 0 for a database without server sessions.
    if (!st.Prepare(query) || !st.Execute() || st.Fetch() != 1)
        return -1;
    return static_cast<long>(st.GetInt(1));
}

int OrvSqlTestEnv::HasSession(KLT_SqlInterface *db, long session)
{
    const char *query = db->GetServerType() == KLT_SQL_SERVER_POSTGRESQL
                            ? "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?"
                        : db->GetServerType() == KLT_SQL_SERVER_MYSQL
                            ? "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?"
                            : nullptr;
    if (!query)
        return 0;
    KLT_SqlStatement st(db);
    // When the query fails the session counts as still there, so an error is not taken for a
    // session that has ended.
    if (!st.Prepare(query))
        return 1;
    st.BindInt(1, session);
    if (!st.Execute() || st.Fetch() != 1)
        return 1;
    return st.GetInt(1) > 0 ? 1 : 0;
}
