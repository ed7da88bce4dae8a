/*
 * Polls do the waiting, bounded by the caller's deadline, so the reads and writes on a
 * non-blocking descriptor need not block. A caller alternates writeNow and waitWritable until its
 * bytes are gone.
 */
#include "transport_fd_posix.h"

#include "orvo_comport.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

int readReady(int fd, char *buf, int max, const Deadline &deadline)
{
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        // Asked afresh on each pass, so retries never extend the wait.
        int r = poll(&pfd, 1, deadline.remainingMs());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return COM_ERR_IO;
        if (r == 0)
            return 0;
        // `max` must be above 0: a read of 0 bytes returns 0, which counts as a hang-up below.
        ssize_t n = read(fd, buf, static_cast<size_t>(max));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) // hang-up or device error: the port is gone
            return COM_ERR_IO;
        return static_cast<int>(n);
    }
}

int writeNow(int fd, const char *buf, int count)
{
    for (;;) {
        ssize_t n = write(fd, buf, static_cast<size_t>(count));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes lands here as COM_ERR_IO, so `count` must be positive.
        return n < 0 && errno == EAGAIN ? 0 : COM_ERR_IO;
    }
}

int waitWritable(int fd, const Deadline &deadline)
{
    for (;;) {
        if (deadline.expired())
            return 0;
        pollfd pfd{fd, POLLOUT, 0};
        int r = poll(&pfd, 1, deadline.remainingMs());
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        // With POLLOUT also set, the next write reports the failure.
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT))
            return COM_ERR_IO;
        return 1;
    }
}
