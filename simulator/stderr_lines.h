// The program's lines on standard error while it runs (the trace, the
// ports' and the control channel's messages), written so that a reader who
// stops reading never holds the instrument up: a line that cannot go out at
// once waits in a bounded queue, and when that is full it is dropped and
// counted; the count is written where the gap is, once lines flow again.
// A reader that goes away (EPIPE) ends the writing for the rest of the run.
// Safe from any thread.
#pragma once

#include <string>

// The bytes that may wait for a slow reader; a line that would pass them
// is dropped.
constexpr size_t STDERR_LINES_QUEUE = 64 * 1024;
// How long the lines still waiting at exit may hold the program's end up.
constexpr double STDERR_LINES_EXIT_WAIT = 0.5;

// Queues `line` (without its line end) and writes what it can without
// waiting.
void Stderr_Line(const std::string &line);

// Writes what waits, without waiting; each tick calls it.
void Stderr_Lines_Flush(void);

// At exit: what waits gets up to `seconds` to go out, the count of lines
// dropped (if any) last; what is still left then is dropped.
void Stderr_Lines_Finish(double seconds);
