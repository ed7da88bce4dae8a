/*
 * Wraps the numbered-port driver in calls on a record the caller owns, which carries the port
 * number, line settings, time-out, buffers and a state. Init has to come first, as it sets the
 * state the other calls test: 0 is closed, 1 is open, and with another value reads and writes
 * report success without touching the driver. Text goes out through one shared helper and comes
 * back in the record's receive buffer. Driver codes are narrowed to 1 or 0, or to -1 from the
 * status queries.
 */
#include "Orvo_RS232.h"

#include "orvo_clock.h"
#include "orvo_comport.h"

#include <cstring>

namespace {

constexpr int kQueueSize = 512;

} // namespace

int Orvo_rs232Init(Rs232Port *p, int port, int baudRate, int parity, int dataBits,
                   int stopBits, double timeout, int termChar)
{
    if (!p)
        return 0;
    p->port = port;
    p->baudRate = baudRate;
    p->parity = parity;
    p->dataBits = dataBits;
    p->stopBits = stopBits;
    p->timeout = timeout;
    p->termChar = termChar;
    // The state stays 0 until the open has succeeded, so after a failed Init reads and writes are
    // refused and Finish does nothing.
    p->state = 0;
    if (OpenComConfig(port, "", baudRate, parity, dataBits, stopBits, kQueueSize, kQueueSize) !=
        0) {
        // Any nonzero result counts as failure, and the port number is closed again before giving
        // up.
        CloseCom(port);
        return 0;
    }
    SetComTime(port, timeout);
    p->state = 1;
    return 1;
}

void Orvo_rs232Finish(Rs232Port *p)
{
    if (!p || p->state == 0)
        return;
    CloseCom(p->port);
    p->state = 0;
}

namespace {

// Returns 1 when the driver took the full length or there was nothing to send; a short write is a
// failure. Empty text selects the first sendLen bytes of sendBuf instead, which may include NULs
// because strlen does not measure them.
int writeText(Rs232Port *p, const char *text, bool flush)
{
    if (!p || !text || p->state == 0)
        return 0;
    if (p->state != 1)
        return 1;
    // Dropping unread input here keeps an old reply from being taken for the answer to this write.
    if (flush) {
        FlushInQ(p->port);
        FlushOutQ(p->port);
    }
    const char *bytes = text;
    int len = static_cast<int>(std::strlen(text));
    if (len == 0) {
        // The caller sets sendLen, so its range is checked before it decides how much of sendBuf
        // is read.
        if (p->sendLen < 0 || p->sendLen > ORVO_RS232_BUF_SIZE)
            return 0;
        bytes = p->sendBuf;
        len = p->sendLen;
    }
    if (len == 0)
        return 1;
    return ComWrt(p->port, bytes, len) == len ? 1 : 0;
}

} // namespace

int Orvo_rs232Wrt(Rs232Port *p, const char *text)
{
    return writeText(p, text, true);
}

int Orvo_rs232WrtNoFlush(Rs232Port *p, const char *text)
{
    return writeText(p, text, false);
}

int Orvo_rs232Rd(Rs232Port *p, int count)
{
    if (!p)
        return 0;
    // Emptied before the state is tested, so a failed read leaves no old text. recvLen changes
    // only when bytes arrive, so look at the result first.
    p->recvBuf[0] = '\0';
    if (p->state == 0)
        return 0;
    if (p->state != 1)
        return 1;
    // Set again at each read, which lets a changed time-out in the record take effect;
    // Orvo_rs232RdAvail depends on this.
    SetComTime(p->port, p->timeout);
    int n;
    // A positive count is capped at the buffer size; zero or a negative count reads up to the
    // terminator instead.
    if (count > 0) {
        if (count > ORVO_RS232_BUF_SIZE)
            count = ORVO_RS232_BUF_SIZE;
        n = ComRd(p->port, p->recvBuf, count);
    } else {
        // The mask brings a sign-extended character back to one byte: -1 becomes 255.
        n = ComRdTerm(p->port, p->recvBuf, ORVO_RS232_BUF_SIZE, p->termChar & 0xFF);
    }
    if (n <= 0)
        return 0;
    p->recvLen = n;
    p->recvBuf[n] = '\0';
    return 1;
}

int Orvo_rs232RdAvail(Rs232Port *p)
{
    if (!p)
        return 0;
    // The record's time-out stays the write's, as every read leaves it.
    double timeout = p->timeout;
    p->timeout = 0.0;
    int got = Orvo_rs232Rd(p, ORVO_RS232_BUF_SIZE);
    p->timeout = timeout;
    if (p->state == 1)
        SetComTime(p->port, timeout);
    return got;
}

int Orvo_rs232ReadableFd(const Rs232Port *p)
{
    if (!p || p->state != 1)
        return -1;
    int fd = ComReadableFd(p->port);
    return fd >= 0 ? fd : -1;
}

