// A serial device: a POSIX terminal in raw mode. Its wire has its own
// timing, so it is never paced, and its far end is unknown to the driver.
#include "transport.h"

#include "line_settings.h"
#include "transport_fd_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

class DeviceTransport final : public Transport {
public:
    ~DeviceTransport() override { close(); }

    int open(int port, const char *device, const LineFormat &line) override
    {
        close();
        int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            // A serial device a user may not open is nearly always one whose
            // group (dialout on Debian) the user is not in.
            ComMessage("COM%d: cannot open %s: %s%s", port, device, std::strerror(err),
                       err == EACCES && std::strncmp(device, "/dev/", 5) == 0
                           ? " (add the user to the device's group, usually dialout: "
                             "sudo usermod -aG dialout $USER, then log in again)"
                           : "");
            return err == EBUSY ? COM_ERR_BUSY : COM_ERR_OPEN;
        }
        // flock keeps out other processes (root included, which TIOCEXCL does
        // not); TIOCEXCL keeps out programs that do not lock.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ComMessage("COM%d: cannot open %s: another program is using it", port, device);
            ::close(fd);
            return COM_ERR_BUSY;
        }
        ioctl(fd, TIOCEXCL);
        int rc = applyLineSettings(fd, line.baud, line.parity, line.dataBits,
                                   line.stopHalfBits / 2);
        if (rc != 0) {
            ComMessage("COM%d: cannot open %s: %s", port, device,
                       isatty(fd) ? "the device refused the line settings"
                                  : "not a serial device");
            ioctl(fd, TIOCNXCL);
            ::close(fd);
            return rc;
        }
        fd_ = fd;
        return 0;
    }

    // A device is opened anew each time: nothing of its far end is kept.
    bool serves(const char *) const override { return false; }

    void close() override
    {
        if (fd_ < 0)
            return;
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }

    int read(char *buf, int max, const Deadline &deadline) override
    {
        return readReady(fd_, buf, max, deadline);
    }

    // Waits for room, never past the deadline.
    WriteOutcome write(const char *buf, int count, const Deadline &deadline) override
    {
        WriteOutcome out;
        int done = 0;
        while (done < count) {
            int n = writeNow(fd_, buf + done, count - done);
            if (n > 0) {
                done += n;
                continue;
            }
            int room = n < 0 ? n : waitWritable(fd_, deadline);
            if (room < 0) {
                out.taken = done > 0 ? done : COM_ERR_IO;
                return out;
            }
            if (room == 0)
                break;
        }
        if (done < count) {
            out.fate = COM_SENT_QUEUE_FULL;
            out.lost = count - done;
        }
        out.taken = done > 0 ? done : COM_ERR_TIMEOUT;
        return out;
    }

    // Bytes written are on their way to the peer (a reply ahead of the next
    // line): they leave, unless the deadline comes first.
    int drain(const Deadline &deadline) override
    {
        int queued = 0;
        while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && !deadline.expired()) {
            const timespec pause{0, 1000000}; // a byte at 9600 baud
            nanosleep(&pause, nullptr);
        }
        return queued > 0 ? COM_ERR_TIMEOUT : 0;
    }

    int discardInput(const Deadline &) override
    {
        return tcflush(fd_, TCIFLUSH) == 0 ? 0 : COM_ERR_IO;
    }

    int discardOutput() override { return tcflush(fd_, TCOFLUSH) == 0 ? 0 : COM_ERR_IO; }

    // A device has no cable to pull; its modem lines are what the far end
    // can see of one.
    int setConnected(bool connected) override
    {
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd_, connected ? TIOCMBIS : TIOCMBIC, &lines);
        return 0;
    }

    // Nothing tells whether a device's far end is there.
    PeerState peerState() override
    {
        PeerState state;
        state.reads = true;
        return state;
    }

    // Through a null-modem cable.
    int modemLines(unsigned *breaks) override
    {
        int bits = 0;
        if (ioctl(fd_, TIOCMGET, &bits) != 0) // a terminal without them: ENOTTY, EINVAL
            return errno == ENOTTY || errno == EINVAL ? COM_ERR_NOT_SUPPORTED : COM_ERR_IO;
        int lines = ((bits & TIOCM_DTR) ? COM_MODEM_DSR | COM_MODEM_CD : 0) |
                    ((bits & TIOCM_RTS) ? COM_MODEM_CTS : 0) |
                    ((bits & TIOCM_DSR) ? COM_MODEM_DTR : 0) |
                    ((bits & TIOCM_CTS) ? COM_MODEM_RTS : 0);
        serial_icounter_struct counters{};
        unsigned count = 0;
        if (ioctl(fd_, TIOCGICOUNT, &counters) == 0)
            count = static_cast<unsigned>(counters.brk);
        if (breaks)
            *breaks = count;
        return lines;
    }

    int setModemLines(int lines) override
    {
        int on = ((lines & (COM_MODEM_DSR | COM_MODEM_CD)) ? TIOCM_DTR : 0) |
                 ((lines & COM_MODEM_CTS) ? TIOCM_RTS : 0);
        int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
        if ((on && ioctl(fd_, TIOCMBIS, &on) != 0) || (off && ioctl(fd_, TIOCMBIC, &off) != 0))
            return errno == ENOTTY || errno == EINVAL ? COM_ERR_NOT_SUPPORTED : COM_ERR_IO;
        return 0;
    }

    PortHandle readableHandle() const override { return PortHandle::descriptor(fd_); }

private:
    int fd_ = -1;
};

} // namespace

std::unique_ptr<Transport> makeDeviceTransport()
{
    return std::make_unique<DeviceTransport>();
}

std::string defaultDevice(int port)
{
    return "/dev/ttyS" + std::to_string(port - 1);
}
