/*
 * Orvo_RS232: one serial (COM) port behind five calls that work on a port
 * record owned by the caller.
 *
 * The library keeps no port state of its own: everything about a port lives
 * in the caller's Rs232Port, so a caller may hold several records for
 * several ports. Calls must not overlap, not even on different records.
 * Results are 1 for success and 0 for failure; no call prints or logs.
 *
 * COM port n opens the device named by the environment variable ORVO_COM<n>
 * (for example ORVO_COM1=/dev/ttyUSB0), else /dev/ttyS<n-1>. ORVO_COM<n>=pty
 * or ORVO_COM<n>=pty:PATH makes COM n a virtual port: a pseudo-terminal
 * whose far end is published as a symbolic link at PATH (default
 * Orvo_COM<n> in $XDG_RUNTIME_DIR, else in the temporary directory).
 */
#ifndef ORVO_RS232_H
#define ORVO_RS232_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ORVO_RS232_BUILDING)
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

#ifdef __cplusplus
}
#endif

#endif /* ORVO_RS232_H */
