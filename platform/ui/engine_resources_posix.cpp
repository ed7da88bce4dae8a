/*
 * Reads a resource file whole through one descriptor. Type and size are checked on the open
 * descriptor, not the path, so the file examined is the one read.
 */
#include "engine_resources.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::engine {

bool readResourceFile(const char *path, std::string *text, std::string *why)
{
    // Never blocks on a FIFO, never reads without end from a device.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st{};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxResourceSize;
    if (!ok)
        *why = S_ISREG(st.st_mode) ? "larger than 1 MiB" : "not a regular file";
    text->clear();
    char buf[16384];
    while (ok) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        // Checked again on each chunk because the file may grow after fstat. Exactly 1048576 bytes
        // still pass; one more fails and leaves partial text behind.
        if (n < 0 || static_cast<long long>(text->size()) + n > kMaxResourceSize) {
            *why = n < 0 ? std::strerror(errno) : "larger than 1 MiB";
            ok = false;
            break;
        }
        text->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

} // namespace orvo::engine
