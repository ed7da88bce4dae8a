/*
 * Plays the controller on a serial or TCP line through one non-blocking descriptor, and makes the
 * listening socket or pseudo-terminal for a test that plays the other end. Waits use poll against
 * a Deadline. Bytes read past the end of a line stay in pending_, which readLine and readFor use
 * up first and which drain, open and close empty. query chains drain, write and readLine, and ask
 * repeats query.
 */
#include "serial_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "orvo_clock.h"

int ListenOnLoopback(int &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed addr asks bind for port 0, which lets the kernel choose; getsockname then puts
    // the chosen number in addr. On failure `port` keeps its old value.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

int OpenRawPty(std::string &farEnd)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        return -1;
    }
    // Raw mode stops the terminal from echoing, editing or translating bytes, such as "\r" into
    // "\n". The caller owns the descriptor returned and closes it.
    termios tio{};
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    farEnd = ptsname(master);
    return master;
}

SerialClient::~SerialClient()
{
    close();
}

bool SerialClient::open(const std::string &path)
{
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        return false;
    termios tio{};
    // A path that is not a terminal fails here and is used as it is.
    if (tcgetattr(fd_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    pending_.clear();
    return true;
}

bool SerialClient::openTcp(int port)
{
    close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The socket becomes non-blocking only after connect, which would otherwise return at once
    // with EINPROGRESS and be taken for a failure.
    if (connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
        fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) {
        close();
        return false;
    }
    return true;
}

void SerialClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

bool SerialClient::write(const std::string &bytes)
{
    size_t done = 0;
    Deadline deadline(5.0);
    // A partial write moves `done` on and the rest is tried again; a full buffer is waited on for
    // up to 20 ms a turn. After 5 seconds the result is false, though some bytes may have gone
    // out.
    while (done < bytes.size() && !deadline.expired()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 20);
        } else {
            return false;
        }
    }
    return done == bytes.size();
}

std::string SerialClient::readFor(double seconds)
{
    std::string out;
    out.swap(pending_);
    Deadline deadline(seconds);
    char buf[4096];
    while (!deadline.expired()) {
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, deadline.remainingMs());
        if (r <= 0)
            continue;
        ssize_t n = ::read(fd_, buf, sizeof buf);
        // At end of file poll returns at once every time, so the short delay keeps the loop from
        // spinning until the deadline. A real error such as EIO ends the loop early with what has
        // arrived.
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        else if (n == 0)
            Delay(0.01);
    }
    return out;
}

bool SerialClient::waitForHangUp(double seconds)
{
    Deadline deadline(seconds);
    char buf[4096];
    while (!deadline.expired()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, deadline.remainingMs()) <= 0)
            continue;
        // Tested before reading, so bytes still queued at the hang-up do not delay the answer.
        if (p.revents & (POLLHUP | POLLERR))
            return true;
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

std::string SerialClient::readLine(double seconds)
{
    Deadline deadline(seconds);
    char buf[4096];
    for (;;) {
        // The buffer is searched before the deadline is checked, so a line already held is
        // returned even with `seconds` at 0. If one read brings "A\nB\n", this call returns "A\n"
        // and the next returns "B\n" without reading. An unfinished line stays in pending_ after a
        // timeout.
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            return line;
        }
        if (deadline.expired())
            return std::string();
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, deadline.remainingMs()) <= 0)
            continue;
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
            pending_.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return std::string();
        else if (n == 0)
            Delay(0.01);
    }
}

void SerialClient::drain()
{
    pending_.clear();
    // tcflush works on terminals only; on a TCP socket the read loop does the emptying. That loop
    // ends because a non-blocking read returns -1 once nothing is left.
    tcflush(fd_, TCIFLUSH);
    char buf[4096];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
}

std::string SerialClient::query(const std::string &command, double seconds)
{
    drain();
    write(command);
    return readLine(seconds);
}

std::string SerialClient::ask(const std::string &command, int attempts, double seconds)
{
    // Each attempt drains first, so a late answer that arrived before the repeat is dropped. With
    // the defaults, silence costs up to about 9 seconds of reading.
    for (int attempt = 0; attempt < attempts; attempt++) {
        std::string line = query(command, seconds);
        if (!line.empty())
            return line;
    }
    return std::string();
}
