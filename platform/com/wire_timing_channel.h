// What a pacer (wire_timing.h) needs of the system: the channel between
// the driver and the pacer's thread, the thread's wait, and the thread
// itself. A stream socket pair, an eventfd and ppoll on POSIX
// (wire_timing_posix.cpp); a loopback TCP connection, a loopback datagram
// socket and WSAPoll on Windows (wire_timing_win.cpp), where every handle
// a network port's line waits on is a socket too, and an event loop waits
// on an event the driver's end sets.
//
// No operating-system header here.
#pragma once

#include "orvo_clock.h"
#include "net_socket.h"
#include "transport.h"

#include <cstdint>
#include <functional>
#include <thread>

struct LineWatch; // wire_timing.h

class PacerChannel {
public:
    PacerChannel() = default;
    ~PacerChannel() { close(); }
    PacerChannel(const PacerChannel &) = delete;
    PacerChannel &operator=(const PacerChannel &) = delete;

    // Makes both ends and the stop signal; the driver may write
    // `driverQueue` bytes ahead of the pacer, as into a UART's queue. False
    // when the system refused (then closed).
    bool open(int driverQueue);
    void close();

    // The driver's end: what an event loop watches (a descriptor on POSIX;
    // on Windows an event, set while the pacer's bytes wait), the same
    // from open to close; up to `max` bytes,
    // waiting until `deadline` (0 when none came, COM_ERR_IO once the
    // channel failed); a write that never waits (the bytes taken, 0 when
    // the queue is full, COM_ERR_IO).
    PortHandle driverHandle() const;
    int driverRead(char *buf, int max, const Deadline &deadline);
    int driverWrite(const char *buf, int count);
    // Throws away what the pacer delivered and the driver has not read.
    void discardAtDriver();

    // The pacer's end, never waiting: what the driver wrote (0 when
    // nothing), bytes handed to the driver (how many its queue took, 0
    // when full), and a discard of what the driver wrote.
    int pacerRead(char *buf, int max);
    int pacerSend(const char *buf, int count);
    void discardAtPacer();

    // Asks the thread's wait to end with `stop`, and takes the request back
    // once the thread has ended.
    void requestStop();
    void clearStop();

    // What ended a wait.
    struct Woken {
        bool failed = false;     // the wait itself failed: the thread ends
        bool stop = false;       // requestStop
        bool fromDriver = false; // the driver wrote
        bool lineIn = false;     // the line may have something to take in
    };
    // Waits for the stop signal; for what the driver writes (`fromDriver`);
    // for room in the driver's queue (`toDriver`); for the line as `line`
    // says; at most until `due` on the Timer() clock (none when negative).
    Woken wait(const LineWatch &line, bool fromDriver, bool toDriver, double due);

    // Runs `body` on a thread of its own, which takes none of the program's
    // signals and meets its due times as closely as the system allows.
    static std::thread startThread(std::function<void()> body);

private:
    std::intptr_t driver_ = -1; // the driver's end (descriptor or SOCKET)
    std::intptr_t pacer_ = -1;  // the pacer's end
    std::intptr_t stop_ = -1;   // the stop signal: an eventfd, a datagram socket
    net::Waiter ready_;         // Windows: the event an event loop waits on
};
