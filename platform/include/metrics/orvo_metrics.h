// Metrics for a monitoring system: Prometheus text exposition served over
// HTTP at /metrics, and nothing else (another path is 404, a method other
// than GET or HEAD is 405).
//
// The server has a thread of its own; it never touches the program's
// state. The event loop publishes a finished page when it likes, and each
// scrape is served the page last published, so a slow or stalled client
// never holds up the loop.
//
// Where it listens, as ORVO_METRICS and --metrics give it:
//   tcp:PORT         TCP on 127.0.0.1; PORT 0 takes a free port
//   tcp:HOST:PORT    TCP on HOST (an address, or [v6] in brackets)
#pragma once

#include <string>

// Lines for the user (where the server listens, why it could not start),
// without a line end.
typedef void (*MetricsMessageFn)(const char *line);

// Starts serving at `wanted`, `page` the first page. Says where in one
// line. 0, or -1 after a line that says why.
int MetricsStart(const char *wanted, const std::string &page, MetricsMessageFn message);

// Replaces the page every later scrape gets. Cheap: a copy under a lock
// the server holds only to copy the page in turn.
void MetricsPublish(std::string page);

// Stops serving and ends the server's thread; a client still connected is
// dropped within a second.
void MetricsStop(void);
