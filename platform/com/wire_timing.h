// Timing of a line that has none of its own (a virtual or network port):
// each byte takes the time its line settings give on a wire, and the bytes
// to the client may be held as a USB serial adapter's latency timer holds
// them.
#pragma once

#include "line_format.h"
#include "transport.h"
#include "wire_timing_channel.h"
#include "wire_timing_model.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a pacer's thread waits on for its line: handles readable when the
// client sent something (or, on a network port, a connection waits), and
// one writable once the line takes more. A line that no handle tells of (a
// Windows COM port) is looked at every `checkEvery` seconds instead.
struct LineWatch {
    PortHandle in[2];
    PortHandle out;
    double checkEvery = 0.0; // 0: the handles tell
};

// What carries the bytes between a pacer and the client, without timing of
// its own: a pseudo-terminal, a network connection. While a pacer runs, its
// thread makes these calls; none of them waits.
class PacedLine {
public:
    // Fills `watch` with what to wait on to read from the client (`in`)
    // and to write once the line takes more (`out`); a handle not needed
    // stays none.
    virtual void watchFor(LineWatch &watch, bool in, bool out) = 0;
    // Bytes from the client: how many, 0 when none are there now, -1 once
    // the line failed for good.
    virtual int takeIn(char *buf, int max) = 0;
    // Sends what the line holds back from an earlier giveOut; false while
    // some is still held.
    virtual bool flushOut() { return true; }
    // Bytes to the client of `session`: how many the line took (0: none
    // now, poll to write), -1 when they cannot be delivered (they are lost):
    // the line failed, or that client has gone.
    virtual int giveOut(const char *buf, int count, unsigned session) = 0;
    // A number that changes when a client comes or goes: bytes on their way
    // to one client never reach the next.
    virtual unsigned session() const = 0;
    // The framing the far end asked for, when it can ask (RFC 2217).
    virtual bool farEndFormat(LineFormat &) const { return false; }
    // Told by the pacer when it starts and stops driving the line, while its
    // thread does not run.
    virtual void setPaced(bool) {}

protected:
    ~PacedLine() = default;
};

// A pacer between the driver and a line that delivers at once. The driver
// reads and writes `fd()` as it would the line itself; a thread moves the
// bytes between the two when they are due.
//
// The pacer owns its thread: stop() (and the destructor) ends it, pause()
// ends it for a while. Lock order: `lock_` first, then the line's own
// (TcpPort's, a virtual port's count lock) or the filter's; the filter
// holds its lock while it calls nothing, and the line calls nobody back.
class WireTiming {
public:
    WireTiming() = default;
    ~WireTiming() { stop(); }
    WireTiming(const WireTiming &) = delete;
    WireTiming &operator=(const WireTiming &) = delete;

    // Starts pacing `line`, which must outlive the pacer. 0, or a negative
    // COM_ERR_* code.
    int start(PacedLine *line);
    // Stops the thread and closes the driver's end; bytes not yet
    // delivered are lost, as on a cable pulled out.
    void stop();
    bool isOn() const { return running_; }

    // Stops the thread while the line is made anew (a hang-up), and starts
    // it again on the new line: bytes on their way are lost, as on a cable
    // pulled out; the driver's end stays. `resume` returns 0, or a
    // negative COM_ERR_* code (then stop).
    void pause();
    int resume();

    // The model and the line's framing it paces with (a far end's own, when
    // it asks for one, wins); takes effect for the bytes that come next.
    void configure(const WireTimingModel &model, const LineFormat &line);

    // The bytes both ways go through `filter` (null: none), which must
    // outlive the pacer or be replaced first.
    void setFilter(LineFilter *filter);

    // Throws away what the driver wrote and the client has not been given:
    // for the client of the line's `session` (PacedLine::session), which
    // has just come, bytes meant for the one before. The driver calls it
    // before it writes for that client.
    void discardOutput(unsigned session);

    // The driver's end: what an event loop watches, a read of what has
    // arrived (as Transport::read) and a write that never waits (the bytes
    // taken, 0 when the queue is full, COM_ERR_IO).
    PortHandle driverHandle() const { return channel_.driverHandle(); }
    int driverRead(char *buf, int max, const Deadline &deadline)
    {
        return channel_.driverRead(buf, max, deadline);
    }
    int driverWrite(const char *buf, int count) { return channel_.driverWrite(buf, count); }

    // Throws away what the client wrote and the driver has not read,
    // including bytes still on the wire.
    void discardInput();

private:
    struct Timed {
        double due;
        char byte;
    };

    void loop();
    void followLine();
    void clearOutput();
    bool readFromClient(double now);
    void readFromDriver(double now);
    void deliverToDriver(double now);
    void passThroughAdapter(double now);
    bool writeToClient();
    double nextDue() const;

    bool running_ = false;
    bool threadRuns_ = false;
    PacedLine *line_ = nullptr; // owned by the caller
    std::atomic<LineFilter *> filter_{nullptr}; // owned by the caller
    PacerChannel channel_; // the driver's end, the pacer's, the thread's wait
    std::thread thread_;

    std::mutex lock_; // everything below
    bool wire_ = false;
    double charTime_ = 0.0;
    int latencyMs_ = 0;
    unsigned session_ = 0;
    std::deque<Timed> toDriver_;   // on the wire from the client
    double inLineFree_ = 0.0;      // when the wire towards the driver is free
    std::deque<Timed> toClient_;   // on the wire towards the client
    double outLineFree_ = 0.0;
    std::vector<char> adapter_;    // held by the adapter's latency timer
    double adapterDue_ = 0.0;
    std::vector<char> delivered_;  // due at the client, not yet taken by it
};
