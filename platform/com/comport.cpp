#include "orvo_comport.h"

#include "line_settings.h"
#include "orvo_clock.h"
#include "port_options.h"
#include "strict_line.h"
#include "tcp_port.h"
#include "virtual_port.h"
#include "wire_timing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <mutex>

namespace {

// Bytes read past a termination byte wait here for the next read.
constexpr int kPendingSize = 5120;

class StrictFilter;

// All zero until opened, so the table costs nothing until used.
struct ComPort {
    bool open;
    bool cut; // the line is cut: nothing goes out, nothing comes in
    bool strict; // a virtual or RFC 2217 port that models the far end's settings
    int markNext; // COM_LINE_ERROR_* for the next write's first character
    bool readWhileCut; // a read came while cut (else the restore follows at once)
    int fd;   // the device, a virtual port's master, or a network port's poll descriptor
    double timeout;
    int baud, parity, dataBits, stopBits; // for a virtual port made anew
    VirtualPort virt;
    TcpPort net;
    // Paces a virtual or network port like a wire when asked; a plain
    // pointer so the table needs no destructor at exit, when the driver
    // stops after it.
    WireTiming *wire;
    StrictFilter *strictFilter; // with `wire` on a strict line
    unsigned wireSession; // the line's session the driver last wrote for
    char pending[kPendingSize];
    int pendingLen = 0;
    int sentFate;        // COM_SENT_* of the last write
    long long sentLost;  // bytes that write (or earlier ones queued) lost
};

ComPort g_ports[COM_MAX_PORT + 1];
// The library stops the driver from its own destructor, after the C++ ones
// have run at exit: the table must have none.
static_assert(std::is_trivially_destructible_v<ComPort>);

ComPort *openPort(int port)
{
    if (port < COM_MIN_PORT || port > COM_MAX_PORT || !g_ports[port].open)
        return nullptr;
    return &g_ports[port];
}

int openDevice(ComPort &cp, int port, const char *path, int baud, int parity, int dataBits,
               int stopBits)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // A serial device a user may not open is nearly always one whose
        // group (dialout on Debian) the user is not in.
        ComMessage("COM%d: cannot open %s: %s%s", port, path, std::strerror(err),
                   err == EACCES && std::strncmp(path, "/dev/", 5) == 0
                       ? " (add the user to the device's group, usually dialout: "
                         "sudo usermod -aG dialout $USER, then log in again)"
                       : "");
        return err == EBUSY ? COM_ERR_BUSY : COM_ERR_OPEN;
    }
    // flock keeps out other processes (root included, which TIOCEXCL does
    // not); TIOCEXCL keeps out programs that do not lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ComMessage("COM%d: cannot open %s: another program is using it", port, path);
        close(fd);
        return COM_ERR_BUSY;
    }
    ioctl(fd, TIOCEXCL);
    int rc = applyLineSettings(fd, baud, parity, dataBits, stopBits);
    if (rc != 0) {
        ComMessage("COM%d: cannot open %s: %s", port, path,
                   isatty(fd) ? "the device refused the line settings" : "not a serial device");
        ioctl(fd, TIOCNXCL);
        close(fd);
        return rc;
    }
    cp.fd = fd;
    cp.open = true;
    return 0;
}

// Where a virtual port's link goes: "pty:PATH", else Orvo_COM<n> in the
// runtime directory, else in a private directory of the user's own in the
// temporary directory (a shared one would let others take the name).
bool virtualLinkPath(int port, const char *device, char (&path)[PATH_MAX])
{
    if (device[3] == ':' && device[4] != '\0')
        return std::snprintf(path, sizeof path, "%s", device + 4) < static_cast<int>(sizeof path);
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::snprintf(path, sizeof path, "%s/Orvo_COM%d", runtime, port) <
               static_cast<int>(sizeof path);
    const char *tmp = std::getenv("TMPDIR");
    if (!tmp || !*tmp)
        tmp = "/tmp";
    char dir[PATH_MAX];
    if (std::snprintf(dir, sizeof dir, "%s/orvo-%ld", tmp, static_cast<long>(geteuid())) >=
        static_cast<int>(sizeof dir))
        return false;
    // One that exists already is checked, as any directory is, on opening.
    mkdir(dir, 0700);
    return std::snprintf(path, sizeof path, "%s/Orvo_COM%d", dir, port) <
           static_cast<int>(sizeof path);
}

