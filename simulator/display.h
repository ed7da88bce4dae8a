// The main panel's read-outs and the callbacks of its operator controls.
#pragma once

// The degree-Celsius sign, the temperature read-out's unit.
constexpr char UNIT_DEGREE_CELSIUS[] = "\u2103";

// Shows the current readings on the meters, knob, read-outs and charts.
void Proc_Apply_Control(void);

// The timer's interval from the built-in defaults or the settings file runs
// as written, the interval knob's range notwithstanding, but never faster
// than the floor (a value that would spin the processor, or NaN, is raised
// to it) nor slower than the ceiling.
constexpr double INTERVAL_FLOOR = 0.05;
constexpr double INTERVAL_CEILING = 86400.0;

// Runs the timer every `seconds`, held to the floor and the ceiling, and
// points the interval knob there; an interval the knob cannot point to is
// named in the knob's label. Returns the interval applied.
double Orvo_Daskel_Set_Interval(double seconds);

// The interval the timer really runs, in seconds.
double Orvo_Daskel_Interval(void);

// Lights the Steered lamp and says why while a test suite has the
// instrument misbehave on purpose: its clock paused, faults armed, its line
// cut. Beside it, on the same status row, why the port is not open.
void Show_Steering(void);

// Settings applied as the operator's controls apply them, the controls
// showing the new value.
void Apply_Data_Gen_Interval(double seconds);
void Apply_Noise(int addNoise, double mean, double stdDev);
