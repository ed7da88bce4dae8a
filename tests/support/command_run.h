// A command run to its end by the shell, for controllers that are programs
// of their own (pyserial scripts, a C client): what it printed, standard
// error included, says what went wrong.
#pragma once

#include <string>

struct CommandRun {
    int status; // its exit status; -1 when it could not run or did not exit
    std::string output;
};

CommandRun RunCommand(const std::string &command);
