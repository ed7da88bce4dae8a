// The program's command line. Each option gives the setting its variable
// would (configuration.h), checked here; Qt's own options (-platform,
// -display, ...) are left in the argument vector for the engine.
#pragma once

#include "configuration.h"

// Orvo_Daskel_Command_Line's result when the program should go on.
enum { COMMAND_LINE_RUN = -1 };

// Parses argv into `options` (by variable name: --trace is "ORVO_TRACE" ->
// "1", --port 2=pty is "ORVO_COM2" -> "pty"; the last of a repeated option
// wins), and leaves in argv (and *argc) the program's name and Qt's options
// only. Returns COMMAND_LINE_RUN, or the status to end with at once: 0
// after --help or --version (printed on standard output), 2 after a wrong
// option or value (one line on standard error naming it; `options` then
// untouched). Nothing is opened or written before it returns.
int Orvo_Daskel_Command_Line(int *argc, char *argv[], ConfigurationValues &options);
