// The serial driver's calls (orvo_comport.h) on Windows, over the
// transports of transport.h: a stand-in until the driver itself
// (comport.cpp) builds for Windows, which then replaces this file whole,
// with the rate list it carries. No pacer, no strict line: no Windows port
// can be paced or know its far end.
//
// COM n opens the device ORVO_COM<n> names (COM12 or \\.\COM12), else
// COMn.
#include "orvo_clock.h"
#include "orvo_comport.h"
#include "handler_slot.h"
#include "transport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bytes read past a termination byte wait here for the next read.
constexpr int kPendingSize = 5120;

constexpr int kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,   14400,
                          19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};

bool lineSupported(int baud, int parity, int dataBits, int stopBits)
{
    bool rate = false;
    for (int r : kRates)
        rate = rate || r == baud;
    return rate && parity >= COM_PARITY_NONE && parity <= COM_PARITY_SPACE && dataBits >= 5 &&
           dataBits <= 8 && (stopBits == 1 || stopBits == 2);
}

// A plain table of pointers: the library stops the driver from its own
// destructor, after the C++ ones have run at exit.
struct ComPort {
    Transport *transport;
    double timeout;
    LineFormat line;
    bool cut;          // the line is cut: nothing goes out, nothing comes in
    bool readWhileCut; // a read came while cut (else the restore follows at once)
    int markNext;      // COM_LINE_ERROR_* for the next write's first character
    int sentFate;      // COM_SENT_* of the last write
    long long sentLost;
    int pendingLen;
    char pending[kPendingSize];
};

ComPort g_ports[COM_MAX_PORT + 1];

HandlerSlot<ComLineErrorFn> lineErrors;

ComPort *openPort(int port)
{
    if (port < COM_MIN_PORT || port > COM_MAX_PORT || !g_ports[port].transport)
        return nullptr;
    return &g_ports[port];
}

// The transport for `device`, by its name.
std::unique_ptr<Transport> makeTransport(const char *device)
{
    if (std::strncmp(device, "pty", 3) == 0 && (device[3] == '\0' || device[3] == ':'))
        return makeVirtualTransport();
    if (std::strncmp(device, "tcp:", 4) == 0 || std::strncmp(device, "rfc2217:", 8) == 0)
        return makeNetworkTransport();
    return makeDeviceTransport();
}

// Moves queued bytes into `buf`, at most `max` and up to the termination
// byte `term` (-1: none). Sets `ended` when the termination byte came.
int takePending(ComPort &cp, char *buf, int max, int term, bool &ended)
{
    int n = 0;
    while (n < cp.pendingLen && n < max) {
        buf[n] = cp.pending[n];
        if (static_cast<unsigned char>(buf[n++]) == term) {
            ended = true;
            break;
        }
    }
    cp.pendingLen -= n;
    std::memmove(cp.pending, cp.pending + n, static_cast<size_t>(cp.pendingLen));
    return n;
}

int discardInput(ComPort &cp, const Deadline &deadline)
{
    cp.pendingLen = 0;
    return cp.transport->discardInput(deadline);
}

// Until `want` bytes, the termination byte `term` (-1: none) or the
// time-out. The bytes read, or an error when the port failed before any.
int readUntil(ComPort &cp, char *buf, int want, int term)
{
    if (cp.cut) {
        cp.readWhileCut = true;
        discardInput(cp, Deadline(0.0));
        Delay(cp.timeout);
        return 0;
    }
    bool ended = false;
    int got = takePending(cp, buf, want, term, ended);
    Deadline deadline(cp.timeout);
    while (got < want && !ended) {
        int room = want - got;
        if (term >= 0 && room > kPendingSize)
            room = kPendingSize;
        int n = cp.transport->read(buf + got, room, deadline);
        if (n < 0)
            return got > 0 ? got : n;
        if (n == 0)
            break;
        if (term >= 0) {
            void *hit = std::memchr(buf + got, term, static_cast<size_t>(n));
            if (hit) {
                int end = static_cast<int>(static_cast<char *>(hit) - buf) + 1;
                cp.pendingLen = got + n - end;
                std::memcpy(cp.pending, buf + end, static_cast<size_t>(cp.pendingLen));
                got = end;
                break;
            }
        }
        got += n;
    }
    return got;
}

std::string lineText(const LineFormat &line)
{
    static const char parities[] = "NOEMS";
    char text[48];
    std::snprintf(text, sizeof text, "%d %d%c%s", line.baud, line.dataBits,
                  parities[line.parity], line.stopHalfBits == 4 ? "2" : "1");
    return text;
}

} // namespace

