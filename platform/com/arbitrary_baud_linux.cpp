/*
 * Sets and reads a terminal's rate as a plain number through the kernel's termios2 calls, changing
 * only the speed fields.
 */
#include "arbitrary_baud.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

// <sys/ioctl.h> drags in glibc's termios definitions, which clash with the
// kernel's.
extern "C" int ioctl(int fd, unsigned long request, ...);

bool setArbitraryBaud(int fd, int baud)
{
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    // Input and output speed bits are both cleared first, or old ones would mix with BOTHER.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

int currentBaud(int fd)
{
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return static_cast<int>(tio.c_ospeed);
}
