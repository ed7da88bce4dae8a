// The modem lines of the instrument's port, for the control channel
// (interface.lines), and the controller's breaks as events.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "link.h"
#include "orvo_control.h"

// interface.lines: sets those of the instrument's outputs given ("cts",
// "dsr", "cd", "ri": true or false), then returns all six lines as the
// controller sees them ("dtr" and "rts" its own) and "breaks", how many
// breaks the controller has begun. Throws ControlError (not now) for a port
// without modem lines (a virtual port, a tcp: port) or a closed one.
nlohmann::json Interface_Lines(const nlohmann::json &params);
extern const ControlParam interfaceLinesParams[];

// Breaks the controller began since the last look, recorded as events.
void Record_Breaks(Rs232Driver *drv);
