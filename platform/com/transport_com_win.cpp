// A Windows COM port (\\.\COMn, or a USB adapter's port) through Win32:
// the device transport of the Windows build.
//
// Reads wait for their first byte with a total time-out (COMMTIMEOUTS) of
// what is left of the read's deadline, then take at once what else has
// queued: the "return as soon as anything arrives" setting (MAXDWORD,
// MAXDWORD, n) is not honoured alike by every driver (Wine's loses bytes).
// The handle is not overlapped, so no event loop can wait on it: the port
// offers no readable handle.
//
// Paced (wire timing), the pacer's thread reads and writes the port
// through the PacedLine calls, never waiting: a COM port on Windows is as
// often a virtual pair or Wine's pseudo-terminal, which deliver at once, as
// a UART. With no handle to wait on, the pacer looks at the port every
// millisecond.
#include "orvo_comport.h"
#include "transport.h"
#include "wire_timing.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>

namespace {

BYTE stopBitsCode(int stopHalfBits)
{
    return stopHalfBits == 4 ? TWOSTOPBITS : stopHalfBits == 3 ? ONE5STOPBITS : ONESTOPBIT;
}

BYTE parityCode(int parity)
{
    switch (parity) {
    case COM_PARITY_ODD: return ODDPARITY;
    case COM_PARITY_EVEN: return EVENPARITY;
    case COM_PARITY_MARK: return MARKPARITY;
    case COM_PARITY_SPACE: return SPACEPARITY;
    default: return NOPARITY;
    }
}

// A driver without modem lines (Wine's on a pseudo-terminal) fails with
// ERROR_NOT_SUPPORTED, or with no error code at all.
int modemError()
{
    DWORD err = GetLastError();
    return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION || err == 0
               ? COM_ERR_NOT_SUPPORTED
               : COM_ERR_IO;
}

// A total time-out for COMMTIMEOUTS: 0 there means none at all (wait for
// ever), and MAXDWORD has a meaning of its own.
DWORD clampMs(int ms)
{
    return static_cast<DWORD>(std::clamp(ms, 1, INT_MAX));
}

// How often a paced port is looked at for input, and how long a paced
// write may wait for the device to take bytes.
constexpr double kPacedCheckEvery = 0.001;
constexpr DWORD kPacedWriteMs = 1;

class ComTransportWin final : public Transport, public PacedLine {
public:
    ~ComTransportWin() override { close(); }

