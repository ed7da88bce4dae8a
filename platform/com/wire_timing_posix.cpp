// A pacer's channel on POSIX: a stream socket pair between the driver and
// the pacer's thread, an eventfd that stops the thread, and ppoll.
#include "wire_timing.h"

#include "transport_fd_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Splits seconds into whole seconds and nanoseconds, dropping any smaller remainder: 1.25 becomes
// 1 s and 250000000 ns.
timespec toTimespec(double seconds)
{
    timespec ts{};
    double whole = 0.0;
    double frac = std::modf(seconds, &whole);
    // Capped before the cast, since converting a double too large for time_t is undefined.
    ts.tv_sec = whole >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<time_t>(whole);
    ts.tv_nsec = static_cast<long>(frac * 1e9);
    return ts;
}

// Reads `fd` empty, without waiting.
void drain(int fd)
{
    char buf[4096];
    for (;;) {
        // Both ends are non-blocking, so an empty queue gives -1 with EAGAIN and ends the loop;
        // end of stream and other errors end it too.
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        break;
    }
}

int fdOf(std::intptr_t h)
{
    return static_cast<int>(h);
}

} // namespace

bool PacerChannel::open(int driverQueue)
{
    close();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    driver_ = pair[0];
    pacer_ = pair[1];
    // On a Unix stream socket the sender's buffer bounds what waits unread, so it is set on the
    // driver's end to limit how far the driver gets ahead.
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &driverQueue, sizeof driverQueue);
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0) {
        close();
        return false;
    }
    return true;
}

void PacerChannel::close()
{
    // Each member goes back to -1, so a second close, or one after a half-finished open, finds
    // nothing to close twice.
    for (std::intptr_t *fd : {&stop_, &pacer_, &driver_}) {
        if (*fd >= 0)
            ::close(fdOf(*fd));
        *fd = -1;
    }
}

PortHandle PacerChannel::driverHandle() const
{
    return PortHandle::descriptor(fdOf(driver_));
}

int PacerChannel::driverRead(char *buf, int max, const Deadline &deadline)
{
    return readReady(fdOf(driver_), buf, max, deadline);
}

int PacerChannel::driverWrite(const char *buf, int count)
{
    return writeNow(fdOf(driver_), buf, count);
}

void PacerChannel::discardAtDriver()
{
    drain(fdOf(driver_));
}

int PacerChannel::pacerRead(char *buf, int max)
{
    ssize_t got = read(fdOf(pacer_), buf, static_cast<size_t>(max));
    return got > 0 ? static_cast<int>(got) : 0;
}

int PacerChannel::pacerSend(const char *buf, int count)
{
    // Without MSG_NOSIGNAL a write after the other end closed would raise SIGPIPE. A short count
    // is normal: deliverToDriver keeps the bytes not taken.
    ssize_t done = send(fdOf(pacer_), buf, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    return done > 0 ? static_cast<int>(done) : 0;
}

void PacerChannel::discardAtPacer()
{
    drain(fdOf(pacer_));
}

// The eventfd stays readable until clearStop, so a request made while the thread is busy elsewhere
// still ends its next wait.
void PacerChannel::requestStop()
{
    const eventfd_t one = 1;
    while (write(fdOf(stop_), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void PacerChannel::clearStop()
{
    // One read resets the whole count to zero, however many requests were made.
    eventfd_t count;
    while (read(fdOf(stop_), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

PacerChannel::Woken PacerChannel::wait(const LineWatch &line, bool fromDriver, bool toDriver,
                                       double due)
{
    // The results below are read by position, so the order matters; ppoll skips negative
    // descriptors.
    pollfd fds[5] = {
        {fdOf(stop_), POLLIN, 0},
        {fdOf(pacer_), static_cast<short>((fromDriver ? POLLIN : 0) | (toDriver ? POLLOUT : 0)), 0},
        {line.in[0].fd(), POLLIN, 0},
        {line.in[1].fd(), POLLIN, 0},
        {line.out.fd(), POLLOUT, 0},
    };
    // Nothing asked of a descriptor: leave it out, so an error on it
    // cannot wake the loop again and again.
    for (pollfd &p : fds)
        if (p.events == 0)
            p.fd = -1;
    timespec wait{};
    if (due >= 0.0)
        wait = toTimespec(std::max(0.0, due - Timer()));
    Woken woken;
    int r = ppoll(fds, 5, due >= 0.0 ? &wait : nullptr, nullptr);
    if (r < 0 && errno != EINTR)
        woken.failed = true;
    // A time-out or an interrupted wait reports nothing, and the loop simply works out what is due
    // again.
    if (r <= 0)
        return woken;
    woken.stop = fds[0].revents != 0;
    // Room to write, on either side, sets no flag: waking is enough, because each pass of the loop
    // tries both writes.
    woken.lineIn = ((fds[2].revents | fds[3].revents) & POLLIN) != 0;
    woken.fromDriver = (fds[1].revents & POLLIN) != 0;
    return woken;
}

std::thread PacerChannel::startThread(std::function<void()> body)
{
    // Signals belong to the program's threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // A new thread inherits its creator's mask, so signals are blocked first and restored on
    // leaving, even when std::thread throws.
    struct Restore {
        sigset_t mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{old};
    return std::thread([body = std::move(body)] {
        // Due times are met to the microsecond, not the default 50 us slack.
        prctl(PR_SET_TIMERSLACK, 1UL);
        body();
    });
}
