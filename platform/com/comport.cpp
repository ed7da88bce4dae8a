// The driver: every port's record and what all ports share (bytes read past
// a termination byte, the strict line, a cut line, what became of the last
// write). What carries the bytes is the port's transport (transport.h).
//
// Threads: the driver runs on its caller's threads (calls for one port do
// not overlap); a pacer's thread belongs to the pacer, which the port's
// record owns. Closing a port stops them; the driver closes every port
// still open before the process's static objects are destroyed (or the
// library's, when it is unloaded), so no thread outlives what it uses.
#include "orvo_comport.h"

#include "line_settings.h"
#include "orvo_clock.h"
#include "port_options.h"
#include "strict_line.h"
#include "transport.h"
#include "wire_timing_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Bytes read past a termination byte wait here for the next read.
constexpr int kPendingSize = 5120;

class StrictFilter;

// An open port, made when it opens.
struct ComPort {
    // Before the transport, so a pacer that calls it stops first.
    std::unique_ptr<StrictFilter> strictFilter; // with a pacer on a strict line
    std::unique_ptr<Transport> transport;
    PacedTransport *pacer = nullptr; // `transport`, when it is a pacer
    bool cut = false;    // the line is cut: nothing goes out, nothing comes in
    bool strict = false; // a virtual or RFC 2217 port that models the far end's settings
    int markNext = 0;    // COM_LINE_ERROR_* for the next write's first character
    bool readWhileCut = false; // a read came while cut (else the restore follows at once)
    double timeout = 10.0;
    LineFormat line{};
    int sentFate = COM_SENT_DELIVERED; // COM_SENT_* of the last write
    long long sentLost = 0;            // bytes that write (or earlier ones queued) lost
    int pendingLen = 0;
    char pending[kPendingSize];
};

// Empty until a port opens: the table is a few kilobytes of null pointers.
std::unique_ptr<ComPort> g_ports[COM_MAX_PORT + 1];
// Controllers that came to each port number's earlier openings: arrivals
// count from the number's first opening.
unsigned g_earlierArrivals[COM_MAX_PORT + 1];

ComPort *openPort(int port)
{
    if (port < COM_MIN_PORT || port > COM_MAX_PORT)
        return nullptr;
    return g_ports[port].get();
}

// What the other side reads of `count` bytes on a strict line between
// `ours` and the far end, when their settings differ, in `out`, with the
// errors met and the sender's settings; false when the bytes go as they
// are.
bool acrossStrictLine(Transport &line, const LineFormat &ours, bool outgoing, const char *buf,
                      int count, std::string &out, std::vector<LineErrorCount> &errors,
                      LineFormat *sender = nullptr)
{
    LineFormat theirs;
    InputErrorFlags theirFlags;
    if (!line.farEnd(ours, theirs, theirFlags) || sameFraming(ours, theirs))
        return false;
    if (sender)
        *sender = outgoing ? ours : theirs;
    // The instrument reads raw, as the port was opened: errors come as sampled.
    if (outgoing)
        carryAcross(true, ours, theirs, theirFlags, buf, count, out, errors);
    else
        carryAcross(false, theirs, ours, InputErrorFlags{}, buf, count, out, errors);
    return true;
}

// A strict line's receivers on a paced port: each write goes through the
// model whole, as it goes on the wire, before the pacer times what arrives
// over the sender's wire time. The errors wait for the driver's next read,
// whose thread tells them. Called on the pacer's thread; `lock_` is held
// while nothing else is called.
class StrictFilter final : public LineFilter {
public:
    explicit StrictFilter(Transport &line) : line_(line) {}
    virtual ~StrictFilter() = default;

    // The port opened (again): whether it is strict, at which settings.
    void follow(bool strict, const LineFormat &ours)
    {
        std::lock_guard<std::mutex> hold(lock_);
        strict_ = strict;
        ours_ = ours;
    }

    double filter(bool toClient, const char *buf, int count, std::string &out) override
    {
        LineFormat ours;
        {
            std::lock_guard<std::mutex> hold(lock_);
            ours = ours_;
            if (!strict_) {
                out.assign(buf, static_cast<size_t>(count));
                return -1.0;
            }
        }
        std::vector<LineErrorCount> errors;
        LineFormat sender;
        if (!acrossStrictLine(line_, ours, toClient, buf, count, out, errors, &sender)) {
            out.assign(buf, static_cast<size_t>(count));
            return -1.0;
        }
        std::lock_guard<std::mutex> hold(lock_);
        found_.insert(found_.end(), errors.begin(), errors.end());
        return count * characterTime(sender);
    }

    std::vector<LineErrorCount> takeErrors()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return std::exchange(found_, {});
    }

