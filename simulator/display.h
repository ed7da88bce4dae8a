// The main panel's read-outs and the callbacks of its operator controls.
#pragma once

// The degree-Celsius sign, the temperature read-out's unit.
constexpr char UNIT_DEGREE_CELSIUS[] = "\u2103";

// Shows the current readings on the meters, knob, read-outs and charts.
void Proc_Apply_Control(void);

// Runs the timer every `seconds`, held to the interval knob's range (the
// settings file or a remote caller may ask for any number). Returns the
// interval applied.
double Orvo_Daskel_Set_Interval(double seconds);

// Lights the Steered lamp and says why while a test suite has the
// instrument misbehave on purpose: its clock paused, faults armed, its line
// cut.
void Show_Steering(void);

// Settings applied as the operator's controls apply them, the controls
// showing the new value.
void Apply_Data_Gen_Interval(double seconds);
void Apply_Noise(int addNoise, double mean, double stdDev);
