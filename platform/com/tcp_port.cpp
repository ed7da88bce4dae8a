#include "tcp_port.h"

#include "orvo_comport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Pending connections the kernel holds for us: one becomes the controller,
// the others are refused at the next call; more only load the machine.
constexpr int kBacklog = 8;

// A controller gone without a word (cable, crash of its host) shows after
// this much silence plus kKeepCount unanswered probes kKeepInterval apart;
// data it never acknowledges ends the connection after kUserTimeoutMs.
constexpr int kKeepIdle = 10;
constexpr int kKeepInterval = 5;
constexpr int kKeepCount = 3;
constexpr int kUserTimeoutMs = 30000;

// Paced, what a controller's socket has not taken yet; more than this is a
// controller that asks (telnet polls) and never reads.
constexpr size_t kHeldBackMax = 65536;

// The controller's output queue in the kernel (which doubles it): writes
// never wait for it, and a controller that lets it fill is disconnected.
constexpr int kSendQueue = 65536;

// Splits "[HOST:]PORT" or "[V6]:PORT"; false when it is neither.
bool splitAddress(const char *address, std::string &host, std::string &port)
{
    std::string text(address);
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        host = "127.0.0.1";
        port = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string::npos)
            return false; // an IPv6 address needs its brackets
    }
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(port) <= 65535;
}

// The socket's own address (or its peer's) as "127.0.0.1:40123" or
// "[::1]:40123".
void describe(int fd, bool peer, char *out, size_t size)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto *sa = reinterpret_cast<sockaddr *>(&addr);
    if ((peer ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len)) != 0)
        len = 0;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (len == 0 || getnameinfo(sa, len, host, sizeof host, serv, sizeof serv,
                                NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        std::snprintf(out, size, "?");
        return;
    }
    std::snprintf(out, size, addr.ss_family == AF_INET6 ? "[%s]:%s" : "%s:%s", host, serv);
}

void setOption(int fd, int level, int name, int value)
{
    setsockopt(fd, level, name, &value, sizeof value);
}

void reasonOf(int error, char (&why)[128])
{
    char text[128];
    std::snprintf(why, sizeof why, "%s", strerror_r(error, text, sizeof text));
}

// A listening socket, or -1 with the reason in `why`.
int listenOn(const std::string &host, const std::string &port, int &error, char (&why)[128])
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        error = rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
        if (rc == EAI_SYSTEM)
            reasonOf(error, why);
        else
            std::snprintf(why, sizeof why, "%s", gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    error = EADDRNOTAVAIL;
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
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, kBacklog) != 0) {
            error = errno;
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        reasonOf(error, why);
    return fd;
}

} // namespace

int TcpPort::open(int port, Kind kind, const char *address, const LineFormat &line)
{
    const char *kindName = kind == kRaw ? "TCP" : "RFC 2217";
    std::string host;
    std::string service;
    if (std::strlen(address) >= sizeof address_ || !splitAddress(address, host, service)) {
        ComMessage("COM%d: \"%s\" is no %s address; give [HOST:]PORT", port, address,
                   kindName);
        return COM_ERR_OPEN;
    }
    int error = 0;
    char why[128];
    int fd = listenOn(host, service, error, why);
    if (fd < 0) {
        ComMessage("COM%d: cannot listen on %s: %s", port, address, why);
        return error == EADDRINUSE ? COM_ERR_BUSY : COM_ERR_OPEN;
    }
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
        if (ep >= 0)
            ::close(ep);
        ::close(fd);
        return COM_ERR_OPEN;
    }

    active_ = true;
    kind_ = kind;
    port_ = port;
    listen_ = fd;
    epoll_ = ep;
    conn_ = -1;
    listenPaused_ = false;
    heldBack_.clear();
    portLine_ = line;
    std::memcpy(address_, address, std::strlen(address) + 1);

    char where[96];
    describe(fd, false, where, sizeof where);
    ComMessage("COM%d: %s port ready, connect a controller to %s", port, kindName, where);
    return 0;
}

void TcpPort::close()
{
    if (!active_)
        return;
    for (int *fd : {&conn_, &listen_, &epoll_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    heldBack_.clear();
    active_ = false;
}

bool TcpPort::serves(Kind kind, const char *address) const
{
    return active_ && kind_ == kind && std::strcmp(address_, address) == 0;
}

void TcpPort::setPortLine(const LineFormat &line)
{
    std::lock_guard<std::mutex> hold(lock_);
    portLine_ = line;
    codec_.setPortLine(line);
}

LineFormat TcpPort::line() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return lineLocked();
}

LineFormat TcpPort::lineLocked() const
{
    return kind_ == kRfc2217 && conn_ >= 0 ? codec_.line() : portLine_;
}

void TcpPort::setPaced(bool paced)
{
    std::lock_guard<std::mutex> hold(lock_);
    paced_ = paced;
}

bool TcpPort::hasController() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return conn_ >= 0 && !controllerGone();
}

