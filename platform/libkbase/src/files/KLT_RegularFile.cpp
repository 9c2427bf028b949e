/*
 * Reads a whole regular file into a string, up to a byte limit. The path is first opened with
 * O_PATH to check type and size, then that same file is reopened for reading through
 * /proc/self/fd. Once reading is tried, a failure returns 0 with the reason in why and data left
 * empty.
 */
#include "KLT_RegularFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail(std::string *why, const std::string &text)
{
    *why = text;
    return 0;
}

} // namespace

int KLT_ReadRegularFile(const char *path, size_t max, std::string *data, std::string *why)
{
    std::string scratch;
    why = why ? why : &scratch;
    if (!path || !*path || !data)
        return Fail(why, "no file named");
    data->clear();
    // O_PATH does not open the file itself, so a FIFO cannot block here and a device driver is not
    // called.
    int at = open(path, O_PATH | O_CLOEXEC);
    if (at < 0)
        return Fail(why, std::string("cannot open it: ") + std::strerror(errno));
    struct stat looked;
    if (fstat(at, &looked) != 0 || !S_ISREG(looked.st_mode)) {
        close(at);
        return Fail(why, "it is not a regular file");
    }
    if (static_cast<unsigned long long>(looked.st_size) > max) {
        close(at);
        return Fail(why, "it is larger than " + std::to_string(max) + " bytes");
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", at);
    // Going through the descriptor reaches the file already checked, even if the path now names
    // another.
    int fd = open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Saved because close may change errno.
    int opened = errno;
    close(at);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != looked.st_dev || st.st_ino != looked.st_ino)) {
        close(fd);
        fd = -1;
        opened = ESTALE;
    }
    if (fd < 0)
        return Fail(why, opened == ENOENT ? std::string("cannot open it: /proc is not mounted")
                                          : std::string("cannot open it: ") + std::strerror(opened));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            data->clear();
            return Fail(why, std::string("cannot read it: ") + std::strerror(error));
        }
        if (n == 0)
            break;
        // Checked before appending, so data never exceeds max: with max 100 and 90 bytes held, a
        // read of 20 is refused.
        if (data->size() + static_cast<size_t>(n) > max) { // grew, or a file that tells no size
            close(fd);
            data->clear();
            return Fail(why, "it is larger than " + std::to_string(max) + " bytes");
        }
        data->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return 1;
}