private:
    Transport &line_; // the line paced, which outlives the filter's use
    std::mutex lock_; // everything below
    bool strict_ = false;
    LineFormat ours_{};
    std::vector<LineErrorCount> found_;
};

// The driver talks to a virtual or network port straight, or through a
// pacer when the environment asks for a wire's timing; a reopen keeps the
// pacer, and with it the descriptor an event loop watches.
int timeLikeAWire(ComPort &cp, int port)
{
    WireTimingModel model{wireTimingOption(port), latencyTimerOption(port)};
    if (!model.on()) {
        if (cp.pacer) {
            cp.transport = cp.pacer->release();
            cp.pacer = nullptr;
            cp.strictFilter.reset();
        }
        return 0;
    }
    if (!cp.pacer) {
        int rc = 0;
        auto pacer = makePacedTransport(std::move(cp.transport), rc);
        if (!pacer)
            return rc;
        cp.pacer = pacer.get();
        cp.transport = std::move(pacer);
    }
    cp.pacer->configure(model, cp.line);
    // The pacer holds its filter from the first strict open on; a reopen
    // tells it the port's settings.
    if (cp.strict && !cp.strictFilter) {
        cp.strictFilter = std::make_unique<StrictFilter>(cp.pacer->line());
        cp.pacer->setFilter(cp.strictFilter.get());
    }
    if (cp.strictFilter)
        cp.strictFilter->follow(cp.strict, cp.line);
    return 0;
}

bool isVirtualDevice(const char *s)
{
    return std::strncmp(s, "pty", 3) == 0 && (s[3] == '\0' || s[3] == ':');
}

// A client's URL, as pyserial spells them; the listening "rfc2217:" is
// the same word without the slashes.
bool isNetworkClientDevice(const char *s)
{
    return std::strncmp(s, "socket://", 9) == 0 || std::strncmp(s, "rfc2217://", 10) == 0;
}

bool isNetworkDevice(const char *s)
{
    return !isNetworkClientDevice(s) &&
           (std::strncmp(s, "tcp:", 4) == 0 || std::strncmp(s, "rfc2217:", 8) == 0);
}

