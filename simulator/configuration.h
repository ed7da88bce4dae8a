// The program's configuration: one typed record, filled once at start-up
// from the command line, the environment and the settings file, in that
// order of precedence (an option wins over its variable, a variable over the
// file's [Timing] key, and each over the built-in default). The parts of the
// program read the record; the serial driver gets its part as per-port
// options. Nothing is written back into the environment.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

enum { REPLIES_TICK = 0, REPLIES_LINE = 1 };

struct Configuration {
    std::map<int, std::string> ports; // COM n's SPEC (--port, ORVO_COM<n>); others: /dev/ttyS<n-1>
    std::string portGroup;            // --port-group, ORVO_PORT_GROUP; empty: none
    bool headless = false;            // --headless, ORVO_HEADLESS=1
    std::string settingsPath;         // --settings, ORVO_SETTINGS; empty: the usual place
    bool trace = false;               // --trace, ORVO_TRACE=1
    std::string control;              // --control, ORVO_CONTROL; empty: no control channel
    std::string controlTokenFile;     // --control-token, ORVO_CONTROL_TOKEN_FILE; empty: default
    std::string metrics;              // --metrics, ORVO_METRICS; empty: no metrics
    int replies = REPLIES_TICK;       // --replies, ORVO_REPLIES, [Timing] Replies
    bool wireTiming = false;          // --wire-timing, ORVO_WIRE_TIMING, [Timing] Wire timing
    int latencyTimerMs = 0;           // --latency-timer, ORVO_LATENCY_TIMER, [Timing] Latency timer
    bool strictLine = false;          // --strict-line, ORVO_STRICT_LINE, [Timing] Strict line
};

// Settings as text, by the name of the variable that gives them
// ("ORVO_REPLIES" -> "line", "ORVO_COM2" -> "pty").
using ConfigurationValues = std::map<std::string, std::string>;

// A variable's value, null when unset: the environment, or a test's own.
using VariableLookup = std::function<const char *(const char *name)>;

// The settings file's [Timing] section as written, by variable name, from
// the file `sofar` names (its settingsPath is final when this is called).
using SettingsFileReader = std::function<ConfigurationValues(const Configuration &sofar)>;

// Builds the record from the command line's `options` (already checked),
// the `variables` and the settings file. A set variable, even empty, hides
// the file's key. A value that cannot be used is told in `complaints` (one
// line each, naming where it came from) and leaves the default.
Configuration Resolve_Configuration(const ConfigurationValues &options,
                                    const VariableLookup &variables,
                                    const SettingsFileReader &file,
                                    std::vector<std::string> &complaints);

// The record the program runs with: the defaults until Orvo_Daskel_Configure.
const Configuration &Orvo_Configuration(void);

// Start-up, once, before the engine starts: resolves the record from
// `options`, the environment and the settings file, tells the complaints on
// standard error, keeps it, and gives every COM port its options.
void Orvo_Daskel_Configure(const ConfigurationValues &options);
