// What the programs' help says that differs between systems: the ports,
// channels and places this one has (system_help_posix.cpp, _win.cpp).
#pragma once

#include <span>

struct HelpItem {
    const char *name; // an option's long name, a variable or a file
    const char *text; // lines, '\n' between them; null: not on this system
};

struct SystemHelp {
    // Options whose help differs between systems; the others read the same
    // everywhere.
    std::span<const HelpItem> options;
    const char *unsetDevice;  // COM N's device when nothing names one
    std::span<const HelpItem> environment; // variables of the system's own
    const char *settingsElsewhere; // where the settings go when the
                                   // program's directory cannot be written
    bool toolkitOptions; // the window's toolkit takes options of its own
    // orvo-control's --token-file default, and what --connect takes.
    const char *controlKinds;
    const char *tokenDefault;
};

const SystemHelp &ThisSystemHelp();
