/*
 * Makes a write to a closed pipe or socket fail with EPIPE instead of ending the process, and
 * reports whether HOME or XDG_CONFIG_HOME holds an absolute path.
 */
#include "KLT_SystemInit.h"

#include <csignal>
#include <cstdlib>

int KLT_InitSystem(int)
{
    std::signal(SIGPIPE, SIG_IGN);
    const char *home = std::getenv("HOME");
    const char *config = std::getenv("XDG_CONFIG_HOME");
    return (home && home[0] == '/') || (config && config[0] == '/') ? 1 : 0;
}