// The transport for `device`, by its name; null when this build has none.
std::unique_ptr<Transport> makeTransport(const char *device)
{
    if (isVirtualDevice(device))
        return makeVirtualTransport();
    if (isNetworkDevice(device))
        return makeNetworkTransport();
    if (isNetworkClientDevice(device))
        return makeNetworkClientTransport();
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

// Throws away what arrived and nobody read.
int discardInput(ComPort &cp, const Deadline &deadline)
{
    cp.pendingLen = 0;
    return cp.transport->discardInput(deadline);
}

// The one read loop: until `want` bytes, the termination byte `term` (-1:
// none) or the time-out. Returns the bytes read, or an error when the
// device failed before any arrived.
int readUntil(ComPort &cp, int port, char *buf, int want, int term)
{
    if (cp.cut) { // a silent line
        // What comes into the cut cable never arrives; taken off the port,
        // it does not keep a caller polling the port awake either.
        cp.readWhileCut = true;
        discardInput(cp, Deadline(0.0));
        Delay(cp.timeout);
        return 0;
    }
    if (cp.strictFilter)
        reportLineErrors(port, cp.strictFilter->takeErrors());
    bool ended = false;
    int got = takePending(cp, buf, want, term, ended);
    Deadline deadline(cp.timeout);
    while (got < want && !ended) {
        // Bytes read past a termination byte must fit the pending queue.
        int room = want - got;
        if (term >= 0 && room > kPendingSize)
            room = kPendingSize;
        int n = cp.transport->read(buf + got, room, deadline);
        if (n < 0)
            return got > 0 ? got : n;
        if (n == 0)
            break;
        std::string received;
        std::vector<LineErrorCount> errors;
        if (cp.strict && !cp.pacer &&
            acrossStrictLine(*cp.transport, cp.line, false, buf + got, n, received, errors)) {
            // What the UART made of them queues as bytes read past a
            // termination byte do; more than the queue holds is lost, as a
            // full receive buffer loses it.
            int keep = std::min(static_cast<int>(received.size()), kPendingSize);
            LineFormat sender;
            InputErrorFlags unused;
            if (keep < static_cast<int>(received.size()) &&
                cp.transport->farEnd(cp.line, sender, unused))
                errors.push_back({false, LineError::Overrun,
                                  static_cast<int>(received.size()) - keep, sender, cp.line});
            reportLineErrors(port, errors);
            std::memcpy(cp.pending, received.data(), static_cast<size_t>(keep));
            cp.pendingLen = keep;
            got += takePending(cp, buf + got, want - got, term, ended);
            continue;
        }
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

// Closes every open port before the static objects they use go away: at
// exit, or when the library is unloaded (atexit registers with it then).
void stopAtExit()
{
    static const bool registered = std::atexit(StopComDriver) == 0;
    (void)registered;
}

} // namespace

int OpenComConfig(int port, const char *deviceName, int baud, int parity, int dataBits,
                  int stopBits, int, int)
{
    if (port < COM_MIN_PORT || port > COM_MAX_PORT)
        return COM_ERR_BAD_PORT;

    const char *device = deviceName;
    if (!device || !*device)
        device = portDevice(port);
    std::string fallback;
    if (!device || !*device) {
        fallback = defaultDevice(port);
        device = fallback.c_str();
    }
    if (!lineSettingsSupported(baud, parity, dataBits, stopBits)) {
        ComMessage("COM%d: cannot open %s: %d baud, parity %d, %d data bits, %d stop bits "
                   "not supported", port, device, baud, parity, dataBits, stopBits);
        CloseCom(port);
        return COM_ERR_BAD_PARAMETER;
    }

    // A port open on the same device keeps its far end: its transport is
    // opened again.
    std::unique_ptr<ComPort> &slot = g_ports[port];
    if (slot && !slot->transport->serves(device))
        CloseCom(port);
    if (!slot) {
        auto made = std::make_unique<ComPort>();
        made->transport = makeTransport(device);
        if (!made->transport) {
            ComMessage("COM%d: cannot open %s: this build has no such port", port, device);
            return COM_ERR_OPEN;
        }
        stopAtExit();
        slot = std::move(made);
    }
    ComPort &cp = *slot;
    cp.timeout = 10.0;
    cp.pendingLen = 0;
    cp.cut = false;
    cp.line = LineFormat{baud, parity, dataBits, stopBits * 2};
    cp.markNext = 0;
    // Only these can know the far end's settings.
    cp.strict = (isVirtualDevice(device) ||
                 (isNetworkDevice(device) && std::strncmp(device, "rfc2217:", 8) == 0)) &&
                strictLineOption(port);
    int rc = cp.transport->open(port, device, cp.line);
    if (rc == 0 && (cp.pacer || cp.transport->pacedLine()))
        rc = timeLikeAWire(cp, port);
    if (rc != 0)
        CloseCom(port);
    return rc;
}

int CloseCom(int port)
{
    if (port < COM_MIN_PORT || port > COM_MAX_PORT)
        return COM_ERR_BAD_PORT;
    if (!g_ports[port])
        return COM_ERR_NOT_OPEN;
    if (Transport *t = g_ports[port]->transport.get()) // none when a pacer failed to start
        g_earlierArrivals[port] += t->peerState().arrivals;
    // The record's transport stops its threads and closes on the way out.
    g_ports[port].reset();
    return 0;
}

void StopComDriver()
{
    for (int port = COM_MIN_PORT; port <= COM_MAX_PORT; ++port)
        CloseCom(port);
}

int SetComTime(int port, double seconds)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    // A negative or undefined time-out waits not at all.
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
    // Bytes written are on their way to the peer (a reply ahead of the next
    // line): they leave, and only what is still queued when the time-out
    // runs out is thrown away.
    int rc = cp->transport->drain(Deadline(cp->timeout));
    return rc == COM_ERR_TIMEOUT ? cp->transport->discardOutput() : rc;
}

// The bytes as they go out; the transport says what became of them.
static int writeBytes(int port, const char *buf, int count)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (!buf || count < 0)
        return COM_ERR_BAD_PARAMETER;
    cp->sentFate = COM_SENT_DELIVERED;
    cp->sentLost = 0;
    if (cp->cut) { // bytes into a cut cable
        cp->sentFate = COM_SENT_CUT;
        return count;
    }
    if (count == 0)
        return 0;
    WriteOutcome out = cp->transport->write(buf, count, Deadline(cp->timeout));
    cp->sentFate = out.fate;
    cp->sentLost = out.lost;
    return out.taken;
}

