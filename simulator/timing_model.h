// The timing model a rig chooses: whether commands are answered at the tick
// or at each line's end, and how the serial driver paces a virtual port's
// bytes. Part of the configuration record (configuration.h); the settings
// file's [Timing] section gives what the command line and the environment
// leave unset.
#pragma once

#include "configuration.h"
#include "orvo_manips.h"

// The [Timing] keys, each with the variable it stands for. The save keeps
// the section as it keeps any text of the user's.
struct TimingKey {
    const char *variable;
    const char *key;
    int type; // ORVO_INI_PATH: the text as written; ORVO_INI_YESNO
};
inline constexpr TimingKey TIMING_KEYS[] = {
    {"ORVO_REPLIES", "Replies", ORVO_INI_PATH},
    {"ORVO_WIRE_TIMING", "Wire timing", ORVO_INI_YESNO},
    {"ORVO_LATENCY_TIMER", "Latency timer", ORVO_INI_PATH},
    {"ORVO_STRICT_LINE", "Strict line", ORVO_INI_YESNO},
};

// REPLIES_TICK answers in the tick, as the instrument does; REPLIES_LINE
// answers each line as soon as its line end arrives.
int Orvo_Replies_Mode(void);

// The keys the [Timing] section of the settings file `sofar` names holds
// (the file read as the settings are: the saved one, else the older one
// beside the program, else the default file), by variable name; a yes/no
// key as "1" or "0".
ConfigurationValues Orvo_Daskel_Read_Timing(const Configuration &sofar);

// The model in a few words, as the main panel shows it ("tick",
// "line, wire, latency 16 ms").
void Format_Timing_Model(const Configuration &c, char *text, int size);
void Orvo_Daskel_Show_Timing(void);
