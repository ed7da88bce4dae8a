// The main panel's read-outs and the callbacks of its operator controls.
#pragma once

// The degree-Celsius sign, the temperature read-out's unit.
constexpr char UNIT_DEGREE_CELSIUS[] = "\u2103";

// Shows the current readings on the meters, knob, read-outs and charts.
void Proc_Apply_Control(void);