// On a strict line, a controller that asked for RTS/CTS flow control and
// holds RTS off gets nothing, and the write does not wait for it: the
// event loop never waits on one peer. Unpaced, nobody else reads the
// connection, so the telnet commands that may have turned RTS on since are
// read first, the data kept for the next read. False when RTS is off.
bool clearToSend(ComPort &cp, int port)
{
    if (!cp.strict || !cp.transport->peerHoldsOff())
        return true;
    if (!cp.pacer && cp.pendingLen < kPendingSize) {
        char buf[kPendingSize];
        int n = cp.transport->read(buf, kPendingSize - cp.pendingLen, Deadline(0.0));
        std::string received;
        std::vector<LineErrorCount> errors;
        if (n > 0 && acrossStrictLine(*cp.transport, cp.line, false, buf, n, received, errors)) {
            reportLineErrors(port, errors);
            n = std::min(static_cast<int>(received.size()), kPendingSize - cp.pendingLen);
            std::memcpy(buf, received.data(), static_cast<size_t>(n));
        }
        if (n > 0) {
            std::memcpy(cp.pending + cp.pendingLen, buf, static_cast<size_t>(n));
            cp.pendingLen += n;
        }
    }
    return !cp.transport->peerHoldsOff();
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

int ComWrt(int port, const char *buf, int count)
{
    ComPort *cp = openPort(port);
    std::string carried;
    std::vector<LineErrorCount> errors;
    if (cp && buf && count > 0 && !cp->cut && !clearToSend(*cp, port)) {
        cp->sentFate = COM_SENT_HELD;
        cp->sentLost = count;
        return count;
    }
    if (cp && cp->markNext && buf && count > 0 && !cp->cut) {
        // The first character as a receiver that met the error presents it.
        const LineError error =
            cp->markNext == COM_LINE_ERROR_FRAMING ? LineError::Framing : LineError::Parity;
        cp->markNext = 0;
        const LineFormat ours = cp->line;
        LineFormat theirs = ours;
        InputErrorFlags flags;
        bool known = cp->transport->farEnd(ours, theirs, flags);
        std::vector<ReceivedChar> chars;
        for (int i = 0; i < count; ++i)
            chars.push_back({static_cast<unsigned char>(buf[i]),
                             i == 0 && known ? error : LineError::None});
        presentReceived(chars, flags, carried);
        reportLineErrors(port, {{true, error, 1, ours, theirs}});
        int n = writeBytes(port, carried.data(), static_cast<int>(carried.size()));
        return n == static_cast<int>(carried.size()) ? count : n < 0 ? n : std::min(n, count);
    }
    // Paced, the pacer takes the bytes through the model as they go out.
    if (cp && cp->strictFilter)
        reportLineErrors(port, cp->strictFilter->takeErrors());
    if (cp && cp->strict && !cp->strictFilter && buf && count >= 0 && !cp->cut &&
        acrossStrictLine(*cp->transport, cp->line, true, buf, count, carried, errors)) {
        reportLineErrors(port, errors);
        // The far end's reads may get more bytes or fewer than were sent:
        // all of them delivered is all of `count`.
        int n = writeBytes(port, carried.data(), static_cast<int>(carried.size()));
        return n == static_cast<int>(carried.size()) ? count : n < 0 ? n : std::min(n, count);
    }
    return writeBytes(port, buf, count);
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
            // What the far end sent into the cut cable never arrived. A
            // cable pulled and plugged back at once (no read between) is a
            // hang-up only: a controller that came back at once to the new
            // terminal is heard.
            cp->cut = false;
            if (cp->readWhileCut)
                FlushInQ(port);
            return cp->transport->setConnected(true);
        }
        return 0;
    }
    if (cp->cut)
        return 0;
    cp->cut = true;
    cp->readWhileCut = false;
    cp->pendingLen = 0;
    int rc = cp->transport->setConnected(false);
    if (rc != 0) // the port could not be made anew: it is closed
        CloseCom(port);
    return rc;
}

int GetComLine(int port, unsigned *arrivals)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    PeerState peer = cp->transport->peerState();
    if (arrivals)
        *arrivals = g_earlierArrivals[port] + peer.arrivals;
    return (cp->cut ? COM_LINE_CUT : 0) | (peer.peer ? COM_LINE_PEER : 0);
}

int ComRd(int port, char *buf, int count)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (!buf || count < 0)
        return COM_ERR_BAD_PARAMETER;
    return readUntil(*cp, port, buf, count, -1);
}

int ComRdTerm(int port, char *buf, int maxCount, int termChar)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (!buf || maxCount < 0 || termChar < 0 || termChar > 255)
        return COM_ERR_BAD_PARAMETER;
    return readUntil(*cp, port, buf, maxCount, termChar);
}

int ComReadableFd(int port)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    int fd = cp->transport->readableHandle().fd();
    return fd >= 0 ? fd : COM_ERR_NOT_SUPPORTED;
}

void *ComReadableEvent(int port)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return nullptr;
    PortHandle h = cp->transport->readableHandle();
    return h.kind == PortHandle::Kind::WinHandle ? reinterpret_cast<void *>(h.value) : nullptr;
}

int GetComModemLines(int port, unsigned *breaks)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    return cp->transport->modemLines(breaks);
}

int SetComModemLines(int port, int lines)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    return cp->transport->setModemLines(lines);
}
