#include "engine_state.h"

#include <QTimer>

namespace orvo::engine {

Engine &engine()
{
    static Engine e;
    return e;
}

bool started()
{
    return engine().app != nullptr;
}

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
    ++e.callbackDepth;
    call();
    --e.callbackDepth;
    drainPending();
}

void drainPending()
{
    Engine &e = engine();
    while (e.callbackDepth == 0 && e.popupDepth == 0 && !e.pending.empty()) {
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
    c.timer = new QTimer();
    c.timer->setTimerType(Qt::PreciseTimer);
    const int panel = c.panel, id = c.def.id;
    QObject::connect(c.timer, &QTimer::timeout, [panel, id] {
        ControlModel *m = lookupControl(panel, id);
        if (!m || engine().loops.empty() || m->tickRunning)
            return;
        runCallback(
            [panel, id] {
                ControlModel *t = lookupControl(panel, id);
                if (!t || !t->callback)
                    return;
                t->tickRunning = true;
                t->callback(panel, id, EVENT_TIMER_TICK, nullptr, 0, 0);
                if (ControlModel *after = lookupControl(panel, id))
                    after->tickRunning = false;
            },
            true);
    });
}

void syncTimer(ControlModel &c)
{
    if (!c.timer)
        return;
    int ms = static_cast<int>(c.interval * 1000.0 + 0.5);
    if (ms < 1)
        ms = 1;
    bool run = c.enabled && !engine().loops.empty();
    if (run && (!c.timer->isActive() || c.timer->interval() != ms))
        c.timer->start(ms);
    else if (!run && c.timer->isActive())
        c.timer->stop();
}

void syncTimers()
{
    for (auto &[handle, p] : engine().panels)
        for (auto &c : p->controls)
            syncTimer(*c);
}

} // namespace orvo::engine
