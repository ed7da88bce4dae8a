#include "orvo_comport.h"

#include "line_settings.h"
#include "orvo_clock.h"
#include "virtual_port.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bytes read past a termination byte wait here for the next read.
constexpr int kPendingSize = 5120;

// All zero until opened, so the table costs nothing until used.
struct ComPort {
    bool open;
    bool cut; // the line is cut: nothing goes out, nothing comes in
    int fd;   // the device, or a virtual port's master
    double timeout;
    int baud, parity, dataBits, stopBits; // for a virtual port made anew
    VirtualPort virt;
    char pending[kPendingSize];
    int pendingLen = 0;
};

ComPort g_ports[COM_MAX_PORT + 1];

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
// runtime directory, else in the temporary directory.
bool virtualLinkPath(int port, const char *device, char (&path)[PATH_MAX])
{
    if (device[3] == ':' && device[4] != '\0')
        return std::snprintf(path, sizeof path, "%s", device + 4) < static_cast<int>(sizeof path);
    const char *dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir)
        dir = std::getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    return std::snprintf(path, sizeof path, "%s/Orvo_COM%d", dir, port) <
           static_cast<int>(sizeof path);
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
    if (rc != 0) {
        cp.virt.close();
        cp.open = false;
        return rc;
    }
    cp.fd = cp.virt.fd();
    cp.open = true;
    return 0;
}

bool isVirtualDevice(const char *s)
{
    return std::strncmp(s, "pty", 3) == 0 && (s[3] == '\0' || s[3] == ':');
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

// The one read loop: until `want` bytes, the termination byte `term` (-1:
// none) or the time-out. Returns the bytes read, or an error when the
// device failed before any arrived.
int readUntil(ComPort &cp, char *buf, int want, int term)
{
    if (cp.cut) { // a silent line
        Delay(cp.timeout);
        return 0;
    }
    bool ended = false;
    int got = takePending(cp, buf, want, term, ended);
    Deadline deadline(cp.timeout);
    while (got < want && !ended) {
        pollfd pfd{cp.fd, POLLIN, 0};
        int r = poll(&pfd, 1, deadline.remainingMs());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return got > 0 ? got : COM_ERR_IO;
        if (r == 0)
            break;
        // Bytes read past a termination byte must fit the pending queue.
        int room = want - got;
        if (term >= 0 && room > kPendingSize)
            room = kPendingSize;
        ssize_t n = read(cp.fd, buf + got, static_cast<size_t>(room));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) // hang-up or device error: the port is gone
            return got > 0 ? got : COM_ERR_IO;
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

void removeLinksAndReraise(int sig)
{
    for (const ComPort &cp : g_ports)
        cp.virt.unlinkOnSignal();
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

int OpenComConfig(int port, const char *deviceName, int baud, int parity, int dataBits,
                  int stopBits, int, int)
{
    if (port < COM_MIN_PORT || port > COM_MAX_PORT)
        return COM_ERR_BAD_PORT;
    ComPort &cp = g_ports[port];

    char envName[16];
    std::snprintf(envName, sizeof envName, "ORVO_COM%d", port);
    const char *device = deviceName;
    if (!device || !*device)
        device = std::getenv(envName);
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
    if (virt)
        return openVirtual(cp, port, linkPath, baud, parity, dataBits, stopBits);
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
        cp->virt.close();
    } else {
        ioctl(cp->fd, TIOCNXCL);
        close(cp->fd);
    }
    cp->open = false;
    cp->pendingLen = 0;
    return 0;
}

void StartComDriver()
{
    // A process killed by these signals runs no exit handlers; take the
    // virtual ports' links with it. A program that handles them itself
    // keeps its own handlers and ends through StopComDriver.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            !(old.sa_flags & SA_SIGINFO)) {
            struct sigaction sa{};
            sa.sa_handler = removeLinksAndReraise;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
    }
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
    cp->pendingLen = 0;
    if (cp->virt.isOpen()) {
        cp->virt.discardInput();
        return 0;
    }
    return tcflush(cp->fd, TCIFLUSH) == 0 ? 0 : COM_ERR_IO;
}

int FlushOutQ(int port)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    // What a virtual port wrote is already in the client's input, as bytes
    // on a wire would be: a client reading a little late still gets them.
    if (cp->virt.isOpen())
        return 0;
    return tcflush(cp->fd, TCOFLUSH) == 0 ? 0 : COM_ERR_IO;
}

int ComWrt(int port, const char *buf, int count)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (!buf || count < 0)
        return COM_ERR_BAD_PARAMETER;
    if (cp->cut) // bytes into a cut cable
        return count;
    bool virt = cp->virt.isOpen();
    Deadline deadline(cp->timeout);
    int done = 0;
    while (done < count) {
        // Nobody listens on a virtual port without a client: the bytes go
        // nowhere, as on an unplugged line.
        if (virt && !cp->virt.hasClient())
            return count;
        ssize_t n = write(cp->fd, buf + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            return done > 0 ? done : COM_ERR_IO;
        // The device's queue is full: wait for room, never past the time-out.
        // On a virtual port, a client that leaves frees the room at once.
        pollfd pfd{cp->fd, POLLOUT, 0};
        int r = poll(&pfd, 1, deadline.remainingMs());
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT))
            return done > 0 ? done : COM_ERR_IO;
    }
    return done > 0 || count == 0 ? done : COM_ERR_TIMEOUT;
}

int SetComLine(int port, int connected)
{
    ComPort *cp = openPort(port);
    if (!cp)
        return COM_ERR_NOT_OPEN;
    if (connected) {
        if (cp->cut) {
            // What the far end sent into the cut cable never arrived.
            cp->cut = false;
            FlushInQ(port);
            if (!cp->virt.isOpen()) {
                int lines = TIOCM_DTR | TIOCM_RTS;
                ioctl(cp->fd, TIOCMBIS, &lines);
            }
        }
        return 0;
    }
    if (cp->cut)
        return 0;
    cp->cut = true;
    cp->pendingLen = 0;
    if (cp->virt.isOpen()) {
        int rc = cp->virt.hangUp();
        if (rc == 0)
            rc = applyLineSettings(cp->virt.fd(), cp->baud, cp->parity, cp->dataBits,
                                   cp->stopBits);
        if (rc != 0) {
            cp->virt.close();
            cp->open = false;
            return rc;
        }
        cp->fd = cp->virt.fd();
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
    if (cp->virt.isOpen() && cp->virt.hasClient())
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