// The line a pacer drives: the virtual or the network port.
PacedLine &pacedLine(ComPort &cp)
{
    if (cp.virt.isOpen())
        return cp.virt;
    return cp.net;
}

// On a strict line, the far end's settings and how its reads present
// errors; false where they cannot be known (see strict_line.h). An RFC 2217
// controller that asks for parity has it checked, as a serial client that
// sets parity asks its port to (INPCK): each error reads as a NUL.
bool farEnd(ComPort &cp, const LineFormat &ours, LineFormat &theirs, InputErrorFlags &flags)
{
    if (cp.virt.isOpen())
        return virtualFarEnd(cp.virt.fd(), ours, theirs, flags);
    theirs = cp.net.line();
    flags = InputErrorFlags{};
    flags.checkErrors = theirs.parity != COM_PARITY_NONE;
    return true;
}

// What the other side reads of `count` bytes on a strict line between
// `ours` and the far end, when their settings differ, in `out`, with the
// errors met and the sender's settings; false when the bytes go as they
// are.
bool acrossStrictLine(ComPort &cp, const LineFormat &ours, bool outgoing, const char *buf,
                      int count, std::string &out, std::vector<LineErrorCount> &errors,
                      LineFormat *sender = nullptr)
{
    LineFormat theirs;
    InputErrorFlags theirFlags;
    if (!farEnd(cp, ours, theirs, theirFlags) || sameFraming(ours, theirs))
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

LineFormat portLine(const ComPort &cp)
{
    return LineFormat{cp.baud, cp.parity, cp.dataBits, cp.stopBits * 2};
}

// A strict line's receivers on a paced port: each write goes through the
// model whole, as it goes on the wire, before the pacer times what arrives
// over the sender's wire time. The errors wait for the driver's next read,
// whose thread tells them.
class StrictFilter final : public LineFilter {
public:
    explicit StrictFilter(ComPort &cp) : cp_(cp) {}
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
        if (!acrossStrictLine(cp_, ours, toClient, buf, count, out, errors, &sender)) {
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
    ComPort &cp_;
    std::mutex lock_; // everything below
    bool strict_ = false;
    LineFormat ours_{};
    std::vector<LineErrorCount> found_;
};

void stopWireTiming(ComPort &cp)
{
    if (!cp.wire)
        return;
    cp.wire->stop();
    delete cp.wire;
    cp.wire = nullptr;
    delete cp.strictFilter;
    cp.strictFilter = nullptr;
    cp.net.setPaced(false);
}

// The driver talks to a virtual or network port straight (on `directFd`),
// or through a pacer when the environment asks for a wire's timing; a
// reopen keeps the pacer, and with it the descriptor an event loop watches.
int timeLikeAWire(ComPort &cp, int port, int directFd, const LineFormat &format)
{
    WireTimingModel model{wireTimingOption(port), latencyTimerOption(port)};
    if (!model.on()) {
        stopWireTiming(cp);
        cp.fd = directFd;
        return 0;
    }
    if (!cp.wire) {
        PacedLine &line = pacedLine(cp);
        cp.net.setPaced(cp.net.isOpen());
        cp.wire = new WireTiming;
        cp.wireSession = line.session();
        int rc = cp.wire->start(&line);
        if (rc != 0) {
            delete cp.wire;
            cp.wire = nullptr;
            cp.net.setPaced(false);
            return rc;
        }
    }
    cp.wire->configure(model, format);
    // The pacer holds its filter from the first strict open on; a reopen
    // tells it the port's settings.
    if (cp.strict && !cp.strictFilter) {
        cp.strictFilter = new StrictFilter(cp);
        cp.wire->setFilter(cp.strictFilter);
    }
    if (cp.strictFilter)
        cp.strictFilter->follow(cp.strict, portLine(cp));
    cp.fd = cp.wire->fd();
    return 0;
}

int openVirtual(ComPort &cp, int port, const char *path, int baud, int parity, int dataBits,
                int stopBits)
{
    // Reopened with the same link, a virtual port keeps its pseudo-terminal
    // so a connected controller stays connected, as on a real line.
    bool reuse = cp.open && cp.virt.isOpen() && std::strcmp(cp.virt.linkPath(), path) == 0;
    if (cp.open && !reuse)
        CloseCom(port);
    int rc = reuse ? 0 : cp.virt.open(port, path);
    if (rc == 0)
        rc = applyLineSettings(cp.virt.fd(), baud, parity, dataBits, stopBits);
    if (rc == 0)
        rc = cp.virt.publish();
    if (rc == 0)
        rc = timeLikeAWire(cp, port, cp.virt.fd(),
                           LineFormat{baud, parity, dataBits, stopBits * 2});
    if (rc != 0) {
        stopWireTiming(cp);
        cp.virt.close();
        cp.open = false;
        return rc;
    }
    cp.open = true;
    return 0;
}

bool isVirtualDevice(const char *s)
{
    return std::strncmp(s, "pty", 3) == 0 && (s[3] == '\0' || s[3] == ':');
}

// "tcp:ADDRESS" or "rfc2217:ADDRESS": sets the kind and the address.
bool isNetworkDevice(const char *s, TcpPort::Kind &kind, const char *&address)
{
    for (auto [prefix, k] : {std::pair{"tcp:", TcpPort::kRaw}, {"rfc2217:", TcpPort::kRfc2217}}) {
        size_t len = std::strlen(prefix);
        if (std::strncmp(s, prefix, len) == 0) {
            kind = k;
            address = s + len;
            return true;
        }
    }
    return false;
}

int openNetwork(ComPort &cp, int port, TcpPort::Kind kind, const char *address,
                const LineFormat &line)
{
    // Reopened on the same address, a network port keeps listening and keeps
    // its controller, as a virtual port keeps its pseudo-terminal.
    bool reuse = cp.open && cp.net.serves(kind, address);
    if (cp.open && !reuse)
        CloseCom(port);
    if (reuse) {
        cp.net.setPortLine(line);
    } else {
        int rc = cp.net.open(port, kind, address, line);
        if (rc != 0)
            return rc;
    }
    int rc = timeLikeAWire(cp, port, cp.net.pollFd(), line);
    if (rc != 0) {
        stopWireTiming(cp);
        cp.net.close();
        cp.open = false;
        return rc;
    }
    cp.open = true;
    return 0;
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

// Up to `max` bytes from a device or virtual port, waiting until `deadline`:
// the bytes read, 0 at the time-out, or an error when the device failed.
int readDevice(ComPort &cp, char *buf, int max, const Deadline &deadline)
{
    for (;;) {
        pollfd pfd{cp.fd, POLLIN, 0};
        int r = poll(&pfd, 1, deadline.remainingMs());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return COM_ERR_IO;
        if (r == 0)
            return 0;
        ssize_t n = read(cp.fd, buf, static_cast<size_t>(max));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) // hang-up or device error: the port is gone
            return COM_ERR_IO;
        return static_cast<int>(n);
    }
}

// Throws away what arrived and nobody read.
int discardInput(ComPort &cp, const Deadline &deadline)
{
    cp.pendingLen = 0;
    if (cp.virt.isOpen()) {
        cp.virt.discardInput();
        if (cp.wire)
            cp.wire->discardInput();
        return 0;
    }
    if (cp.net.isOpen()) {
        cp.net.discardInput(deadline);
        if (cp.wire)
            cp.wire->discardInput();
        return 0;
    }
    return tcflush(cp.fd, TCIFLUSH) == 0 ? 0 : COM_ERR_IO;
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
        int n = cp.net.isOpen() && !cp.wire ? cp.net.read(buf + got, room, deadline)
                                            : readDevice(cp, buf + got, room, deadline);
        if (n < 0)
            return got > 0 ? got : n;
        if (n == 0)
            break;
        std::string received;
        std::vector<LineErrorCount> errors;
        if (cp.strict && !cp.wire &&
            acrossStrictLine(cp, portLine(cp), false, buf + got, n, received, errors)) {
            // What the UART made of them queues as bytes read past a
            // termination byte do; more than the queue holds is lost, as a
            // full receive buffer loses it.
            int keep = std::min(static_cast<int>(received.size()), kPendingSize);
            LineFormat sender;
            InputErrorFlags unused;
            if (keep < static_cast<int>(received.size()) && farEnd(cp, portLine(cp), sender, unused))
                errors.push_back({false, LineError::Overrun,
                                  static_cast<int>(received.size()) - keep, sender, portLine(cp)});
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
                cp.pendingLen = got + static_cast<int>(n) - end;
                std::memcpy(cp.pending, buf + end, static_cast<size_t>(cp.pendingLen));
                got = end;
                break;
            }
        }
        got += static_cast<int>(n);
    }
    return got;
}

} // namespace

