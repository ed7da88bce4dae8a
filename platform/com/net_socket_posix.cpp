// A network port's socket calls on POSIX sockets and epoll.
#include "net_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

int fdOf(Socket s)
{
    return static_cast<int>(s);
}

void setOption(int fd, int level, int name, int value)
{
    // The result is dropped on purpose of the callers here: a socket on which the kernel refuses
    // an option still works, only with the default for it.
    setsockopt(fd, level, name, &value, sizeof value);
}

std::string reasonOf(int error)
{
    char text[128];
    // The GNU strerror_r returns the message, which may be a static string and not `text` at all,
    // so the return value is what must be used.
    return strerror_r(error, text, sizeof text);
}

Failure failureOf(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // On Linux both names have the same value, and a second case label for it would not compile.
    case EWOULDBLOCK:
#endif
        return Failure::WouldBlock;
    case EINTR:
        return Failure::Interrupted;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return Failure::Exhausted;
    case EADDRINUSE:
        return Failure::AddressInUse;
    default:
        return Failure::Other;
    }
}

} // namespace

Socket listenOn(const std::string &host, const std::string &port, int backlog, Failure &failure,
                std::string &why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        // Only EAI_SYSTEM leaves its reason in errno. The resolver's own codes have no errno, so
        // EADDRNOTAVAIL stands in and comes out as Failure::Other, while the text is taken from
        // gai_strerror.
        int error = rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
        failure = failureOf(error);
        why = rc == EAI_SYSTEM ? reasonOf(error) : gai_strerror(rc);
        return kNoSocket;
    }
    int fd = -1;
    int error = EADDRNOTAVAIL;
    // The first address that can be bound and listened on ends the loop, so a name with several
    // addresses gets one listener. `error` keeps the latest failure, and its starting value serves
    // if no call sets it.
    for (addrinfo *ai = found; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    ai->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // A program started again at once takes its port back, even while
        // connections of the last run linger in TIME_WAIT.
        setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, backlog) != 0) {
            // Saved before the close, which may overwrite errno.
            error = errno;
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        failure = failureOf(error);
        why = reasonOf(error);
        return kNoSocket;
    }
    failure = Failure::None;
    return fd;
}

// Whether the connection `fd` began comes up by `deadline`: 0, or the
// error that ended it (ETIMEDOUT when the deadline came first).
static int connected(int fd, const Deadline &deadline)
{
    // A signal only restarts the poll, and the time left is asked for afresh on each round, so
    // repeated signals do not stretch the wait past the deadline.
    for (;;) {
        pollfd pfd{fd, POLLOUT, 0};
        int r = poll(&pfd, 1, deadline.remainingMs());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return ETIMEDOUT;
        // Writable means only that the attempt is over, for better or worse. SO_ERROR tells which:
        // 0 for a connection that is up, or for instance ECONNREFUSED.
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            return errno;
        return error;
    }
}

Socket connectTo(const std::string &host, const std::string &port, const Deadline &deadline,
                 Failure &failure, std::string &why)
{
    // Set first so that each early return below reports it; only success changes it.
    failure = Failure::Other;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        why = rc == EAI_SYSTEM ? reasonOf(errno) : gai_strerror(rc);
        return kNoSocket;
    }
    int fd = -1;
    int error = EADDRNOTAVAIL;
    for (addrinfo *ai = found; ai && fd < 0 && !deadline.expired(); ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    ai->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int r;
        do
            r = connect(fd, ai->ai_addr, ai->ai_addrlen);
        while (r != 0 && errno == EINTR);
        // A non-blocking connect seldom finishes at once: EINPROGRESS means the handshake is under
        // way, and connected() waits for its outcome. Another errno is final for this address, and
        // the loop moves on to the next one.
        error = r == 0 ? 0 : errno == EINPROGRESS ? connected(fd, deadline) : errno;
        if (error != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        // The kernel giving up on an address by itself also ends in ETIMEDOUT, so it reads the
        // same as a missed deadline.
        why = error == ETIMEDOUT ? "timed out" : reasonOf(error);
        return kNoSocket;
    }
    failure = Failure::None;
    return fd;
}

Socket acceptOne(Socket listener, Failure &failure)
{
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are asked for again. Setting them in the same call leaves no moment in which a program
    // started by another thread could inherit the descriptor.
    int fd = accept4(fdOf(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    failure = fd < 0 ? failureOf(errno) : Failure::None;
    return fd < 0 ? kNoSocket : fd;
}

std::string describe(Socket s, bool peer)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto *sa = reinterpret_cast<sockaddr *>(&addr);
    // Failure is folded into a zero length, so that one test below covers both lookups.
    if ((peer ? getpeername(fdOf(s), sa, &len) : getsockname(fdOf(s), sa, &len)) != 0)
        len = 0;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (len == 0 || getnameinfo(sa, len, host, sizeof host, serv, sizeof serv,
                                NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    char text[NI_MAXHOST + NI_MAXSERV + 4];
    // The brackets keep the colons of an IPv6 address apart from the one before the port: "::1"
    // and "502" give "[::1]:502".
    std::snprintf(text, sizeof text, addr.ss_family == AF_INET6 ? "[%s]:%s" : "%s:%s", host,
                  serv);
    return text;
}

void tune(Socket s, const ConnectionTuning &t)
{
    int fd = fdOf(s);
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // Linux doubles this value to make room for its own bookkeeping and caps it at a system-wide
    // limit, so the size read back differs from `sendQueue`.
    setOption(fd, SOL_SOCKET, SO_SNDBUF, t.sendQueue);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, t.keepIdle);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, t.keepInterval);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, t.keepCount);
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, t.userTimeoutMs);
}

