#include "sql_test_env.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

#ifndef ORV_MARIADB_ODBC_DRIVER
#define ORV_MARIADB_ODBC_DRIVER ""
#endif
#ifndef ORV_MARIADB_TEST_SCRIPT
#define ORV_MARIADB_TEST_SCRIPT ""
#endif

OrvTempDir::OrvTempDir()
{
    char templ[] = "/tmp/orvsqlXXXXXX";
    if (mkdtemp(templ))
        m_path = templ;
}

OrvTempDir::~OrvTempDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

int OrvRunProgram(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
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
    std::ofstream(d + "/odbcinst.ini") << "[OrvSQLite]\nDriver=" << ORV_SQLITE_ODBC_DRIVER << "\nDontDLClose=1\n\n"
                                       << "[OrvMariaDB]\nDriver=" << ORV_MARIADB_ODBC_DRIVER << "\nDontDLClose=1\n";
    std::ofstream(d + "/odbc.ini") << "[orvlite]\nDriver=OrvSQLite\nDatabase=" << d << "/lite.db\n\n"
                                   << "[orvmaria]\nDriver=OrvMariaDB\nSOCKET=" << d << "/maria/mysql.sock\n"
                                   << "DATABASE=orvtest\nCHARSET=utf8mb4\n";
    setenv("ODBCSYSINI", d.c_str(), 1);
    setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
}

OrvSqlTestEnv::~OrvSqlTestEnv()
{
    if (m_mariaState == 1)
        OrvRunProgram({"/bin/sh", ORV_MARIADB_TEST_SCRIPT, "stop", m_dir.Path() + "/maria"});
}

std::string OrvSqlTestEnv::SqliteConnection(const std::string &file) const
{
    return "DRIVER=OrvSQLite;Database=" + m_dir.Path() + "/" + file;
}

int OrvSqlTestEnv::StartMariaDb()
{
    if (m_mariaState < 0) {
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
