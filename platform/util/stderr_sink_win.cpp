// Windows: standard error written as is. A console takes it at once; a
// pipe whose reader stops would hold a write up (anonymous pipes have no
// non-blocking writes one can rely on), which is the one difference.
#include "stderr_sink.h"

#include <windows.h>

long StderrWriteSome(const char *data, size_t size)
{
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return -1;
    DWORD n = 0;
    const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    if (!WriteFile(h, data, chunk, &n, nullptr))
        return -1;
    return static_cast<long>(n);
}

void StderrWaitWritable(int) {}
