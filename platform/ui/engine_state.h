// The engine's model: every panel and control with its state. Widgets are
// views of this model; the model alone answers Get calls, so a headless run
// behaves as a windowed one.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvo_engine.h"
#include "orvo_event_loop.h"
#include "uir_format.h"

class QWidget;

namespace orvo::engine {

class PanelViews;

struct ControlModel {
    int panel = 0; // handle of the panel it belongs to
    uir::Control def;
    int ival = 0;
    double dval = 0.0;
    std::string text;
    std::string label;
    CtrlCallbackPtr callback = nullptr;
    int color = 0;
    int traceColor = 0;
    int plotColor = 0;
    int gridColor = 0;
    double interval = 1.0;
    bool enabled = true;
    bool tickRunning = false;      // a tick's callback has not returned yet
    // Vectors, not deques: a deque allocates as it is made, and most
    // controls are neither charts nor text boxes. Both stay short.
    std::vector<double> points;     // the last screen of a strip chart
    long long pointCount = 0;       // every point ever plotted
    std::vector<std::string> lines; // a text box's
    QWidget *widget = nullptr;      // the view, owned by the panel window; null headless
    QWidget *labelWidget = nullptr; // owned by the panel window
    int timer = 0;                  // a timer control's loop timer while it runs, else 0
    int timerMs = 0;                // its interval
    bool isTimer = false;           // a timer control, which ticks while the loop runs

    uir::ValueType type() const { return def.type; }
    uir::Kind kind() const { return def.kind; }
};

struct PanelModel {
    int handle = 0;
    int resourceId = 0;
    std::string title;
    int top = 0;
    int left = 0;
    int width = 0;
    int height = 0;
    PanelCallbackPtr callback = nullptr;
    bool shown = false;
    bool positioned = false; // the program has set a position
    long long shownOrder = 0; // larger: shown more recently
    std::vector<std::unique_ptr<ControlModel>> controls; // control id - 2
    int background = -1; // 0xRRGGBB, or -1: the window system's
    QWidget *window = nullptr; // the view, deleted with the panel; null headless

    ControlModel *control(int id);
};

struct Engine {
    EventLoop *loop = nullptr;     // Asio headless, Qt with widgets; never deleted
    int argc = 0;
    std::vector<char *> argv;
    std::string platform;          // Qt's, given to it as -platform
    bool headless = false;         // no window is shown
    bool viewsWanted = false;      // widgets even where no window is shown
    bool headlessWanted = false;   // no window even where a display answers
    PanelViews *views = nullptr;   // the widgets; null in the lean headless mode
    std::map<int, std::unique_ptr<PanelModel>> panels;
    int nextHandle = 1;
    long long showCounter = 0;
    int callbackDepth = 0;
    std::deque<std::function<void()>> pending;
    int runs = 0;                  // RunUserInterface calls running, nested or not
    int popupDepth = 0;
};

Engine &engine();
bool started();
PanelModel *findPanel(int handle);
// The control of a panel, or null; for user input, which may arrive for a
// panel discarded meanwhile.
ControlModel *lookupControl(int panel, int control);

// Looks up a panel of a started engine; on failure returns null and sets
// `err`.
PanelModel *findStartedPanel(int panel, int *err);

// Looks up a control; on failure returns null and sets `err`.
ControlModel *findControl(int panel, int control, int *err);

// Runs a user-interface event's callback. Callbacks never overlap: one that
// arrives while another runs (through a nested event loop) waits for it,
// unless `droppable` (a timer tick), in which case it is dropped.
void runCallback(std::function<void()> call, bool droppable);
// Runs the callbacks that waited, once nothing else runs.
void drainPending();

// Raise an event to a panel's or a control's callback, looked up afresh so
// a panel discarded meanwhile is silently skipped.
void raisePanelEvent(int panel, int event);
void raiseControlEvent(int panel, int control, int event, int data1 = 0, int data2 = 0);

// A text box's lines from one text split at its '\n's, and back.
void setTextBoxText(ControlModel &c, const std::string &text);
std::string textBoxText(const ControlModel &c);

// Makes `c` a timer control: while the loop runs it ticks the callback.
void createTimer(ControlModel &c);
// Stops a timer control's timer for good (its panel is discarded).
void stopTimer(ControlModel &c);
// Starts or stops every timer control to match whether the loop runs.
void syncTimers();
void syncTimer(ControlModel &c);

} // namespace orvo::engine
