/* A controller as a user writes one against the installed library: asks
 * the instrument on COM <port> who it is and prints the answer. */
#include <Orvo_RS232.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    int port = argc > 1 ? atoi(argv[1]) : 1;
    Rs232Port rec;
    memset(&rec, 0, sizeof rec);
    if (!Orvo_rs232Init(&rec, port, 9600, ORVO_PARITY_NONE, 8, 2, 2.0, '\n')) {
        fprintf(stderr, "controller: cannot open COM%d\n", port);
        return 1;
    }
    /* The instrument reads once per timer tick: ask again until it answers. */
    for (int attempt = 0; attempt < 20; attempt++) {
        if (Orvo_rs232Wrt(&rec, "*IDN?\n") && Orvo_rs232Rd(&rec, 0)) {
            fputs(rec.recvBuf, stdout);
            Orvo_rs232Finish(&rec);
            return 0;
        }
    }
    fprintf(stderr, "controller: no answer on COM%d\n", port);
    Orvo_rs232Finish(&rec);
    return 1;
}
