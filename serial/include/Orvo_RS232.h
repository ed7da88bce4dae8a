/*
 * Orvo_RS232: one serial (COM) port behind a few calls that work on a port
 * record owned by the caller.
 *
 * The library keeps no port state of its own: everything about a port lives
 * in the caller's Rs232Port, so a caller may hold several records for
 * several ports. Calls must not overlap, not even on different records.
 * Results are 1 for success and 0 for failure. No call prints or logs on
 * its own: the lines meant for a user go to a handler the caller installs
 * (Orvo_rs232SetMessageHandler).
 *
 * COM port n opens the device named by the environment variable ORVO_COM<n>
 * (for example ORVO_COM1=/dev/ttyUSB0), else /dev/ttyS<n-1>. ORVO_COM<n>=pty
 * or ORVO_COM<n>=pty:PATH makes COM n a virtual port: a pseudo-terminal
 * whose far end is published as a symbolic link at PATH (default
 * Orvo_COM<n> in $XDG_RUNTIME_DIR, else in the temporary directory).
 * ORVO_COM<n>=tcp:[HOST:]PORT makes COM n a network port that listens on
 * HOST (default 127.0.0.1) and serves one controller at a time, as a
 * serial device server does; rfc2217:[HOST:]PORT speaks RFC 2217 (telnet
 * COM-PORT-OPTION), for clients such as pyserial's rfc2217://. PORT 0 takes
 * a free port, named in the message that announces it.
 * ORVO_COM<n>=socket://HOST:PORT is the other end, a controller's: COM n
 * connects to an instrument or serial device server listening there (5 s
 * at most; an IPv6 HOST in brackets) and carries raw TCP;
 * rfc2217://HOST:PORT speaks RFC 2217 and sets the record's line settings
 * on the far end at each open (it fails when they are not answered within
 * 5 s or not kept). Such a port behaves as a device: a far end that closes
 * the connection is a device gone away (reads return what came, then fail).
 *
 * On Windows (Orvo_RS232.dll) COM port n is the Windows port \\.\COMn,
 * unless ORVO_COM<n> names another (COM12 or \\.\COM12) or a network port
 * (as above). Virtual ports (pseudo-terminals) do not exist there, and no
 * signal's action is changed.
 *
 * Signals: a process ended by a signal runs no exit handlers, so while a
 * virtual port is open the library handles the signals whose default action
 * ends the process (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
 * SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ) as far as the
 * program left them at that default: the handler removes the links, then
 * the process ends by the same signal, as it would have. When the last
 * virtual port closes, and when the library is unloaded, each gets back the
 * action it had, unless the program has set its own since. A program that
 * handles these signals itself keeps its handlers; its links go when it
 * closes its ports or exits normally. Devices change no signal's action.
 *
 * A virtual or network port delivers bytes at once unless asked, when the
 * port opens, to time them as a line would: ORVO_WIRE_TIMING=1 makes every
 * data byte, both ways, take the time the port's baud rate, parity, data and
 * stop bits give on a wire (on an RFC 2217 port, those its controller asked
 * for; telnet commands are not data and go at once); ORVO_LATENCY_TIMER=MS
 * (0: off, to 255) holds the bytes to the client as a USB serial adapter does,
 * until MS milliseconds have passed since the first of them arrived or 62 of
 * them wait. Bytes still on their way when the client leaves never reach the
 * next one. A timed port runs a thread of its own that moves the bytes.
 */
#ifndef ORVO_RS232_H
#define ORVO_RS232_H

#include <float.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(ORVO_RS232_BUILDING)
#define ORVO_RS232_API __declspec(dllexport)
#else
#define ORVO_RS232_API __declspec(dllimport)
#endif
#elif defined(ORVO_RS232_BUILDING)
#define ORVO_RS232_API __attribute__((visibility("default")))
#else
#define ORVO_RS232_API
#endif

/* Data room of the send and receive buffers. */
#define ORVO_RS232_BUF_SIZE 5120

/* Parity codes. */
enum { ORVO_PARITY_NONE = 0, ORVO_PARITY_ODD = 1, ORVO_PARITY_EVEN = 2,
       ORVO_PARITY_MARK = 3, ORVO_PARITY_SPACE = 4 };

