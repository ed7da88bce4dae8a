/*
 * Runs a shell command to its end and returns its exit status with everything it printed.
 */
#include "command_run.h"

#include <sys/wait.h>

#include <cstdio>

CommandRun RunCommand(const std::string &command)
{
    CommandRun run{-1, ""};
    FILE *out = popen((command + " 2>&1").c_str(), "r");
    if (!out)
        return run;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out))
        run.output += buf;
    int status = pclose(out);
    // A command ended by a signal has no exit status and gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
