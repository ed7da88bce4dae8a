// Control values and attributes. The model keeps exactly what was set; the
// widget then shows it as well as it can.
#include "engine_state.h"
#include "panel_views.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace orvo::engine;
using orvo::uir::Kind;
using orvo::uir::ValueType;

namespace {

// Shows a change on the control's view, where there is one.
void show(void (PanelViews::*what)(ControlModel &), ControlModel &c)
{
    // Callers change the model first, since the view is handed only the control. Without views
    // this does nothing and the model change stands.
    if (PanelViews *v = engine().views)
        (v->*what)(c);
}

int roundToInt(double v)
{
    // lround has no defined result for NaN or for values its long can't hold, so these cases are
    // settled first: NaN gives 0, 3e9 gives 2147483647. Halves round away from zero: 2.5 gives 3
    // and -2.5 gives -3.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(std::lround(v));
}

int setNumber(ControlModel &c, double v)
{
    // The control's own type decides what is stored, not the caller's: 2.6 set on an Int control
    // is kept as 3.
    switch (c.type()) {
    case ValueType::Int: c.ival = roundToInt(v); break;
    case ValueType::Double: c.dval = v; break;
    default: return ENGINE_ERR_BAD_TYPE;
    }
    show(&PanelViews::showValue, c);
    return 0;
}

int setText(ControlModel &c, const char *text)
{
    if (c.type() != ValueType::Text || !text)
        return ENGINE_ERR_BAD_TYPE;
    // A text box keeps its value in lines and leaves text unused, so reading it back has to join
    // the lines.
    if (c.kind() == Kind::TextBox)
        setTextBoxText(c, text);
    else
        c.text = text;
    // A Text control's label is its value, so both fields are kept equal here.
    if (c.kind() == Kind::Text)
        c.label = c.text;
    show(&PanelViews::showValue, c);
    return 0;
}

// Int values fit a double exactly, so both numeric reads can share this one path.
int getNumber(const ControlModel &c, double *v)
{
    switch (c.type()) {
    case ValueType::Int: *v = c.ival; return 0;
    case ValueType::Double: *v = c.dval; return 0;
    default: return ENGINE_ERR_BAD_TYPE;
    }
}

int copyText(const std::string &from, char *to, size_t size)
{
    if (!to || size == 0)
        return ENGINE_ERR_BAD_TYPE;
    // Leaves room for the terminator and cuts what doesn't fit: "hello" into 4 bytes gives "hel",
    // and the call still returns 0.
    size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
    return 0;
}

bool isColorAttribute(int attribute)
{
    return attribute == ATTR_PLOT_BGCOLOR || attribute == ATTR_GRID_COLOR;
}

ControlModel *chart(int panel, int control, int *err)
{
    // findControl's own error passes through unchanged; only a control of another kind gets
    // ENGINE_ERR_BAD_ATTRIBUTE.
    ControlModel *c = findControl(panel, control, err);
    if (c && c->kind() != Kind::StripChart) {
        *err = ENGINE_ERR_BAD_ATTRIBUTE;
        return nullptr;
    }
    return c;
}

} // namespace

int SetCtrlVal(int panel, int control, int value)
{
    // The cast selects the double overload; without it this function would call itself forever.
    return SetCtrlVal(panel, control, static_cast<double>(value));
}

int SetCtrlVal(int panel, int control, double value)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    return c ? setNumber(*c, value) : err;
}

int SetCtrlVal(int panel, int control, const char *text)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    return c ? setText(*c, text) : err;
}

int GetCtrlVal(int panel, int control, int *value)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    if (!value)
        return ENGINE_ERR_BAD_TYPE;
    // Read into a local first, so the caller's value stays untouched on an error. A Double control
    // holding 2.6 reads as 3.
    double v = 0;
    if (int r = getNumber(*c, &v); r < 0)
        return r;
    *value = roundToInt(v);
    return 0;
}

