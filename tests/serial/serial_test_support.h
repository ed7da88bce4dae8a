// Helpers for the serial library's tests: the far end of a line as a
// controller program sees it, and a few measurements.
#pragma once

#include "Orvo_RS232.h"
#include "test_environment.h"

#include <string>

// A pseudo-terminal pair whose far end the library opens by device path
// (ORVO_COM<n> set to it); the test holds the near end and plays the
// instrument's counterpart.
class PtyLine {
public:
    PtyLine();
    ~PtyLine();
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    const std::string &devicePath() const { return path_; }
    void send(const std::string &bytes);
    // Everything that arrives within `seconds` (until `max` bytes).
    std::string receive(double seconds, size_t max = 65536);
    // The peer goes away, as a device that is unplugged.
    void hangUp();

private:
    int fd_ = -1;
    std::string path_;
};

// A client of a virtual port: opens its published link as any serial
// program would, without configuring anything.
class PortClient {
public:
    explicit PortClient(const std::string &path);
    ~PortClient();
    PortClient(const PortClient &) = delete;
    PortClient &operator=(const PortClient &) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string &bytes);
    std::string receive(double seconds, size_t max = 65536);

private:
    int fd_ = -1;
};

// Writes and reads a file descriptor with a deadline.
void sendAll(int fd, const std::string &bytes);
std::string receiveFor(int fd, double seconds, size_t max);

// CPU time (user + system) this process has used, in seconds.
double cpuSeconds();

// Seconds since an arbitrary origin, monotonic.
double wallSeconds();

// Where the symbolic link at `path` points; empty when it is none.
std::string linkTarget(const std::string &path);

// Points COM `port` at `device` (a device path, "pty" or "pty:PATH").
void assignPort(int port, const std::string &device);
