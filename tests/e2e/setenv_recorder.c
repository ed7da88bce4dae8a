/* Loaded before the program (LD_PRELOAD): appends a line for each change
 * the program makes to its own environment to the file
 * ORVO_TEST_SETENV_LOG names, then makes it as asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void record(const char *call, const char *what)
{
    const char *log = getenv("ORVO_TEST_SETENV_LOG");
    if (!log)
        return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const char *parts[] = {call, " ", what ? what : "(null)", "\n"};
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; i++)
        if (write(fd, parts[i], strlen(parts[i])) < 0)
            break;
    close(fd);
}

int setenv(const char *name, const char *value, int overwrite)
{
    record("setenv", name);
    int (*real)(const char *, const char *, int) =
        (int (*)(const char *, const char *, int))dlsym(RTLD_NEXT, "setenv");
    return real(name, value, overwrite);
}

int putenv(char *string)
{
    record("putenv", string);
    int (*real)(char *) = (int (*)(char *))dlsym(RTLD_NEXT, "putenv");
    return real(string);
}

int unsetenv(const char *name)
{
    record("unsetenv", name);
    int (*real)(const char *) = (int (*)(const char *))dlsym(RTLD_NEXT, "unsetenv");
    return real(name);
}
