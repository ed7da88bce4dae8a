// Standard error written without waiting for its reader, as each system
// allows (stderr_sink_posix.cpp, _win.cpp). Not thread-safe: the caller
// holds its own lock around every call.
#pragma once

#include <cstddef>

// Writes some of `size` bytes: the bytes taken, 0 when the reader is slow
// and a write would have to wait, -1 when the reader has gone (or there is
// no standard error) and nothing will be taken again.
long StderrWriteSome(const char *data, size_t size);

// Waits up to `ms` for standard error to take bytes again.
void StderrWaitWritable(int ms);
