// Runs an installed tool (no shell) and captures its standard output, for output checks.
#pragma once

#include <string>
#include <vector>

// Exit status of the tool (-1 when it could not be run); its standard output in *out and its
// standard error in *err (each optional).
int RunTool(const std::vector<std::string> &argv, std::string *out, std::string *err = nullptr);

// A private temporary directory, removed with its files when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return m_path; }
    std::string File(const char *name) const { return m_path + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> List() const;

private:
    std::string m_path;
};
