#include "stderr_sink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How standard error is written without waiting:
// - a pipe, FIFO or terminal: through a description of its own, opened
//   non-blocking (setting O_NONBLOCK on descriptor 2 would change it for
//   every process that shares it, the user's shell included); where it
//   cannot be opened, descriptor 2 after poll says a pipe buffer is free,
//   at most PIPE_BUF bytes at a time (which a free buffer always takes);
// - a socket (the journal's stream): send with MSG_DONTWAIT;
// - a regular file or /dev/null: as is, since writing it does not wait on
//   a reader.
enum class Sink { Unknown, Plain, Own, Polled, Socket, Gone };

Sink sink = Sink::Unknown;
int ownFd = -1;

void Choose_Sink()
{
    struct stat st{};
    if (fstat(STDERR_FILENO, &st) != 0) {
        sink = Sink::Gone;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        sink = Sink::Socket;
        return;
    }
    if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(STDERR_FILENO))) {
        ownFd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        sink = ownFd >= 0 ? Sink::Own : Sink::Polled;
        return;
    }
    sink = Sink::Plain;
}

// Bytes taken by one write, 0 when it would have to wait, -1 when the
// reader has gone.
ssize_t Write_Some(const char *data, size_t size)
{
    ssize_t n;
    switch (sink) {
    case Sink::Own:
        n = write(ownFd, data, size);
        break;
    case Sink::Socket:
        n = send(STDERR_FILENO, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
    case Sink::Polled: {
        pollfd p{STDERR_FILENO, POLLOUT, 0};
        if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))
            return (p.revents & (POLLERR | POLLHUP)) ? -1 : 0;
        n = write(STDERR_FILENO, data, size < PIPE_BUF ? size : PIPE_BUF);
        break;
    }
    default:
        n = write(STDERR_FILENO, data, size);
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return n;
}

} // namespace

long StderrWriteSome(const char *data, size_t size)
{
    if (sink == Sink::Unknown)
        Choose_Sink();
    if (sink == Sink::Gone)
        return -1;
    const long n = Write_Some(data, size);
    if (n < 0)
        sink = Sink::Gone;
    return n;
}

void StderrWaitWritable(int ms)
{
    pollfd p{sink == Sink::Own ? ownFd : STDERR_FILENO, POLLOUT, 0};
    poll(&p, 1, ms);
}
