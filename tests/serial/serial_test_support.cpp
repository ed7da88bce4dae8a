/*
 * Moves bytes over file descriptors within a time limit, and wraps the two ends of a
 * pseudo-terminal on top of that. Both classes open their descriptor non-blocking and pass it to
 * sendAll and receiveFor, which wait in poll and measure their deadlines with wallSeconds. A
 * failed write throws, while a read that ends early just returns what it has.
 */
#include "serial_test_support.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

void sendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    double until = wallSeconds() + 5.0;
    // After 5 seconds the loop ends without an error, so a peer that stops reading leaves the rest
    // unsent.
    while (done < bytes.size() && wallSeconds() < until) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 50);
        } else {
            throw std::runtime_error("write to the line failed");
        }
    }
}

std::string receiveFor(int fd, double seconds, size_t max)
{
    std::string got;
    double until = wallSeconds() + seconds;
    while (got.size() < max) {
        // Truncates to whole milliseconds: with 0.0009 s left this gives 0 and the loop ends,
        // rather than polling with a zero time-out.
        int ms = static_cast<int>((until - wallSeconds()) * 1000.0);
        if (ms <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            continue;
        char buf[4096];
        // Never reads past max, so surplus bytes stay queued for the next call: with max 6 and 8
        // bytes waiting, 2 remain.
        size_t want = std::min(sizeof buf, max - got.size());
        ssize_t n = read(fd, buf, want);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

PtyLine::PtyLine()
{
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[64];
    // The far end cannot be opened until unlockpt has succeeded, so this comes before the path is
    // handed out.
    if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0 ||
        ptsname_r(fd_, name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal");
    path_ = name;
}

PtyLine::~PtyLine()
{
    hangUp();
}

void PtyLine::send(const std::string &bytes)
{
    sendAll(fd_, bytes);
}

std::string PtyLine::receive(double seconds, size_t max)
{
    return receiveFor(fd_, seconds, max);
}

void PtyLine::hangUp()
{
    if (fd_ >= 0)
        close(fd_);
    // Marks the descriptor as gone, so the destructor does not close it again after an explicit
    // hangUp.
    fd_ = -1;
}

PortClient::PortClient(const std::string &path)
{
    // A failed open does not throw; fd_ stays negative and connected() reports it.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

PortClient::~PortClient()
{
    if (fd_ >= 0)
        close(fd_);
}

void PortClient::send(const std::string &bytes)
{
    sendAll(fd_, bytes);
}

std::string PortClient::receive(double seconds, size_t max)
{
    return receiveFor(fd_, seconds, max);
}

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto secs = [](const timeval &tv) { return tv.tv_sec + tv.tv_usec * 1e-6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

double wallSeconds()
{
    timespec ts{};
    // Unaffected by changes to the system's date, which would otherwise stretch or cut the
    // deadlines.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void assignPort(int port, const std::string &device)
{
    setenv(("ORVO_COM" + std::to_string(port)).c_str(), device.c_str(), 1);
}

std::string linkTarget(const std::string &path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink adds no terminating null, so the length must come from n.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
