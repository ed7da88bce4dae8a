// The simulated readings and the generator that computes them for a tick.
#pragma once

extern double curr_time; // time stamp of the current tick, seconds
extern double Volt;      // volts
extern double Curr;      // amperes
extern double Temp;      // degrees Celsius
extern double Press;     // pressure, no unit; set by the knob and ":PRESS "
extern double Noise;     // the last noise sample, mean included

extern double Temp_Range;     // span of the temperature wave
extern double Temp_ScalarVal; // its slope per unit of phase
extern int flag_first;        // 1 once the two constants above are set
extern double tmp_d;          // curr_time in temperature periods
extern double t;              // phase of the temperature wave, 0 <= t < 1

// Computes Volt, Curr and Temp for curr_time, adding noise while the
// "Add Noise" setting is on.
void Proc_Generate_Signal(void);
