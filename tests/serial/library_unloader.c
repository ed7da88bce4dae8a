/* Loads the serial library, opens a virtual port through it, unloads it and
   checks what it left: exit 0 when no signal handler and no link remain.
     library_unloader LIBRARY PORT */
#include "Orvo_RS232.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    static Rs232Port port;
    if (argc != 3)
        return 64;
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 65;
    int (*init)(Rs232Port *, int, int, int, int, int, double, int);
    *(void **)&init = dlsym(library, "Orvo_rs232Init");
    if (!init || !init(&port, atoi(argv[2]), 9600, ORVO_PARITY_NONE, 8, 1, 0.3, 0))
        return 1;
    char name[16];
    snprintf(name, sizeof name, "ORVO_COM%s", argv[2]);
    const char *link = getenv(name) + 4; /* "pty:PATH" */
    if (access(link, F_OK) != 0)
        return 1;
    dlclose(library);
    struct sigaction now;
    sigaction(SIGTERM, NULL, &now);
    if (now.sa_handler != SIG_DFL)
        return 2;
    return access(link, F_OK) == 0 ? 3 : 0;
}
