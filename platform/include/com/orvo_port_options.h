// Per-port options a program gives the driver itself, in place of the
// environment variables the driver otherwise reads (orvo_comport.h): a
// program that parses its own configuration (a command line, a settings
// file) hands each port the result, and its environment stays its own.
//
// Each option set wins over its variable; each one left empty falls back to
// the variable, so a caller that sets none behaves as before. The options
// are read when the port next opens (a virtual port's hang-up and reopen
// included); a port already open keeps those it opened with.
#pragma once

#include <optional>
#include <string>

struct ComPortOptions {
    // The device, as ORVO_COM<n> names it: a path, pty, pty:PATH,
    // tcp:[HOST:]PORT or rfc2217:[HOST:]PORT. A name given to OpenComConfig
    // still wins.
    std::optional<std::string> device;
    // ORVO_WIRE_TIMING: each data byte takes its time on a wire.
    std::optional<bool> wireTiming;
    // ORVO_LATENCY_TIMER: milliseconds, 0 (off) to LATENCY_TIMER_MAX_MS.
    std::optional<int> latencyTimerMs;
    // ORVO_STRICT_LINE: bytes between mismatched sides arrive garbled.
    std::optional<bool> strictLine;
    // ORVO_PORT_GROUP: the group that may open a virtual port too; empty:
    // none.
    std::optional<std::string> portGroup;
};

// Replaces the options of COM `port` (all of them: a field left empty goes
// back to its variable). 0; COM_ERR_BAD_PORT for a port outside
// COM_MIN_PORT..COM_MAX_PORT; COM_ERR_BAD_PARAMETER for a latency timer
// outside its range (nothing is changed then). Not to overlap with other
// calls for the same port.
int SetComPortOptions(int port, const ComPortOptions &options);
