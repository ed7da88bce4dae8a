// What each port opens with: the options a program set for it
// (SetComPortOptions), else the environment's variables, else the defaults.
// A variable's value the driver cannot use is told (ComMessage) and leaves
// that option off.
#pragma once

// ORVO_WIRE_TIMING: "1" on; unset, empty or "0" off.
bool wireTimingOption(int port);

// ORVO_LATENCY_TIMER: milliseconds, 0 (off) to LATENCY_TIMER_MAX_MS.
int latencyTimerOption(int port);

// ORVO_STRICT_LINE: "1" on; unset, empty or "0" off.
bool strictLineOption(int port);

// The device COM `port` opens (ORVO_COM<n>); null or empty: the default
// device. Valid until the port's options are set again.
const char *portDevice(int port);

// The group ORVO_PORT_GROUP names; null or empty: none. Valid until the
// port's options are set again.
const char *portGroupName(int port);
