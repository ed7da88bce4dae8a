// What carries a COM port's bytes: a serial device, a virtual port, a
// network port (raw TCP, RFC 2217), or a pacer in front of any of these.
// The driver (comport.cpp) keeps what every port shares (bytes read past a
// termination byte, the strict line's model, a cut line, what became of the
// last write) and asks the port's transport for the rest, through this
// interface only. A new kind of port is one file that implements Transport
// and one of the makers at the end.
//
// No operating-system header here: a transport's file includes its own.
//
// Threads: the driver calls a transport from one thread at a time (calls
// for one port must not overlap). A transport that runs a thread of its own
// owns it: it stops the thread in close() and in its destructor.
#pragma once

#include "line_format.h"
#include "line_mismatch.h"
#include "orvo_clock.h"
#include "orvo_comport.h"

#include <cstdint>
#include <memory>
#include <string>

// What an event loop watches to learn that a read may make progress: a
// POSIX file descriptor, or a Windows HANDLE (a waitable object) or SOCKET,
// held by value. `kind` None: nothing to watch.
struct PortHandle {
    enum class Kind : std::uint8_t { None, Descriptor, WinHandle, WinSocket };

    Kind kind = Kind::None;
    std::uintptr_t value = 0;

    static PortHandle descriptor(int fd)
    {
        return fd < 0 ? PortHandle{} : PortHandle{Kind::Descriptor, static_cast<std::uintptr_t>(fd)};
    }
    bool valid() const { return kind != Kind::None; }
    // The file descriptor, or -1 when the handle is not one.
    int fd() const { return kind == Kind::Descriptor ? static_cast<int>(value) : -1; }
};

// What a write did: `taken` as the driver's write returns it (the bytes
// taken, or a negative COM_ERR_* code when none were), `fate` a COM_SENT_*
// code, `lost` the bytes lost (see GetComSent).
struct WriteOutcome {
    int taken = 0;
    int fate = 0; // COM_SENT_DELIVERED
    long long lost = 0;
};

// The far end as a transport sees it (see GetComLine).
struct PeerState {
    bool peer = false;      // a client or controller holds the far end
    bool reads = false;     // what is written now reaches it (a network
                            // controller done sending still reads replies)
    unsigned arrivals = 0;  // how many times one came to a far end nobody held
};

class PacedLine; // wire_timing.h

class Transport {
public:
    virtual ~Transport() = default;

    // Opens COM `port` on `device` (the name the driver was given or found,
    // "tcp:..." and the like included) at `line`. Called again on an open
    // transport: one that serves the same device keeps its far end (a
    // connected client stays connected) and takes the new line settings;
    // any other closes first. 0, or a negative COM_ERR_* code, told to the
    // user (ComMessage) with the reason; the transport is closed then.
    virtual int open(int port, const char *device, const LineFormat &line) = 0;

    // Whether this open transport serves `device`, so that open() keeps its
    // far end.
    virtual bool serves(const char *device) const = 0;

    // Closes everything, stopping the transport's threads. Safe when closed.
    virtual void close() = 0;

    // Up to `max` bytes, waiting until `deadline`: the bytes read, 0 when
    // none came by then, or a negative COM_ERR_* code when the port failed.
    virtual int read(char *buf, int max, const Deadline &deadline) = 0;

    // Sends `count` bytes (`count` > 0). Only a device waits, at most until
    // `deadline`, for room; every other transport never waits (an event
    // loop writes), and what it cannot take now is lost or refused as its
    // outcome says.
    virtual WriteOutcome write(const char *buf, int count, const Deadline &deadline) = 0;

    // Waits until the bytes written have left, at most until `deadline`: 0
    // when they have (a transport whose bytes are on their way once written
    // returns 0 at once), COM_ERR_TIMEOUT when some are still queued, or
    // another negative COM_ERR_* code.
    virtual int drain(const Deadline &deadline) = 0;

    // Throws away what the far end sent and nobody read, including bytes
    // still on their way; requests of the protocol among them are still
    // answered, by `deadline`. 0, or a negative COM_ERR_* code.
    virtual int discardInput(const Deadline &deadline) = 0;

