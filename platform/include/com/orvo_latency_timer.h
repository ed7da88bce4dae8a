// The latency timer setting, however it is given (ORVO_LATENCY_TIMER,
// --latency-timer, the settings file's [Timing] "Latency timer"): whole
// milliseconds, 0 (off) to 255, as a USB serial adapter's timer takes them.
// Every reader parses it here, so all accept and refuse the same values.
#pragma once

#include <cerrno>
#include <cstdlib>

constexpr int LATENCY_TIMER_MAX_MS = 255;

// `text` as milliseconds: decimal digits only, 0 to LATENCY_TIMER_MAX_MS.
// False, and `ms` untouched, for anything else.
inline bool Parse_Latency_Timer(const char *text, int &ms)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > LATENCY_TIMER_MAX_MS)
        return false;
    ms = static_cast<int>(value);
    return true;
}
