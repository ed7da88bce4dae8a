// Loading, showing and discarding panels, and their attributes.
#include "engine_resources.h"
#include "engine_state.h"
#include "panel_views.h"

#include <cmath>
#include <cstring>

using namespace orvo::engine;

namespace {

// Copies at most size - 1 bytes and then terminates: "Pressure" into a buffer of 4 gives "Pre".
// The cut still returns 0, so the caller is not told of it.
int copyText(const std::string &from, char *to, size_t size)
{
    if (!to || size == 0)
        return ENGINE_ERR_BAD_TYPE;
    size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
    return 0;
}

// Fills a control's model from its resource description.
int initControl(ControlModel &c, const orvo::uir::Control &def, int handle,
                const RegisteredResource *res)
{
    c.panel = handle;
    c.def = def;
    // A callback named in the resource but not found fails the control, and with it the whole
    // load, so no control is left silently without its handler.
    if (!def.callback.empty()) {
        c.callback = findControlCallback(res, def.callback);
        if (!c.callback)
            return ENGINE_ERR_CALLBACK;
    }
    c.label = def.label;
    // Sets the one value member that the declared type selects; the others keep the model's
    // defaults. Int values are rounded, halves away from zero: 2.5 becomes 3, not 2.
    switch (def.type) {
    case orvo::uir::ValueType::Int: c.ival = static_cast<int>(std::lround(def.number)); break;
    case orvo::uir::ValueType::Double: c.dval = def.number; break;
    case orvo::uir::ValueType::Text: c.text = def.text; break;
    case orvo::uir::ValueType::None: break;
    }
    if (def.kind == orvo::uir::Kind::TextBox)
        setTextBoxText(c, def.text);
    if (def.kind == orvo::uir::Kind::Text) {
        // A text message shows its label as its text.
        c.text = def.label.empty() ? def.text : def.label;
        c.label = c.text;
    }
    // A negative colour means the resource gave none. The trace first falls back to the control's
    // own colour: with color 0x112233 and traceColor -1, the trace is 0x112233, and only without
    // both is it 0xFFFF00.
    c.color = def.color >= 0 ? def.color : 0x00E040;
    c.traceColor = def.traceColor >= 0 ? def.traceColor : (def.color >= 0 ? def.color : 0xFFFF00);
    c.plotColor = def.plotColor >= 0 ? def.plotColor : 0x101820;
    c.gridColor = def.gridColor >= 0 ? def.gridColor : 0x506070;
    c.interval = def.interval;
    c.enabled = def.enabled;
    return 0;
}

} // namespace

namespace {

// Why the latest LoadPanel failed; empty after one that succeeded. GetLoadPanelError hands out a
// pointer into this string, so the next LoadPanel invalidates it.
std::string loadError;

int loadFailed(int code, std::string why)
{
    loadError = std::move(why);
    return code;
}

} // namespace

const char *GetLoadPanelError(void)
{
    return loadError.c_str();
}

// Builds the panel completely before the engine learns of it: each failing return comes before the
// handle is used up and the panel enters the map, so a failed load leaves nothing to undo.
int LoadPanel(int parentPanel, const char *resourceName, int panelResourceId)
{
    loadError.clear();
    if (!started())
        return loadFailed(ENGINE_ERR_NOT_STARTED, "the engine is not started");
    if (parentPanel != 0 || !resourceName)
        return loadFailed(ENGINE_ERR_BAD_PANEL, "no such parent panel or resource");
    std::string text, error;
    const RegisteredResource *res = nullptr;
    if (!resourceText(resourceName, &text, &res, &error))
        return loadFailed(ENGINE_ERR_RESOURCE, error);
    orvo::uir::Resource parsed;
    if (!orvo::uir::parse(text, &parsed, &error))
        return loadFailed(ENGINE_ERR_RESOURCE, std::string(resourceName) + ": " + error);
    const orvo::uir::Panel *def = parsed.findPanel(panelResourceId);
    if (!def)
        return loadFailed(ENGINE_ERR_RESOURCE, std::string(resourceName) + ": no panel " +
                                                   std::to_string(panelResourceId));

    Engine &e = engine();
    auto panel = std::make_unique<PanelModel>();
    // Only borrowed here; the counter moves on once nothing can return an error any more.
    panel->handle = e.nextHandle;
    panel->resourceId = def->id;
    panel->title = def->title;
    panel->width = def->width;
    panel->height = def->height;
    if (!def->callback.empty()) {
        panel->callback = findPanelCallback(res, def->callback);
        if (!panel->callback)
            return loadFailed(ENGINE_ERR_CALLBACK, "no callback " + def->callback);
    }
    for (const orvo::uir::Control &cd : def->controls) {
        auto c = std::make_unique<ControlModel>();
        if (int err = initControl(*c, cd, panel->handle, res); err < 0)
            return loadFailed(err, err == ENGINE_ERR_CALLBACK
                                       ? "no callback " + cd.callback + " for " + cd.constant
                                       : "control " + cd.constant + " is not valid");
        // The order matters: PanelModel::control turns an id into a position in this vector, the
        // first control being id 2.
        panel->controls.push_back(std::move(c));
    }

    panel->background = def->background;
    // This only marks the controls as timers. They start in syncTimer below, once the panel is in
    // the map, because a tick finds its control through the panel's handle.
    for (auto &c : panel->controls)
        if (c->kind() == orvo::uir::Kind::Timer)
            createTimer(*c);
    // The window, where panels are shown, takes the place the window system
    // gives a new window until the program sets one; headless it is 0, 0.
    if (e.views)
        e.views->createPanel(*panel);

    ++e.nextHandle;
    PanelModel &ref = *panel;
    e.panels.emplace(ref.handle, std::move(panel));
    // Starts timers right away only when a loop is running, as when a callback loads the panel;
    // otherwise RunUserInterface starts them.
    for (auto &c : ref.controls)
        syncTimer(*c);
    return ref.handle;
}

