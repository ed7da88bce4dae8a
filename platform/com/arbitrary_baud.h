// Linux's arbitrary-rate terminal interface (termios2, BOTHER). Kept apart
// because its kernel header cannot share a file with <termios.h>.
#pragma once

// Sets input and output rate of terminal `fd` to `baud`; false on failure.
bool setArbitraryBaud(int fd, int baud);

// The output rate the device actually runs at, or -1.
int currentBaud(int fd);
