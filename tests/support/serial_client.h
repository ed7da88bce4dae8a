// A controller on the far end of a serial line: opens a device path in raw
// mode and writes and reads as a user's program would.
#pragma once

#include <string>

class SerialClient {
public:
    SerialClient() = default;
    ~SerialClient();
    SerialClient(const SerialClient &) = delete;
    SerialClient &operator=(const SerialClient &) = delete;

    bool open(const std::string &path);
    // Connects to a network port on this machine instead, as a controller on
    // the network does (raw TCP, no delay for small writes).
    bool openTcp(int port);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool write(const std::string &bytes);
    // One line up to and including "\n"; empty when none came in time.
    std::string readLine(double seconds);
    // Everything that arrives within `seconds`.
    std::string readFor(double seconds);
    // Whether the far end hangs up (end of file or EIO) within `seconds`;
    // what arrives meanwhile is dropped.
    bool waitForHangUp(double seconds);
    // Drops what is waiting to be read.
    void drain();
    // Sends `command` and returns the first line that answers it (lines that
    // were already on their way are skipped by draining first).
    std::string query(const std::string &command, double seconds = 5.0);
    // A query asked again when no reply comes, as a controller does: a
    // command that lands in the instant between a tick's read and its reply
    // is dropped by the instrument. Empty when no attempt was answered.
    std::string ask(const std::string &command, int attempts = 3, double seconds = 3.0);

private:
    int fd_ = -1;
    std::string pending_;
};

// A pseudo-terminal pair in raw mode, for a test to play the far end of a
// line: returns the near end's descriptor (or -1) and puts the device path a
// client opens in `farEnd`.
int OpenRawPty(std::string &farEnd);

// A TCP socket listening on 127.0.0.1 at a port the system picks, for a
// test to play a network instrument: its descriptor (or -1), the port in
// `port`.
int ListenOnLoopback(int &port);
