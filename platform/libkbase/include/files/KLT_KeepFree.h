// Writes that leave their file system a reserve of free space, so that whoever keeps the reserve
// (a server's own files) can still write there when others' data fill the disk.
#pragma once

#include "KLT_Types.h"

#include <cstddef>
#include <functional>

// The bytes free for an unprivileged writer on the file system of the open file; 0 with errno
// when the system does not tell.
int KLT_FreeSpace(int fd, KLT_U64 *free_bytes);
// Writes all size bytes at fd (short writes are written on) when they leave at least keep_free
// bytes free on its file system, the bytes of such writes under way there in this process
// counted as taken; 0 with errno (ENOSPC: they would not, or the disk is full).
int KLT_WriteKeepingFree(int fd, const void *data, size_t size, KLT_U64 keep_free);
// Test seam: called by each write that keeps a reserve between its check and its bytes.
void KLT_SetKeepFreeHook(std::function<void()> hook);
