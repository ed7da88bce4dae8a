// GaussNoise: its distribution, its bounds and its repeatable sequence.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "orvo_analysis.h"

namespace {

TEST(GaussNoise, MeanAndDeviationAsAskedWithinSixDeviations)
{
    for (const double sigma : {1.0, 0.05}) {
        const int n = 100000;
        std::vector<double> x(n);
        // The program draws one sample per call; so does this test.
        for (double &v : x)
            ASSERT_EQ(GaussNoise(1, sigma, -1, &v), 0);
        double sum = 0, sumSq = 0, extreme = 0;
        for (const double v : x) {
            sum += v;
            sumSq += v * v;
            extreme = std::max(extreme, std::fabs(v));
        }
        const double mean = sum / n;
        // The mean of the squares less the square of the mean is the variance. Dividing by n
        // rather than n - 1 makes no visible difference at 100000 samples.
        const double sd = std::sqrt(sumSq / n - mean * mean);
        // Standard errors are 0.0032 and 0.0022 sigma; allow about five.
        EXPECT_NEAR(mean, 0.0, 0.015 * sigma);
        EXPECT_NEAR(sd, sigma, 0.012 * sigma);
        EXPECT_LT(extreme, 6 * sigma);
        // Of 100000 normal samples roughly 47 lie beyond 3.5 sigma, so a largest value below that
        // means the tails are cut. For sigma 0.05 the two limits are 0.3 and 0.175.
        EXPECT_GT(extreme, 3.5 * sigma) << "no tails at all";
    }
}

TEST(GaussNoise, ZeroDeviationGivesExactlyZero)
{
    double v[16];
    ASSERT_EQ(GaussNoise(16, 0.0, -1, v), 0);
    // -0.0 compares equal to 0.0, so the sign bit is tested as well.
    for (const double x : v)
        EXPECT_FALSE(std::signbit(x) || x != 0.0) << x;
}

TEST(GaussNoise, BadArgumentsAreRefused)
{
    double v = 42;
    EXPECT_LT(GaussNoise(-1, 1.0, -1, &v), 0);
    EXPECT_LT(GaussNoise(1, -1.0, -1, &v), 0);
    EXPECT_LT(GaussNoise(1, std::numeric_limits<double>::quiet_NaN(), -1, &v), 0);
    EXPECT_LT(GaussNoise(1, std::numeric_limits<double>::infinity(), -1, &v), 0);
    EXPECT_LT(GaussNoise(1, 1.0, -1, nullptr), 0);
    // The 42 set at the start shows that a refused call writes no sample.
    EXPECT_EQ(v, 42);
}

// Lines keep their "\n", to match the text built in the test below. If the program cannot be run
// the list comes back short or empty, which the check for 16 lines catches.
std::vector<std::string> firstSamplesOfAFreshProcess()
{
    std::vector<std::string> lines;
    FILE *p = popen(GAUSS_NOISE_DUMP, "r");
    if (!p)
        return lines;
    char buf[128];
    while (fgets(buf, sizeof buf, p))
        lines.emplace_back(buf);
    pclose(p);
    return lines;
}

TEST(GaussNoise, EveryRunStartsTheSameSequence)
{
    const std::vector<std::string> first = firstSamplesOfAFreshProcess();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(firstSamplesOfAFreshProcess(), first);

    // Seed 0 goes back to where every run starts; -1 continues from there.
    std::vector<std::string> here;
    for (int i = 0; i < 16; ++i) {
        double v;
        // Only the first call passes 0; passing it each time would restart the sequence and repeat
        // one sample. "%a" prints the exact value, so equal text means equal samples.
        ASSERT_EQ(GaussNoise(1, 1.0, i == 0 ? 0 : -1, &v), 0);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%a\n", v);
        here.emplace_back(buf);
    }
    EXPECT_EQ(here, first);
}

TEST(GaussNoise, PositiveSeedRestartsItsOwnSequence)
{
    double a[8], b[8], c[8];
    ASSERT_EQ(GaussNoise(8, 1.0, 7, a), 0);
    // The first call has already moved the sequence on by eight samples, so equal arrays show a
    // restart rather than a continuation.
    ASSERT_EQ(GaussNoise(8, 1.0, 7, b), 0);
    ASSERT_EQ(GaussNoise(8, 1.0, 8, c), 0);
    EXPECT_TRUE(std::equal(a, a + 8, b));
    EXPECT_FALSE(std::equal(a, a + 8, c));
}

} // namespace
