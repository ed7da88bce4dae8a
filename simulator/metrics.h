// The instrument's metrics for a monitoring system (Prometheus text at
// /metrics), as of the last timer tick.
#pragma once

// Serves them where ORVO_METRICS says (tcp:[HOST:]PORT); unset or empty,
// nowhere. 0, or -1 when asked for and it cannot listen (the reason is on
// standard error).
int Orvo_Daskel_Metrics_Start(void);
// Counts a tick and publishes the state after it.
void Orvo_Daskel_Metrics_Tick(void);
void Orvo_Daskel_Metrics_Finish(void);
