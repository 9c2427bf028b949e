// Crash log: once initialised, a fatal signal (segmentation fault, bus error, illegal
// instruction, arithmetic fault, abort) appends the signal, the time and a backtrace to the log
// file, then lets the signal end the process as it would have.
#pragma once

#include "KLT_Object.h"
#include "KLT_Sync.h"

class VRM_Config;
class VRM_ConfigUser;

class KLT_CrashLog : public KLT_Object
{
public:
    KLT_CrashLog() : m_ready(1, 0) { m_nValid = m_ready.IsValid(); }
    KLT_CrashLog(const KLT_CrashLog &) = delete;
    KLT_CrashLog &operator=(const KLT_CrashLog &) = delete;

    // Installs the handlers for the log file at path (created 0600 when a crash happens). The
    // handlers are process-wide: the last Init chooses the file. 0 for a path that does not fit
    // in 4096 bytes or handlers that cannot be installed.
    int Init(const char *path);
    // The file "crash.log" in the user's error-log directory (the XDG state directory by
    // default), made when missing. Defined by the product-platform library.
    int Init(VRM_Config *config, VRM_ConfigUser *config_user);

    const char *GetPath() const { return m_path; }
    // Signalled once the handlers are installed.
    KLT_Event *GetReady() { return &m_ready; }

private:
    KLT_Event m_ready;
    char m_path[4096] = {};
};
