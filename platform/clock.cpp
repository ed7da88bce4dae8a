#include "orvo_clock.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <thread>

namespace {

timespec now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

double toSeconds(const timespec &ts)
{
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

double Timer(void)
{
    return toSeconds(now());
}

void Delay(double seconds)
{
    if (!(seconds > 0.0))
        return;
    if (seconds > static_cast<double>(INT_MAX))
        seconds = INT_MAX;
    // The standard library's wait, not clock_nanosleep: MinGW's rejects the
    // monotonic clock and would not wait at all. It resumes a wait that a
    // signal interrupts for what is left.
    std::this_thread::sleep_until(
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds)));
}

Deadline::Deadline(double seconds)
    : end_(Timer() + (seconds > 0.0 ? seconds : 0.0))
{
}

double Deadline::remaining() const
{
    double left = end_ - Timer();
    return left > 0.0 ? left : 0.0;
}

int Deadline::remainingMs() const
{
    double ms = std::ceil(remaining() * 1000.0);
    if (ms >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(ms);
}
