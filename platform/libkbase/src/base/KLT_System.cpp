/*
 * Answers questions about the machine and the process: host and user name, process id, CPU count
 * and memory use. The two name functions first look in a process-wide override slot and ask the
 * system when that slot is unset. Both slots share one mutex, so setters and readers may run on
 * different threads. Names and memory figures go to the caller's buffer or pointers, with 1
 * returned on success and 0 on failure.
 */
#include "KLT_System.h"

#include "KLT_Text.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_lock;
std::optional<std::string> g_host;
std::optional<std::string> g_user;

// False means that no override is set and the caller goes on to ask the system. An empty override
// still counts as set: it ends the lookup with result 0, as if no name had been found.
bool Override(const std::optional<std::string> &name, char *buffer, KLT_U32 size, int *result)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!name)
        return false;
    KLT_StrCopy(buffer, name->c_str(), size);
    *result = name->empty() ? 0 : 1;
    return true;
}

void Set(std::optional<std::string> &slot, const char *name)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (name)
        slot = name;
    else
        slot.reset();
}

} // namespace

void KLT_SetHostNameOverride(const char *name)
{
    Set(g_host, name);
}

void KLT_SetUserNameOverride(const char *name)
{
    Set(g_user, name);
}

int KLT_GetHostName(char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    int result = 0;
    if (Override(g_host, buffer, size, &result))
        return result;
    // Zeroed, and its last byte withheld from gethostname, so a name that is cut without a
    // terminator still ends inside the array.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || !name[0]) {
        buffer[0] = 0;
        return 0;
    }
    KLT_StrCopy(buffer, name, size);
    return 1;
}

int KLT_GetUserName(char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    int result = 0;
    if (Override(g_user, buffer, size, &result))
        return result;
    uid_t uid = geteuid();
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit.
    std::vector<char> scratch(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd pw{};
    passwd *found = nullptr;
    // A uid without an entry gives return value 0 and a null `found`, so both are checked.
    if (getpwuid_r(uid, &pw, scratch.data(), scratch.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0]) {
        KLT_StrCopy(buffer, found->pw_name, size);
        return 1;
    }
    // The user still gets a name when the lookup fails: the uid in decimal, such as "1000".
    KLT_StrCopy(buffer, std::to_string(uid).c_str(), size);
    return 1;
}

KLT_U32 KLT_GetProcId()
{
    return static_cast<KLT_U32>(getpid());
}

KLT_U32 KLT_GetCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs the calling thread may run on: a thread pinned to 2 of 8 gets 2. The online
    // count serves when the mask cannot be read.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<KLT_U32>(count);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<KLT_U32>(online) : 1;
}

int KLT_GetMemoryStatus(KLT_U64 *total, KLT_U64 *available, KLT_U32 *load)
{
    std::FILE *file = std::fopen("/proc/meminfo", "re");
    if (!file)
        return 0;
    KLT_U64 total_kb = 0, available_kb = 0;
    bool have_total = false, have_available = false;
    char line[256];
    while (std::fgets(line, sizeof(line), file)) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemTotal: %llu kB", &value) == 1) {
            total_kb = value;
            have_total = true;
        } else if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            available_kb = value;
            have_available = true;
        }
    }
    std::fclose(file);
    if (!have_total || !have_available || total_kb == 0)
        return 0;
    // Keeps the unsigned subtraction for the load from wrapping.
    if (available_kb > total_kb)
        available_kb = total_kb;
    if (total)
        *total = total_kb * 1024;
    if (available)
        *available = available_kb * 1024;
    // Used share in whole percent, rounded down: total 16000 and available 4000 give 12000 * 100 /
    // 16000 = 75.
    if (load)
        *load = static_cast<KLT_U32>((total_kb - available_kb) * 100 / total_kb);
    return 1;
}
