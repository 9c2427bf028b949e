// Owner names of files and user ids, from the user database, cached for the life of the process.
#pragma once

#include "KLT_Types.h"

// Detail code of an owner lookup that cannot go on: the user database failed.
inline constexpr KLT_U32 KLT_USER_DATABASE_FAILED = 100187;

// Name of the user id: its name in the user database, its number when the database has none.
// 0 with detail 100187 (and the empty text) when the database fails. The name is cut to size
// bytes on a character boundary. Safe from several threads.
int KLT_GetUserNameById(KLT_U32 uid, char *buffer, KLT_U32 size, KLT_U32 *detail);
// Owner of the file at the path, of any length (a symbolic link itself, not its target). 0 with
// the system's error code when the file cannot be examined, with 100187 when the user database
// fails.
int KLT_GetFileUser(const char *path, char *buffer, KLT_U32 size, KLT_U32 *detail);

// Test hook: the next lookups of the user database fail (1) or work (0).
void KLT_SetUserDatabaseFailure(int fail);