int OpenComConfig(int port, const char *deviceName, int baud, int parity, int dataBits,
                  int stopBits, int, int)
{
    if (port < COM_MIN_PORT || port > COM_MAX_PORT)
        return COM_ERR_BAD_PORT;
    ComPort &cp = g_ports[port];

    const char *device = deviceName;
    if (!device || !*device)
        device = portDevice(port);
    char defaultDevice[32];
    if (!device || !*device) {
        std::snprintf(defaultDevice, sizeof defaultDevice, "/dev/ttyS%d", port - 1);
        device = defaultDevice;
    }
    char linkPath[PATH_MAX];
    bool virt = isVirtualDevice(device);
    int rc = 0;
    if (!lineSettingsSupported(baud, parity, dataBits, stopBits)) {
        ComMessage("COM%d: cannot open %s: %d baud, parity %d, %d data bits, %d stop bits "
                   "not supported", port, device, baud, parity, dataBits, stopBits);
        rc = COM_ERR_BAD_PARAMETER;
    } else if (virt && !virtualLinkPath(port, device, linkPath)) {
        ComMessage("COM%d: cannot open %s: the path is too long", port, device);
        rc = COM_ERR_OPEN;
    }
    if (rc != 0) {
        if (cp.open)
            CloseCom(port);
        return rc;
    }

    cp.timeout = 10.0;
    cp.pendingLen = 0;
    cp.cut = false;
    cp.baud = baud;
    cp.parity = parity;
    cp.dataBits = dataBits;
    cp.stopBits = stopBits;
    cp.strict = false;
    cp.markNext = 0;
    if (virt) {
        cp.strict = strictLineOption(port);
        return openVirtual(cp, port, linkPath, baud, parity, dataBits, stopBits);
    }
    TcpPort::Kind kind;
    const char *address;
    if (isNetworkDevice(device, kind, address)) {
        cp.strict = kind == TcpPort::kRfc2217 && strictLineOption(port);
        return openNetwork(cp, port, kind, address,
                           LineFormat{baud, parity, dataBits, stopBits * 2});
    }
    if (cp.open)
        CloseCom(port);
    return openDevice(cp, port, device, baud, parity, dataBits, stopBits);
}

