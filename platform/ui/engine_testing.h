// Hooks for the engine's tests and for rendering panels to pictures. Not for
// the program: it reaches the engine only through orvo_engine.h.
#pragma once

class QWidget;

// Makes InitEngine create widgets for every panel even where no window is
// shown (then offscreen), for the tests and tools that drive or render them.
// Without it a headless engine has no widgets at all. Call before InitEngine.
void EngineUseWidgets();

// The window of a panel, or the widget of a control; null when there is none
// (a headless engine without EngineUseWidgets has none).
QWidget *EnginePanelWidget(int panel);
QWidget *EngineControlWidget(int panel, int control);

// Acts as the user closing the panel's window (the close event), with or
// without a window.
int EngineClosePanelWindow(int panel);

// Processes window-system events and timers for about `seconds`.
void EngineProcessEvents(double seconds);

// Points plotted on a strip chart since it was loaded, and the last one.
int EngineStripChartPointCount(int panel, int control, long long *count);
int EngineStripChartLastPoint(int panel, int control, double *y);

// The event loop the engine runs on: "asio" headless without widgets, "qt"
// with them; "" before InitEngine.
const char *EngineLoopName();

// Whether the engine runs without a display (offscreen).
bool EngineIsHeadless();

// Renders a panel, shown or not, to a PNG file. Returns 0 on success, a
// negative error code where the panel has no window.
int EngineRenderPanel(int panel, const char *pngPath);

// The control's kind as the resource names it ("knob", "ring", ...), or null.
const char *EngineControlKind(int panel, int control);

// Raises `event` to a control's callback (control 0: the panel's callback)
// as user input would. Returns 0, or a negative error code.
int EngineRaiseEvent(int panel, int control, int event);
