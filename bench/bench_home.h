// A scratch home for a benchmark: a fresh directory under /tmp that HOME and the XDG folders
// point into, so that the programs' configuration and reports stay apart from the user's.
#pragma once

#include <cstdlib>
#include <string>

// Makes /tmp/<prefix>-XXXXXX and points HOME and XDG_{CONFIG,DATA,STATE}_HOME into it; the
// directory, or empty where it cannot be made.
inline std::string MakeScratchHome(const char *prefix)
{
    std::string root = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(root.data()))
        return std::string();
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    return root;
}
