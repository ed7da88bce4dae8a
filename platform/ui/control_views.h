// The widgets that show controls. Each control kind has its own look; all
// of them show what the model holds and hand user input back to it.
#pragma once

#include "engine_state.h"

namespace orvo::engine {

// Creates the control's widget and label inside the panel's window, shows
// the model's state on them, and wires user input to the model and callbacks.
void createView(PanelModel &panel, ControlModel &control);

// Puts frames and canvases behind everything else, in resource order.
void stackViews(PanelModel &panel);

// Show the model's current state; none of these raise a callback.
void showValue(ControlModel &c);
void showLabel(ControlModel &c);
void showChartColors(ControlModel &c);
void showChartPoints(ControlModel &c);

} // namespace orvo::engine