/* The port record. Its layout is part of the library's interface. */
typedef struct Rs232Port {
    int port;     /* COM port number, 1 for COM1 */
    int baudRate; /* bits per second */
    int parity;   /* ORVO_PARITY_* */
    int dataBits; /* 5 to 8 */
    int stopBits; /* 1 or 2 */
    double timeout; /* seconds; applied at open and again before every read */
    int state;    /* 0 closed, 1 open; any other value: writes and reads
                     succeed without I/O */
    int cmdType;  /* the caller's own: never read by the library */
    char sendBuf[ORVO_RS232_BUF_SIZE]; /* sent by a write of the empty text */
    int sendLen;  /* bytes of sendBuf such a write sends */
    char recvBuf[ORVO_RS232_BUF_SIZE + 1]; /* last read's bytes and a NUL */
    int recvLen;  /* data bytes of the last read that received anything */
    int termChar; /* 0 to 255: byte at which a terminated read stops */
} Rs232Port;

/*
 * The record crosses the library boundary by address, so its layout is
 * fixed: "int" is 32 bits, "double" a 64-bit IEEE value, and the offsets
 * below are those of the x86-64 and AArch64 Linux ABIs and of 64-bit
 * Windows.
 */
#ifdef __cplusplus
#define ORVO_RS232_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ORVO_RS232_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
ORVO_RS232_ASSERT(sizeof(int) == 4, "int must be 32 bits");
ORVO_RS232_ASSERT(sizeof(double) == 8 && DBL_MANT_DIG == 53,
                  "double must be a 64-bit IEEE value");
ORVO_RS232_ASSERT(offsetof(Rs232Port, baudRate) == 4, "Rs232Port layout");
ORVO_RS232_ASSERT(offsetof(Rs232Port, stopBits) == 16, "Rs232Port layout");
ORVO_RS232_ASSERT(offsetof(Rs232Port, timeout) == 24, "Rs232Port layout");
ORVO_RS232_ASSERT(offsetof(Rs232Port, state) == 32, "Rs232Port layout");
ORVO_RS232_ASSERT(offsetof(Rs232Port, cmdType) == 36, "Rs232Port layout");
ORVO_RS232_ASSERT(offsetof(Rs232Port, sendBuf) == 40, "Rs232Port layout");
ORVO_RS232_ASSERT(offsetof(Rs232Port, sendLen) == 5160, "Rs232Port layout");
ORVO_RS232_ASSERT(offsetof(Rs232Port, recvBuf) == 5164, "Rs232Port layout");
ORVO_RS232_ASSERT(offsetof(Rs232Port, recvLen) == 10288, "Rs232Port layout");
ORVO_RS232_ASSERT(offsetof(Rs232Port, termChar) == 10292, "Rs232Port layout");
ORVO_RS232_ASSERT(sizeof(Rs232Port) == 10296, "Rs232Port layout");
#undef ORVO_RS232_ASSERT

/*
 * Opens COM port `port` (1 for COM1) and configures it: `baudRate` one of
 * 110 300 600 1200 2400 4800 9600 14400 19200 28800 38400 56000 57600
 * 115200 128000 256000; `parity` an ORVO_PARITY_* code; `dataBits` 5 to 8;
 * `stopBits` 1 or 2. `timeout` (seconds; 0 or less: no waiting) bounds
 * every later read and write; `termChar` (0 to 255) ends terminated reads.
 *
 * The arguments are stored in the record first, so after a failed open the
 * record still holds them, with `state` 0. A record that was open is not
 * closed first, but opening a port number that is already open (by any
 * record) closes the old port before the new one opens (a virtual port
 * keeps its link and its connected client). A parameter
 * outside the lists above makes the open fail; nothing is replaced.
 *
 * `p` may be null (result 0). Returns 1 when the port is open (`state` 1),
 * else 0 (`state` 0).
 */
ORVO_RS232_API int Orvo_rs232Init(Rs232Port *p, int port, int baudRate, int parity,
                                  int dataBits, int stopBits, double timeout,
                                  int termChar);

/*
 * Closes the record's port when `state` is not 0, and sets `state` to 0.
 * A closed record, or a null `p`, is left alone.
 */
ORVO_RS232_API void Orvo_rs232Finish(Rs232Port *p);

/*
 * Writes `text`, a NUL-terminated string, without adding anything (no line
 * end). The empty string sends the first `sendLen` bytes of `sendBuf`
 * instead (nothing for 0). Before writing, bytes that arrived and were not
 * read are thrown away; bytes written earlier still waiting to go out are
 * let go first, for at most the record's `timeout` (what is left then is
 * thrown away).
 *
 * Waits at most the record's `timeout` for the port to take the bytes.
 * Returns 1 when every byte was taken; 0 on a short or failed write, on a
 * closed record (no I/O), for a null `p` or `text`, or for a `sendLen`
 * outside 0..5120. A `state` other than 0 and 1 returns 1 without I/O.
 */
ORVO_RS232_API int Orvo_rs232Wrt(Rs232Port *p, const char *text);

