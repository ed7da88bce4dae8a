// The program's command line. Each option is turned into the environment
// variable that gives the same setting (the option wins over a variable
// already set), so every part of the program reads its setting from the
// environment alone. Qt's own options (-platform, -display, ...) are left
// in the argument vector for the engine.
#pragma once

// Orvo_Daskel_Command_Line's result when the program should go on.
enum { COMMAND_LINE_RUN = -1 };

// Parses argv, sets the variables, and leaves in argv (and *argc) the
// program's name and Qt's options only. Returns COMMAND_LINE_RUN, or the
// status to end with at once: 0 after --help or --version (printed on
// standard output), 2 after a wrong option or value (one line on standard
// error naming it). Nothing is opened or written before it returns.
int Orvo_Daskel_Command_Line(int *argc, char *argv[]);
