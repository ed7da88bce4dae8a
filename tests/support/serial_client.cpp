#include "serial_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "orvo_clock.h"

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
    if (tcgetattr(fd_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    pending_.clear();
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
    for (int attempt = 0; attempt < attempts; attempt++) {
        std::string line = query(command, seconds);
        if (!line.empty())
            return line;
    }
    return std::string();
}
