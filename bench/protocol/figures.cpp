/*
 * Reduces timing samples to nearest-rank figures and a mean, and prints labelled values to
 * standard output in fixed columns, flushing after each line so that a reader on a pipe gets it at
 * once.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

Summary Summarize(std::vector<double> samples)
{
    Summary s;
    s.count = samples.size();
    // The ranks and the mean's division below need at least one sample.
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double q) {
        // Ranks count from 1, hence the final minus one: of 10 samples the median is rank 5, index
        // 4, and p99 is ceil(9.9) = 10, the worst one.
        size_t r = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
        return samples[std::clamp<size_t>(r, 1, samples.size()) - 1];
    };
    s.median = rank(0.5);
    s.p99 = rank(0.99);
    s.worst = samples.back();
    s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    return s;
}

void PrintFigure(const std::string &key, double value, const char *unit)
{
    std::printf("%-34s %12.3f %s\n", key.c_str(), value, unit);
    std::fflush(stdout);
}

void PrintFigure(const std::string &key, const std::string &value)
{
    std::printf("%-34s %12s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

void PrintCount(const std::string &key, long long value, const char *unit)
{
    std::printf("%-34s %12lld %s\n", key.c_str(), value, unit);
    std::fflush(stdout);
}

void PrintSummary(const std::string &key, const Summary &s, double scale, const char *unit)
{
    PrintFigure(key + ".median", s.median * scale, unit);
    PrintFigure(key + ".p99", s.p99 * scale, unit);
    PrintFigure(key + ".worst", s.worst * scale, unit);
}