/*
 * Reads into `recvBuf`. `count` above 0 reads that many bytes (at most
 * 5120; a larger count reads 5120); 0 or below reads up to and including
 * the byte `termChar`, at most 5120 bytes. The read waits at most the
 * record's current `timeout`; when it runs out, the bytes received until
 * then are the result.
 *
 * `recvBuf` always ends up NUL-terminated: empty unless something arrived.
 * Returns 1 when at least one byte arrived, and sets `recvLen` to their
 * number. Returns 0, leaving `recvLen` as it was, when nothing arrived
 * before the time-out, on a port error, on a closed record, or for a null
 * `p`. A `state` other than 0 and 1 returns 1 without I/O (`recvBuf`
 * empty, `recvLen` unchanged).
 */
ORVO_RS232_API int Orvo_rs232Rd(Rs232Port *p, int count);

/*
 * Writes `text` as Orvo_rs232Wrt does; when that fails returns 0 at once.
 * Otherwise waits `delay` seconds, reads as Orvo_rs232Rd does with `count`
 * and returns its result.
 */
ORVO_RS232_API int Orvo_rs232WrtRd(Rs232Port *p, const char *text, int count,
                                   double delay);

/*
 * For a program that answers as bytes arrive, from an event loop (poll,
 * select, a toolkit's socket notifier; on Windows WaitForMultipleObjects or
 * a loop that waits on handles), rather than waiting out a read's time-out,
 * and that must not lose what arrives while it writes.
 */

/*
 * A descriptor that polls readable (POLLIN) when input may be waiting on the
 * record's port. It stays the same while the port stays open, through
 * Orvo_rs232SetLine's cuts and restores on every kind of port (a virtual
 * port's new pseudo-terminal takes the old one's number), so a poll() set
 * once keeps working. That number then names a new terminal: a watch that
 * registers the descriptor with the kernel (epoll) is set again after each
 * Orvo_rs232SetLine. Reopening the port on another device or port number
 * may change it. Only poll it: the library reads, writes and closes
 * it. -1 for a closed record (or a `state` other than 1) or a null `p`,
 * and always on Windows, which has no descriptors: a network or wire-timed
 * port gives Orvo_rs232ReadableEvent there, any other COM port neither.
 */
ORVO_RS232_API int Orvo_rs232ReadableFd(const Rs232Port *p);

/*
 * Windows' counterpart of Orvo_rs232ReadableFd: a waitable object's HANDLE,
 * a manual-reset event, that is set when input may be waiting on the
 * record's port: on a network port (tcp:, rfc2217:, socket://, rfc2217://)
 * when a controller connects, bytes arrive or the far end closes; on a
 * wire-timed port (a network or a COM port) when bytes come off the wire.
 * Each read (Orvo_rs232Rd, Orvo_rs232RdAvail and the like) resets it and
 * sets it again when more is waiting, so after a read that took everything
 * (or only the protocol's own bytes) it stays reset until something new
 * comes. It stays the same while the port stays open, through
 * Orvo_rs232SetLine's cuts and restores and the controllers that come and
 * go, so a wait set once keeps working; reopening the port on another
 * device or port number may change it. Only wait on it: the library sets,
 * resets and closes it (never close it, nor set or reset it), and it is
 * invalid once the port is closed (Orvo_rs232Finish). NULL for a closed
 * record (or a `state` other than 1), a null `p`, a COM port that is not
 * wire-timed (which has no such handle: read it on a schedule), and always
 * on Linux, where Orvo_rs232ReadableFd gives a descriptor instead.
 */
ORVO_RS232_API void *Orvo_rs232ReadableEvent(const Rs232Port *p);

/*
 * Reads what has arrived, without waiting: as Orvo_rs232Rd with a count of
 * 5120 and no time-out. Same result and `recvBuf`/`recvLen` rules.
 */
ORVO_RS232_API int Orvo_rs232RdAvail(Rs232Port *p);

/*
 * Writes as Orvo_rs232Wrt does, but throws nothing away first: bytes that
 * arrived and were not read stay for the next read, and bytes still waiting
 * to go out leave before these.
 */
ORVO_RS232_API int Orvo_rs232WrtNoFlush(Rs232Port *p, const char *text);

