/* The public header compiled as C: a C program can use the record and the
   five calls, and the layout assertions hold in C too. */
#include "Orvo_RS232.h"

#include "c_caller.h"

int cNullArgumentsRefused(void)
{
    Rs232Port port = {0};
    port.state = 1;
    Orvo_rs232Finish(NULL);
    return Orvo_rs232Init(NULL, 1, 9600, ORVO_PARITY_NONE, 8, 1, 0.1, 0) == 0 &&
           Orvo_rs232Wrt(NULL, "x") == 0 && Orvo_rs232Wrt(&port, NULL) == 0 &&
           Orvo_rs232Rd(NULL, 0) == 0 && Orvo_rs232WrtRd(NULL, "x", 1, 0.0) == 0 &&
           Orvo_rs232WrtRd(&port, NULL, 1, 0.0) == 0;
}
