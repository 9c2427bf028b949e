// Paths and file-system helpers. Paths use "/"; error codes are the system's errno values.
#pragma once

#include "KLT_Types.h"

#include <string>

struct stat;

// Writes path with "//" collapsed to "/", "." components removed and no trailing "/" (the root
// stays "/"). ".." is kept and symbolic links are never resolved, so the result names the same
// file. 0 (and the empty text) for a null or empty path, or when the result does not fit in
// size bytes: a path is never cut. The flags are reserved (callers pass 1). in and out may be
// the same buffer.
int KLT_NormalizePath(const char *in, char *out, KLT_U32 size, int flags);
// The same of any length: the normalised path, empty for a null or empty one.
std::string KLT_NormalizePath(const char *in);
// stat of a path of any length, links followed as stat follows them: 0, or -1 with errno.
int KLT_StatPath(const char *path, struct stat *st);

// Opens a path of any length (relative ones from the working directory) in pieces that fit the
// kernel's limit, each resolved as a plain open resolves it: links on the way are followed, the
// last name as the flags say. The descriptor, or -1 with errno.
int KLT_OpenPathAt(const char *path, int flags);
// The directory that holds path's last name, opened as KLT_OpenPathAt (an O_PATH descriptor),
// and that name in *name (a pointer into path). -1 with errno; EINVAL for "/" or a name ending
// in "/".
int KLT_OpenParentAt(const char *path, const char **name);
// lstat for a path of any length: one too long for the kernel is described from its directory,
// opened as KLT_OpenParentAt. 0, or -1 with errno.
int KLT_DescribePath(const char *path, struct stat *st);

// A private temporary directory of this process (mode 0700, random name under $TMPDIR or
// /tmp), made on first use and again if it disappeared. 0 when it cannot be made or does not
// fit. The flag is reserved (callers pass 1).
int KLT_GetTempDir(char *buffer, KLT_U32 size, int flags);
// A path in that directory that no other call of this process is given:
// "<stem>_<serial>.<extension>". Empty when there is no such directory.
std::string KLT_MakeTempPath(const std::string &stem, const char *extension);

// 1 when something exists at the path (following symbolic links), a path of any length.
int KLT_IsPathExists(const char *path);
// 1 when a file that is not a directory exists at the path (of any length).
int KLT_IsFileExists(const char *path);
// Creates the directory and any missing parents (new ones with mode 0700); 1 also when it
// already exists as a directory.
int KLT_CreateDirectory(const char *path, KLT_U32 *error);
// Removes a file (not a directory); 0 with the error code when it cannot.
int KLT_DeleteFile(const char *path, KLT_U32 *error);
// As KLT_DeleteFile; the flags are reserved (callers pass 0xFFFFFFFF).
int KLT_DeleteFileEx(const char *path, KLT_U32 flags, KLT_U32 *error);

// The user's directory for documents: the XDG documents directory when it is set and exists,
// else $HOME. 0 (and the empty text) when neither is known or the path does not fit.
int KLT_GetUserDir(char *buffer, KLT_U32 size);
// The disk the user's files live on: $HOME when set, else "/". 0 only when it does not fit.
int KLT_GetSystemDisk(char *buffer, KLT_U32 size);
// The home directory of the account the process runs as, from the account database (whatever
// $HOME says); "" when it has none.
std::string KLT_GetAccountHome();
// The user's home: $HOME when it names a directory by an absolute path, else the account's
// home when that is a directory; "" when neither is.
std::string KLT_GetHomeDir();
