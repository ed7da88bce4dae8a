// The framing of a serial line: what one byte costs on the wire. A network
// port keeps the one its controller asked for (RFC 2217), or else the one
// the port was opened with.
#pragma once

struct LineFormat {
    int baud;         // bits per second
    int parity;       // COM_PARITY_*
    int dataBits;     // 5 to 8
    int stopHalfBits; // 2, 3 or 4: one, one and a half or two stop bits
};
