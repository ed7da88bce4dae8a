// The timing model a rig chooses: whether commands are answered at the tick
// or at each line's end, and how the serial driver paces a virtual port's
// bytes. Each part is read from the environment (ORVO_REPLIES,
// ORVO_WIRE_TIMING, ORVO_LATENCY_TIMER); the settings file's [Timing]
// section gives those not set there.
#pragma once

#include "settings.h"

enum { REPLIES_TICK = 0, REPLIES_LINE = 1 };

// ORVO_REPLIES: "tick" (or unset) answers in the tick, as the instrument
// does; "line" answers each line as soon as its line end arrives. Read once;
// another value is told on standard error and answers at the tick.
int Orvo_Replies_Mode(void);

// Start-up, after the settings are loaded: the [Timing] section of the
// file they came from sets the variables the environment left unset. The
// save keeps the section as it keeps any text of the user's.
void Orvo_Daskel_Load_Timing(const IniSetting *setting);

// The model in a few words, as the main panel shows it ("tick",
// "line, wire, latency 16 ms").
void Format_Timing_Model(char *text, int size);
void Orvo_Daskel_Show_Timing(void);
