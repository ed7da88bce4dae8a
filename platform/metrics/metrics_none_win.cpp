// No metrics server on Windows: Debian has no cpp-httplib for mingw-w64.
// --metrics says so in one line and, as where metrics cannot be served on
// Linux, the program does not start.
#include "orvo_metrics.h"

int MetricsStart(const char *, const std::string &, MetricsMessageFn message)
{
    message("metrics: not available on Windows");
    return -1;
}

void MetricsPublish(std::string) {}

void MetricsStop(void) {}
