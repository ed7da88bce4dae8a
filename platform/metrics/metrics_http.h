// The metrics server's module (libOrvo_metrics_http.so): the HTTP library and
// what it brings (TLS, compression) are loaded only when metrics are asked
// for. The program reaches it through these entry points, by name; they
// mean what MetricsStart, MetricsPublish and MetricsStop in orvo_metrics.h do.
#pragma once

#include <string>

#include "orvo_metrics.h"

#define ORVO_METRICS_HTTP_API extern "C" __attribute__((visibility("default")))

ORVO_METRICS_HTTP_API int OrvoMetricsHttpStart(const char *wanted, const std::string *page,
                                               MetricsMessageFn message);
// Takes the page: `*page` is left with the one replaced.
ORVO_METRICS_HTTP_API void OrvoMetricsHttpPublish(std::string *page);
ORVO_METRICS_HTTP_API void OrvoMetricsHttpStop(void);
