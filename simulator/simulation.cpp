#include "simulation.h"

#include "orvo_engine.h"

namespace {

// The clock reads `base` at the real time `anchor`, and runs at `speed`
// from there unless paused. Until first changed it reads Timer() itself.
double base = -1.0;
double anchor = 0.0;
double speed = 1.0;
int paused = 0;

void Start_If_Untouched(void)
{
    if (base < 0.0) {
        anchor = Timer();
        base = anchor;
    }
}

// Folds the time run so far into `base`, so a change applies from now on.
void Rebase(void)
{
    Start_If_Untouched();
    base = Simulation_Time();
    anchor = Timer();
}

} // namespace

double Simulation_Time(void)
{
    if (base < 0.0)
        return Timer();
    if (paused)
        return base;
    return base + (Timer() - anchor) * speed;
}

void Simulation_Pause(void)
{
    Rebase();
    paused = 1;
}

void Simulation_Resume(void)
{
    Rebase();
    paused = 0;
}

int Simulation_Paused(void)
{
    return paused;
}

void Simulation_Step(double seconds)
{
    Rebase();
    base += seconds;
}

void Simulation_Speed(double factor)
{
    Rebase();
    speed = factor;
}

double Simulation_Get_Speed(void)
{
    return speed;
}

void Simulation_Set_Time(double seconds)
{
    Rebase();
    base = seconds;
}
