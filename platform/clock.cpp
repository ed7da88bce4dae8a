#include "orvo_clock.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>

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
    // An absolute wake-up time makes a restart after EINTR wait only for
    // what is left.
    timespec until = now();
    double whole = 0.0;
    double frac = std::modf(seconds, &whole);
    if (whole > static_cast<double>(INT_MAX))
        whole = INT_MAX;
    until.tv_sec += static_cast<time_t>(whole);
    until.tv_nsec += static_cast<long>(frac * 1e9);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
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
