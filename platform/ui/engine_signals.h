// SIGINT, SIGTERM and SIGHUP while the event loop runs: the handler only
// writes to a pipe; the loop reads it and acts as if the user had closed the
// windows. SIGPIPE is ignored meanwhile: a write to a reader that has gone
// fails where it is made.
#pragma once

namespace orvo::engine {

// Installs the handlers and the pipe's notifier; `onSignal` runs in the
// event loop, once per signal received.
void installSignalHandlers(void (*onSignal)());
// Restores the dispositions in force before installSignalHandlers.
void removeSignalHandlers();

} // namespace orvo::engine
