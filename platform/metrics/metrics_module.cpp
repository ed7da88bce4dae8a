// The metrics calls of orvo_metrics.h, served by the module that holds the
// HTTP server (metrics_http.h), loaded at the first MetricsStart.
#include "orvo_metrics.h"

#include "metrics_http.h"
#include "private_module.h"

namespace {

struct Entries {
    decltype(&OrvoMetricsHttpStart) start = nullptr;
    decltype(&OrvoMetricsHttpPublish) publish = nullptr;
    decltype(&OrvoMetricsHttpStop) stop = nullptr;
};

// Set once the module is loaded, on the event loop's thread; never unloaded,
// as its server's threads are joined before the program ends.
Entries http;

template <typename Function> void entry(void *module, const char *name, Function *to)
{
    *to = reinterpret_cast<Function>(PrivateModuleEntry(module, name));
}

bool Load(std::string *error)
{
    if (http.start)
        return true;
    void *module = LoadPrivateModule(ORVO_METRICS_HTTP_MODULE, error);
    if (!module)
        return false;
    Entries found;
    entry(module, "OrvoMetricsHttpStart", &found.start);
    entry(module, "OrvoMetricsHttpPublish", &found.publish);
    entry(module, "OrvoMetricsHttpStop", &found.stop);
    if (!found.start || !found.publish || !found.stop) {
        *error = ORVO_METRICS_HTTP_MODULE " lacks its entry points";
        return false;
    }
    http = found;
    return true;
}

} // namespace

int MetricsStart(const char *wanted, const std::string &page, MetricsMessageFn message)
{
    std::string error;
    if (!Load(&error)) {
        message(("metrics: cannot listen: the HTTP server cannot be loaded: " + error).c_str());
        return -1;
    }
    return http.start(wanted, &page, message);
}

void MetricsPublish(std::string page)
{
    if (http.publish)
        http.publish(&page);
}

void MetricsStop(void)
{
    if (http.stop)
        http.stop();
}
