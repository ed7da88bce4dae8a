// A pacer's channel on Windows: a loopback TCP connection between the
// driver and the pacer's thread (Winsock has no socket pair), a loopback
// datagram socket that stops the thread, and WSAPoll, which waits on the
// sockets a network port's line gives too. A line no socket tells of (a COM
// port) is looked at on a schedule (LineWatch::checkEvery). An event loop
// waits on the driver's end through a net::Waiter's event, settled after
// each of the driver's reads.
#include "wire_timing.h"

#include "net_socket.h"
#include "orvo_comport.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

SOCKET sockOf(std::intptr_t s)
{
    return static_cast<SOCKET>(s);
}

void setOption(SOCKET s, int level, int name, int value)
{
    setsockopt(s, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

bool nonBlocking(SOCKET s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

bool sameAddress(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Reads `s` empty, without waiting.
void drain(SOCKET s)
{
    char buf[4096];
    while (recv(s, buf, sizeof buf, 0) > 0) {
    }
}

// Milliseconds until `due` (Timer() clock), rounded up so a wait never ends
// just before it and spins; -1 (no time-out) for a negative `due`.
int msUntil(double due)
{
    if (due < 0.0)
        return -1;
    double ms = std::ceil(std::max(0.0, due - Timer()) * 1000.0);
    return ms >= 2147483647.0 ? 2147483647 : static_cast<int>(ms);
}

// A connected pair of loopback TCP sockets: the driver's end connects, the
// pacer's is accepted, and only a connection from the driver's own address
// is taken.
bool connectedPair(SOCKET &driver, SOCKET &pacer, int queue)
{
    driver = pacer = INVALID_SOCKET;
    net::Failure failure;
    std::string why;
    net::Socket listener = net::listenOn("127.0.0.1", "0", 1, failure, why);
    if (listener == net::kNoSocket)
        return false;
    // The pacer's end inherits the listener's receive queue.
    setOption(sockOf(listener), SOL_SOCKET, SO_RCVBUF, queue);
    sockaddr_in at{};
    int len = sizeof at;
    bool ok = getsockname(sockOf(listener), reinterpret_cast<sockaddr *>(&at), &len) == 0;
    SOCKET out = ok ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    ok = out != INVALID_SOCKET && connect(out, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    sockaddr_in ours{};
    len = sizeof ours;
    ok = ok && getsockname(out, reinterpret_cast<sockaddr *>(&ours), &len) == 0;
    SOCKET in = INVALID_SOCKET;
    Deadline deadline(5.0);
    while (ok && in == INVALID_SOCKET && !deadline.expired()) {
        net::Socket s = net::acceptOne(listener, failure);
        if (s == net::kNoSocket) {
            WSAPOLLFD pfd{sockOf(listener), POLLRDNORM, 0};
            ok = failure == net::Failure::WouldBlock || failure == net::Failure::Interrupted;
            if (ok)
                WSAPoll(&pfd, 1, deadline.remainingMs());
            continue;
        }
        sockaddr_in peer{};
        len = sizeof peer;
        if (getpeername(sockOf(s), reinterpret_cast<sockaddr *>(&peer), &len) == 0 &&
            sameAddress(peer, ours))
            in = sockOf(s);
        else
            net::closeSocket(s); // another program's: not ours to take
    }
    net::closeSocket(listener);
    if (!ok || in == INVALID_SOCKET || !nonBlocking(out)) {
        if (out != INVALID_SOCKET)
            closesocket(out);
        if (in != INVALID_SOCKET)
            closesocket(in);
        return false;
    }
    setOption(out, SOL_SOCKET, SO_SNDBUF, queue);
    // Each write goes at once, as a UART takes a byte.
    setOption(out, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(in, IPPROTO_TCP, TCP_NODELAY, 1);
    driver = out;
    pacer = in;
    return true;
}

// A datagram socket on loopback that a stop request sends itself.
SOCKET stopSignal()
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || !nonBlocking(s)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Up to `max` bytes from the driver's end, as PacerChannel::driverRead.
int receive(SOCKET driver, char *buf, int max, const Deadline &deadline)
{
    for (;;) {
        WSAPOLLFD pfd{driver, POLLRDNORM, 0};
        int r = WSAPoll(&pfd, 1, deadline.remainingMs());
        if (r < 0)
            return COM_ERR_IO;
        if (r == 0)
            return 0;
        int n = recv(driver, buf, max, 0);
        if (n > 0)
            return n;
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        return COM_ERR_IO; // the pacer's end is gone
    }
}

} // namespace

bool PacerChannel::open(int driverQueue)
{
    close();
    SOCKET driver, pacer;
    if (!connectedPair(driver, pacer, driverQueue))
        return false;
    driver_ = static_cast<std::intptr_t>(driver);
    pacer_ = static_cast<std::intptr_t>(pacer);
    SOCKET stop = stopSignal();
    if (stop == INVALID_SOCKET) {
        close();
        return false;
    }
    stop_ = static_cast<std::intptr_t>(stop);
    if (!ready_.open() || !ready_.add(driver_)) {
        close();
        return false;
    }
    return true;
}

void PacerChannel::close()
{
    ready_.close(); // first: it lets go of the driver's end
    for (std::intptr_t *s : {&stop_, &pacer_, &driver_}) {
        if (*s != -1)
            closesocket(sockOf(*s));
        *s = -1;
    }
}

PortHandle PacerChannel::driverHandle() const
{
    return ready_.handle();
}

int PacerChannel::driverRead(char *buf, int max, const Deadline &deadline)
{
    int n = receive(sockOf(driver_), buf, max, deadline);
    ready_.settle();
    return n;
}

int PacerChannel::driverWrite(const char *buf, int count)
{
    int n = send(sockOf(driver_), buf, count, 0);
    if (n > 0)
        return n;
    return n < 0 && WSAGetLastError() == WSAEWOULDBLOCK ? 0 : COM_ERR_IO;
}

void PacerChannel::discardAtDriver()
{
    drain(sockOf(driver_));
    ready_.settle();
}

int PacerChannel::pacerRead(char *buf, int max)
{
    int got = recv(sockOf(pacer_), buf, max, 0);
    return got > 0 ? got : 0;
}

int PacerChannel::pacerSend(const char *buf, int count)
{
    int done = send(sockOf(pacer_), buf, count, 0);
    return done > 0 ? done : 0;
}

void PacerChannel::discardAtPacer()
{
    drain(sockOf(pacer_));
}

void PacerChannel::requestStop()
{
    sockaddr_in self{};
    int len = sizeof self;
    getsockname(sockOf(stop_), reinterpret_cast<sockaddr *>(&self), &len);
    const char one = 1;
    sendto(sockOf(stop_), &one, 1, 0, reinterpret_cast<sockaddr *>(&self), len);
}

void PacerChannel::clearStop()
{
    drain(sockOf(stop_));
}

PacerChannel::Woken PacerChannel::wait(const LineWatch &line, bool fromDriver, bool toDriver,
                                       double due)
{
    WSAPOLLFD fds[5];
    ULONG n = 0;
    int lineFrom = 0, lineTo = 0; // the line's entries: [lineFrom, lineTo)
    auto add = [&](std::intptr_t s, SHORT events) {
        if (s != -1 && events != 0)
            fds[n++] = {sockOf(s), events, 0};
    };
    add(stop_, POLLRDNORM);
    const ULONG driverAt = n;
    add(pacer_, static_cast<SHORT>((fromDriver ? POLLRDNORM : 0) | (toDriver ? POLLWRNORM : 0)));
    const bool driverWatched = n > driverAt;
    lineFrom = static_cast<int>(n);
    for (const PortHandle &h : line.in)
        if (h.kind == PortHandle::Kind::WinSocket)
            add(static_cast<std::intptr_t>(h.value), POLLRDNORM);
    lineTo = static_cast<int>(n);
    if (line.out.kind == PortHandle::Kind::WinSocket)
        add(static_cast<std::intptr_t>(line.out.value), POLLWRNORM);

    int ms = msUntil(due);
    if (line.checkEvery > 0.0) {
        int every = msUntil(Timer() + line.checkEvery);
        ms = ms < 0 ? every : std::min(ms, every);
    }
    Woken woken;
    int r = WSAPoll(fds, n, ms);
    if (r < 0) {
        int error = WSAGetLastError();
        // A socket of the line closed by the driver's thread since the
        // watch was taken (a connection ended on a discard): the next watch
        // leaves it out, and the line is looked at meanwhile.
        woken.lineIn = error == WSAENOTSOCK;
        woken.failed = error != WSAEINTR && error != WSAENOTSOCK;
        return woken;
    }
    woken.lineIn = line.checkEvery > 0.0;
    if (r == 0)
        return woken;
    woken.stop = fds[0].revents != 0;
    woken.fromDriver = driverWatched && (fds[driverAt].revents & POLLRDNORM) != 0;
    // A controller's connection that ended reads as a hang-up, not as data:
    // taking it in is what ends it.
    for (int i = lineFrom; i < lineTo; ++i)
        if (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR))
            woken.lineIn = true;
    return woken;
}

std::thread PacerChannel::startThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}
