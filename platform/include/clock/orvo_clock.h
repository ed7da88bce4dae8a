// Time services of the engine layer: the run-time engine's Timer and Delay,
// and the one deadline helper that every blocking loop takes its remaining
// time from. No window system here: the serial library links this too.
#pragma once

// Seconds from an arbitrary origin, from the monotonic clock, so it never
// jumps when the wall clock is set.
double Timer(void);

// Blocks the calling thread for the given number of seconds (nothing for 0,
// a negative value or NaN). Signals do not cut the wait short.
void Delay(double seconds);

// A point in monotonic time, for loops that wait in several steps (poll,
// retried reads) and must not wait longer in total than they were given.
class Deadline {
public:
    // A deadline `seconds` from now; 0 or less is already expired.
    explicit Deadline(double seconds);

    // Seconds left, never below 0.
    double remaining() const;

    // Milliseconds left, rounded up so a poll never wakes just before the
    // deadline and spins; 0 once expired; capped to fit an int.
    int remainingMs() const;

    bool expired() const { return remaining() <= 0.0; }

private:
    double end_;
};