    // Throws away what was written and has not left. 0, or a negative
    // COM_ERR_* code.
    virtual int discardOutput() = 0;

    // Cuts (`connected` false) or restores the line, as pulling and
    // plugging the cable would: a virtual port hangs up its client and
    // offers a new far end at the same place, a network port drops its
    // controller, a device drops (raises) its modem outputs. 0, or a
    // negative COM_ERR_* code (the transport is closed then).
    virtual int setConnected(bool connected) = 0;

    // Whether a client or controller holds the far end, and how many came.
    // A query: it changes nothing (connections are taken by reads).
    virtual PeerState peerState() = 0;

    // Modem lines as GetComModemLines and SetComModemLines tell them
    // (COM_MODEM_* bits); COM_ERR_NOT_SUPPORTED where the port has none.
    virtual int modemLines(unsigned *breaks)
    {
        (void)breaks;
        return COM_ERR_NOT_SUPPORTED;
    }
    virtual int setModemLines(int lines)
    {
        (void)lines;
        return COM_ERR_NOT_SUPPORTED;
    }

    // Readable when a read may make progress; the same for as long as the
    // port stays open, through cuts and reopens (see ComReadableFd).
    virtual PortHandle readableHandle() const = 0;

    // A strict line's view of the far end: its settings and how its reads
    // present errors, given the port's own (`ours`). False where they
    // cannot be known (a device, raw TCP).
    virtual bool farEnd(const LineFormat &ours, LineFormat &theirs, InputErrorFlags &flags)
    {
        (void)ours, (void)theirs, (void)flags;
        return false;
    }

    // Whether the far end asked for flow control and holds it off now (RTS
    // off under RTS/CTS on RFC 2217): then nothing is sent.
    virtual bool peerHoldsOff() { return false; }

    // The bytes a write took: a transport that tells the user about bytes
    // that went nowhere (a virtual port) counts them here. `unheard`:
    // nobody held the far end; else they are on their way.
    virtual void noteSent(int count, bool unheard) { (void)count; (void)unheard; }

    // For a pacer: the line it paces in place of the driver, or null when
    // this transport cannot be paced (a POSIX device: its wire has its own
    // time; a Windows COM port is as often a virtual pair, and is paced).
    virtual PacedLine *pacedLine() { return nullptr; }
};

// The transports a build has, each in a file of its own; a maker returns
// null where the build has no such transport (virtual ports on Windows).
// The driver picks by the device's name.
std::unique_ptr<Transport> makeDeviceTransport();  // a serial device
std::unique_ptr<Transport> makeVirtualTransport(); // "pty", "pty:PATH"
std::unique_ptr<Transport> makeNetworkTransport(); // "tcp:ADDRESS", "rfc2217:ADDRESS"
// "socket://HOST:PORT", "rfc2217://HOST:PORT": a client of a network port
std::unique_ptr<Transport> makeNetworkClientTransport();

// The device COM `port` opens when none is named, in the device
// transport's file: "/dev/ttyS<port-1>" on Linux, "COM<port>" on Windows.
std::string defaultDevice(int port);

struct WireTimingModel; // wire_timing_model.h
class LineFilter;

// A pacer in front of a transport that delivers at once (one whose
// pacedLine() is not null), timing its bytes like a wire. It owns that
// transport and its own thread; open, close and the line go through to it.
class PacedTransport : public Transport {
public:
    // The model and the line's framing it paces with (a far end's own, when
    // it asks for one, wins); takes effect for the bytes that come next.
    virtual void configure(const WireTimingModel &model, const LineFormat &line) = 0;
    // The bytes both ways go through `filter` (null: none), which must
    // outlive the pacer or be replaced first.
    virtual void setFilter(LineFilter *filter) = 0;
    // The transport paced.
    virtual Transport &line() = 0;
    // Stops pacing and gives the transport paced back, still open.
    virtual std::unique_ptr<Transport> release() = 0;
};

// Starts pacing `line`, which is open. Null when the pacer cannot start,
// with a negative COM_ERR_* code in `error`; `line` is closed then.
std::unique_ptr<PacedTransport> makePacedTransport(std::unique_ptr<Transport> line, int &error);
