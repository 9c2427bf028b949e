// What no engine that removes its sources (delete, trash, wipe, move, compress or gzip and
// remove) may take as an input: the root directory always; the user's home, the trash and a
// mount point as a whole. The input is judged by what it is (device and inode, the very
// identity the run later holds it to), so "/tmp/..", a bind mount of "/" or "/." are what they
// name. The file-operation frame calls it for every input of such an engine.
#pragma once

#include <sys/stat.h>

// 0 when the input may go, else the reason. st: the input as the run recorded it (lstat);
// whole: the input goes as a whole (no rules, no excluded directories).
const char *KLT_RefuseRemoval(const char *path, const struct stat &st, int whole);
