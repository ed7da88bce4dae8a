// The engine's serial ports: a table of COM ports addressed by number,
// opened on POSIX terminals (termios, raw mode) or on pseudo-terminals the
// driver creates itself (virtual ports). Used by the serial library only.
//
// Which device COM n opens: the environment variable ORVO_COM<n> names it
// (ORVO_COM1=/dev/ttyUSB0); unset, COM n is /dev/ttyS<n-1>. ORVO_COM<n>=pty
// or ORVO_COM<n>=pty:PATH makes COM n a virtual port whose far end is
// published as a symbolic link at PATH (default Orvo_COM<n> in
// $XDG_RUNTIME_DIR, else in the temporary directory).
// ORVO_COM<n>=tcp:[HOST:]PORT makes COM n a network port: it listens on HOST
// (default 127.0.0.1; an IPv6 address in brackets) and serves one
// controller at a time over raw TCP; rfc2217:[HOST:]PORT does the same
// speaking RFC 2217 (telnet COM-PORT-OPTION). PORT 0 takes a free port; the
// message that announces the port names it. socket://HOST:PORT and
// rfc2217://HOST:PORT are the controller's end: COM n connects to such a
// port and behaves as a device (the RFC 2217 one sets the far end's line).
//
// Virtual and network ports deliver bytes at once unless timed like a line
// (read when the port opens): ORVO_WIRE_TIMING=1 makes each data byte take
// the time its line settings (an RFC 2217 controller's own) give on a wire,
// both ways; ORVO_LATENCY_TIMER=MS holds the bytes to the client as a USB
// serial adapter's latency timer does.
//
// A program may give a port these settings itself, in place of the
// variables (SetComPortOptions, orvo_port_options.h).
//
// Results are 0 (or a byte count) on success and a negative COM_ERR_* code
// on failure. Calls for one port must not overlap.
#pragma once

#include <cstddef>

enum { COM_MIN_PORT = 1, COM_MAX_PORT = 255 };

// Parity codes.
enum { COM_PARITY_NONE = 0, COM_PARITY_ODD = 1, COM_PARITY_EVEN = 2, COM_PARITY_MARK = 3,
       COM_PARITY_SPACE = 4 };

enum {
    COM_ERR_BAD_PORT = -1,      // port number outside COM_MIN_PORT..COM_MAX_PORT
    COM_ERR_NOT_OPEN = -2,      // that port is not open
    COM_ERR_BAD_PARAMETER = -3, // a rate, parity, size, stop bits or time-out not supported
    COM_ERR_OPEN = -4,          // the device cannot be opened or configured
    COM_ERR_BUSY = -5,          // another process holds the device
    COM_ERR_IO = -6,            // the device failed or went away
    COM_ERR_TIMEOUT = -7,       // nothing could be written before the time-out
    COM_ERR_NOT_SUPPORTED = -8, // the port has no such thing (a pseudo-terminal's modem lines)
};

// Opens and configures COM `port`; an empty or null `deviceName` means the
// device for that port number (see above), else `deviceName` is the path of
// a terminal device. A port already open under that number is closed
// first; a virtual port reopened with the same link keeps its
// pseudo-terminal, and a network port reopened on the same address keeps
// listening, so a connected client stays connected. The queue sizes are accepted for compatibility; the kernel sizes
// its own queues. Time-out 10 s until SetComTime.
int OpenComConfig(int port, const char *deviceName, int baud, int parity, int dataBits,
                  int stopBits, int inQueueSize, int outQueueSize);

// Closes the port (and removes a virtual port's link). 0, or an error when
// it was not open.
int CloseCom(int port);

