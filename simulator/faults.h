// Faults a test suite arms so the instrument misbehaves as real ones do.
// They apply to each line the instrument sends, replies and continuous
// data alike, in the order they were armed; each to `count` lines (absent:
// until cleared; a disconnect, once).
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

// What becomes of one line: its bytes (perhaps changed), how long it waits
// before leaving, how long the instrument hangs first (neither reading nor
// answering; the line leaves when the hang ends), and whether the line is
// to be hung up instead.
struct Fault_Outcome {
    std::string bytes;
    double delay = 0.0;
    double suspend = 0.0;
    bool hangUp = false;
    int lineError = 0; // ORVO_LINE_ERROR_* for the line's first character
};

// Applies the armed faults to a line of the given LINE_* kind.
Fault_Outcome Faults_Apply(const char *line, int kind);

// While a suspend fault's hang runs (from the line it acted on) the
// instrument neither reads nor answers.
bool Faults_Suspended(void);
// When the hang under way ends, on Timer(); 0 when there was none (a past
// time once it is over).
double Faults_Hang_Ends(void);

// Faults armed at once: each line goes through every one of them.
constexpr int FAULTS_MAX = 64;

// Arms a fault from {"kind": K, ...}; returns its id. Throws ControlError
// (bad params) for an unknown kind or parameter, or a value out of range,
// and (not now) when FAULTS_MAX are armed already.
int Faults_Inject(const nlohmann::json &params);
nlohmann::json Faults_List(void);
// faults.inject's params as OpenRPC content descriptors: the kind, and each
// kind's own params with the kinds that take them.
nlohmann::json Faults_Describe_Params(void);
// Clears one fault (false: no such id), or all with id 0.
bool Faults_Clear(int id);
int Faults_Armed(void);

// Restarts the random numbers that garbage, corrupt and noise draw.
void Faults_Seed(unsigned seed);
