/*
 * A Windows instrument in miniature for wire timing, on the DLL: COM1 is
 * the network port its first argument names ("tcp:127.0.0.1:0",
 * "rfc2217:..."), at 9600 baud 8N1, paced when ORVO_WIRE_TIMING says so.
 * It prints the library's messages, one a line (the first tells where to
 * connect), and answers lines as com_peer.py does:
 *
 *   bytes N   N bytes "x", no line end
 *   time N    reads N bytes, then "took MS" and a line end: the
 *             milliseconds from the first one's arrival to the last's
 *   bye       ends it (so does a minute without a line)
 *
 * Built for Linux too, to set the figures under Wine beside Linux's.
 */
#include "Orvo_RS232.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

static void printMessage(const char *line, void *context)
{
    (void)context;
    printf("%s\n", line);
    fflush(stdout);
}

static double nowMs(void)
{
#ifdef _WIN32
    LARGE_INTEGER count, rate;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&rate);
    return (double)count.QuadPart * 1000.0 / (double)rate.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
#endif
}

/* The next line into `line` (a read's time-out may end one early). */
static int readLine(Rs232Port *p, char *line, int size)
{
    int len = 0;
    for (int idle = 0; idle < 60;) {
        if (!Orvo_rs232Rd(p, 0)) {
            idle++;
            continue;
        }
        if (len + p->recvLen >= size)
            return 0;
        memcpy(line + len, p->recvBuf, (size_t)p->recvLen);
        len += p->recvLen;
        line[len] = '\0';
        if (line[len - 1] == '\n')
            return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: wire_peer DEVICE\n");
        return 2;
    }
    Orvo_rs232SetMessageHandler(printMessage, NULL);
    Orvo_rs232PortOptions options = {argv[1], ORVO_RS232_UNSET, ORVO_RS232_UNSET,
                                     ORVO_RS232_UNSET, NULL};
    static Rs232Port p;
    if (!Orvo_rs232SetPortOptions(1, &options) ||
        !Orvo_rs232Init(&p, 1, 9600, ORVO_PARITY_NONE, 8, 1, 1.0, '\n'))
        return 1;
    char line[256];
    while (readLine(&p, line, sizeof line) && strcmp(line, "bye\n") != 0) {
        int n = atoi(line + 5);
        if (strncmp(line, "bytes ", 6) == 0 && n > 0 && n <= ORVO_RS232_BUF_SIZE) {
            memset(p.sendBuf, 'x', (size_t)n);
            p.sendLen = n;
            if (!Orvo_rs232Wrt(&p, ""))
                fprintf(stderr, "wire_peer: bytes not taken\n");
        } else if (strncmp(line, "time ", 5) == 0 && n > 1 && n <= ORVO_RS232_BUF_SIZE + 1) {
            p.timeout = 30.0;
            int ok = Orvo_rs232Rd(&p, 1);
            double first = nowMs();
            ok = ok && Orvo_rs232Rd(&p, n - 1) && p.recvLen == n - 1;
            double took = nowMs() - first;
            p.timeout = 1.0;
            char reply[64];
            snprintf(reply, sizeof reply, ok ? "took %.1f\n" : "short\n", took);
            Orvo_rs232Wrt(&p, reply);
        }
    }
    Orvo_rs232Finish(&p);
    return 0;
}
