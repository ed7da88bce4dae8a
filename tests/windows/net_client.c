/*
 * A Windows controller on the DLL that reaches an instrument over the
 * network, with no COM port: COM1 is whatever ORVO_COM1 names
 * (socket://HOST:PORT or rfc2217://HOST:PORT).
 *
 *     net_client
 *
 * Asks for the identity, sets the pressure and reads it back, printing each
 * reply; prints what went wrong and exits 1, or exits 0. The library's
 * messages go to standard output as they come.
 */
#include <stdio.h>
#include <string.h>

#include "Orvo_RS232.h"

static Rs232Port port;

static void show(const char *line, void *context)
{
    (void)context;
    printf("library: %s\n", line);
    fflush(stdout);
}

static int expect(const char *command, const char *want)
{
    if (!Orvo_rs232Wrt(&port, command)) {
        printf("cannot write %s", command);
        return 0;
    }
    if (!Orvo_rs232Rd(&port, 0)) {
        printf("no reply to %s", command);
        return 0;
    }
    printf("reply: %s", port.recvBuf);
    if (strcmp(port.recvBuf, want) != 0) {
        printf("expected %s", want);
        return 0;
    }
    return 1;
}

int main(void)
{
    Orvo_rs232SetMessageHandler(show, NULL);
    if (!Orvo_rs232Init(&port, 1, 9600, ORVO_PARITY_NONE, 8, 2, 5.0, '\n')) {
        printf("cannot open COM1\n");
        return 1;
    }
    int ok = expect("*IDN?\n", "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n") &&
             expect(":PRESS 4.5\n", "OK\r\n") && expect(":FUNC PRESS\n", "OK\r\n") &&
             expect(":DATA?\n", "4.5\r\n");
    Orvo_rs232Finish(&port);
    return ok ? 0 : 1;
}