void *Orvo_rs232ReadableEvent(const Rs232Port *p)
{
    if (!p || p->state != 1)
        return nullptr;
    return ComReadableEvent(p->port);
}

int Orvo_rs232WrtRd(Rs232Port *p, const char *text, int count, double delay)
{
    // A failed write ends here, so recvBuf still holds what the previous read left.
    if (!Orvo_rs232Wrt(p, text))
        return 0;
    Delay(delay);
    return Orvo_rs232Rd(p, count);
}

int Orvo_rs232SetLine(Rs232Port *p, int connected)
{
    if (!p || p->state == 0)
        return 0;
    if (p->state != 1)
        return 1;
    if (SetComLine(p->port, connected != 0) != 0) {
        // A refusal may mean that the port is gone. Clearing the state then makes later calls fail
        // at once and keeps Finish from closing the number.
        if (GetComLine(p->port, nullptr) == COM_ERR_NOT_OPEN)
            p->state = 0;
        return 0;
    }
    return 1;
}

int Orvo_rs232GetLine(Rs232Port *p, unsigned *arrivals)
{
    if (!p || p->state != 1)
        return -1;
    int line = GetComLine(p->port, arrivals);
    if (line < 0)
        return -1;
    return (line & COM_LINE_CUT ? ORVO_LINE_CUT : 0) | (line & COM_LINE_PEER ? ORVO_LINE_PEER : 0);
}

// The driver's codes are the library's.
static_assert(int{ORVO_SENT_DELIVERED} == int{COM_SENT_DELIVERED} &&
              int{ORVO_SENT_NO_CONTROLLER} == int{COM_SENT_NO_PEER} &&
              int{ORVO_SENT_LINE_CUT} == int{COM_SENT_CUT} &&
              int{ORVO_SENT_SLOW_READER} == int{COM_SENT_SLOW_READER} &&
              int{ORVO_SENT_QUEUE_FULL} == int{COM_SENT_QUEUE_FULL} &&
              int{ORVO_SENT_HELD} == int{COM_SENT_HELD});

int Orvo_rs232Sent(const Rs232Port *p, long long *lost)
{
    if (!p || p->state != 1)
        return -1;
    int fate = GetComSent(p->port, lost);
    return fate < 0 ? -1 : fate;
}

void Orvo_rs232SetMessageHandler(Orvo_rs232MessageHandler handler, void *context)
{
    SetComMessageHandler(handler, context);
}

namespace {

Orvo_rs232LineErrorHandler lineErrorHandler = nullptr;

void tellLineError(const ComLineError *e, void *context)
{
    const Orvo_rs232LineError report{e->port,  e->outgoing, e->error,
                                     e->count, e->sender,   e->receiver};
    lineErrorHandler(&report, context);
}

} // namespace

void Orvo_rs232SetLineErrorHandler(Orvo_rs232LineErrorHandler handler, void *context)
{
    // Set before the driver can call, cleared after it no longer does.
    if (handler)
        lineErrorHandler = handler;
    // The driver gets tellLineError, which converts its record and passes the context through.
    // Removal leaves the stored pointer as it was, so a call already under way does not meet a
    // null.
    SetComLineErrorHandler(handler ? tellLineError : nullptr, context);
}

int Orvo_rs232MarkLineError(Rs232Port *p, int error)
{
    static_assert(int(ORVO_LINE_ERROR_FRAMING) == int(COM_LINE_ERROR_FRAMING) &&
                  int(ORVO_LINE_ERROR_PARITY) == int(COM_LINE_ERROR_PARITY));
    if (!p || p->state != 1)
        return 0;
    return MarkComLineError(p->port, error) == 0 ? 1 : 0;
}

int Orvo_rs232GetModemLines(Rs232Port *p, unsigned *breaks)
{
    static_assert(int(ORVO_MODEM_DTR) == int(COM_MODEM_DTR) &&
                  int(ORVO_MODEM_RTS) == int(COM_MODEM_RTS) &&
                  int(ORVO_MODEM_CTS) == int(COM_MODEM_CTS) &&
                  int(ORVO_MODEM_DSR) == int(COM_MODEM_DSR) &&
                  int(ORVO_MODEM_RI) == int(COM_MODEM_RI) && int(ORVO_MODEM_CD) == int(COM_MODEM_CD));
    if (!p || p->state != 1)
        return -1;
    int lines = GetComModemLines(p->port, breaks);
    // A port without modem lines gets its own answer, apart from the -1 of a failure.
    if (lines == COM_ERR_NOT_SUPPORTED)
        return ORVO_MODEM_NONE;
    return lines < 0 ? -1 : lines;
}

int Orvo_rs232SetModemLines(Rs232Port *p, int lines)
{
    if (!p || p->state != 1)
        return 0;
    return SetComModemLines(p->port, lines) == 0 ? 1 : 0;
}
