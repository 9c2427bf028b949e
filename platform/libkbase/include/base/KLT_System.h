// Host, user, process, processor and memory queries.
#pragma once

#include "KLT_Types.h"

// The host name (1), or 0 with the empty text when it is not available.
int KLT_GetHostName(char *buffer, KLT_U32 size);
// The name of the effective user (1); its number as text when the user database has no name;
// 0 with the empty text when the buffer is missing.
int KLT_GetUserName(char *buffer, KLT_U32 size);
KLT_U32 KLT_GetProcId();
// Processors this process may run on (at least 1).
KLT_U32 KLT_GetCpuCount();
// Total and available memory in bytes, and the share in use in percent (/proc/meminfo);
// 0 when it cannot be read. Any output may be null.
int KLT_GetMemoryStatus(KLT_U64 *total, KLT_U64 *available, KLT_U32 *load);

// Test hooks: fix the host and user names that the queries give; null returns to the system's.
void KLT_SetHostNameOverride(const char *name);
void KLT_SetUserNameOverride(const char *name);