    // `device`: "COM12" or "\\.\COM12" (COM10 and above open only by
    // their device name), or any other device path.
    int open(int port, const char *device, const LineFormat &line) override
    {
        close();
        std::string name = device;
        if (name.compare(0, 2, "\\\\") != 0)
            name = "\\\\.\\" + name;
        device = name.c_str();
        HANDLE h = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD err = GetLastError();
            // Windows lets one program at a time open a COM port.
            if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
                ComMessage("COM%d: cannot open %s: another program is using it", port, device);
                return COM_ERR_BUSY;
            }
            ComMessage("COM%d: cannot open %s: %s", port, device,
                       err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
                           ? "no such port"
                           : "the port failed to open");
            return COM_ERR_OPEN;
        }
        handle_ = h;
        if (!applyLine(line)) {
            ComMessage("COM%d: cannot open %s: the device refused the line settings", port,
                       device);
            close();
            return COM_ERR_OPEN;
        }
        // DTR and RTS up, as a terminal program raises them (the DCB's).
        outputs_ = COM_MODEM_DTR | COM_MODEM_RTS;
        return 0;
    }

    // A device is opened anew each time (nothing on its far end to keep).
    bool serves(const char *) const override { return false; }

    void close() override
    {
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        timeouts_ = {};
        timeoutsSet_ = false;
        breaks_ = 0;
    }

    int read(char *buf, int max, const Deadline &deadline) override
    {
        if (max <= 0)
            return 0;
        int queued = inputQueued();
        if (queued < 0)
            return COM_ERR_IO;
        if (queued == 0) {
            if (deadline.expired())
                return 0;
            // The first byte, waiting at most what is left.
            if (!setReadTimeouts(0, clampMs(deadline.remainingMs())))
                return COM_ERR_IO;
            DWORD got = 0;
            if (!ReadFile(handle_, buf, 1, &got, nullptr))
                return COM_ERR_IO;
            if (got == 0)
                return 0;
            int more = max > 1 ? takeQueued(buf + 1, max - 1) : 0;
            return more < 0 ? 1 : 1 + more;
        }
        int n = takeQueued(buf, max);
        return n < 0 ? COM_ERR_IO : n;
    }

    WriteOutcome write(const char *buf, int count, const Deadline &deadline) override
    {
        WriteOutcome out;
        COMMTIMEOUTS t = timeouts_;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = clampMs(deadline.remainingMs());
        DWORD done = 0;
        if (!setTimeouts(t) || !WriteFile(handle_, buf, static_cast<DWORD>(count), &done, nullptr)) {
            out.taken = COM_ERR_IO;
            return out;
        }
        if (static_cast<int>(done) < count) {
            out.fate = COM_SENT_QUEUE_FULL;
            out.lost = count - static_cast<long long>(done);
        }
        out.taken = done > 0 ? static_cast<int>(done) : COM_ERR_TIMEOUT;
        return out;
    }

    // FlushFileBuffers would wait without a bound: the output queue is
    // watched instead, a character's time at 9600 baud apart.
    int drain(const Deadline &deadline) override
    {
        for (;;) {
            COMSTAT stat{};
            if (!status(stat))
                return COM_ERR_IO;
            if (stat.cbOutQue == 0)
                return 0;
            if (deadline.expired())
                return COM_ERR_TIMEOUT;
            Sleep(1);
        }
    }

    int discardInput(const Deadline &) override
    {
        return PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT) ? 0 : COM_ERR_IO;
    }

    int discardOutput() override
    {
        return PurgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT) ? 0 : COM_ERR_IO;
    }

    // A device has no cable to pull: its modem outputs drop, which is what
    // the far end can see of one. A driver without them (Wine on a
    // pseudo-terminal) still cuts the line for the driver's reads and writes.
    int setConnected(bool connected) override
    {
        setOutputs(connected ? COM_MODEM_DTR | COM_MODEM_RTS : 0);
        return 0;
    }

    // A device's far end cannot be seen: what is written is on its way.
    PeerState peerState() override
    {
        PeerState state;
        state.reads = true;
        return state;
    }

    // Through a null-modem cable, as on Linux: the port's DTR is the
    // controller's DSR and CD, its RTS the controller's CTS; the
    // controller's DTR and RTS come in on DSR and CTS.
    int modemLines(unsigned *breaks) override
    {
        DWORD in = 0;
        if (!GetCommModemStatus(handle_, &in))
            return modemError();
        COMSTAT stat{};
        status(stat); // counts a break begun since
        if (breaks)
            *breaks = breaks_;
        return ((outputs_ & COM_MODEM_DTR) ? COM_MODEM_DSR | COM_MODEM_CD : 0) |
               ((outputs_ & COM_MODEM_RTS) ? COM_MODEM_CTS : 0) |
               ((in & MS_DSR_ON) ? COM_MODEM_DTR : 0) | ((in & MS_CTS_ON) ? COM_MODEM_RTS : 0);
    }

    int setModemLines(int lines) override
    {
        return setOutputs(((lines & (COM_MODEM_DSR | COM_MODEM_CD)) ? COM_MODEM_DTR : 0) |
                          ((lines & COM_MODEM_CTS) ? COM_MODEM_RTS : 0));
    }

    PortHandle readableHandle() const override { return {}; }

    PacedLine *pacedLine() override { return this; }

    // For a pacer, on its thread: the driver's reads and writes go to the
    // pacer meanwhile, so only its thread reads, writes and sets time-outs.
    void watchFor(LineWatch &watch, bool in, bool out) override
    {
        watch.checkEvery = in || out ? kPacedCheckEvery : 0.0;
    }

    int takeIn(char *buf, int max) override { return max > 0 ? takeQueued(buf, max) : 0; }

    int giveOut(const char *buf, int count, unsigned) override
    {
        COMMTIMEOUTS t = timeouts_;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = kPacedWriteMs;
        DWORD done = 0;
        if (!setTimeouts(t) || !WriteFile(handle_, buf, static_cast<DWORD>(count), &done, nullptr))
            return -1;
        return static_cast<int>(done);
    }

    // A device has one far end for as long as it is open.
    unsigned session() const override { return 0; }