int GetCtrlVal(int panel, int control, double *value)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    if (!value)
        return ENGINE_ERR_BAD_TYPE;
    return getNumber(*c, value);
}

int GetCtrlVal(int panel, int control, char *text, size_t size)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    // Tested before the copy because a numeric control's text field isn't its value. copyText then
    // checks the buffer.
    if (c->type() != ValueType::Text)
        return ENGINE_ERR_BAD_TYPE;
    return copyText(c->kind() == Kind::TextBox ? textBoxText(*c) : c->text, text, size);
}

int SetCtrlAttribute(int panel, int control, int attribute, int value)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    // Numeric attributes are handled once, in the double overload, which repeats the lookup.
    if (attribute == ATTR_CTRL_VAL || attribute == ATTR_INTERVAL)
        return SetCtrlAttribute(panel, control, attribute, static_cast<double>(value));
    if (isColorAttribute(attribute)) {
        // Only the low 24 bits of a color are kept: 0x01FF8040 is stored as 0xFF8040.
        if (c->kind() != Kind::StripChart)
            return ENGINE_ERR_BAD_ATTRIBUTE;
        (attribute == ATTR_PLOT_BGCOLOR ? c->plotColor : c->gridColor) = value & 0xFFFFFF;
        show(&PanelViews::showChartColors, *c);
        return 0;
    }
    // The label exists but takes text, so it is a type error; an attribute this call can't set is
    // an attribute error.
    return attribute == ATTR_LABEL_TEXT ? ENGINE_ERR_BAD_TYPE : ENGINE_ERR_BAD_ATTRIBUTE;
}

int SetCtrlAttribute(int panel, int control, int attribute, double value)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    switch (attribute) {
    case ATTR_CTRL_VAL: return setNumber(*c, value);
    case ATTR_INTERVAL:
        if (c->kind() != Kind::Timer)
            return ENGINE_ERR_BAD_ATTRIBUTE;
        // Loop timers count whole milliseconds; a zero or invalid interval
        // would spin the event loop.
        if (!(value >= 0.001) || value > 2e6)
            return ENGINE_ERR_BAD_TYPE;
        // The accepted range is 1 ms to 2e6 s, which is 2,000,000,000 ms and still fits a 32-bit
        // int. NaN is refused too, because the test negates >=, which is false for NaN.
        c->interval = value;
        // Comes after the store, since the timer is synced from the control alone.
        syncTimer(*c);
        return 0;
    case ATTR_PLOT_BGCOLOR:
    case ATTR_GRID_COLOR:
        // The int overload sends only the value and the interval back here, so the two can't call
        // each other endlessly.
        return SetCtrlAttribute(panel, control, attribute, roundToInt(value));
    case ATTR_LABEL_TEXT: return ENGINE_ERR_BAD_TYPE;
    default: return ENGINE_ERR_BAD_ATTRIBUTE;
    }
}

