// Summaries of timing samples and the one output format of the benchmarks:
// "key value unit" per line, so a person reads it and a script picks a figure
// with awk.
#pragma once

#include <string>
#include <vector>

struct Summary {
    size_t count = 0;
    double median = 0.0;
    double p99 = 0.0;
    double worst = 0.0;
    double mean = 0.0;
};

// Nearest-rank percentiles; all zero for no samples.
Summary Summarize(std::vector<double> samples);

void PrintFigure(const std::string &key, double value, const char *unit);
void PrintFigure(const std::string &key, const std::string &value);
void PrintCount(const std::string &key, long long value, const char *unit);
// The median, p99 and worst of `s` under `key`, scaled by `scale`.
void PrintSummary(const std::string &key, const Summary &s, double scale, const char *unit);