private:
    // Sets the line and reads it back: a driver that rounds the rate or
    // drops a setting has not given what was asked.
    bool applyLine(const LineFormat &line)
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb))
            return false;
        dcb.BaudRate = static_cast<DWORD>(line.baud);
        dcb.ByteSize = static_cast<BYTE>(line.dataBits);
        dcb.Parity = parityCode(line.parity);
        dcb.StopBits = stopBitsCode(line.stopHalfBits);
        dcb.fBinary = TRUE;
        dcb.fParity = line.parity != COM_PARITY_NONE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fAbortOnError = FALSE;
        if (!SetCommState(handle_, &dcb))
            return false;
        DCB back{};
        back.DCBlength = sizeof back;
        return GetCommState(handle_, &back) && back.BaudRate == dcb.BaudRate &&
               back.ByteSize == dcb.ByteSize && back.Parity == dcb.Parity &&
               back.StopBits == dcb.StopBits;
    }

    // ClearCommError also ends an error state that would stop reads, and
    // tells of a break begun since it was last called.
    bool status(COMSTAT &stat)
    {
        DWORD errors = 0;
        if (!ClearCommError(handle_, &errors, &stat))
            return false;
        if (errors & CE_BREAK)
            ++breaks_;
        return true;
    }

    int inputQueued()
    {
        COMSTAT stat{};
        if (!status(stat))
            return -1;
        return static_cast<int>(std::min<DWORD>(stat.cbInQue, INT_MAX));
    }

    // What has queued, without waiting: at most `max` bytes, or -1.
    int takeQueued(char *buf, int max)
    {
        int queued = inputQueued();
        if (queued <= 0)
            return queued;
        if (!setReadTimeouts(MAXDWORD, 0))
            return -1;
        DWORD got = 0;
        if (!ReadFile(handle_, buf, static_cast<DWORD>(std::min(queued, max)), &got, nullptr))
            return -1;
        return static_cast<int>(got);
    }

    bool setReadTimeouts(DWORD interval, DWORD total)
    {
        COMMTIMEOUTS t = timeouts_;
        t.ReadIntervalTimeout = interval;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = total;
        return setTimeouts(t);
    }

    bool setTimeouts(const COMMTIMEOUTS &t)
    {
        if (timeoutsSet_ && t.ReadIntervalTimeout == timeouts_.ReadIntervalTimeout &&
            t.ReadTotalTimeoutMultiplier == timeouts_.ReadTotalTimeoutMultiplier &&
            t.ReadTotalTimeoutConstant == timeouts_.ReadTotalTimeoutConstant &&
            t.WriteTotalTimeoutMultiplier == timeouts_.WriteTotalTimeoutMultiplier &&
            t.WriteTotalTimeoutConstant == timeouts_.WriteTotalTimeoutConstant)
            return true;
        COMMTIMEOUTS copy = t;
        if (!SetCommTimeouts(handle_, &copy))
            return false;
        timeouts_ = t;
        timeoutsSet_ = true;
        return true;
    }

    // COM_MODEM_DTR and COM_MODEM_RTS bits of `lines`.
    int setOutputs(int lines)
    {
        bool ok = EscapeCommFunction(handle_, (lines & COM_MODEM_DTR) ? SETDTR : CLRDTR) &&
                  EscapeCommFunction(handle_, (lines & COM_MODEM_RTS) ? SETRTS : CLRRTS);
        if (!ok)
            return modemError();
        outputs_ = lines;
        return 0;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    COMMTIMEOUTS timeouts_{};
    bool timeoutsSet_ = false;
    int outputs_ = 0;     // COM_MODEM_DTR and _RTS as last set
    std::atomic<unsigned> breaks_{0}; // breaks begun since the port opened (both threads count)
};

} // namespace

std::unique_ptr<Transport> makeDeviceTransport()
{
    return std::make_unique<ComTransportWin>();
}

std::string defaultDevice(int port)
{
    return "COM" + std::to_string(port);
}
