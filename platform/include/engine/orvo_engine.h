// The run-time engine: panels and controls, callbacks, the event loop, timer
// controls, message pop-ups, and the program's directory. The application
// reaches the window system only through this header.
//
// Panels are addressed by the handle LoadPanel returns, controls by (panel
// handle, control id); ids come from the panel resource. Every call runs on
// the thread that called InitEngine. Calls return 0 (or a handle) on
// success and a negative error code on failure, unless stated otherwise.
#pragma once

#include <cstddef>

#include "orvo_clock.h"

// Event codes passed to callbacks.
enum {
    EVENT_COMMIT = 1,            // the user changed a control (for a knob: released it)
    EVENT_VAL_CHANGED = 2,       // a knob's value changes while it is dragged
    EVENT_LEFT_CLICK = 3,        // left click on an indicator that has a callback, or
                                 // the control's shortcut key pressed
    EVENT_LEFT_DOUBLE_CLICK = 4, // left double-click on an operable control
    EVENT_CLOSE = 11,            // the user closed a panel's window
    EVENT_TIMER_TICK = 15,       // a timer control's interval elapsed
};

// Panel attributes.
enum {
    ATTR_LEFT = 531,  // int, pixels
    ATTR_TOP = 532,   // int, pixels
    ATTR_TITLE = 573, // text
};

// Control attributes.
enum {
    ATTR_CTRL_VAL = 630,     // the control's value, as SetCtrlVal
    ATTR_LABEL_TEXT = 641,   // text
    ATTR_TRACE_COLOR = 1230, // int 0xRRGGBB, with Get/SetTraceAttribute
    ATTR_INTERVAL = 1270,    // timer control: double, seconds
    ATTR_MIN_VALUE = 1301,   // numeric control with a range: double, read only
    ATTR_MAX_VALUE = 1302,   // numeric control with a range: double, read only
    ATTR_PLOT_BGCOLOR = 2001, // strip chart plot area: int 0xRRGGBB
    ATTR_GRID_COLOR = 2002,   // strip chart grid: int 0xRRGGBB
};

// Error codes.
enum {
    ENGINE_ERR_NOT_STARTED = -1,  // InitEngine has not succeeded
    ENGINE_ERR_BAD_PANEL = -2,    // no such panel handle
    ENGINE_ERR_BAD_CONTROL = -3,  // no such control on that panel
    ENGINE_ERR_BAD_ATTRIBUTE = -4,// the attribute does not apply to this panel or control
    ENGINE_ERR_BAD_TYPE = -5,     // value of the wrong type (text for a number, ...)
    ENGINE_ERR_RESOURCE = -6,     // resource missing, damaged, or without that panel
    ENGINE_ERR_CALLBACK = -7,     // the resource names a callback the program lacks
    ENGINE_ERR_INDEX = -8,        // a line index or count outside the control's lines
};

typedef int (*PanelCallbackPtr)(int panel, int event, void *callbackData, int eventData1,
                                int eventData2);
typedef int (*CtrlCallbackPtr)(int panel, int control, int event, void *callbackData,
                               int eventData1, int eventData2);

// Starts the engine from the program's argument vector. Opens a window
// where a display can be reached; where none can (no DISPLAY, or an X
// server that does not answer) it runs headless and says so in one line
// on standard error. After EngineRunHeadless it runs headless in any case.
// Headless (also where QT_QPA_PLATFORM names "offscreen" or "minimal") the
// engine keeps its model only: panels, controls, callbacks, timers and the
// event loop behave as with a window, but no widget is created and no
// widget code is loaded. Returns 1 when the engine runs, 0 when it cannot
// start (the window module or the platform plugin a window needs missing).
int InitEngine(int argc, char *argv[]);
// Before InitEngine: headless even where a display answers (the program's
// --headless).
void EngineRunHeadless(void);

// Loads panel `panelResourceId` of the resource `resourceName` (a resource
// carried inside the program) as a top-level panel (`parentPanel` 0). The
// panel is hidden. Returns its handle (> 0), or a negative error code when
// the resource is missing or damaged, has no such panel, or names a
// callback the program does not have.
int LoadPanel(int parentPanel, const char *resourceName, int panelResourceId);
// Why the last LoadPanel failed, in a few words for a message ("ORVO_UIR
// /dev/zero: not a regular file"); empty after a success.
const char *GetLoadPanelError(void);

int DisplayPanel(int panel); // shows the panel's window and raises it
int HidePanel(int panel);    // hides it; the panel and its values stay
int DiscardPanel(int panel); // destroys it; the handle becomes invalid

int SetPanelAttribute(int panel, int attribute, int value);
int SetPanelAttribute(int panel, int attribute, const char *text);
int GetPanelAttribute(int panel, int attribute, int *value);
// Copies at most size-1 bytes and a NUL into `text`.
int GetPanelAttribute(int panel, int attribute, char *text, size_t size);
int SetPanelPos(int panel, int top, int left);