bool TcpPort::controllerReads() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return conn_ >= 0;
}

void TcpPort::dropController()
{
    std::lock_guard<std::mutex> hold(lock_);
    endConnection("disconnected");
}

int TcpPort::read(char *buf, int max, const Deadline &deadline)
{
    if (max <= 0)
        return 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            int n = readNow(buf, max, deadline);
            if (n > 0)
                return n;
        }
        // Telnet commands alone never end the wait, but never extend it.
        if (deadline.expired())
            return 0;
        epoll_event ev[4];
        int r = epoll_wait(epoll_, ev, 4, deadline.remainingMs());
        if (r < 0 && errno != EINTR)
            return 0;
    }
}

// Takes waiting connections and the data there now: the data bytes, or 0.
int TcpPort::readNow(char *buf, int max, const Deadline &deadline)
{
    resumeListening();
    acceptWaiting();
    if (conn_ < 0 || doneSending_)
        return 0;
    int n = receive(buf, max, deadline);
    return n > 0 ? n : 0;
}

int TcpPort::write(const char *buf, int count, const Deadline &deadline)
{
    std::lock_guard<std::mutex> hold(lock_);
    resumeListening();
    acceptWaiting();
    if (conn_ < 0)
        return 0;
    if (kind_ == kRaw)
        return sendAll(buf, count, deadline) ? count : -1;
    // Telnet: every 0xFF of the data goes out doubled.
    const char *end = buf + count;
    for (const char *p = buf; p < end;) {
        const void *ff = std::memchr(p, TelnetCodec::kIac, static_cast<size_t>(end - p));
        const char *upTo = ff ? static_cast<const char *>(ff) + 1 : end;
        if (!sendAll(p, static_cast<int>(upTo - p), deadline) ||
            (ff && !sendAll(upTo - 1, 1, deadline)))
            return -1;
        p = upTo;
    }
    return count;
}

void TcpPort::discardInput(const Deadline &deadline)
{
    std::lock_guard<std::mutex> hold(lock_);
    resumeListening();
    acceptWaiting();
    if (conn_ < 0 || doneSending_)
        return;
    // Only what is queued now: a controller that keeps sending must not
    // hold the call.
    int queued = 0;
    if (ioctl(conn_, FIONREAD, &queued) != 0)
        return;
    char buf[4096];
    while (queued > 0 && conn_ >= 0) {
        int chunk = queued < static_cast<int>(sizeof buf) ? queued : static_cast<int>(sizeof buf);
        if (receive(buf, chunk, deadline) < 0)
            break;
        queued -= chunk;
    }
}

void TcpPort::acceptWaiting()
{
    if (listenPaused_)
        return;
    for (;;) {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays waiting and the socket readable: stop
                // watching it until the next call, or every wait would spin.
                epoll_ctl(epoll_, EPOLL_CTL_DEL, listen_, nullptr);
                listenPaused_ = true;
                return;
            }
            continue; // that connection failed on its way in; try the next
        }
        if (conn_ >= 0 && controllerGone())
            endConnection("left");
        if (conn_ < 0)
            takeController(fd);
        else
            refuse(fd);
    }
}

void TcpPort::resumeListening()
{
    if (!listenPaused_)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &ev) == 0)
        listenPaused_ = false;
}

void TcpPort::takeController(int fd)
{
    // Replies are single short lines: each goes out at once, not held back
    // for the acknowledgement of the one before.
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, SOL_SOCKET, SO_SNDBUF, kSendQueue);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdle);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepInterval);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(fd);
        return;
    }
    conn_ = fd;
    sessions_++;
    arrivals_++;
    heldBack_.clear();
    doneSending_ = false;
    refusalTold_ = false;
    codec_.reset(portLine_);
    describe(fd, true, peer_, sizeof peer_);
    ComMessage("COM%d: controller %s connected", port_, peer_);
}

