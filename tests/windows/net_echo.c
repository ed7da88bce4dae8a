/*
 * A Windows instrument in miniature, on the DLL: COM1 is the network port
 * its first argument names ("tcp:127.0.0.1:0", "rfc2217:..."), given
 * through Orvo_rs232SetPortOptions. It prints the library's messages, one a
 * line (the first tells where to connect), and answers each line "x" with
 * "echo x" (any bytes) until a line "bye" or a minute without one. After
 * a line "wait MS" it reads nothing for MS milliseconds, so that what
 * controllers do meanwhile waits for its next read all at once.
 */
#include "Orvo_RS232.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Built for Linux too, for bench/windows/network_port.py. */
#ifdef _WIN32
#include <windows.h>
#define pauseMs(ms) Sleep((DWORD)(ms))
#else
#include <unistd.h>
#define pauseMs(ms) usleep((useconds_t)(ms) * 1000u)
#endif

static void printMessage(const char *line, void *context)
{
    (void)context;
    printf("%s\n", line);
    fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: net_echo DEVICE\n");
        return 2;
    }
    Orvo_rs232SetMessageHandler(printMessage, NULL);
    Orvo_rs232PortOptions options = {argv[1], ORVO_RS232_UNSET, ORVO_RS232_UNSET,
                                     ORVO_RS232_UNSET, NULL};
    Rs232Port p;
    memset(&p, 0, sizeof p);
    if (!Orvo_rs232SetPortOptions(1, &options) ||
        !Orvo_rs232Init(&p, 1, 9600, ORVO_PARITY_NONE, 8, 1, 1.0, '\n'))
        return 1;
    for (int idle = 0; idle < 60;) {
        if (!Orvo_rs232Rd(&p, 0)) {
            idle++;
            continue;
        }
        idle = 0;
        if (strcmp(p.recvBuf, "bye\n") == 0)
            break;
        /* Any bytes, NUL among them: the reply goes from sendBuf. */
        static const char prefix[] = "echo ";
        int keep = p.recvLen;
        if (keep > ORVO_RS232_BUF_SIZE - (int)(sizeof prefix - 1))
            keep = ORVO_RS232_BUF_SIZE - (int)(sizeof prefix - 1);
        memcpy(p.sendBuf, prefix, sizeof prefix - 1);
        memcpy(p.sendBuf + sizeof prefix - 1, p.recvBuf, (size_t)keep);
        p.sendLen = (int)(sizeof prefix - 1) + keep;
        if (!Orvo_rs232Wrt(&p, ""))
            fprintf(stderr, "net_echo: a reply was not taken\n");
        if (strncmp(p.recvBuf, "wait ", 5) == 0)
            pauseMs(atoi(p.recvBuf + 5));
    }
    Orvo_rs232Finish(&p);
    return 0;
}