/*
 * Cuts (`connected` 0) or restores (1) the line of the record's port, as
 * pulling and plugging its cable would. While it is cut, writes succeed and
 * send nothing, and reads wait the time-out and receive nothing. Cutting a
 * virtual port hangs up its controller: the controller's reads end (end of
 * file, or EIO), and a new pseudo-terminal is published at the same link
 * for it to open again. Cutting a network port closes the controller's
 * connection; the port goes on listening for the next one. Cutting a device
 * drops its DTR and RTS lines.
 * Restoring throws away whatever the far end sent while the line was cut;
 * restored at once, with no read between (a cable pulled and plugged back,
 * a hang-up), it throws nothing away, so a controller that came back at once
 * to the new terminal or connection is heard.
 *
 * Returns 1; 0 for a closed record or a null `p`, or when a virtual port
 * cannot be made anew (the record is closed then, `state` 0).
 */
ORVO_RS232_API int Orvo_rs232SetLine(Rs232Port *p, int connected);

/* Flags of Orvo_rs232GetLine. */
enum { ORVO_LINE_CUT = 1,  /* cut by Orvo_rs232SetLine */
       ORVO_LINE_PEER = 2  /* a controller holds a virtual port's far end, or
                              is connected to a network port and has not
                              closed or stopped sending */ };

/*
 * The line of the record's port: ORVO_LINE_* flags, or -1 for a closed
 * record or a null `p`. `arrivals` (may be null) gets how many times a
 * controller has come to the virtual port while nobody held it, or connected
 * to the network port, since the port number was first opened (always 0 for
 * a device).
 */
ORVO_RS232_API int Orvo_rs232GetLine(Rs232Port *p, unsigned *arrivals);

/* Results of Orvo_rs232Sent. */
enum { ORVO_SENT_DELIVERED = 0,   /* queued for the controller */
       ORVO_SENT_NO_CONTROLLER = 1, /* nobody connected: the bytes went nowhere */
       ORVO_SENT_LINE_CUT = 2,    /* the line is cut (Orvo_rs232SetLine) */
       ORVO_SENT_SLOW_READER = 3, /* the controller let its queue fill and was
                                     disconnected (a network port) */
       ORVO_SENT_QUEUE_FULL = 4,  /* the port's queue had no room for all of
                                     them (a device, a timed port) */
       ORVO_SENT_HELD = 5         /* the controller held RTS off on a strict
                                     line with RTS/CTS flow control */ };

/*
 * What became of the bytes of the record's last write. A write returns 1
 * when the port took every byte, as a serial line takes bytes whether
 * anyone listens or not; this tells whether they reached a controller.
 * Writes to a virtual or network port never wait: a controller that lets
 * its queue fill reads too slowly, and a virtual port then throws away the
 * oldest bytes it has not read to make room for the new ones, while a
 * network port disconnects it. `lost` (may be null) gets the bytes the
 * write lost: its own that went nowhere, and bytes of earlier writes thrown
 * away unread. Returns an ORVO_SENT_* code, or -1 for a closed record (or a
 * `state` other than 1) or a null `p`.
 */
ORVO_RS232_API int Orvo_rs232Sent(const Rs232Port *p, long long *lost);

/*
 * Installs `handler` to receive the library's messages for a user, one line
 * each without a line end, for example
 *   "COM1: virtual port ready, connect a controller to /run/user/1000/Orvo_COM1"
 *   "COM1: TCP port ready, connect a controller to 127.0.0.1:40123"
 * or why a port could not be opened, or which controller connected to a
 * network port or left it. `context` is passed back unchanged.
 * The handler runs on the thread whose call caused the message, or on the
 * library's own threads (a virtual port's watcher, a timed network port's
 * pacer, which tells of its controllers); it must not call back into the
 * library. A null `handler` (the default) drops the messages.
 */
typedef void (*Orvo_rs232MessageHandler)(const char *line, void *context);
ORVO_RS232_API void Orvo_rs232SetMessageHandler(Orvo_rs232MessageHandler handler,
                                                void *context);

/*
 * A strict line (ORVO_STRICT_LINE=1 when the port opens; virtual and
 * rfc2217: ports): where the far end's line settings can be known (a
 * virtual port's rate and stop bits, from the controller's own terminal
 * settings; everything an RFC 2217 controller negotiated), bytes between
 * two sides whose rate, data bits or parity differ arrive as a UART at the
 * receiver's settings would take them: characters garbled by sampling at
 * another rate, framing and parity errors, breaks. What a virtual port's
 * controller reads of a character with an error follows its own input
 * settings (IGNPAR drops it; INPCK makes it a NUL; without INPCK it comes
 * as sampled); the port reads such characters as sampled. Paced by
 * ORVO_WIRE_TIMING, what a receiver makes of a write arrives over the time
 * the written bytes take at the sender's settings; errors found by the
 * pacing thread are told at the next write or read.
 *
 * Each write or read that met errors calls `handler` once per kind, on the
 * thread of that call: `error` "framing", "parity", "break" or "overrun",
 * `count` characters, `sender` and `receiver` the two sides' settings as
 * "9600 8N1", `outgoing` 1 for what the port sent (as its controller reads
 * it), 0 for what it received. The strings live for the call only. A null
 * `handler` (the default) drops the reports.
 */
