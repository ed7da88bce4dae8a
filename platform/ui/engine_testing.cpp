/*
 * Reaches past the program's interface into the shared engine state, so tests can inspect and
 * drive it. Panels and controls are looked up afresh on each call, so a handle that no longer
 * resolves gives null or an error code. Closing goes through PanelViews where widgets exist and
 * through the model's events otherwise; rendering has no such fallback and needs the views.
 */
#include "engine_testing.h"

#include "engine_state.h"
#include "panel_views.h"

using namespace orvo::engine;

void EngineUseWidgets()
{
    engine().viewsWanted = true;
}

QWidget *EnginePanelWidget(int panel)
{
    PanelModel *p = findPanel(panel);
    return p ? p->window : nullptr;
}

QWidget *EngineControlWidget(int panel, int control)
{
    PanelModel *p = findPanel(panel);
    ControlModel *c = p ? p->control(control) : nullptr;
    return c ? c->widget : nullptr;
}

int EngineClosePanelWindow(int panel)
{
    PanelModel *p = findPanel(panel);
    if (!p)
        return ENGINE_ERR_BAD_PANEL;
    if (PanelViews *v = engine().views)
        v->closeWindow(*p);
    else
        raisePanelEvent(panel, EVENT_CLOSE);
    return 0;
}

void EngineProcessEvents(double seconds)
{
    // The cast drops fractions: 0.0005 s becomes 0 ms, which still handles what is ready at that
    // moment.
    engine().loop->processFor(static_cast<int>(seconds * 1000.0));
}

int EngineStripChartPointCount(int panel, int control, long long *count)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    if (c->kind() != orvo::uir::Kind::StripChart)
        return ENGINE_ERR_BAD_ATTRIBUTE;
    *count = c->pointCount;
    return 0;
}

int EngineStripChartLastPoint(int panel, int control, double *y)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    // back() on an empty vector is undefined, so a chart without points gives the same error as a
    // control of another kind.
    if (c->kind() != orvo::uir::Kind::StripChart || c->points.empty())
        return ENGINE_ERR_BAD_ATTRIBUTE;
    *y = c->points.back();
    return 0;
}

const char *EngineLoopName()
{
    return engine().loop ? engine().loop->name() : "";
}

bool EngineIsHeadless()
{
    return engine().headless;
}

int EngineRenderPanel(int panel, const char *pngPath)
{
    PanelModel *p = findPanel(panel);
    if (!p)
        return ENGINE_ERR_BAD_PANEL;
    if (!engine().views)
        return ENGINE_ERR_NOT_STARTED;
    return engine().views->render(*p, pngPath) ? 0 : -1;
}

const char *EngineControlKind(int panel, int control)
{
    PanelModel *p = findPanel(panel);
    ControlModel *c = p ? p->control(control) : nullptr;
    return c ? orvo::uir::kindName(c->kind()) : nullptr;
}

int EngineRaiseEvent(int panel, int control, int event)
{
    int err = 0;
    if (control == 0) {
        // raisePanelEvent skips an unknown panel silently, so the lookup here is what turns a bad
        // handle into an error.
        if (!findPanel(panel))
            return ENGINE_ERR_BAD_PANEL;
        raisePanelEvent(panel, event);
        return 0;
    }
    if (!findControl(panel, control, &err))
        return err;
    raiseControlEvent(panel, control, event);
    return 0;
}
