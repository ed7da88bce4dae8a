// The traffic window: the record's events as they happen, for a person
// watching what a controller and the instrument say to each other. Opened
// from the Busy lamp (a click, or Ctrl+T in the main panel); a headless run
// never loads it.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

// The window's panel, once it has been opened; 0 before.
extern int trafficHandle;

// The window keeps the last TRAFFIC_LINES events.
constexpr int TRAFFIC_LINES = 1000;

// Loads the window if need be, fills it with the latest events, shows it,
// and keeps adding events until it is closed.
void Traffic_Window_Open(void);

// One event as a line of the window: the time it happened, then what.
std::string Traffic_Line(const nlohmann::json &event);