int SetCtrlAttribute(int panel, int control, int attribute, const char *text)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    switch (attribute) {
    case ATTR_CTRL_VAL: return setText(*c, text);
    case ATTR_LABEL_TEXT:
        if (!text)
            return ENGINE_ERR_BAD_TYPE;
        // Goes through setText so that text and label change together; setting only the label
        // would leave the value behind.
        if (c->kind() == Kind::Text)
            return setText(*c, text);
        c->label = text;
        show(&PanelViews::showLabel, *c);
        return 0;
    case ATTR_INTERVAL:
    case ATTR_PLOT_BGCOLOR:
    case ATTR_GRID_COLOR: return ENGINE_ERR_BAD_TYPE;
    default: return ENGINE_ERR_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value)
{
    // The control is looked up before the pointer is tested, so a bad panel or control is reported
    // even when value is null.
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    if (!value)
        return ENGINE_ERR_BAD_TYPE;
    switch (attribute) {
    case ATTR_CTRL_VAL: return GetCtrlVal(panel, control, value);
    case ATTR_PLOT_BGCOLOR:
    case ATTR_GRID_COLOR:
        if (c->kind() != Kind::StripChart)
            return ENGINE_ERR_BAD_ATTRIBUTE;
        *value = attribute == ATTR_PLOT_BGCOLOR ? c->plotColor : c->gridColor;
        return 0;
    // Known attributes that this overload can't return give a type error; the interval is read as
    // a double.
    case ATTR_INTERVAL:
    case ATTR_LABEL_TEXT: return ENGINE_ERR_BAD_TYPE;
    default: return ENGINE_ERR_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, double *value)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    if (!value)
        return ENGINE_ERR_BAD_TYPE;
    switch (attribute) {
    case ATTR_CTRL_VAL: return getNumber(*c, value);
    case ATTR_INTERVAL:
        if (c->kind() != Kind::Timer)
            return ENGINE_ERR_BAD_ATTRIBUTE;
        *value = c->interval;
        return 0;
    case ATTR_MIN_VALUE:
    case ATTR_MAX_VALUE:
        // The limits come from the control's definition and no SetCtrlAttribute overload changes
        // them. A strip chart is refused even if its definition has a range.
        if (!c->def.hasRange || c->kind() == Kind::StripChart)
            return ENGINE_ERR_BAD_ATTRIBUTE;
        *value = attribute == ATTR_MIN_VALUE ? c->def.min : c->def.max;
        return 0;
    case ATTR_LABEL_TEXT:
    case ATTR_PLOT_BGCOLOR:
    case ATTR_GRID_COLOR: return ENGINE_ERR_BAD_TYPE;
    default: return ENGINE_ERR_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, char *text, size_t size)
{
    int err = 0;
    ControlModel *c = findControl(panel, control, &err);
    if (!c)
        return err;
    switch (attribute) {
    case ATTR_CTRL_VAL: return GetCtrlVal(panel, control, text, size);
    // The label is cut to the buffer just as a text value is.
    case ATTR_LABEL_TEXT: return copyText(c->label, text, size);
    case ATTR_INTERVAL:
    case ATTR_PLOT_BGCOLOR:
    case ATTR_GRID_COLOR: return ENGINE_ERR_BAD_TYPE;
    default: return ENGINE_ERR_BAD_ATTRIBUTE;
    }
}

int PlotStripChartPoint(int panel, int control, double y)
{
    int err = 0;
    ControlModel *c = chart(panel, control, &err);
    if (!c)
        return err;
    c->points.push_back(y);
    // Drops the oldest points from the front: with def.points 100, the 101st point makes over 1
    // and one is erased. The newest stays at the back.
    if (const auto over = static_cast<long>(c->points.size()) - c->def.points; over > 0)
        c->points.erase(c->points.begin(), c->points.begin() + over);
    // Not reduced by the trimming: after 250 plots on a 100-point chart, points holds 100 and this
    // is 250.
    ++c->pointCount;
    show(&PanelViews::showChartPoints, *c);
    return 0;
}

int GetTraceAttribute(int panel, int control, int trace, int attribute, int *value)
{
    int err = 0;
    ControlModel *c = chart(panel, control, &err);
    if (!c)
        return err;
    // A chart has a single trace, numbered 1, and its color is the one attribute handled.
    if (trace != 1 || attribute != ATTR_TRACE_COLOR)
        return ENGINE_ERR_BAD_ATTRIBUTE;
    if (!value)
        return ENGINE_ERR_BAD_TYPE;
    *value = c->traceColor;
    return 0;
}

int SetTraceAttribute(int panel, int control, int trace, int attribute, int value)
{
    int err = 0;
    ControlModel *c = chart(panel, control, &err);
    if (!c)
        return err;
    if (trace != 1 || attribute != ATTR_TRACE_COLOR)
        return ENGINE_ERR_BAD_ATTRIBUTE;
    // Masked to 24 bits like the other chart colors, so a read may return less than was passed in.
    c->traceColor = value & 0xFFFFFF;
    show(&PanelViews::showChartColors, *c);
    return 0;
}
