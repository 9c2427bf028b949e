// Test environment for the SQL tests: a private temporary directory, ODBC driver and data
// source files of the test's own (never the system's), and a MariaDB server that the test
// starts on a private socket and stops again.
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

// Writes odbcinst.ini and odbc.ini into the directory and points the driver manager at them
// (ODBCSYSINI, ODBCINI).
void OrvUseOdbcConfig(const std::string &dir, const std::string &odbcinst_ini, const std::string &odbc_ini);

// Runs a program (no shell) and waits for it; its exit status, or -1 when it did not start.
int OrvRunProgram(const std::vector<std::string> &argv);

// A MariaDB server run by the helper script ("start DIR" / "stop DIR") in a directory of its
// own, with a database "orvtest" and a user "orvtest" whose password is Password().
class OrvMariaDbServer
{
public:
    explicit OrvMariaDbServer(std::string script) : m_script(std::move(script)) {}
    ~OrvMariaDbServer() { Stop(); }
    // 1 when running; 0 when the server programs are missing or it did not start.
    int Start();
    void Stop();
    std::string Socket() const { return m_dir.File("mysql.sock"); }
    static const char *Password() { return "orv-Test-pw42"; }
    std::string Log() const;

private:
    std::string m_script;
    OrvTempDir m_dir;
    bool m_running = false;
};