// Sets a control's value; raises no callback. Numbers are converted to the
// control's type (an int control rounds a double to nearest). The engine
// keeps the value exactly as set, even where the widget can only show it
// clamped to its range, so GetCtrlVal returns it unchanged.
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char *text);
int GetCtrlVal(int panel, int control, int *value);
int GetCtrlVal(int panel, int control, double *value);
int GetCtrlVal(int panel, int control, char *text, size_t size);

int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, double value);
int SetCtrlAttribute(int panel, int control, int attribute, const char *text);
int GetCtrlAttribute(int panel, int control, int attribute, int *value);
int GetCtrlAttribute(int panel, int control, int attribute, double *value);
int GetCtrlAttribute(int panel, int control, int attribute, char *text, size_t size);

// Appends one point to a strip chart; the chart scrolls once a screen is full.
int PlotStripChartPoint(int panel, int control, double y);
// Trace attributes of a strip chart; its only trace is trace 1.
int GetTraceAttribute(int panel, int control, int trace, int attribute, int *value);
int SetTraceAttribute(int panel, int control, int trace, int attribute, int value);

// Text boxes: lines the program adds and removes; the view scrolls to the
// last line. Lines count from 0. SetCtrlVal with a text replaces them all
// (as ResetTextBox) and GetCtrlVal returns them joined by '\n'. Each call
// returns ENGINE_ERR_BAD_TYPE for a control that is not a text box.
//
// Inserts `text` before line `index` (-1 or the line count: after the last);
// a '\n' in `text` starts another line.
int InsertTextBoxLine(int panel, int control, int index, const char *text);
// Deletes `count` lines from line `index`; -1 for `count` deletes to the end.
int DeleteTextBoxLines(int panel, int control, int index, int count);
int GetNumTextBoxLines(int panel, int control, int *count);
// Replaces every line with `text`, split at its '\n's ("" leaves none).
int ResetTextBox(int panel, int control, const char *text);

// Shows a modal message and returns when the user dismisses it. Headless,
// it writes the title and message to standard error and returns at once.
int MessagePopup(const char *title, const char *message);

// Runs the event loop, calling callbacks one at a time on this thread, until
// a callback calls QuitUserInterface; returns the code given to it. Timer
// controls tick only while it runs, never re-entrantly. SIGINT, SIGTERM and
// SIGHUP act as the user closing every shown panel's window (EVENT_CLOSE to
// each); a second such signal ends the loop with 0. SIGPIPE is ignored while
// it runs: a write to a reader that has gone fails with EPIPE instead.
int RunUserInterface(void);
int QuitUserInterface(int returnCode);

// The directory that holds the program; `dir` has room for 260 bytes.
int GetProjectDir(char *dir);
// Joins a directory and a file name into `path` (room for 260 bytes);
// negative, leaving `path` as it was, when the result would not fit or
// `dir` is empty.
int MakePathname(const char *dir, const char *fileName, char *path);

// Panel resources carried inside the program. The build's resource generator
// registers every resource from a static initializer, with the callbacks it
// names; a test may register resources and callbacks of its own.
struct EngineCallbackEntry {
    const char *name;
    PanelCallbackPtr panel;  // set for a panel callback, else null
    CtrlCallbackPtr control; // set for a control callback, else null
};

// Registers `size` bytes of resource text under `resourceName` (the file's
// name, e.g. "Orvo_Daskel.uir"); the text and the table must live as long as
// the program. A later registration under the same name replaces the earlier
// one. The environment variable ORVO_UIR, when set, names a file that
// LoadPanel reads instead of every registered text: a regular file of at
// most 1 MiB.
void EngineRegisterResource(const char *resourceName, const char *text, size_t size,
                            const EngineCallbackEntry *callbacks, size_t count);

// Descriptors watched by the event loop, for input that comes on its own
// (a serial port, a socket): `callback` runs from the loop whenever `fd`
// polls readable, one callback at a time with every other (never inside
// one: a call that falls due meanwhile runs once that one returns). It
// should read what is waiting; while the descriptor stays readable it is
// called again. Returns a watch id (> 0), or ENGINE_ERR_NOT_STARTED, or
// ENGINE_ERR_BAD_TYPE for a negative `fd` or a null `callback`.
typedef void (*FdCallbackPtr)(int fd, void *callbackData);
int WatchReadable(int fd, FdCallbackPtr callback, void *callbackData);
// The same for a Windows waitable object (a manual-reset event's HANDLE):
// `callback` runs, with -1 for `fd`, whenever `handle` is signaled, and
// again while it stays so; UnwatchReadable ends the watch. Returns a watch
// id (> 0), ENGINE_ERR_NOT_STARTED, or ENGINE_ERR_BAD_TYPE for a null
// `handle` or `callback` and where the loop waits on no such objects
// (POSIX).
int WatchSignaled(void *handle, FdCallbackPtr callback, void *callbackData);
// Ends a watch; call it before the descriptor is closed. 0, or
// ENGINE_ERR_BAD_TYPE for an id that is not watching.
int UnwatchReadable(int watchId);