int CloseCom(int port)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return port < COM_MIN_PORT || port > COM_MAX_PORT ? COM_ERR_BAD_PORT : COM_ERR_NOT_OPEN;
    if (cp->virt.isOpen()) {
        stopWireTiming(*cp);
        cp->virt.close();
    } else if (cp->net.isOpen()) {
        stopWireTiming(*cp);
        cp->net.close();
    } else {
        ioctl(cp->fd, TIOCNXCL);
        close(cp->fd);
    }
    cp->open = false;
    cp->pendingLen = 0;
    return 0;
}

void StopComDriver()
{
    for (int port = COM_MIN_PORT; port <= COM_MAX_PORT; ++port)
        if (g_ports[port].open)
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
    // What a virtual port wrote is already in the client's input, as bytes
    // on a wire would be: a client reading a little late still gets them.
    if (cp->virt.isOpen() || cp->net.isOpen())
        return 0;
    // On a device, bytes written are on their way to the peer (a reply
    // ahead of the next line): they leave, and only what is still queued
    // when the time-out runs out is thrown away.
    Deadline deadline(cp->timeout);
    int queued = 0;
    while (ioctl(cp->fd, TIOCOUTQ, &queued) == 0 && queued > 0 && !deadline.expired()) {
        const timespec pause{0, 1000000}; // a byte at 9600 baud
        nanosleep(&pause, nullptr);
    }
    if (queued > 0)
        return tcflush(cp->fd, TCOFLUSH) == 0 ? 0 : COM_ERR_IO;
    return 0;
}

