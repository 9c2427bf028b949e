// Reading a file that someone else may have named (a received profile, a pattern file): only a
// regular file is ever opened. The name is looked at first through an O_PATH descriptor, which
// opens nothing, so a device, a FIFO or a socket is neither opened (no driver sees an open) nor
// waited on; the file looked at is then opened through that very descriptor
// (/proc/self/fd/N), non-blocking, so that no other file can take its place meanwhile.
#pragma once

#include <cstddef>
#include <string>

// The whole content of the named regular file, of at most max bytes. 0 with the reason in *why
// (naming neither the path nor the content, which the caller names as it sees fit) when the
// name cannot be looked at, is not a regular file, holds more than max bytes, cannot be read,
// or when /proc is not mounted, so that the file cannot be opened through its descriptor.
int KLT_ReadRegularFile(const char *path, size_t max, std::string *data, std::string *why);
