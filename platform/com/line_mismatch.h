// What a UART receives from a sender whose line settings differ from its
// own, and how the receiving side's input settings present the errors.
//
// The model is deterministic: the sender's bits go back to back (start bit,
// data bits least significant first, the parity bit if any, the stop bits)
// with the line idle (mark) before and after; the receiver waits for the line
// to be low, checks the start bit in its middle (a high there is a glitch,
// not a start), samples each data bit, the parity bit and the first stop bit
// in their middles at its own rate, then waits for the next low. A stop bit
// sampled low is a framing error; a frame low throughout is a break. A
// sample that falls exactly on an edge takes the bit that begins there.
// Real receivers check only the first stop bit, so stop bits alone never
// make an error.
#pragma once

#include "line_format.h"

#include <string>
#include <vector>

enum class LineError : unsigned char { None, Framing, Parity, Break, Overrun };

// The name events and messages give an error: "framing", "parity", ...
const char *lineErrorName(LineError error);

struct ReceivedChar {
    unsigned char value; // the data bits sampled, at most the receiver's size
    LineError error;

    bool operator==(const ReceivedChar &) const = default;
};

// True when a receiver at `receiver` takes every character from a sender at
// `sender` as it was sent: same rate, data bits and parity.
bool sameFraming(const LineFormat &sender, const LineFormat &receiver);

// The characters a receiver at `receiver` takes from `count` bytes a sender
// at `sender` sends back to back. Each byte keeps the sender's data bits.
std::vector<ReceivedChar> receiveAcross(const LineFormat &sender, const LineFormat &receiver,
                                        const char *bytes, int count);

// The receiving side's input settings that decide what its reads return
// for a character received with an error (termios IGNBRK, IGNPAR, INPCK,
// PARMRK).
struct InputErrorFlags {
    bool ignoreBreak = false;
    bool ignoreErrors = false; // IGNPAR, with INPCK
    bool checkErrors = false;  // INPCK
    bool markErrors = false;   // PARMRK
};

// Appends what a read returns for `chars`, as Linux's serial driver and
// line discipline present them: a framing or parity error is the character
// as sampled without INPCK; with it, nothing under IGNPAR, 0xFF 0x00 and
// the character under PARMRK, else a NUL. A break is nothing under IGNBRK,
// 0xFF 0x00 0x00 under PARMRK, else a NUL. An overrun adds nothing (the
// byte was lost). A good 0xFF is not doubled here (PARMRK's escape).
void presentReceived(const std::vector<ReceivedChar> &chars, const InputErrorFlags &flags,
                     std::string &out);
