#include "signal_generator.h"

#include <cmath>

#include "Orvo_Daskel_uir.h"
#include "orvo_analysis.h"
#include "orvo_manips.h"
#include "settings.h"
#include "startup.h"

double curr_time = 0.0;
double Volt = 0.0;
double Curr = 0.0;
double Temp = 0.0;
double Press = 0.0;
double Noise = 0.0;

double Temp_Range = 0.0;
double Temp_ScalarVal = 0.0;
int flag_first = 0;
double tmp_d = 0.0;
double t = 0.0;

void Proc_Generate_Signal(void)
{
    // One sine of period 20 s drives both voltage and current.
    Volt = 10.0 * std::sin(0.3141592653589793 * curr_time);
    Curr = 1.0 * std::sin(0.3141592653589793 * curr_time);

    if (flag_first == 0) {
        Temp_Range = 110.0;
        Temp_ScalarVal = 2.0 * Temp_Range;
        flag_first = 1;
    }

    // Triangle of period 360 s between -10 and 100: rising while the sine of
    // the phase is not negative, falling after.
    tmp_d = curr_time * 0.002777777777777778;
    t = tmp_d - static_cast<int>(tmp_d);
    if (std::sin(6.283185307179586 * t) >= 0.0)
        Temp = Temp_ScalarVal * t + (-10.0);
    else
        Temp = -Temp_ScalarVal * t + 2.0 * Temp_Range + (-10.0);

    if (vexa_ini_setting.addNoise != 0) {
        // A deviation typed as negative spreads as its magnitude. A sample
        // that cannot be drawn (a deviation that is no number) is no noise:
        // never the last sample again, which the mean would push further
        // on every tick.
        double sample = 0.0;
        if (GaussNoise(1, std::fabs(vexa_ini_setting.noiseStdDev), -1, &sample) != 0)
            sample = 0.0;
        Noise = sample + vexa_ini_setting.noiseMean;
        // One sample disturbs all three readings, each by its full scale.
        Volt = Volt + 10.0 * Noise;
        Curr = Curr + 1.0 * Noise;
        Temp = Temp + Noise * Temp_Range;
        Orvo_SetStringVal(panelHandle, PANEL_strRGN, Noise, 0);
    }
}
