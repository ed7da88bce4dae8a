/* The floor for start-up to a first answer: a bare C program that opens a
 * pseudo-terminal, links its name at LINK as the simulator publishes its
 * virtual port, and answers every line it reads with REPLY and "\r\n".
 *
 *   pty_floor LINK REPLY
 *
 * Runs until killed; removes nothing (the caller owns LINK's directory). */
#define _DEFAULT_SOURCE /* cfmakeraw */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s LINK REPLY\n", argv[0]);
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 1;
    const char *name = ptsname(master);
    /* Held open so the master reads nothing but the controller's bytes. */
    int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0)
        return 1;
    cfmakeraw(&raw);
    if (tcsetattr(slave, TCSANOW, &raw) != 0 || symlink(name, argv[1]) != 0)
        return 1;
    size_t replyLength = strlen(argv[2]);
    char *reply = malloc(replyLength + 2);
    if (!reply)
        return 1;
    memcpy(reply, argv[2], replyLength);
    memcpy(reply + replyLength, "\r\n", 2);
    char buf[256];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        for (ssize_t i = 0; i < n; i++)
            if (buf[i] == '\n' && write(master, reply, replyLength + 2) < 0)
                return 1;
    }
}
