#include "stderr_lines.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "orvo_clock.h"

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

// Made at start-up and never destroyed: the serial library may still
// deliver a message from its own destructor, after the program's statics
// are gone.
struct State {
    std::mutex lock; // guards everything below
    Sink sink = Sink::Unknown;
    int ownFd = -1;
    std::string queue;
    long long droppedSinceReport = 0;
};
State &state = *new State;
std::mutex &lock = state.lock;
Sink &sink = state.sink;
int &ownFd = state.ownFd;
std::string &queue = state.queue;
long long &droppedSinceReport = state.droppedSinceReport;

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

// Bytes of `queue` taken by one write, 0 when it would have to wait, -1
// when the reader has gone.
ssize_t Write_Some()
{
    size_t size = queue.size();
    ssize_t n;
    switch (sink) {
    case Sink::Own:
        n = write(ownFd, queue.data(), size);
        break;
    case Sink::Socket:
        n = send(STDERR_FILENO, queue.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
    case Sink::Polled: {
        pollfd p{STDERR_FILENO, POLLOUT, 0};
        if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))
            return (p.revents & (POLLERR | POLLHUP)) ? -1 : 0;
        n = write(STDERR_FILENO, queue.data(), size < PIPE_BUF ? size : PIPE_BUF);
        break;
    }
    default:
        n = write(STDERR_FILENO, queue.data(), size);
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return n;
}

void Flush_Locked()
{
    if (sink == Sink::Unknown)
        Choose_Sink();
    while (!queue.empty() && sink != Sink::Gone) {
        ssize_t n = Write_Some();
        if (n < 0) { // EPIPE and the like: nobody will read again
            sink = Sink::Gone;
            queue.clear();
        } else if (n == 0) {
            return;
        } else {
            queue.erase(0, static_cast<size_t>(n));
        }
    }
}

std::string Dropped_Notice(long long count)
{
    return "Orvo_Daskel: " + std::to_string(count) +
           " lines for standard error dropped: it was not being read\n";
}

} // namespace

void Stderr_Line(const std::string &line)
{
    std::lock_guard<std::mutex> guard(lock);
    if (sink == Sink::Gone)
        return;
    Flush_Locked();
    std::string notice = droppedSinceReport > 0 ? Dropped_Notice(droppedSinceReport) : "";
    if (queue.size() + notice.size() + line.size() + 1 > STDERR_LINES_QUEUE) {
        droppedSinceReport++;
        return;
    }
    droppedSinceReport = 0;
    queue += notice;
    queue += line;
    queue += '\n';
    Flush_Locked();
}

void Stderr_Lines_Flush(void)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!queue.empty())
        Flush_Locked();
}

void Stderr_Lines_Finish(double seconds)
{
    std::lock_guard<std::mutex> guard(lock);
    if (droppedSinceReport > 0 && sink != Sink::Gone) {
        queue += Dropped_Notice(droppedSinceReport);
        droppedSinceReport = 0;
    }
    Deadline deadline(seconds);
    for (;;) {
        Flush_Locked();
        if (queue.empty() || sink == Sink::Gone || deadline.expired())
            break;
        pollfd p{sink == Sink::Own ? ownFd : STDERR_FILENO, POLLOUT, 0};
        poll(&p, 1, deadline.remainingMs());
    }
    // What is left is dropped: the program ends.
    queue.clear();
}
