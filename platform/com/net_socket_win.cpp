// A network port's socket calls on Winsock. A port's own waits go through
// WSAPoll; an event loop waits on its waiter's event, which WSAEventSelect
// sets (that call leaves the sockets non-blocking, as they are anyway, and
// WSAPoll and recv work on them as before).
#include "net_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstdio>

namespace net {

namespace {

SOCKET sockOf(Socket s)
{
    return static_cast<SOCKET>(s);
}

// Winsock starts once per process, before the first socket; it is never
// stopped, as sockets may still close while the process ends.
bool started()
{
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

void setOption(SOCKET s, int level, int name, int value)
{
    setsockopt(s, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

std::string reasonOf(int error)
{
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        text[--n] = '\0';
    if (n == 0)
        std::snprintf(text, sizeof text, "socket error %d", error);
    return text;
}

Failure failureOf(int error)
{
    switch (error) {
    case WSAEWOULDBLOCK:
        return Failure::WouldBlock;
    case WSAEINTR:
        return Failure::Interrupted;
    case WSAEMFILE:
    case WSAENOBUFS:
        return Failure::Exhausted;
    case WSAEADDRINUSE:
    case WSAEACCES: // an exclusive listener has it
        return Failure::AddressInUse;
    default:
        return Failure::Other;
    }
}

// Non-blocking, and not inherited by programs the process starts.
bool prepare(SOCKET s)
{
    u_long on = 1;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

} // namespace

Socket listenOn(const std::string &host, const std::string &port, int backlog, Failure &failure,
                std::string &why)
{
    if (!started()) {
        failure = Failure::Other;
        why = "Winsock did not start";
        return kNoSocket;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        failure = Failure::Other;
        why = reasonOf(rc);
        return kNoSocket;
    }
    SOCKET s = INVALID_SOCKET;
    int error = WSAEADDRNOTAVAIL;
    for (addrinfo *ai = found; ai && s == INVALID_SOCKET; ai = ai->ai_next) {
        s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = WSAGetLastError();
            continue;
        }
        // Windows' SO_REUSEADDR would let a second listener take the
        // address: exclusive use instead, which still binds past TIME_WAIT.
        setOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
        if (!prepare(s) || bind(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 ||
            listen(s, backlog) != 0) {
            error = WSAGetLastError();
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        failure = failureOf(error);
        why = reasonOf(error);
        return kNoSocket;
    }
    failure = Failure::None;
    return static_cast<Socket>(s);
}

// Whether the connection `s` began comes up by `deadline`: 0, or the
// error that ended it (WSAETIMEDOUT when the deadline came first). select,
// not WSAPoll: older Windows' WSAPoll never tells of a refused connection.
static int connected(SOCKET s, const Deadline &deadline)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    const int ms = deadline.remainingMs();
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    int r = select(0, nullptr, &writable, &failed, &wait);
    if (r < 0)
        return WSAGetLastError();
    if (r == 0)
        return WSAETIMEDOUT;
    int error = 0;
    int len = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &len) != 0)
        return WSAGetLastError();
    return FD_ISSET(s, &failed) && error == 0 ? WSAECONNREFUSED : error;
}

Socket connectTo(const std::string &host, const std::string &port, const Deadline &deadline,
                 Failure &failure, std::string &why)
{
    failure = Failure::Other;
    if (!started()) {
        why = "Winsock did not start";
        return kNoSocket;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        why = reasonOf(rc);
        return kNoSocket;
    }
    SOCKET s = INVALID_SOCKET;
    int error = WSAEADDRNOTAVAIL;
    for (addrinfo *ai = found; ai && s == INVALID_SOCKET && !deadline.expired();
         ai = ai->ai_next) {
        s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = WSAGetLastError();
            continue;
        }
        if (!prepare(s))
            error = WSAGetLastError();
        else if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0)
            error = 0;
        else if ((error = WSAGetLastError()) == WSAEWOULDBLOCK)
            error = connected(s, deadline);
        if (error != 0) {
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        why = error == WSAETIMEDOUT ? "timed out" : reasonOf(error);
        return kNoSocket;
    }
    failure = Failure::None;
    return static_cast<Socket>(s);
}

Socket acceptOne(Socket listener, Failure &failure)
{
    SOCKET s = accept(sockOf(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        failure = failureOf(WSAGetLastError());
        return kNoSocket;
    }
    if (!prepare(s)) {
        failure = failureOf(WSAGetLastError());
        closesocket(s);
        return kNoSocket;
    }
    failure = Failure::None;
    return static_cast<Socket>(s);
}

std::string describe(Socket s, bool peer)
{
    sockaddr_storage addr{};
    int len = sizeof addr;
    auto *sa = reinterpret_cast<sockaddr *>(&addr);
    if ((peer ? getpeername(sockOf(s), sa, &len) : getsockname(sockOf(s), sa, &len)) != 0)
        len = 0;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (len == 0 || getnameinfo(sa, len, host, sizeof host, serv, sizeof serv,
                                NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    char text[NI_MAXHOST + NI_MAXSERV + 4];
    std::snprintf(text, sizeof text, addr.ss_family == AF_INET6 ? "[%s]:%s" : "%s:%s", host,
                  serv);
    return text;
}

void tune(Socket s, const ConnectionTuning &t)
{
    SOCKET fd = sockOf(s);
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, SOL_SOCKET, SO_SNDBUF, t.sendQueue);
    // Idle time and interval as asked; Windows sends its own count of
    // probes (ten), and unacknowledged data ends a connection on its own
    // schedule (no user time-out).
    tcp_keepalive keep{1, static_cast<ULONG>(t.keepIdle) * 1000,
                       static_cast<ULONG>(t.keepInterval) * 1000};
    DWORD unused = 0;
    WSAIoctl(fd, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &unused, nullptr, nullptr);
}

PortHandle handleOf(Socket s)
{
    return s == kNoSocket ? PortHandle{}
                          : PortHandle{PortHandle::Kind::WinSocket, static_cast<std::uintptr_t>(s)};
}

void closeSocket(Socket s)
{
    if (s != kNoSocket)
        closesocket(sockOf(s));
}

void resetAndClose(Socket s)
{
    linger reset{1, 0};
    setsockopt(sockOf(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset),
               sizeof reset);
    closesocket(sockOf(s));
}

bool hungUp(Socket s)
{
    WSAPOLLFD pfd{sockOf(s), POLLRDNORM, 0};
    if (WSAPoll(&pfd, 1, 0) <= 0)
        return false;
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    // Readable: the end of its sending side, unless data comes first
    // (Windows has no POLLRDHUP to tell them apart).
    char c;
    int n = recv(sockOf(s), &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

long receiveNow(Socket s, char *buf, int max, Failure &failure)
{
    int n = recv(sockOf(s), buf, max, 0);
    failure = n < 0 ? failureOf(WSAGetLastError()) : Failure::None;
    return n;
}

long sendNow(Socket s, const char *buf, int count, Failure &failure)
{
    int n = send(sockOf(s), buf, count, 0);
    failure = n < 0 ? failureOf(WSAGetLastError()) : Failure::None;
    return n;
}

bool waitWritable(Socket s, int ms)
{
    WSAPOLLFD pfd{sockOf(s), POLLWRNORM, 0};
    return WSAPoll(&pfd, 1, ms) != 0;
}

long queuedIn(Socket s)
{
    u_long queued = 0;
    return ioctlsocket(sockOf(s), FIONREAD, &queued) == 0 ? static_cast<long>(queued) : -1;
}

namespace {

WSAEVENT eventOf(std::intptr_t poller)
{
    return reinterpret_cast<WSAEVENT>(poller);
}

// What sets the event: a connection waiting, data (again after each
// receive), the peer's end.
constexpr long kReadyEvents = FD_ACCEPT | FD_READ | FD_CLOSE;

} // namespace

bool Waiter::open()
{
    close();
    WSAEVENT event = WSACreateEvent(); // manual-reset, not set
    if (event == WSA_INVALID_EVENT)
        return false;
    poller_ = reinterpret_cast<std::intptr_t>(event);
    return true;
}

void Waiter::close()
{
    for (Socket &w : watched_) {
        if (w != kNoSocket)
            WSAEventSelect(sockOf(w), nullptr, 0);
        w = kNoSocket;
    }
    if (poller_ != -1)
        WSACloseEvent(eventOf(poller_));
    poller_ = -1;
    holding_ = false;
}

bool Waiter::add(Socket s)
{
    for (Socket &w : watched_)
        if (w == kNoSocket) {
            // A condition already true (data queued) sets the event at once.
            if (poller_ != -1 &&
                WSAEventSelect(sockOf(s), eventOf(poller_), kReadyEvents) != 0)
                return false;
            w = s;
            return true;
        }
    return false;
}

void Waiter::remove(Socket s)
{
    for (Socket &w : watched_)
        if (w == s && s != kNoSocket) {
            // Left non-blocking, as every socket here is.
            WSAEventSelect(sockOf(s), nullptr, 0);
            w = kNoSocket;
        }
}

bool Waiter::wait(int ms)
{
    WSAPOLLFD fds[2];
    ULONG n = 0;
    for (Socket w : watched_)
        if (w != kNoSocket)
            fds[n++] = {sockOf(w), POLLRDNORM, 0};
    if (n == 0) { // nothing to watch (out of sockets): the time passes
        Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms));
        return true;
    }
    return WSAPoll(fds, n, ms) >= 0;
}

PortHandle Waiter::handle() const
{
    return poller_ == -1 ? PortHandle{}
                         : PortHandle{PortHandle::Kind::WinHandle,
                                      static_cast<std::uintptr_t>(poller_)};
}

void Waiter::settle()
{
    if (poller_ == -1)
        return;
    WSAResetEvent(eventOf(poller_));
    WSAPOLLFD fds[2];
    ULONG n = 0;
    for (Socket w : watched_)
        if (w != kNoSocket)
            fds[n++] = {sockOf(w), POLLRDNORM, 0};
    if (holding_ || (n > 0 && WSAPoll(fds, n, 0) > 0))
        WSASetEvent(eventOf(poller_));
}

void Waiter::holdReady(bool held)
{
    holding_ = held;
    if (held && poller_ != -1)
        WSASetEvent(eventOf(poller_));
    // Let go, the event stays set until the next settle() finds nothing.
}

void Waiter::watched(PortHandle (&out)[2]) const
{
    for (int i = 0; i < 2; ++i)
        out[i] = handleOf(watched_[i]);
}

} // namespace net
