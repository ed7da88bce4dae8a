#include "line_settings.h"

#include "arbitrary_baud.h"
#include "orvo_comport.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace {

// Each rate the driver supports (line_settings.cpp), as termios names it.
struct Rate {
    int baud;
    speed_t code; // B0 where only the arbitrary-rate interface sets it
};

constexpr Rate kRates[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},   {9600, B9600},   {14400, B0},       {19200, B19200},   {28800, B0},
    {38400, B38400}, {56000, B0},     {57600, B57600},   {115200, B115200}, {128000, B0},
    {256000, B0},
};

const Rate *findRate(int baud)
{
    for (const Rate &r : kRates)
        if (r.baud == baud)
            return &r;
    return nullptr;
}

tcflag_t framingFlags(int parity, int dataBits, int stopBits)
{
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    static constexpr tcflag_t parities[] = {
        0,                       // none
        PARENB | PARODD,         // odd
        PARENB,                  // even
        PARENB | PARODD | CMSPAR, // mark: sticky parity bit 1
        PARENB | CMSPAR,         // space: sticky parity bit 0
    };
    return sizes[dataBits - 5] | parities[parity] | (stopBits == 2 ? CSTOPB : 0);
}

constexpr tcflag_t kFramingMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

int setAttributes(int fd, const termios &tio)
{
    while (tcsetattr(fd, TCSANOW, &tio) != 0)
        if (errno != EINTR)
            return -1;
    return 0;
}

} // namespace

int applyLineSettings(int fd, int baud, int parity, int dataBits, int stopBits)
{
    const Rate *rate = findRate(baud);
    if (!rate || !lineSettingsSupported(baud, parity, dataBits, stopBits))
        return COM_ERR_BAD_PARAMETER;

    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return COM_ERR_OPEN;
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    tio.c_cflag &= ~(kFramingMask | CRTSCTS);
    // A pseudo-terminal has no wire: it always keeps 8 bits and no parity,
    // and the C library reports asking it for more as an error.
    tio.c_cflag |= isPseudoTerminal(fd) ? framingFlags(COM_PARITY_NONE, 8, stopBits)
                                        : framingFlags(parity, dataBits, stopBits);
    tio.c_cflag |= CLOCAL | CREAD;
    // One byte satisfies a read, so a non-blocking read with nothing
    // queued fails with EAGAIN instead of returning 0 (which means hang-up).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (rate->code != B0)
        cfsetspeed(&tio, rate->code);
    if (setAttributes(fd, tio) != 0)
        return COM_ERR_OPEN;
    if (rate->code == B0 && !setArbitraryBaud(fd, baud))
        return COM_ERR_BAD_PARAMETER;

    // tcsetattr succeeds when any part was applied, and a driver may round
    // the rate or drop framing it lacks: check what the device runs at.
    termios now{};
    if (tcgetattr(fd, &now) != 0)
        return COM_ERR_OPEN;
    if ((now.c_cflag & kFramingMask) != (tio.c_cflag & kFramingMask))
        return COM_ERR_BAD_PARAMETER;
    // A UART's clock divisor rarely gives the exact rate; within 3% the
    // far end still frames every byte.
    int actual = currentBaud(fd);
    if (actual <= 0 || std::abs(actual - baud) * 100 > baud * 3)
        return COM_ERR_BAD_PARAMETER;
    return 0;
}

bool isPseudoTerminal(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // Linux's device numbers: /dev/ptmx is 5:2, far ends are majors 136-143.
    unsigned maj = major(st.st_rdev);
    return (maj == 5 && minor(st.st_rdev) == 2) || (maj >= 136 && maj <= 143);
}
