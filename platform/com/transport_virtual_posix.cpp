// A virtual port: a pseudo-terminal whose far end a controller opens at a
// published link ("pty", "pty:PATH"). Delivers at once; a pacer times it
// when asked.
#include "transport.h"

#include "arbitrary_baud.h"
#include "line_settings.h"
#include "transport_fd_posix.h"
#include "virtual_port.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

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

int applyLine(int fd, const LineFormat &line)
{
    return applyLineSettings(fd, line.baud, line.parity, line.dataBits, line.stopHalfBits / 2);
}

// The controller's side of a virtual port, from its terminal settings read
// on the master `fd`: its rate and stop bits (size and parity those of
// `port`), and its input flags. PARMRK cannot be honoured: the line
// discipline doubles each 0xFF written to the master, so a controller asking
// for it is given a NUL per error, as with INPCK alone. False when the
// settings cannot be read.
bool virtualFarEnd(int fd, const LineFormat &port, LineFormat &line, InputErrorFlags &flags)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    int baud = currentBaud(fd);
    if (baud <= 0)
        return false;
    line = LineFormat{baud, port.parity, port.dataBits, (tio.c_cflag & CSTOPB) ? 4 : 2};
    flags.ignoreBreak = (tio.c_iflag & IGNBRK) != 0;
    flags.checkErrors = (tio.c_iflag & INPCK) != 0;
    flags.ignoreErrors = (tio.c_iflag & IGNPAR) != 0;
    flags.markErrors = false;
    return true;
}

class VirtualTransport final : public Transport {
public:
    ~VirtualTransport() override { close(); }

    // Reopened with the same link, the port keeps its pseudo-terminal so a
    // connected controller stays connected, as on a real line.
    int open(int port, const char *device, const LineFormat &line) override
    {
        char path[PATH_MAX];
        if (!virtualLinkPath(port, device, path)) {
            ComMessage("COM%d: cannot open %s: the path is too long", port, device);
            close();
            return COM_ERR_OPEN;
        }
        bool reuse = virt_.isOpen() && std::strcmp(virt_.linkPath(), path) == 0;
        int rc = 0;
        if (!reuse) {
            close();
            rc = virt_.open(port, path);
        }
        if (rc == 0)
            rc = applyLine(virt_.fd(), line);
        if (rc == 0)
            rc = virt_.publish();
        if (rc != 0) {
            close();
            return rc;
        }
        port_ = port;
        line_ = line;
        return 0;
    }

    bool serves(const char *device) const override
    {
        char path[PATH_MAX];
        return virt_.isOpen() && virtualLinkPath(port_, device, path) &&
               std::strcmp(virt_.linkPath(), path) == 0;
    }

    void close() override
    {
        if (virt_.isOpen())
            virt_.close();
    }

    int read(char *buf, int max, const Deadline &deadline) override
    {
        return readReady(virt_.fd(), buf, max, deadline);
    }

    // Never waits: a client that lets its queue fill reads too slowly, and
    // loses its oldest unread bytes to make room.
    WriteOutcome write(const char *buf, int count, const Deadline &) override
    {
        WriteOutcome out;
        bool madeRoom = false;
        int done = 0;
        while (done < count) {
            // Nobody listens without a client: the bytes go nowhere, as on
            // an unplugged line.
            if (!virt_.hasClient()) {
                virt_.noteDropped(count - done);
                out.fate = COM_SENT_NO_PEER;
                out.taken = count;
                return out;
            }
            if (done == 0)
                virt_.noteDelivered();
            int n = writeNow(virt_.fd(), buf + done, count - done);
            if (n > 0) {
                virt_.noteWritten(n);
                done += n;
                continue;
            }
            if (n < 0) {
                out.taken = done > 0 ? done : n;
                return out;
            }
            if (madeRoom)
                break;
            // The part of this line already queued goes too: the whole line
            // follows, never half of one.
            out.lost += virt_.discardForSlowReader() - done;
            done = 0;
            madeRoom = true;
        }
        if (done < count) {
            out.fate = COM_SENT_QUEUE_FULL;
            out.lost += count - done;
        }
        out.taken = done > 0 ? done : COM_ERR_TIMEOUT;
        return out;
    }

    // What was written is already in the client's input, as bytes on a wire
    // would be: a client reading a little late still gets them.
    int drain(const Deadline &) override { return 0; }
    int discardOutput() override { return 0; }

    int discardInput(const Deadline &) override
    {
        virt_.discardInput();
        return 0;
    }

    // Cut, the client is hung up and a new terminal offered at the link.
    int setConnected(bool connected) override
    {
        if (connected)
            return 0;
        int rc = virt_.hangUp();
        if (rc == 0)
            rc = applyLine(virt_.fd(), line_);
        if (rc != 0)
            close();
        return rc;
    }

    PeerState peerState() override
    {
        PeerState state;
        state.peer = state.reads = virt_.isOpen() && virt_.hasClient();
        state.arrivals = virt_.arrivals();
        return state;
    }

    PortHandle readableHandle() const override { return PortHandle::descriptor(virt_.fd()); }

    bool farEnd(const LineFormat &ours, LineFormat &theirs, InputErrorFlags &flags) override
    {
        return virtualFarEnd(virt_.fd(), ours, theirs, flags);
    }

    void noteSent(int count, bool unheard) override
    {
        if (unheard)
            virt_.noteDropped(count);
        else
            virt_.noteDelivered();
    }

    PacedLine *pacedLine() override { return &virt_; }

private:
    VirtualPort virt_;
    int port_ = 0;
    LineFormat line_{};
};

} // namespace

std::unique_ptr<Transport> makeVirtualTransport()
{
    return std::make_unique<VirtualTransport>();
}