int OpenComConfig(int port, const char *deviceName, int baud, int parity, int dataBits,
                  int stopBits, int, int)
{
    if (port < COM_MIN_PORT || port > COM_MAX_PORT)
        return COM_ERR_BAD_PORT;
    if (g_ports[port].transport)
        CloseCom(port);
    ComPort &cp = g_ports[port];

    char envName[16];
    std::snprintf(envName, sizeof envName, "ORVO_COM%d", port);
    const char *device = deviceName;
    if (!device || !*device)
        device = std::getenv(envName);
    char defaultDevice[32];
    if (!device || !*device) {
        std::snprintf(defaultDevice, sizeof defaultDevice, "COM%d", port);
        device = defaultDevice;
    }
    if (!lineSupported(baud, parity, dataBits, stopBits)) {
        ComMessage("COM%d: cannot open %s: %d baud, parity %d, %d data bits, %d stop bits "
                   "not supported", port, device, baud, parity, dataBits, stopBits);
        return COM_ERR_BAD_PARAMETER;
    }
    std::unique_ptr<Transport> transport = makeTransport(device);
    LineFormat line{baud, parity, dataBits, stopBits * 2};
    int rc = transport->open(port, device, line);
    if (rc != 0)
        return rc;
    cp.transport = transport.release();
    cp.timeout = 10.0;
    cp.line = line;
    cp.cut = false;
    cp.readWhileCut = false;
    cp.markNext = 0;
    cp.sentFate = COM_SENT_DELIVERED;
    cp.sentLost = 0;
    cp.pendingLen = 0;
    return 0;
}

int CloseCom(int port)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return port < COM_MIN_PORT || port > COM_MAX_PORT ? COM_ERR_BAD_PORT : COM_ERR_NOT_OPEN;
    delete cp->transport;
    cp->transport = nullptr;
    cp->pendingLen = 0;
    return 0;
}

void StopComDriver()
{
    for (int port = COM_MIN_PORT; port <= COM_MAX_PORT; ++port)
        if (g_ports[port].transport)
            CloseCom(port);
}

void SetComLineErrorHandler(ComLineErrorFn fn, void *context)
{
    lineErrors.set(fn, context);
}

int MarkComLineError(int port, int error)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (error < 0 || error > COM_LINE_ERROR_PARITY)
        return COM_ERR_BAD_PARAMETER;
    cp->markNext = error;
    return 0;
}

int SetComTime(int port, double seconds)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    cp->timeout = seconds >= 0.0 ? seconds : 0.0;
    return 0;
}

int FlushInQ(int port)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    return discardInput(*cp, Deadline(cp->timeout));
}

int FlushOutQ(int port)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    // Bytes written leave; only what is still queued at the time-out goes.
    int rc = cp->transport->drain(Deadline(cp->timeout));
    return rc == COM_ERR_TIMEOUT ? cp->transport->discardOutput() : rc;
}

int ComWrt(int port, const char *buf, int count)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (!buf || count < 0)
        return COM_ERR_BAD_PARAMETER;
    cp->sentFate = COM_SENT_DELIVERED;
    cp->sentLost = 0;
    if (cp->cut) {
        cp->sentFate = COM_SENT_CUT;
        return count;
    }
    if (count == 0)
        return 0;
    if (cp->markNext) {
        // A device's far end is not known: the character goes as sent, and
        // the handler hears of the error.
        const char *error = cp->markNext == COM_LINE_ERROR_FRAMING ? "framing" : "parity";
        cp->markNext = 0;
        if (const auto *h = lineErrors.get()) {
            std::string settings = lineText(cp->line);
            ComLineError e{port, 1, error, 1, settings.c_str(), settings.c_str()};
            h->fn(&e, h->context);
        }
    }
    WriteOutcome out = cp->transport->write(buf, count, Deadline(cp->timeout));
    cp->sentFate = out.fate;
    cp->sentLost = out.lost;
    return out.taken;
}

int GetComSent(int port, long long *lost)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (lost)
        *lost = cp->sentLost;
    return cp->sentFate;
}

int SetComLine(int port, int connected)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (connected) {
        if (cp->cut) {
            cp->cut = false;
            if (cp->readWhileCut)
                FlushInQ(port);
            cp->transport->setConnected(true);
        }
        return 0;
    }
    if (cp->cut)
        return 0;
    cp->cut = true;
    cp->readWhileCut = false;
    cp->pendingLen = 0;
    return cp->transport->setConnected(false);
}

int GetComLine(int port, unsigned *arrivals)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    PeerState peer = cp->transport->peerState();
    if (arrivals)
        *arrivals = peer.arrivals;
    return (cp->cut ? COM_LINE_CUT : 0) | (peer.peer ? COM_LINE_PEER : 0);
}

int ComRd(int port, char *buf, int count)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (!buf || count < 0)
        return COM_ERR_BAD_PARAMETER;
    return readUntil(*cp, buf, count, -1);
}

int ComRdTerm(int port, char *buf, int maxCount, int termChar)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (!buf || maxCount < 0 || termChar < 0 || termChar > 255)
        return COM_ERR_BAD_PARAMETER;
    return readUntil(*cp, buf, maxCount, termChar);
}

int ComReadableFd(int port)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    int fd = cp->transport->readableHandle().fd();
    return fd >= 0 ? fd : COM_ERR_NOT_SUPPORTED;
}

int GetComModemLines(int port, unsigned *breaks)
{
    ComPort *cp = openPort(port);
    return cp ? cp->transport->modemLines(breaks) : COM_ERR_NOT_OPEN;
}

int SetComModemLines(int port, int lines)
{
    ComPort *cp = openPort(port);
    return cp ? cp->transport->setModemLines(lines) : COM_ERR_NOT_OPEN;
}