// Messages for the user, one line each without a line end: where a virtual
// or network port can be reached, why a port could not be opened, which
// controller connected to a network port or left it. Delivered to the
// handler installed last, on the thread that caused them; with no handler
// (the default) they are dropped. A null `fn` removes the handler.
typedef void (*ComMessageFn)(const char *line, void *context);
void SetComMessageHandler(ComMessageFn fn, void *context);
void ComMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A strict line (ORVO_STRICT_LINE=1, read when a virtual or RFC 2217 port
// opens): where the far end's line settings can be known (a virtual port's
// rate and stop bits from its terminal settings, everything an RFC 2217
// controller negotiated), bytes between two sides whose rate, data bits or
// parity differ arrive as a UART at the receiver's settings takes them, and
// each write or read that met errors tells the handler, per kind: `error`
// "framing", "parity", "break" or "overrun", `count` characters, the
// sender's and receiver's settings as "9600 8N1". `outgoing`: in what the
// port sent (as the far end reads it), else in what it received. The
// handler runs on the thread of the call that met the error; a null `fn`
// removes it.
struct ComLineError {
    int port;
    int outgoing;
    const char *error;
    int count;
    const char *sender;
    const char *receiver;
};
typedef void (*ComLineErrorFn)(const ComLineError *error, void *context);
void SetComLineErrorHandler(ComLineErrorFn fn, void *context);

// The next write's first character reaches the far end with a framing
// (COM_LINE_ERROR_FRAMING) or parity error, presented as the far end's
// input settings ask (see SetComLineErrorHandler; where they cannot be
// known, the character comes as sent), and told to the handler. 0 clears.
enum { COM_LINE_ERROR_FRAMING = 1, COM_LINE_ERROR_PARITY = 2 };
int MarkComLineError(int port, int error);

// Modem lines, as the controller sees them: the instrument's outputs CTS,
// DSR, RI and CD, and the controller's own DTR and RTS. On an RFC 2217 port
// they are telnet's (NOTIFY-MODEMSTATE, SET-CONTROL); on a device the
// instrument's DTR drives the controller's DSR and CD and its RTS the
// controller's CTS through a null-modem cable (RI cannot be driven), and the
// controller's DTR and RTS are read as the instrument's DSR and CTS. A
// pseudo-terminal and a raw TCP port have none: COM_ERR_NOT_SUPPORTED.
enum { COM_MODEM_DTR = 0x01, COM_MODEM_RTS = 0x02, COM_MODEM_CTS = 0x10, COM_MODEM_DSR = 0x20,
       COM_MODEM_RI = 0x40, COM_MODEM_CD = 0x80 };
// COM_MODEM_* bits, or an error; `breaks` (may be null) gets how many
// breaks the controller has begun since the port opened.
int GetComModemLines(int port, unsigned *breaks);
// Sets the instrument's outputs (COM_MODEM_CTS, _DSR, _RI, _CD bits of
// `lines`). 0, or an error.
int SetComModemLines(int port, int lines);

// Driver stop, when the serial library is unloaded: closes every open port.
// While a virtual port is open, a process ended by a signal whose default
// action ends it (and which the program left at that default) still
// removes the port's link; the last close gives those signals back.
void StopComDriver();

// Time-out in seconds of every later read and write; a negative one (or
// NaN) means no waiting.
int SetComTime(int port, double seconds);

// Throws away bytes received and not yet read.
int FlushInQ(int port);

// Empties the output queue: on a device, waits at most the time-out for
// the bytes written to leave, and throws away only what is still queued
// then. On a virtual or network port bytes written are already on their
// way to the far end, as on a wire, and stay.
int FlushOutQ(int port);

// Writes `count` bytes. Returns the bytes taken, or an error when none
// were. A device waits at most the time-out for room. A virtual or network
// port never waits: it is a wire, and its controller's queue is bounded.
// With no controller the bytes go nowhere, as on a line nobody listens to;
// a controller that lets its queue fill reads too slowly: a virtual port
// throws away its oldest unread bytes to make room, a network port
// disconnects it. Timed like a line, a port is a UART's queue: what does
// not fit is refused. GetComSent tells what became of the bytes.
int ComWrt(int port, const char *buf, int count);

// What became of the last ComWrt's bytes: a COM_SENT_* code, or an error
// when the port is not open. `lost` (may be null) gets how many bytes that
// write lost: its own that did not fit, and on a virtual port the oldest
// unread ones thrown away to make room (a write that finds the queue full
// is still COM_SENT_DELIVERED then).
enum {
    COM_SENT_DELIVERED = 0,   // queued for the controller
    COM_SENT_NO_PEER = 1,     // nobody connected: the bytes went nowhere
    COM_SENT_CUT = 2,         // the line is cut
    COM_SENT_SLOW_READER = 3, // the controller took nothing more and was disconnected
    COM_SENT_QUEUE_FULL = 4,  // the queue had no room for all of them
    COM_SENT_HELD = 5,        // a strict line's controller held RTS off (flow control)
};
int GetComSent(int port, long long *lost);

// Cuts (`connected` 0) or restores (1) the line of an open port, as pulling
// and plugging its cable would. While cut, writes succeed and send nothing
// and reads wait their time-out and get nothing. Cutting a virtual port
// hangs up its client (the pseudo-terminal closes, so the client's reads
// end with end-of-file or EIO) and quietly publishes a new one at the same
// link for it to open again; cutting a device drops DTR and RTS. Restoring
// throws away what the far end sent meanwhile; restoring at once, with no
// read between (a hang-up), throws nothing away, so a client that came back
// at once is heard. 0, or an error (a virtual port that cannot be made anew
// is closed).
int SetComLine(int port, int connected);

// The line of an open port: COM_LINE_* flags, or an error. COM_LINE_PEER:
// a client holds a virtual port's far end, or a controller is connected to
// a network port and has not closed (or shut down its sending side).
// `arrivals` (may be null) gets how many times a client came to a virtual
// port that nobody held, or a controller connected to a network port, since
// the port number was first opened (0 for a device).
enum { COM_LINE_CUT = 1, COM_LINE_PEER = 2 };
int GetComLine(int port, unsigned *arrivals);

// Reads `count` bytes, waiting at most the time-out. Returns the bytes read
// (fewer, even 0, when the time-out ran out), or an error.
int ComRd(int port, char *buf, int count);

// A descriptor that polls readable when input may be waiting on the port,
// for an event loop: the same number for as long as the port stays open, on
// every kind of port, through cuts of its line (SetComLine) and reopens
// with the same device included: a virtual port's new pseudo-terminal takes
// over the old one's number, so a poll() set once keeps watching. That
// number then names a new terminal: a watch that registers the descriptor
// with the kernel (epoll) is set again after each SetComLine. Poll it only;
// the driver reads, writes and closes it. An error when not open.
int ComReadableFd(int port);
// On Windows, a network port's counterpart: a manual-reset event's HANDLE,
// set when a read may make progress and reset by the reads that took what
// was there; the same for as long as the port stays open, through cuts
// and the controllers that come and go. Wait on it only; the driver sets,
// resets and closes it. Null when not open, for a COM port, and on POSIX.
void *ComReadableEvent(int port);

// Reads up to and including the byte `termChar`, at most `maxCount` bytes,
// waiting at most the time-out. Returns the bytes read (the termination
// byte counts), or an error. Bytes after the termination byte stay queued
// for the next read.
int ComRdTerm(int port, char *buf, int maxCount, int termChar);