// The bytes as they go out. Writes from an event loop never wait on a virtual or network port: the
// controller's queue is bounded, and one that lets it fill is a slow
// reader. A virtual port then loses its oldest unread bytes, a network port
// its controller; a timed port's queue, like a UART's, refuses what does
// not fit. Only a device waits, at most the time-out, as its wire drains.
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
    bool virt = cp->virt.isOpen();
    bool net = cp->net.isOpen();
    if (net && !cp->wire) {
        int n = cp->net.write(buf, count, Deadline(0.0));
        cp->sentFate = n > 0 || count == 0 ? COM_SENT_DELIVERED
                       : n == 0            ? COM_SENT_NO_PEER
                                           : COM_SENT_SLOW_READER;
        return count;
    }
    Deadline deadline(virt || net ? 0.0 : cp->timeout);
    bool madeRoom = false;
    int done = 0;
    while (done < count) {
        // Nobody listens on a virtual port without a client, or on a
        // network port without a controller: the bytes go nowhere, as on an
        // unplugged line.
        if (virt && !cp->virt.hasClient()) {
            cp->virt.noteDropped(count - done);
            cp->sentFate = COM_SENT_NO_PEER;
            return count;
        }
        if (net && !cp->net.hasController()) {
            cp->sentFate = COM_SENT_NO_PEER;
            return count;
        }
        if (virt && done == 0)
            cp->virt.noteDelivered();
        if (cp->wire) {
            // A client that came since the last write gets nothing still on
            // its way to the one before.
            unsigned session = pacedLine(*cp).session();
            if (session != cp->wireSession) {
                cp->wire->discardOutput(session);
                cp->wireSession = session;
            }
        }
        ssize_t n = write(cp->fd, buf + done, static_cast<size_t>(count - done));
        if (n > 0) {
            if (virt && !cp->wire)
                cp->virt.noteWritten(static_cast<int>(n));
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            return done > 0 ? done : COM_ERR_IO;
        if (virt && !cp->wire && !madeRoom) {
            // The part of this line already queued goes too: the whole line
            // follows, never half of one.
            cp->sentLost += cp->virt.discardForSlowReader() - done;
            done = 0;
            madeRoom = true;
            continue;
        }
        // The queue is full: wait for room, never past the time-out.
        pollfd pfd{cp->fd, POLLOUT, 0};
        int r = deadline.expired() ? 0 : poll(&pfd, 1, deadline.remainingMs());
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT))
            return done > 0 ? done : COM_ERR_IO;
    }
    if (done < count) {
        cp->sentFate = COM_SENT_QUEUE_FULL;
        cp->sentLost += count - done;
    }
    return done > 0 || count == 0 ? done : COM_ERR_TIMEOUT;
}

// On a strict line, a controller that asked for RTS/CTS flow control and
// holds RTS off gets nothing, and the write does not wait for it: the
// event loop never waits on one peer. Unpaced, nobody else reads the
// connection, so the telnet commands that may have turned RTS on since are
// read first, the data kept for the next read. False when RTS is off.
bool clearToSend(ComPort &cp, int port)
{
    if (!cp.strict || !cp.net.isKind(TcpPort::kRfc2217) || !cp.net.controllerHolds())
        return true;
    if (!cp.wire && cp.pendingLen < kPendingSize) {
        char buf[kPendingSize];
        int n = cp.net.read(buf, kPendingSize - cp.pendingLen, Deadline(0.0));
        std::string received;
        std::vector<LineErrorCount> errors;
        if (n > 0 && acrossStrictLine(cp, portLine(cp), false, buf, n, received, errors)) {
            reportLineErrors(port, errors);
            n = std::min(static_cast<int>(received.size()), kPendingSize - cp.pendingLen);
            std::memcpy(buf, received.data(), static_cast<size_t>(n));
        }
        if (n > 0) {
            std::memcpy(cp.pending + cp.pendingLen, buf, static_cast<size_t>(n));
            cp.pendingLen += n;
        }
    }
    return !cp.net.controllerHolds();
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
        const LineFormat ours = portLine(*cp);
        LineFormat theirs = ours;
        InputErrorFlags flags;
        bool known = (cp->virt.isOpen() || cp->net.isKind(TcpPort::kRfc2217)) &&
                     farEnd(*cp, ours, theirs, flags);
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
        acrossStrictLine(*cp, portLine(*cp), true, buf, count, carried, errors)) {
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
            if (!cp->virt.isOpen() && !cp->net.isOpen()) {
                int lines = TIOCM_DTR | TIOCM_RTS;
                ioctl(cp->fd, TIOCMBIS, &lines);
            }
        }
        return 0;
    }
    if (cp->cut)
        return 0;
    cp->cut = true;
    cp->readWhileCut = false;
    cp->pendingLen = 0;
    if (cp->virt.isOpen()) {
        // A pacer waits while the terminal is made anew, then paces the new
        // one through the same descriptor.
        if (cp->wire)
            cp->wire->pause();
        int rc = cp->virt.hangUp();
        if (rc == 0)
            rc = applyLineSettings(cp->virt.fd(), cp->baud, cp->parity, cp->dataBits,
                                   cp->stopBits);
        if (rc == 0 && cp->wire)
            rc = cp->wire->resume();
        if (rc != 0) {
            stopWireTiming(*cp);
            cp->virt.close();
            cp->open = false;
            return rc;
        }
        cp->fd = cp->wire ? cp->wire->fd() : cp->virt.fd();
        return 0;
    }
    if (cp->net.isOpen()) {
        cp->net.dropController();
        return 0;
    }
    // A device has no cable to pull; dropping its modem lines is what the
    // far end can see of one.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(cp->fd, TIOCMBIC, &lines);
    return 0;
}

