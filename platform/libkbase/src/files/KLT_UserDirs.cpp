// The user's documents directory and the system disk.
#include "KLT_Path.h"

#include "KLT_Text.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An unset variable and an empty one give the same result, so callers test only for an empty
// string.
std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool IsDirectory(const std::string &path)
{
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
std::string DocumentsDir(const std::string &home)
{
    std::string config = Env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of .config under the home directory, as the
    // XDG rules ask.
    if (config.empty() || config[0] != '/') {
        if (home.empty())
            return {};
        config = home + "/.config";
    }
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        static const std::string kKey = "XDG_DOCUMENTS_DIR=\"";
        // The key must start the line, so commented-out entries are skipped; the first match
        // decides the result.
        if (line.compare(0, kKey.size(), kKey) != 0)
            continue;
        size_t end = line.find('"', kKey.size());
        if (end == std::string::npos)
            return {};
        std::string value = line.substr(kKey.size(), end - kKey.size());
        // With HOME=/home/u, "$HOME/Docs" becomes "/home/u/Docs", while "$HOMEwork" stays as it is
        // and fails the absolute-path test below.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            value = home.empty() ? std::string() : home + value.substr(5);
        // Stops at one character so that "/" itself survives.
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        return !value.empty() && value[0] == '/' ? value : std::string();
    }
    return {};
}

// Copies the whole path or nothing: 10 characters need a size of 11, and on failure a usable
// buffer holds an empty string.
int Put(const std::string &path, char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (path.empty() || path.size() >= size)
        return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

} // namespace

int KLT_GetUserDir(char *buffer, KLT_U32 size)
{
    std::string home = Env("HOME");
    std::string documents = DocumentsDir(home);
    // A missing documents directory falls back to HOME; a buffer too small for the documents path
    // does not.
    if (IsDirectory(documents))
        return Put(documents, buffer, size);
    return Put(home, buffer, size);
}

int KLT_GetSystemDisk(char *buffer, KLT_U32 size)
{
    std::string home = Env("HOME");
    return Put(home.empty() ? std::string("/") : home, buffer, size);
}

std::string KLT_GetAccountHome()
{
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir)
        return std::string();
    // pw_dir points into buf, so the returned string has to copy it before buf goes.
    return pw.pw_dir;
}

std::string KLT_GetHomeDir()
{
    std::string home = Env("HOME");
    if (!home.empty() && home[0] == '/' && IsDirectory(home))
        return home;
    home = KLT_GetAccountHome();
    return !home.empty() && home[0] == '/' && IsDirectory(home) ? home : std::string();
}
