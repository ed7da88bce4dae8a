// A strict line: where both sides' line settings can be known, the bytes
// between them arrive as a UART at the receiving side's settings takes them
// (line_mismatch.h), and each error found is told to the handler installed
// (SetComLineErrorHandler). Asked for with ORVO_STRICT_LINE=1, read when a
// port opens.
//
// What can be known: on a virtual port the controller's rate and stop bits,
// read from its terminal settings (the pseudo-terminal keeps 8 data bits and
// no parity whatever it is asked, so its size and parity are taken to be the
// port's own), and how its input presents errors; on an RFC 2217 port all
// that its controller negotiated. A raw TCP port or a device learns nothing
// (a device's UART does this itself).
#pragma once

#include "line_format.h"
#include "line_mismatch.h"

#include <string>
#include <vector>


// "9600 8N1", "1200 7E2": a line as users write it.
std::string lineText(const LineFormat &line);

// Errors of one kind in one stretch of bytes: `outgoing` when the port sent
// them.
struct LineErrorCount {
    bool outgoing;
    LineError error;
    int count;
    LineFormat from, to;
};

// Appends to `out` what a receiver at `to`, presenting errors as `flags`
// ask, reads of `count` bytes sent at `from`, and appends to `errors` each
// kind of error among them.
void carryAcross(bool outgoing, const LineFormat &from, const LineFormat &to,
                 const InputErrorFlags &flags, const char *bytes, int count, std::string &out,
                 std::vector<LineErrorCount> &errors);

// Tells the handler of each, as errors of COM `port`.
void reportLineErrors(int port, const std::vector<LineErrorCount> &errors);
