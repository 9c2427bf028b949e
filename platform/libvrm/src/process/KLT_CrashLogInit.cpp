// The crash log's set-up from the user configuration.
#include "KLT_CrashLog.h"

#include "KLT_Path.h"
#include "VRM_ConfigUser.h"

#include <cstdlib>
#include <string>

// A directory from the user configuration wins. Otherwise HOME=/home/u gives
// /home/u/.local/state/orvandi/crash.log. The result is 0 when no directory can be chosen or
// created, and then no log is opened here.
int KLT_CrashLog::Init(VRM_Config *, VRM_ConfigUser *config_user)
{
    std::string dir = config_user ? config_user->GetErrorLogDirectory() : "";
    if (dir.empty()) {
        const char *state = std::getenv("XDG_STATE_HOME");
        const char *home = std::getenv("HOME");
        // A relative or empty value is passed over, so the log's place does not depend on the
        // working directory.
        if (state && state[0] == '/')
            dir = std::string(state) + "/orvandi";
        else if (home && home[0] == '/')
            dir = std::string(home) + "/.local/state/orvandi";
        else
            return 0;
    }
    KLT_U32 error = 0;
    if (!KLT_CreateDirectory(dir.c_str(), &error))
        return 0;
    return Init((dir + "/crash.log").c_str());
}
