// Reading and writing a non-blocking descriptor, as the device, virtual
// and paced transports do.
#pragma once

#include "orvo_clock.h"

// Up to `max` bytes from `fd`, waiting until `deadline`: the bytes read, 0
// when none came by then, COM_ERR_IO when the descriptor failed or hung up
// (the port is gone).
int readReady(int fd, char *buf, int max, const Deadline &deadline);

// What one write to `fd` did: `n` bytes written (> 0), or 0 when it takes
// nothing now (full), or COM_ERR_IO when it failed. EINTR is retried.
int writeNow(int fd, const char *buf, int count);

// Waits until `fd` takes more, at most until `deadline` (not at all once it
// passed): 1 when it does, 0 at the deadline, COM_ERR_IO when it hung up.
int waitWritable(int fd, const Deadline &deadline);
