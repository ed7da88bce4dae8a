/*
 * Holds the single Engine and the paths by which events reach the program. Panel, control and
 * timer events all pass through runCallback, which runs a call at once or, while another callback
 * or a popup is active, queues it or drops it. The queued calls carry handles and ids, not
 * pointers, and look them up when they run, so a panel discarded meanwhile is simply not found.
 */
#include "engine_state.h"

namespace orvo::engine {

EventLoop *eventLoop()
{
    return engine().loop;
}

Engine &engine()
{
    static Engine e;
    return e;
}

bool started()
{
    return engine().loop != nullptr;
}

// Ids start at 2: with three controls, 2 to 4 are valid, and 4 gives controls[2].
ControlModel *PanelModel::control(int id)
{
    if (id < 2 || id - 2 >= static_cast<int>(controls.size()))
        return nullptr;
    return controls[static_cast<size_t>(id - 2)].get();
}

PanelModel *findPanel(int handle)
{
    auto it = engine().panels.find(handle);
    return it == engine().panels.end() ? nullptr : it->second.get();
}

ControlModel *lookupControl(int panel, int control)
{
    PanelModel *p = findPanel(panel);
    return p ? p->control(control) : nullptr;
}

// Writes `err` only on failure, so callers test the returned pointer.
PanelModel *findStartedPanel(int panel, int *err)
{
    if (!started()) {
        *err = ENGINE_ERR_NOT_STARTED;
        return nullptr;
    }
    PanelModel *p = findPanel(panel);
    if (!p)
        *err = ENGINE_ERR_BAD_PANEL;
    return p;
}

ControlModel *findControl(int panel, int control, int *err)
{
    PanelModel *p = findStartedPanel(panel, err);
    if (!p)
        return nullptr;
    ControlModel *c = p->control(control);
    if (!c)
        *err = ENGINE_ERR_BAD_CONTROL;
    return c;
}

void runCallback(std::function<void()> call, bool droppable)
{
    Engine &e = engine();
    if (e.callbackDepth > 0 || e.popupDepth > 0) {
        if (!droppable)
            e.pending.push_back(std::move(call));
        return;
    }
    // The raised depth makes events that arrive during the call wait for drainPending.
    ++e.callbackDepth;
    call();
    --e.callbackDepth;
    drainPending();
}

void drainPending()
{
    Engine &e = engine();
    while (e.callbackDepth == 0 && e.popupDepth == 0 && !e.pending.empty()) {
        // Taken off the queue before it runs, since the call may itself queue more or drain the
        // queue.
        std::function<void()> next = std::move(e.pending.front());
        e.pending.pop_front();
        ++e.callbackDepth;
        next();
        --e.callbackDepth;
    }
}

void raisePanelEvent(int panel, int event)
{
    runCallback(
        [panel, event] {
            PanelModel *p = findPanel(panel);
            if (p && p->callback)
                p->callback(panel, event, nullptr, 0, 0);
        },
        false);
}

void raiseControlEvent(int panel, int control, int event, int data1, int data2)
{
    runCallback(
        [=] {
            ControlModel *c = lookupControl(panel, control);
            if (c && c->callback)
                c->callback(panel, control, event, nullptr, data1, data2);
        },
        false);
}

void createTimer(ControlModel &c)
{
    c.isTimer = true;
}

namespace {

void tick(int panel, int id)
{
    ControlModel *m = lookupControl(panel, id);
    // A callback may run a nested loop, which resets callbackDepth; tickRunning then keeps the
    // same timer from entering its callback again.
    if (!m || engine().runs == 0 || m->tickRunning)
        return;
    runCallback(
        [panel, id] {
            ControlModel *t = lookupControl(panel, id);
            if (!t || !t->callback)
                return;
            t->tickRunning = true;
            t->callback(panel, id, EVENT_TIMER_TICK, nullptr, 0, 0);
            // Looked up again because the callback may have discarded the panel, leaving `t`
            // dangling.
            if (ControlModel *after = lookupControl(panel, id))
                after->tickRunning = false;
        },
        true);
}

} // namespace

void stopTimer(ControlModel &c)
{
    if (c.timer)
        engine().loop->stopTimer(c.timer);
    c.timer = 0;
    c.isTimer = false;
}

void syncTimer(ControlModel &c)
{
    if (!c.isTimer)
        return;
    // Seconds to the nearest millisecond, at least 1: 0.25 gives 250, and 0.0004 gives 0, raised
    // to 1.
    int ms = static_cast<int>(c.interval * 1000.0 + 0.5);
    if (ms < 1)
        ms = 1;
    const bool run = c.enabled && engine().runs > 0;
    // A timer whose interval is unchanged is left running, so syncing again does not delay its
    // next tick.
    if (c.timer && (!run || c.timerMs != ms)) {
        engine().loop->stopTimer(c.timer);
        c.timer = 0;
    }
    if (run && !c.timer) {
        const int panel = c.panel, id = c.def.id;
        c.timer = engine().loop->startTimer(ms, [panel, id] { tick(panel, id); });
        c.timerMs = ms;
    }
}

// RunUserInterface calls this on both sides of the outermost loop: `runs` is above 0 before it,
// which starts enabled timers, and 0 after it, which stops them.
void syncTimers()
{
    for (auto &[handle, p] : engine().panels)
        for (auto &c : p->controls)
            syncTimer(*c);
}

} // namespace orvo::engine
