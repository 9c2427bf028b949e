#include "sql_test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

void OrvUseOdbcConfig(const std::string &dir, const std::string &odbcinst_ini, const std::string &odbc_ini)
{
    std::ofstream(dir + "/odbcinst.ini") << odbcinst_ini;
    std::ofstream(dir + "/odbc.ini") << odbc_ini;
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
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

int OrvMariaDbServer::Start()
{
    if (m_running)
        return 1;
    if (m_dir.Path().empty() || access("/usr/sbin/mariadbd", X_OK) != 0)
        return 0;
    m_running = OrvRunProgram({"/bin/sh", m_script, "start", m_dir.Path(), Password()}) == 0;
    return m_running ? 1 : 0;
}

void OrvMariaDbServer::Stop()
{
    if (m_running)
        OrvRunProgram({"/bin/sh", m_script, "stop", m_dir.Path()});
    m_running = false;
}

std::string OrvMariaDbServer::Log() const
{
    std::ifstream in(m_dir.File("error.log"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
