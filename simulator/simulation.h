// The signal clock each tick takes its time stamp from. It reads the
// engine's Timer until a test suite pauses, steps, speeds or resets it, so
// values can be made to follow a time the suite chooses.
#pragma once

// Seconds on the signal clock now.
double Simulation_Time(void);

void Simulation_Pause(void);
void Simulation_Resume(void);
int Simulation_Paused(void);

// Moves the clock on by `seconds` (not negative), paused or running.
void Simulation_Step(double seconds);

// Signal seconds per real second from now on (above 0).
void Simulation_Speed(double factor);
double Simulation_Get_Speed(void);

// Sets the clock to `seconds`; paused or running, at its speed, as it was.
void Simulation_Set_Time(double seconds);
