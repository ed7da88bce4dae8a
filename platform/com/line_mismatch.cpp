/*
 * Replays a sender's bytes as a line waveform, samples it at another receiver's settings, and
 * turns the resulting characters into what a read would return. receiveAcross lays every byte out
 * as half-bit levels, then walks them in integer time, so the same input gives the same characters
 * and errors. Its output is the input of presentReceived, which applies the receiver's error flags
 * and appends to the caller's string. The parity helpers serve both the sending and the sampling
 * half, and no state is kept between calls.
 */
#include "line_mismatch.h"

#include "orvo_comport.h"

#include <algorithm>
#include <cstdint>

namespace {

int parityBits(int parity) { return parity == COM_PARITY_NONE ? 0 : 1; }

// The parity bit a sender adds to `data` (its `bits` low bits).
int parityBit(int parity, unsigned data, int bits)
{
    int ones = 0;
    for (int i = 0; i < bits; ++i)
        ones += (data >> i) & 1;
    // 0x41 has two ones, so odd parity adds 1 and even adds 0; space parity takes the default, 0.
    switch (parity) {
    case COM_PARITY_ODD: return (ones & 1) ? 0 : 1;
    case COM_PARITY_EVEN: return ones & 1;
    case COM_PARITY_MARK: return 1;
    default: return 0;
    }
}

} // namespace

const char *lineErrorName(LineError error)
{
    switch (error) {
    case LineError::Framing: return "framing";
    case LineError::Parity: return "parity";
    case LineError::Break: return "break";
    case LineError::Overrun: return "overrun";
    case LineError::None: break;
    }
    return "none";
}

bool sameFraming(const LineFormat &sender, const LineFormat &receiver)
{
    // Stop bits are left out because the receiver samples only the first one.
    return sender.baud == receiver.baud && sender.dataBits == receiver.dataBits &&
           sender.parity == receiver.parity;
}

std::vector<ReceivedChar> receiveAcross(const LineFormat &sender, const LineFormat &receiver,
                                        const char *bytes, int count)
{
    std::vector<ReceivedChar> out;
    // Both rates must be positive: half is a divisor below, and a zero rxBit would keep the hunt
    // from advancing.
    if (count <= 0 || sender.baud <= 0 || receiver.baud <= 0)
        return out;
    // The sender's line in half bits (one and a half stop bits need them).
    std::vector<uint8_t> halves;
    for (int i = 0; i < count; ++i) {
        unsigned data = static_cast<unsigned char>(bytes[i]) & ((1u << sender.dataBits) - 1);
        auto put = [&](int bit, int n) { halves.insert(halves.end(), static_cast<size_t>(n),
                                                       static_cast<uint8_t>(bit)); };
        put(0, 2);
        for (int b = 0; b < sender.dataBits; ++b)
            put((data >> b) & 1, 2);
        if (sender.parity != COM_PARITY_NONE)
            put(parityBit(sender.parity, data, sender.dataBits), 2);
        put(1, sender.stopHalfBits);
    }
    // Time in exact units of 1 / (2 * sender rate * receiver rate) seconds:
    // a sender's half bit is `receiver.baud` units, a receiver's bit
    // 2 * `sender.baud`.
    const int64_t half = receiver.baud;
    const int64_t rxBit = 2 * static_cast<int64_t>(sender.baud);
    const int64_t end = half * static_cast<int64_t>(halves.size());
    // Past the last stop bit the line idles high, so a frame that starts late can still be sampled
    // without reading outside halves.
    auto level = [&](int64_t t) { return t >= end ? 1 : halves[static_cast<size_t>(t / half)]; };

    const int frameBits = receiver.dataBits + parityBits(receiver.parity);
    int64_t hunt = 0;
    while (hunt < end) {
        // The first low at or after `hunt`.
        size_t i = static_cast<size_t>(hunt / half);
        while (i < halves.size() && halves[i] != 0)
            ++i;
        if (i >= halves.size())
            break;
        // The hunt may resume inside a low half bit, and the start must not move back before it.
        // With 8N1, sending 0x00 at 9600 to 19200 gives a break with its stop sample at 182400,
        // inside the half bit that began at 172800; the next frame starts at 182400 and yields
        // 0x80.
        int64_t start = std::max(hunt, static_cast<int64_t>(i) * half);
        int64_t middle = start + rxBit / 2;
        if (level(middle) != 0) { // a glitch, not a start bit
            hunt = middle;
            continue;
        }
        unsigned data = 0;
        bool allLow = true;
        for (int b = 0; b < receiver.dataBits; ++b) {
            int bit = level(middle + (1 + b) * rxBit);
            data |= static_cast<unsigned>(bit) << b;
            allLow = allLow && bit == 0;
        }
        LineError error = LineError::None;
        if (receiver.parity != COM_PARITY_NONE) {
            int bit = level(middle + (1 + receiver.dataBits) * rxBit);
            allLow = allLow && bit == 0;
            // Parity is checked against the data as sampled, not as sent.
            if (bit != parityBit(receiver.parity, data, receiver.dataBits))
                error = LineError::Parity;
        }
        // An all-low frame under odd parity was marked Parity above, since 1 was expected; Break
        // replaces that.
        int64_t stop = middle + (1 + frameBits) * rxBit;
        // A receiver tells a break first, then a parity error, then framing.
        if (level(stop) == 0 && allLow)
            error = LineError::Break;
        else if (level(stop) == 0 && error == LineError::None)
            error = LineError::Framing;
        out.push_back({static_cast<unsigned char>(data), error});
        // The receiver looks for the next start from the middle of the stop bit.
        hunt = stop;
    }
    return out;
}

void presentReceived(const std::vector<ReceivedChar> &chars, const InputErrorFlags &flags,
                     std::string &out)
{
    for (const ReceivedChar &c : chars) {
        char value = static_cast<char>(c.value);
        switch (c.error) {
        case LineError::None:
            out += value;
            break;
        case LineError::Break:
            if (flags.ignoreBreak)
                break;
            // The explicit length keeps the NUL, which a plain C string would drop; the line below
            // adds the third byte.
            if (flags.markErrors)
                out += std::string("\xff\0", 2);
            out += '\0';
            break;
        case LineError::Framing:
        case LineError::Parity:
            if (!flags.checkErrors) {
                out += value;
                break;
            }
            if (flags.ignoreErrors)
                break;
            if (flags.markErrors) {
                out += std::string("\xff\0", 2);
                out += value;
            } else {
                out += '\0';
            }
            break;
        case LineError::Overrun:
            break;
        }
    }
}
