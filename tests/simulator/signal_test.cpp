// The signal generator at the times that pin its waveforms down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "settings.h"
#include "signal_generator.h"

namespace {

// Runs one tick at the given time. Input and results are globals, so a test reads Volt, Curr,
// Temp, t and Noise straight afterwards.
void Generate_At(double time)
{
    curr_time = time;
    Proc_Generate_Signal();
}

// The settings outlive a test, so each test sets all three before it generates anything.
void Noise_Settings(int on, double mean, double stdDev)
{
    vexa_ini_setting.addNoise = on;
    vexa_ini_setting.noiseMean = mean;
    vexa_ini_setting.noiseStdDev = stdDev;
}

} // namespace

TEST(SignalGenerator, FollowsTheSineAndTheTriangleExactly)
{
    Noise_Settings(0, 0.0, 0.05);
    Press = 4.25;

    // A NAN voltage marks a row where only the triangle is checked. The sine peaks at 5 s and
    // bottoms at 15 s; the triangle climbs from -10 to 100 at 180 s and falls back, so 90 s and
    // 270 s both give 45, and 360 s wraps to phase 0.
    struct Row {
        double time, volt, curr, phase, temp;
    } rows[] = {
        {0.0, 0.0, 0.0, 0.0, -10.0},   {5.0, 10.0, 1.0, 5.0 / 360, -10.0 + 220.0 * 5.0 / 360},
        {15.0, -10.0, -1.0, 15.0 / 360, -10.0 + 220.0 * 15.0 / 360},
        {90.0, NAN, NAN, 0.25, 45.0},  {180.0, NAN, NAN, 0.5, 100.0},
        {270.0, NAN, NAN, 0.75, 45.0}, {360.0, NAN, NAN, 0.0, -10.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.time);
        Generate_At(row.time);
        if (!std::isnan(row.volt)) {
            EXPECT_NEAR(Volt, row.volt, 1e-12);
            EXPECT_NEAR(Curr, row.curr, 1e-13);
        }
        EXPECT_DOUBLE_EQ(t, row.phase);
        EXPECT_NEAR(Temp, row.temp, 1e-12);
    }
    EXPECT_EQ(Temp_Range, 110.0);
    // The climb of 110 takes half a period, hence a slope of 220 per whole period.
    EXPECT_EQ(Temp_ScalarVal, 220.0);
    EXPECT_EQ(flag_first, 1);

    // Just before the end of a period the wave is back near its bottom.
    Generate_At(359.9);
    // The phase is about 0.99972, so the falling side gives -219.94 + 210, or -9.94.
    double phase = 359.9 * 0.002777777777777778;
    EXPECT_NEAR(Temp, -220.0 * phase + 220.0 - 10.0, 1e-9);
    EXPECT_NEAR(Temp, -9.94, 0.01);

    EXPECT_EQ(Press, 4.25);
}

TEST(SignalGenerator, NoiseWithoutSpreadShiftsByTheMeanAtEachFullScale)
{
    const double mean = 0.1;
    for (double time : {0.0, 5.0, 90.0, 270.0}) {
        Noise_Settings(0, mean, 0.0);
        Generate_At(time);
        double volt = Volt, curr = Curr, temp = Temp;

        // With no deviation every sample equals the mean, so 0.1 must move the voltage by 1, the
        // current by 0.1 and the temperature by 11 from the noiseless run.
        Noise_Settings(1, mean, 0.0);
        Press = 1.5;
        Generate_At(time);
        EXPECT_DOUBLE_EQ(Noise, mean);
        EXPECT_NEAR(Volt, volt + 10.0 * mean, 1e-12);
        EXPECT_NEAR(Curr, curr + mean, 1e-12);
        EXPECT_NEAR(Temp, temp + 110.0 * mean, 1e-12);
        EXPECT_EQ(Press, 1.5);
    }
}

TEST(SignalGenerator, NoiseOffLeavesTheLastSampleAlone)
{
    Noise_Settings(1, 0.0, 0.05);
    Generate_At(12.0);
    // One noisy tick leaves a sample behind; with noise off it must be neither redrawn nor added
    // to the voltage.
    double last = Noise;
    Noise_Settings(0, 0.0, 0.05);
    for (double time : {13.0, 14.0}) {
        Generate_At(time);
        EXPECT_EQ(Noise, last);
        EXPECT_NEAR(Volt, 10.0 * std::sin(0.3141592653589793 * time), 1e-12);
    }
}

TEST(SignalGenerator, NoiseStaysWithinSixDeviationsOfTheMeanWhateverTheDeviationsSign)
{
    // A deviation that is no number adds the mean alone; a negative one
    // spreads as its magnitude. None accumulates from tick to tick.
    const double mean = 0.1;
    for (double stdDev : {0.1, -0.1, double(NAN), -double(INFINITY)}) {
        SCOPED_TRACE(stdDev);
        Noise_Settings(1, mean, stdDev);
        const double spread = std::isfinite(stdDev) ? 6 * std::fabs(stdDev) : 0.0;
        double lowest = INFINITY, highest = -INFINITY;
        for (int tick = 0; tick < 2000; tick++) {
            // The time stays at 5 s, where the sine alone gives 10, so noise that piled up over
            // the ticks would show as drift.
            Generate_At(5.0);
            ASSERT_LE(std::fabs(Noise - mean), spread + 1e-12) << "tick " << tick;
            ASSERT_NEAR(Volt, 10.0 + 10.0 * Noise, 1e-9);
            lowest = std::min(lowest, Noise);
            highest = std::max(highest, Noise);
        }
        if (spread > 0) {
            EXPECT_LT(lowest, mean - 0.1) << "it spreads";
            EXPECT_GT(highest, mean + 0.1);
        }
    }
}
