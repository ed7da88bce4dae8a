// Gaussian white noise: each sample is the sum of twelve uniform numbers
// less 6, which has mean 0 and variance 1 and can never pass ±6, scaled to
// the requested standard deviation.

#include <cmath>
#include <cstdint>
#include <mutex>

#include "orvo_analysis.h"

namespace {

// Wichmann–Hill: three small multiplicative generators whose fractions are
// summed modulo 1.
class WichmannHill {
public:
    WichmannHill() = default;
    WichmannHill(std::uint64_t seed)
    {
        // Spread the seed over all three states, none of which may be 0.
        seed = seed * 0x9E3779B97F4A7C15u + 0x632BE59BD9B4E019u;
        seed ^= seed >> 31;
        s1_ = static_cast<int>(seed % 30268) + 1;
        s2_ = static_cast<int>((seed >> 20) % 30306) + 1;
        s3_ = static_cast<int>((seed >> 40) % 30322) + 1;
    }

    double next()
    {
        s1_ = 171 * s1_ % 30269;
        s2_ = 172 * s2_ % 30307;
        s3_ = 170 * s3_ % 30323;
        const double sum = s1_ / 30269.0 + s2_ / 30307.0 + s3_ / 30323.0;
        return sum - std::floor(sum);
    }

private:
    // Any fixed non-zero states will do; these make every run the same.
    int s1_ = 4711;
    int s2_ = 11213;
    int s3_ = 27329;
};

std::mutex generatorMutex;
WichmannHill generator;

} // namespace

int GaussNoise(int count, double stdDev, int seed, double *out)
{
    if (count < 0)
        return -1;
    if (!(stdDev >= 0) || !std::isfinite(stdDev))
        return -2;
    if (!out)
        return -3;
    std::lock_guard lock(generatorMutex);
    if (seed == 0)
        generator = WichmannHill();
    else if (seed > 0)
        generator = WichmannHill(static_cast<std::uint64_t>(seed));
    for (int i = 0; i < count; ++i) {
        double sum = 0;
        for (int k = 0; k < 12; ++k)
            sum += generator.next();
        // The draw happens even for 0, so the sequence does not depend on
        // the deviations asked for; 0 gives 0, not -0.
        out[i] = stdDev == 0 ? 0.0 : (sum - 6.0) * stdDev;
    }
    return 0;
}
