/* Opens COM <port> through the serial library, then either returns from
   main without closing it ("exit") or waits for a signal ("wait"). */
#include "Orvo_RS232.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    static Rs232Port port;
    if (argc != 3)
        return 2;
    if (!Orvo_rs232Init(&port, atoi(argv[1]), 9600, ORVO_PARITY_NONE, 8, 1, 0.3, 0))
        return 1;
    if (strcmp(argv[2], "wait") == 0)
        for (;;)
            pause();
    return 0;
}