void TcpPort::refuse(int fd)
{
    if (!refusalTold_) {
        char who[64];
        describe(fd, true, who, sizeof who);
        ComMessage("COM%d: refused %s: controller %s is served", port_, who, peer_);
        refusalTold_ = true;
    }
    // A reset rather than a close: a flood of refused connections leaves
    // nothing behind in TIME_WAIT.
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

bool TcpPort::controllerGone() const
{
    if (doneSending_)
        return true;
    pollfd pfd{conn_, POLLIN | POLLRDHUP, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void TcpPort::endConnection(const char *why)
{
    if (conn_ < 0)
        return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, conn_, nullptr);
    ::close(conn_);
    conn_ = -1;
    sessions_++;
    heldBack_.clear();
    ComMessage("COM%d: controller %s %s", port_, peer_, why);
}

// One receive without waiting: the data bytes it brought (telnet commands
// taken out and answered), or -1 when nothing was there or the connection
// ended.
int TcpPort::receive(char *buf, int max, const Deadline &deadline)
{
    ssize_t n = recv(conn_, buf, static_cast<size_t>(max), MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            endConnection("left");
        return -1;
    }
    if (n == 0) {
        // Done sending; it may still read. No longer watched: a closed
        // socket polls readable for ever.
        doneSending_ = true;
        epoll_ctl(epoll_, EPOLL_CTL_DEL, conn_, nullptr);
        return -1;
    }
    if (kind_ == kRaw)
        return static_cast<int>(n);
    std::string replies;
    int data = codec_.decode(buf, static_cast<int>(n), replies);
    if (paced_)
        sendLater(replies.data(), static_cast<int>(replies.size()));
    else if (!replies.empty())
        sendAll(replies.data(), static_cast<int>(replies.size()), deadline);
    return data;
}

bool TcpPort::sendAll(const char *buf, int count, const Deadline &deadline)
{
    while (count > 0 && conn_ >= 0) {
        ssize_t n = send(conn_, buf, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            buf += n;
            count -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{conn_, POLLOUT, 0};
            int r = poll(&pfd, 1, deadline.remainingMs());
            if (r < 0 && errno == EINTR)
                continue;
            if (r > 0)
                continue; // room, or an error the next send reports
            endConnection("took no output in time; disconnected");
            return false;
        }
        endConnection("left");
        return false;
    }
    return conn_ >= 0;
}

// Paced: what the socket does not take now waits in `heldBack_`, in order.
void TcpPort::sendLater(const char *buf, int count)
{
    heldBack_.append(buf, static_cast<size_t>(count));
    if (!sendHeldBack() && heldBack_.size() > kHeldBackMax)
        endConnection("took no output in time; disconnected");
}

// Whether nothing is held back any more (a connection that failed holds
// nothing).
bool TcpPort::sendHeldBack()
{
    while (!heldBack_.empty() && conn_ >= 0) {
        ssize_t n = send(conn_, heldBack_.data(), heldBack_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            heldBack_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        endConnection("left");
    }
    return true;
}

void TcpPort::pollFor(pollfd (&fds)[2], bool in, bool out)
{
    std::lock_guard<std::mutex> hold(lock_);
    fds[0] = {in ? epoll_ : -1, POLLIN, 0};
    fds[1] = {out && conn_ >= 0 ? conn_ : -1, POLLOUT, 0};
}

int TcpPort::takeIn(char *buf, int max)
{
    std::lock_guard<std::mutex> hold(lock_);
    return readNow(buf, max, Deadline(0.0));
}

bool TcpPort::flushOut()
{
    std::lock_guard<std::mutex> hold(lock_);
    return sendHeldBack();
}

int TcpPort::giveOut(const char *buf, int count, unsigned session)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (session != sessions_.load())
        return -1; // meant for a controller that has gone
    if (conn_ < 0)
        return count; // nobody listens
    if (!sendHeldBack())
        return 0;
    if (kind_ == kRaw) {
        sendLater(buf, count);
        return count;
    }
    // Telnet: every 0xFF of the data goes out doubled.
    std::string escaped;
    escaped.reserve(static_cast<size_t>(count));
    for (const char *p = buf; p < buf + count; ++p) {
        escaped += *p;
        if (static_cast<unsigned char>(*p) == TelnetCodec::kIac)
            escaped += *p;
    }
    sendLater(escaped.data(), static_cast<int>(escaped.size()));
    return count;
}

bool TcpPort::farEndFormat(LineFormat &line) const
{
    std::lock_guard<std::mutex> hold(lock_);
    line = lineLocked();
    return true;
}

void TcpPort::setModemState(unsigned char lines)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::string notice;
    codec_.setModemState(lines, notice);
    if (notice.empty() || conn_ < 0)
        return;
    if (paced_)
        sendLater(notice.data(), static_cast<int>(notice.size()));
    else
        sendAll(notice.data(), static_cast<int>(notice.size()), Deadline(1.0));
}

unsigned char TcpPort::modemState() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return codec_.modemState();
}

bool TcpPort::controllerLines(bool &dtr, bool &rts, unsigned &breaks) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const bool there = conn_ >= 0 && kind_ == kRfc2217;
    dtr = there && codec_.dtr();
    rts = there && codec_.rts();
    breaks = codec_.breaks();
    return kind_ == kRfc2217;
}

bool TcpPort::controllerHolds() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return kind_ == kRfc2217 && conn_ >= 0 && codec_.hardwareFlow() && !codec_.rts();
}
