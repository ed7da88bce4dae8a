// SIGINT, SIGTERM and SIGHUP from engine start until the event loop ends: the handler only
// writes to a pipe; the loop reads it and acts as if the user had closed the
// windows. SIGPIPE is ignored meanwhile: a write to a reader that has gone
// fails where it is made.
#pragma once

namespace orvo::engine {

// Installs the handlers and the pipe's watch on the engine's loop; `onSignal` runs in the
// event loop, once per signal received.
void installSignalHandlers(void (*onSignal)());
// From engine start on: a signal that comes before the event loop runs
// waits in the pipe and ends the loop as soon as it starts, so the program
// still shuts down normally.
void catchEndingSignals();
// Restores the dispositions in force before installSignalHandlers.
void removeSignalHandlers();

} // namespace orvo::engine