PortHandle handleOf(Socket s)
{
    // No socket becomes an empty handle, not a descriptor of -1.
    return s == kNoSocket ? PortHandle{} : PortHandle::descriptor(fdOf(s));
}

void closeSocket(Socket s)
{
    if (s != kNoSocket)
        ::close(fdOf(s));
}

void resetAndClose(Socket s)
{
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset, so
    // the caller must not count on its last bytes arriving.
    linger reset{1, 0};
    setsockopt(fdOf(s), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fdOf(s));
}

bool hungUp(Socket s)
{
    pollfd pfd{fdOf(s), POLLIN | POLLRDHUP, 0};
    // POLLRDHUP is reported even while bytes sent before the end are still unread, so true does
    // not mean there is nothing left to receive. POLLHUP and POLLERR come without being asked for.
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

long receiveNow(Socket s, char *buf, int max, Failure &failure)
{
    ssize_t n = recv(fdOf(s), buf, static_cast<size_t>(max), MSG_DONTWAIT);
    // A return of 0 goes with Failure::None, so the caller must look at the count to notice the
    // peer's end.
    failure = n < 0 ? failureOf(errno) : Failure::None;
    return n;
}

long sendNow(Socket s, const char *buf, int count, Failure &failure)
{
    // Without MSG_NOSIGNAL, sending to a peer that is gone would raise SIGPIPE, which by default
    // ends the process; here it is an EPIPE, reported as Failure::Other. The socket may take fewer
    // than `count` bytes, and the rest is left to the caller.
    ssize_t n = send(fdOf(s), buf, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    failure = n < 0 ? failureOf(errno) : Failure::None;
    return n;
}

bool waitWritable(Socket s, int ms)
{
    pollfd pfd{fdOf(s), POLLOUT, 0};
    int r = poll(&pfd, 1, ms);
    // Only 0, the time-out, gives false. A poll that failed, with -1, counts as true and leaves it
    // to the next send to find out why.
    return r != 0;
}

long queuedIn(Socket s)
{
    int queued = 0;
    return ioctl(fdOf(s), FIONREAD, &queued) == 0 ? queued : -1;
}

bool Waiter::open()
{
    // Opening again starts with an empty set: the sockets added before are gone with the old
    // descriptor and must be added again.
    close();
    poller_ = epoll_create1(EPOLL_CLOEXEC);
    return poller_ >= 0;
}

void Waiter::close()
{
    // The `::` is needed, since a plain close here would name this method. The sockets watched are
    // not closed, as they belong to the caller. Resetting the fields lets close() run twice, as it
    // does when the destructor follows an explicit call.
    if (poller_ >= 0)
        ::close(static_cast<int>(poller_));
    poller_ = -1;
    if (kept_ >= 0)
        ::close(kept_);
    kept_ = -1;
    holding_ = false;
}

bool Waiter::add(Socket s)
{
    epoll_event ev{};
    // Without EPOLLET the set is level-triggered: unread input ends each wait at once until it is
    // taken. settle() can be empty because of this. Adding a socket twice fails with EEXIST and
    // returns false.
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fdOf(s);
    return epoll_ctl(static_cast<int>(poller_), EPOLL_CTL_ADD, fdOf(s), &ev) == 0;
}

void Waiter::remove(Socket s)
{
    // Call this before closing the socket, as its number may be given to another one afterwards.
    // Removing a socket that is not in the set fails without effect.
    epoll_ctl(static_cast<int>(poller_), EPOLL_CTL_DEL, fdOf(s), nullptr);
}

bool Waiter::wait(int ms)
{
    epoll_event ev[4];
    // The events are not looked at: true means only that the wait ended, by input, time-out or
    // signal, and the caller has to try its sockets to learn which.
    return epoll_wait(static_cast<int>(poller_), ev, 4, ms) >= 0 || errno == EINTR;
}

PortHandle Waiter::handle() const
{
    // An epoll descriptor can itself be polled, and is readable while something in its set is
    // ready, the eventfd of holdReady() included.
    return PortHandle::descriptor(static_cast<int>(poller_));
}

void Waiter::settle() {}

void Waiter::holdReady(bool held)
{
    // Passing over repeated calls pairs each write with one read, so the counter is only ever 0 or
    // 1. It also means the eventfd is first made for a hold, not for a release.
    if (held == holding_ || poller_ < 0)
        return;
    if (kept_ < 0) { // made at the first hold: few ports ever need it
        const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (fd < 0 || epoll_ctl(static_cast<int>(poller_), EPOLL_CTL_ADD, fd, &ev) != 0) {
            if (fd >= 0)
                ::close(fd);
            // `kept_` and `holding_` stay as they were, so the next hold tries again.
            return; // the kept input waits for the next read all the same
        }
        kept_ = fd;
    }
    // A counter above zero makes the eventfd readable, which keeps the level-triggered set ready.
    // Reading takes the counter back to 0 and ends that; wait() itself never drains it.
    eventfd_t count = 1;
    if (held)
        eventfd_write(kept_, count);
    else
        eventfd_read(kept_, &count);
    holding_ = held;
}

void Waiter::watched(PortHandle (&out)[2]) const
{
    // The one descriptor covers both sockets and the eventfd, so the second place stays empty.
    out[0] = handle();
    out[1] = {};
}

} // namespace net