// Each call takes a new, higher order number, even for a panel already shown, and so makes it the
// first to be closed when a signal arrives. Headless, only the model changes.
int DisplayPanel(int panel)
{
    int err = 0;
    PanelModel *p = findStartedPanel(panel, &err);
    if (!p)
        return err;
    p->shown = true;
    p->shownOrder = ++engine().showCounter;
    if (PanelViews *v = engine().views)
        v->showPanel(*p);
    return 0;
}

// Timers are left alone: syncTimer does not look at `shown`, so a hidden panel's timers go on
// ticking.
int HidePanel(int panel)
{
    int err = 0;
    PanelModel *p = findStartedPanel(panel, &err);
    if (!p)
        return err;
    p->shown = false;
    if (PanelViews *v = engine().views)
        v->hidePanel(*p);
    return 0;
}

int DiscardPanel(int panel)
{
    if (!started())
        return ENGINE_ERR_NOT_STARTED;
    auto it = engine().panels.find(panel);
    if (it == engine().panels.end())
        return ENGINE_ERR_BAD_PANEL;
    // Out of the map first, so that every lookup by handle fails from here on, including those of
    // events still queued. The model itself lives until this function returns, as the timers and
    // the view still need it.
    std::unique_ptr<PanelModel> gone = std::move(it->second);
    engine().panels.erase(it);
    // The timer or the window may be the one whose event is being handled
    // right now: both go once it is.
    for (auto &c : gone->controls)
        stopTimer(*c);
    if (PanelViews *v = engine().views)
        v->discardPanel(*gone);
    return 0;
}

// A position attribute goes through SetPanelPos with the other coordinate kept: at top 40, left
// 10, setting ATTR_TOP to 100 places the panel at 100, 10. A known attribute of the other type
// gives ENGINE_ERR_BAD_TYPE, an unknown one ENGINE_ERR_BAD_ATTRIBUTE.
int SetPanelAttribute(int panel, int attribute, int value)
{
    int err = 0;
    PanelModel *p = findStartedPanel(panel, &err);
    if (!p)
        return err;
    switch (attribute) {
    case ATTR_TOP: return SetPanelPos(panel, value, p->left);
    case ATTR_LEFT: return SetPanelPos(panel, p->top, value);
    case ATTR_TITLE: return ENGINE_ERR_BAD_TYPE;
    default: return ENGINE_ERR_BAD_ATTRIBUTE;
    }
}

int SetPanelAttribute(int panel, int attribute, const char *text)
{
    int err = 0;
    PanelModel *p = findStartedPanel(panel, &err);
    if (!p)
        return err;
    if (attribute == ATTR_TOP || attribute == ATTR_LEFT)
        return ENGINE_ERR_BAD_TYPE;
    if (attribute != ATTR_TITLE)
        return ENGINE_ERR_BAD_ATTRIBUTE;
    if (!text)
        return ENGINE_ERR_BAD_TYPE;
    p->title = text;
    if (PanelViews *v = engine().views)
        v->showTitle(*p);
    return 0;
}

int GetPanelAttribute(int panel, int attribute, int *value)
{
    int err = 0;
    PanelModel *p = findStartedPanel(panel, &err);
    if (!p)
        return err;
    if (!value)
        return ENGINE_ERR_BAD_TYPE;
    switch (attribute) {
    case ATTR_TOP: *value = p->top; return 0;
    case ATTR_LEFT: *value = p->left; return 0;
    case ATTR_TITLE: return ENGINE_ERR_BAD_TYPE;
    default: return ENGINE_ERR_BAD_ATTRIBUTE;
    }
}

// The attribute is checked before the buffer, so a wrong attribute is reported as such even with a
// null `text`.
int GetPanelAttribute(int panel, int attribute, char *text, size_t size)
{
    int err = 0;
    PanelModel *p = findStartedPanel(panel, &err);
    if (!p)
        return err;
    if (attribute == ATTR_TOP || attribute == ATTR_LEFT)
        return ENGINE_ERR_BAD_TYPE;
    if (attribute != ATTR_TITLE)
        return ENGINE_ERR_BAD_ATTRIBUTE;
    return copyText(p->title, text, size);
}

int SetPanelPos(int panel, int top, int left)
{
    int err = 0;
    PanelModel *p = findStartedPanel(panel, &err);
    if (!p)
        return err;
    p->top = top;
    p->left = left;
    p->positioned = true;
    if (PanelViews *v = engine().views)
        v->placePanel(*p);
    return 0;
}
