// What a pacer needs to be told, without the pacer itself: the timing
// model asked for and the filter its bytes may go through. No
// operating-system header here.
#pragma once

#include "line_format.h"

#include <string>

// The timing model a port asks for (port_options.h).
struct WireTimingModel {
    bool wire = false;
    int latencyMs = 0; // the latency timer, 0 when off

    bool on() const { return wire || latencyMs > 0; }
};

// The time one character takes on a wire: a start bit, the data bits, the
// parity bit if any, the stop bits, at the baud rate. Seconds.
double characterTime(const LineFormat &line);

// An adapter's packet: it delivers at once when this many bytes wait.
constexpr int kAdapterPacketBytes = 62;

// Changes the bytes before the pacer times them (a strict line's
// receiver), as they come: the client's a write at a time, the driver's as
// read. Called on the pacer's thread.
class LineFilter {
public:
    // Appends to `out` what the receiving side takes of `count` bytes going
    // to the client (`toClient`) or to the driver. Returns the time the
    // `count` bytes take on the sender's wire, over which `out` is spread,
    // or a negative number to pace `out` as any bytes.
    virtual double filter(bool toClient, const char *buf, int count, std::string &out) = 0;

protected:
    ~LineFilter() = default;
};
