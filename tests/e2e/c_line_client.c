/*
 * A controller written in C on the serial library, for the replies at the
 * line's end:
 *
 *     c_line_client PORT SCENARIO
 *
 * "one-write": several commands in one write, answered in order;
 * "typed": a command written a character at a time across several ticks.
 * Prints what went wrong and exits 1, or exits 0.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Orvo_RS232.h"

enum { COM = 9 };

static Rs232Port port;

static int expectLine(const char *want)
{
    if (Orvo_rs232Rd(&port, 0) == 0) {
        printf("expected \"%s\", got nothing\n", want);
        return 0;
    }
    if (strcmp(port.recvBuf, want) != 0) {
        printf("expected \"%s\", got \"%s\"\n", want, port.recvBuf);
        return 0;
    }
    return 1;
}

static int oneWrite(void)
{
    if (!Orvo_rs232Wrt(&port, ":FUNC CURR\n:FUNC?\n:PRESS 4.5\n:FUNC PRESS\n:DATA?\n"))
        return 0;
    return expectLine("OK\r\n") && expectLine("CURR\r\n") && expectLine("OK\r\n") &&
           expectLine("OK\r\n") && expectLine("4.5\r\n");
}

static int typed(void)
{
    const char *command = "*IDN?\n";
    const struct timespec pause = {0, 100 * 1000 * 1000};
    for (const char *c = command; *c; c++) {
        char key[2] = {*c, '\0'};
        if (!Orvo_rs232Wrt(&port, key))
            return 0;
        nanosleep(&pause, NULL);
    }
    return expectLine("Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n");
}

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    setenv("ORVO_COM9", argv[1], 1);
    if (!Orvo_rs232Init(&port, COM, 9600, ORVO_PARITY_NONE, 8, 2, 5.0, '\n')) {
        printf("cannot open %s\n", argv[1]);
        return 1;
    }
    int ok = strcmp(argv[2], "one-write") == 0 ? oneWrite() : typed();
    Orvo_rs232Finish(&port);
    return ok ? 0 : 1;
}
