/*
 * Finds the name of the user who owns a file, or of a user id. KLT_GetFileUser takes the id from
 * the file's status and passes it to KLT_GetUserNameById, which tries the cache g_names and then
 * asks the system through LookUp. g_lock guards the cache but is not held during the lookup.
 * Cached names stay until the process ends, so a later rename of a user does not show.
 */
#include "KLT_FileUser.h"

#include "KLT_Path.h"
#include "KLT_Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <pwd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

std::mutex g_lock;
std::unordered_map<KLT_U32, std::string> g_names;
std::atomic<int> g_fail{0};

// 1 with the name (or the number), 0 when the database failed.
int LookUp(uid_t uid, std::string *name)
{
    // Acts as a failing database when the switch is set; KLT_GetUserNameById skips the cache then
    // too, so ids already known also fail.
    if (g_fail.load(std::memory_order_relaxed))
        return 0;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(hint > 0 ? static_cast<size_t>(hint) : 16384);
    for (;;) {
        passwd pw{};
        passwd *found = nullptr;
        int rc = getpwuid_r(uid, &pw, scratch.data(), scratch.size(), &found);
        // The entry's strings did not fit in scratch. The buffer doubles, for example 16384 to
        // 32768, until it has reached 1 MiB; ERANGE at that size counts as a failure.
        if (rc == ERANGE && scratch.size() < (1u << 20)) {
            scratch.resize(scratch.size() * 2);
            continue;
        }
        if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) {
            // No entry for the id (the forms the C library uses for "not found").
            *name = found && found->pw_name && found->pw_name[0] ? found->pw_name : std::to_string(uid);
            return 1;
        }
        return 0;
    }
}

} // namespace

void KLT_SetUserDatabaseFailure(int fail)
{
    g_fail.store(fail, std::memory_order_relaxed);
}

int KLT_GetUserNameById(KLT_U32 uid, char *buffer, KLT_U32 size, KLT_U32 *detail)
{
    if (detail)
        *detail = 0;
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    std::string name;
    bool cached = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_names.find(uid);
        if (it != g_names.end() && !g_fail.load(std::memory_order_relaxed)) {
            name = it->second;
            cached = true;
        }
    }
    if (!cached) {
        if (!LookUp(static_cast<uid_t>(uid), &name)) {
            if (detail)
                *detail = KLT_USER_DATABASE_FAILED;
            return 0;
        }
        // Another thread may have stored the same id since the first check; emplace then keeps the
        // earlier entry. Numbers standing in for missing names are cached as well, but failures
        // are not.
        std::lock_guard<std::mutex> guard(g_lock);
        g_names.emplace(uid, name);
    }
    KLT_StrCopy(buffer, name.c_str(), size);
    return 1;
}

int KLT_GetFileUser(const char *path, char *buffer, KLT_U32 size, KLT_U32 *detail)
{
    if (detail)
        *detail = 0;
    if (buffer && size)
        buffer[0] = 0;
    // Without a usable buffer there is nowhere to put the name, so this is reported as EINVAL just
    // like a missing path.
    if (!path || !*path || !buffer || size == 0) {
        if (detail)
            *detail = EINVAL;
        return 0;
    }
    struct stat st;
    if (KLT_DescribePath(path, &st) != 0) { // a path of any length
        if (detail)
            *detail = static_cast<KLT_U32>(errno);
        return 0;
    }
    return KLT_GetUserNameById(static_cast<KLT_U32>(st.st_uid), buffer, size, detail);
}