int GetComLine(int port, unsigned *arrivals)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    int state = cp->cut ? COM_LINE_CUT : 0;
    if ((cp->virt.isOpen() && cp->virt.hasClient()) ||
        (cp->net.isOpen() && cp->net.hasController()))
        state |= COM_LINE_PEER;
    if (arrivals)
        *arrivals = cp->virt.isOpen() ? cp->virt.arrivals() : 0;
    return state;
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
    return cp ? cp->fd : COM_ERR_NOT_OPEN;
}

int GetComModemLines(int port, unsigned *breaks)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    unsigned count = 0;
    int lines = 0;
    if (cp->net.isOpen()) {
        bool dtr, rts;
        if (!cp->net.controllerLines(dtr, rts, count))
            return COM_ERR_NOT_SUPPORTED;
        lines = cp->net.modemState() | (dtr ? COM_MODEM_DTR : 0) | (rts ? COM_MODEM_RTS : 0);
    } else if (cp->virt.isOpen()) {
        return COM_ERR_NOT_SUPPORTED;
    } else {
        int bits = 0;
        if (ioctl(cp->fd, TIOCMGET, &bits) != 0) // a terminal without them: ENOTTY, EINVAL
            return errno == ENOTTY || errno == EINVAL ? COM_ERR_NOT_SUPPORTED : COM_ERR_IO;
        // Through a null-modem cable.
        lines = ((bits & TIOCM_DTR) ? COM_MODEM_DSR | COM_MODEM_CD : 0) |
                ((bits & TIOCM_RTS) ? COM_MODEM_CTS : 0) | ((bits & TIOCM_DSR) ? COM_MODEM_DTR : 0) |
                ((bits & TIOCM_CTS) ? COM_MODEM_RTS : 0);
        serial_icounter_struct counters{};
        if (ioctl(cp->fd, TIOCGICOUNT, &counters) == 0)
            count = static_cast<unsigned>(counters.brk);
    }
    if (breaks)
        *breaks = count;
    return lines;
}

int SetComModemLines(int port, int lines)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (cp->net.isKind(TcpPort::kRfc2217)) {
        cp->net.setModemState(static_cast<unsigned char>(
            lines & (COM_MODEM_CTS | COM_MODEM_DSR | COM_MODEM_RI | COM_MODEM_CD)));
        return 0;
    }
    if (cp->net.isOpen() || cp->virt.isOpen())
        return COM_ERR_NOT_SUPPORTED;
    int on = ((lines & (COM_MODEM_DSR | COM_MODEM_CD)) ? TIOCM_DTR : 0) |
             ((lines & COM_MODEM_CTS) ? TIOCM_RTS : 0);
    int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
    if ((on && ioctl(cp->fd, TIOCMBIS, &on) != 0) || (off && ioctl(cp->fd, TIOCMBIC, &off) != 0))
        return errno == ENOTTY || errno == EINVAL ? COM_ERR_NOT_SUPPORTED : COM_ERR_IO;
    return 0;
}