typedef struct Orvo_rs232LineError {
    int port;
    int outgoing;
    const char *error;
    int count;
    const char *sender;
    const char *receiver;
} Orvo_rs232LineError;
typedef void (*Orvo_rs232LineErrorHandler)(const Orvo_rs232LineError *error, void *context);
ORVO_RS232_API void Orvo_rs232SetLineErrorHandler(Orvo_rs232LineErrorHandler handler,
                                                  void *context);

/*
 * The next write's first character reaches the far end with a framing
 * (ORVO_LINE_ERROR_FRAMING) or parity (ORVO_LINE_ERROR_PARITY) error, as a
 * noisy line would give it: a virtual port's controller reads it as its
 * own input settings present such a character (see above), an RFC 2217
 * controller that asked for parity reads a NUL; elsewhere it comes as
 * sent. The line error handler is told. 0 clears the mark. Returns 1, or 0
 * for a closed record, a null `p` or another `error`.
 */
enum { ORVO_LINE_ERROR_FRAMING = 1, ORVO_LINE_ERROR_PARITY = 2 };
ORVO_RS232_API int Orvo_rs232MarkLineError(Rs232Port *p, int error);

/*
 * Modem lines as the controller on the far end sees them: the port's
 * outputs CTS, DSR, RI and CD, and the controller's DTR and RTS. An
 * rfc2217: port carries them in telnet (a change of the outputs is notified
 * to the controller at once; its SET-CONTROL sets DTR, RTS and break). On a
 * device the port's DTR drives the controller's DSR and CD and its RTS the
 * controller's CTS, as through a null-modem cable (RI cannot be driven);
 * the controller's DTR and RTS are read on the port's DSR and CTS. Virtual
 * ports (a pseudo-terminal) and tcp: ports have none.
 *
 * Orvo_rs232GetModemLines returns ORVO_MODEM_* bits, ORVO_MODEM_NONE for a
 * port without modem lines, or -1 for a closed record or a null `p`;
 * `breaks` (may be null) gets how many breaks the controller has begun
 * since the port opened. Orvo_rs232SetModemLines sets the outputs from the
 * CTS, DSR, RI and CD bits of `lines`: 1, or 0 (ORVO_MODEM_NONE's ports, a
 * closed record, a failed device).
 */
enum { ORVO_MODEM_DTR = 0x01, ORVO_MODEM_RTS = 0x02, ORVO_MODEM_CTS = 0x10,
       ORVO_MODEM_DSR = 0x20, ORVO_MODEM_RI = 0x40, ORVO_MODEM_CD = 0x80,
       ORVO_MODEM_NONE = -2 };
ORVO_RS232_API int Orvo_rs232GetModemLines(Rs232Port *p, unsigned *breaks);
ORVO_RS232_API int Orvo_rs232SetModemLines(Rs232Port *p, int lines);

/*
 * Per-port options, for a program that reads its own configuration (a
 * command line, a settings file) and would rather hand COM `port` its
 * settings than put them in its environment. Each option set wins over the
 * environment variable named beside it; each one left unset (NULL, or
 * ORVO_RS232_UNSET) falls back to that variable, as for any other caller.
 * Read when the port next opens (Orvo_rs232Init); a port already open keeps
 * what it opened with. A call replaces all of the port's options; a null
 * `options` unsets them all. The strings are copied.
 *
 * Returns 1, or 0 for a port outside 1 to 255 or a latency timer outside
 * 0 to 255 (nothing is changed then).
 */
#define ORVO_RS232_UNSET (-1)
typedef struct Orvo_rs232PortOptions {
    const char *device;    /* ORVO_COM<n>: a path, pty, pty:PATH, tcp:..., rfc2217:... */
    int wireTiming;        /* ORVO_WIRE_TIMING: 1 on, 0 off */
    int latencyTimerMs;    /* ORVO_LATENCY_TIMER: 0 (off) to 255 */
    int strictLine;        /* ORVO_STRICT_LINE: 1 on, 0 off */
    const char *portGroup; /* ORVO_PORT_GROUP: a group name; "" none */
} Orvo_rs232PortOptions;
ORVO_RS232_API int Orvo_rs232SetPortOptions(int port, const Orvo_rs232PortOptions *options);

#ifdef __cplusplus
}
#endif

#endif /* ORVO_RS232_H */
