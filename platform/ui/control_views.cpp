/*
 * Builds the Qt and Qwt widgets of a panel and keeps each in step with its control model.
 * createView picks a factory by the control's kind, stores the widget in the model, then fills in
 * label and value through the same show functions that serve later changes. User input travels the
 * other way: a widget's signal or click hook looks the control up, stores any new value in the
 * model and raises the event. The handlers capture the panel handle and control id, not the
 * model's address, and give up when the lookup finds nothing. Values from the program go through
 * showValue, which blocks the widget's signals so that they do not return as user input.
 */
#include "control_views.h"

#include "custom_widgets.h"
#include "panel_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>

#include <qwt_dial.h>
#include <qwt_dial_needle.h>
#include <qwt_knob.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_item.h>
#include <qwt_scale_map.h>
#include <qwt_round_scale_draw.h>
#include <qwt_scale_draw.h>
#include <qwt_thermo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace orvo::engine {

namespace {

using uir::Kind;

// Unpacks 0xRRGGBB, so 0xE03020 becomes red 224, green 48, blue 32. A negative colour in a
// definition means none was chosen; callers test for that first, since the masks here would turn
// -1 into white.
QColor rgb(int c)
{
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

Qt::Alignment alignment(uir::Align a)
{
    switch (a) {
    case uir::Align::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case uir::Align::Right: return Qt::AlignRight | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// The trace of a strip chart, drawn as one polyline. (Qwt's curve item
// cannot be compiled as C++20.)
class Trace : public QwtPlotItem {
public:
    Trace() { setRenderHint(QwtPlotItem::RenderAntialiased); }
    // Qwt tells plot items apart by this number; the user-item value keeps the trace from being
    // taken for one of Qwt's own item classes.
    int rtti() const override { return QwtPlotItem::Rtti_PlotUserItem; }
    void draw(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
              const QRectF &canvasRect) const override
    {
        if (samples.isEmpty())
            return;
        QPolygonF line;
        line.reserve(samples.size());
        for (const QPointF &p : samples)
            line.append(QPointF(xMap.transform(p.x()), yMap.transform(p.y())));
        // The painter is shared with the plot's other items, so the clip and pen set here must be
        // undone. The clip keeps samples outside the current scales from being drawn beyond the
        // canvas.
        painter->save();
        painter->setClipRect(canvasRect);
        painter->setPen(pen);
        painter->drawPolyline(line);
        painter->restore();
    }
    QVector<QPointF> samples;
    QPen pen;
};

// A strip chart: one trace over a fixed y range, scrolling by points.
class StripChart : public QwtPlot {
public:
    explicit StripChart(QWidget *parent) : QwtPlot(parent)
    {
        auto *canvas = new QwtPlotCanvas();
        canvas->setFrameStyle(static_cast<int>(QFrame::Box) | static_cast<int>(QFrame::Plain));
        canvas->setLineWidth(1);
        canvas->setBorderRadius(3);
        // The plot takes ownership of the canvas and deletes the one it had.
        setCanvas(canvas);
        grid.attach(this);
        curve.attach(this);
        // Changes to samples, pens or scales stay invisible until replot is called, which lets
        // showChartPoints alter both the trace and the axis and pay for one redraw.
        setAutoReplot(false);
    }
    // The grid and the trace are members, not heap objects. They are destroyed before the QwtPlot
    // base and detach themselves as they go, so the plot does not try to delete them.
    QwtPlotGrid grid;
    Trace curve;
};

// Lets mouse events fall through to whatever lies beneath. Only the children that exist at the
// time of the call are marked, so call it once the widget is fully built.
void makeTransparent(QWidget *w)
{
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget *child : w->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QWidget *createMeter(QWidget *parent, const ControlModel &c)
{
    auto *dial = new QwtDial(parent);
    dial->setReadOnly(c.def.indicator);
    dial->setScale(c.def.min, c.def.max);
    // Angles run clockwise from three o'clock. The scale starts at 135 degrees, lower left, and
    // sweeps 270 degrees to the lower right, which puts the middle of the range at the top and
    // leaves the gap at the bottom.
    dial->setOrigin(135.0);
    dial->setScaleArc(0.0, 270.0);
    dial->setScaleMaxMajor(5);
    dial->setScaleMaxMinor(4);
    dial->setLineWidth(4);
    dial->setFrameShadow(QwtDial::Sunken);
    dial->setNeedle(new QwtDialSimpleNeedle(QwtDialSimpleNeedle::Arrow, true,
                                            c.def.color >= 0 ? rgb(c.def.color)
                                                             : QColor(0xD0, 0x20, 0x20),
                                            QColor(0x50, 0x50, 0x50)));
    QPalette pal = dial->palette();
    pal.setColor(QPalette::Base, QColor(0xFA, 0xFA, 0xF4));
    pal.setColor(QPalette::Window, QColor(0x60, 0x66, 0x70));
    pal.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
    pal.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    dial->setPalette(pal);
    if (c.def.indicator)
        dial->setFocusPolicy(Qt::NoFocus);
    return dial;
}

QWidget *createThermometer(QWidget *parent, const ControlModel &c)
{
    auto *t = new QwtThermo(parent);
    t->setOrientation(Qt::Vertical);
    t->setScalePosition(QwtThermo::LeadingScale);
    t->setScale(c.def.min, c.def.max);
    t->setScaleMaxMajor(6);
    // The pipe takes a quarter of the control's width but at least 8 pixels: a width of 60 gives
    // 15, a width of 20 gives 8 rather than 5.
    t->setPipeWidth(std::max(8, c.def.width / 4));
    t->setFillBrush(c.def.color >= 0 ? rgb(c.def.color) : QColor(0xE0, 0x30, 0x20));
    // The fill rises from the low end of the scale, not from zero, so on a scale of -20 to 80 a
    // value of 0 still shows a column.
    t->setOriginMode(QwtThermo::OriginMinimum);
    QPalette pal = t->palette();
    pal.setColor(QPalette::Base, QColor(0xF4, 0xF4, 0xF4));
    t->setPalette(pal);
    return t;
}

QWidget *createKnob(QWidget *parent, ControlModel &c)
{
    auto *k = new QwtKnob(parent);
    k->setScale(c.def.min, c.def.max);
    // A fine grid of 100 steps per increment; the keys move by an increment.
    double span = c.def.max - c.def.min;
    // For a range of 0 to 10 with an increment of 0.1, the step is 0.001, the knob has 10000 steps
    // in all, an arrow key moves 100 of them (0.1) and a page key 1000 (1.0).
    double step = c.def.increment / 100.0;
    unsigned steps = static_cast<unsigned>(std::clamp(std::lround(span / step), 1L, 100000L));
    k->setTotalSteps(steps);
    k->setSingleSteps(std::max(1u, static_cast<unsigned>(std::lround(c.def.increment / step))));
    k->setPageSteps(std::max(1u, steps / 10));
    k->setScaleMaxMajor(6);
    k->setKnobStyle(QwtKnob::Raised);
    k->setMarkerStyle(QwtKnob::Notch);
    // The knob itself gets 55 percent of the shorter side, leaving the rest for the scale around
    // it: 100 by 80 pixels gives a knob 44 wide.
    k->setKnobWidth(std::max(20, std::min(c.def.width, c.def.height) * 55 / 100));
    k->setReadOnly(c.def.indicator);
    const int panel = c.panel, id = c.def.id;
    // One flag shared by the three handlers below, which keep it alive for as long as the
    // connections exist. It separates a drag, which commits once on release, from key or wheel
    // steps, which have no release and so must commit at each change.
    auto dragging = std::make_shared<bool>(false);
    QObject::connect(k, &QwtKnob::sliderPressed, [dragging] { *dragging = true; });
    // The flag is cleared before the event is raised, so a callback that changes course or runs a
    // nested loop does not leave the knob looking as if it were still held. The release commits
    // even if the value ended where it began.
    QObject::connect(k, &QwtKnob::sliderReleased, [panel, id, dragging] {
        *dragging = false;
        if (lookupControl(panel, id))
            raiseControlEvent(panel, id, EVENT_COMMIT);
    });
    QObject::connect(k, &QwtKnob::valueChanged, [panel, id, dragging](double v) {
        ControlModel *m = lookupControl(panel, id);
        if (!m)
            return;
        // The model is updated before either event, so a callback that reads the value gets the
        // new one. During a drag this raises EVENT_VAL_CHANGED alone; otherwise EVENT_COMMIT
        // follows it at once.
        m->dval = v;
        raiseControlEvent(panel, id, EVENT_VAL_CHANGED);
        if (!*dragging)
            raiseControlEvent(panel, id, EVENT_COMMIT);
    });
    return k;
}

QWidget *createStripChart(QWidget *parent, ControlModel &c)
{
    auto *chart = new StripChart(parent);
    chart->setAxisScale(QwtPlot::yLeft, c.def.hasRange ? c.def.min : 0.0,
                        c.def.hasRange ? c.def.max : 10.0);
    // The first screen covers points 0 to points - 1; showChartPoints moves this window along once
    // more points than that have arrived.
    chart->setAxisScale(QwtPlot::xBottom, 0, c.def.points - 1);
    QFont f = chart->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    chart->setAxisFont(QwtPlot::yLeft, f);
    chart->setAxisFont(QwtPlot::xBottom, f);
    chart->setAxisMaxMajor(QwtPlot::yLeft, 5);
    chart->setAxisMaxMajor(QwtPlot::xBottom, 5);
    makeTransparent(chart);
    return chart;
}

QWidget *createNumeric(QWidget *parent, ControlModel &c)
{
    auto *s = new QDoubleSpinBox(parent);
    // Without this the spin box would report a change at every keystroke, and typing 125 would
    // commit 1, then 12, then 125. Now typed text is reported when editing ends, while the arrows
    // still report each step.
    s->setKeyboardTracking(false);
    // Three decimals limit what is shown, not what is kept: a value set by the program stays exact
    // in the model, while one entered by the user arrives already rounded.
    s->setDecimals(c.type() == uir::ValueType::Int ? 0 : 3);
    // A spin box starts out limited to 0 through 99.99, so a control without a range needs wide
    // limits set explicitly or its values would be clamped on display.
    if (c.def.hasRange)
        s->setRange(c.def.min, c.def.max);
    else
        s->setRange(-1e9, 1e9);
    s->setSingleStep(c.def.increment);
    s->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    s->setReadOnly(c.def.indicator);
    if (c.def.indicator)
        s->setButtonSymbols(QAbstractSpinBox::NoButtons);
    const int panel = c.panel, id = c.def.id;
    QObject::connect(s, qOverload<double>(&QDoubleSpinBox::valueChanged),
                     [panel, id](double v) {
                         ControlModel *m = lookupControl(panel, id);
                         if (!m)
                             return;
                         if (m->type() == uir::ValueType::Int)
                             m->ival = static_cast<int>(std::lround(v));
                         else
                             m->dval = v;
                         raiseControlEvent(panel, id, EVENT_COMMIT);
                     });
    return s;
}

QWidget *createString(QWidget *parent, ControlModel &c)
{
    auto *e = new QLineEdit(parent);
    e->setReadOnly(c.def.indicator);
    e->setAlignment(c.def.align == uir::Align::Left ? Qt::AlignLeft | Qt::AlignVCenter
                                                    : alignment(c.def.align));
    if (c.def.indicator) {
        e->setFocusPolicy(Qt::NoFocus);
        QPalette pal = e->palette();
        pal.setColor(QPalette::Base, QColor(0x10, 0x18, 0x14));
        pal.setColor(QPalette::Text, c.def.textColor >= 0 ? rgb(c.def.textColor)
                                                          : QColor(0x50, 0xFF, 0x80));
        e->setPalette(pal);
    }
    const int panel = c.panel, id = c.def.id;
    QObject::connect(e, &QLineEdit::editingFinished, [e, panel, id] {
        ControlModel *m = lookupControl(panel, id);
        // editingFinished comes on Return and again when the field loses focus. Comparing with the
        // model's text makes the second one silent, and also a visit to the field that changed
        // nothing.
        if (!m || m->def.indicator || m->text == e->text().toStdString())
            return;
        m->text = e->text().toStdString();
        raiseControlEvent(panel, id, EVENT_COMMIT);
    });
    return e;
}

// A click on an operable lamp or switch: the value flips, shows, commits.
std::function<void()> flipOnClick(const ControlModel &c)
{
    const int panel = c.panel, id = c.def.id;
    return [panel, id] {
        ControlModel *m = lookupControl(panel, id);
        if (!m)
            return;
        // Any nonzero value counts as on, so 5 flips to 0 and the next click gives 1. The widget
        // is redrawn before the event is raised, so if the callback sets another value, that one
        // stays on display.
        m->ival = m->ival ? 0 : 1;
        showValue(*m);
        raiseControlEvent(panel, id, EVENT_COMMIT);
    };
}

QWidget *createLed(QWidget *parent, ControlModel &c)
{
    auto *led = new LedWidget(c.kind() == Kind::LedRound, parent);
    if (c.def.color >= 0)
        led->setColor(rgb(c.def.color));
    const int panel = c.panel, id = c.def.id;
    // Three cases: an operable lamp flips its value and commits; an indicator with a callback
    // reports the click and keeps its value; an indicator without one gets no click hook. The
    // callback is tested here, once, when the widget is made.
    if (!c.def.indicator) {
        led->setCursor(Qt::PointingHandCursor);
        led->onClick = flipOnClick(c);
    } else if (c.callback) {
        // A lamp that opens something: it tells where it is clicked.
        led->setCursor(Qt::PointingHandCursor);
        led->onClick = [panel, id] {
            if (lookupControl(panel, id))
                raiseControlEvent(panel, id, EVENT_LEFT_CLICK);
        };
    }
    return led;
}

QWidget *createCheckBox(QWidget *parent, ControlModel &c)
{
    auto *box = new QCheckBox(parent);
    box->setEnabled(!c.def.indicator);
    const int panel = c.panel, id = c.def.id;
    // toggled also fires when code changes the box, not just the user. It is the signal blocker in
    // showValue that keeps a value set by the program from raising EVENT_COMMIT here.
    QObject::connect(box, &QCheckBox::toggled, [panel, id](bool on) {
        ControlModel *m = lookupControl(panel, id);
        if (!m)
            return;
        m->ival = on ? 1 : 0;
        raiseControlEvent(panel, id, EVENT_COMMIT);
    });
    return box;
}

QWidget *createToggle(QWidget *parent, ControlModel &c)
{
    auto *sw = new ToggleSwitch(parent);
    sw->setTexts(qs(c.def.onText), qs(c.def.offText));
    if (!c.def.indicator) {
        sw->setCursor(Qt::PointingHandCursor);
        sw->onToggle = flipOnClick(c);
    }
    return sw;
}

QWidget *createRing(QWidget *parent, ControlModel &c)
{
    auto *combo = new QComboBox(parent);
    for (const uir::Item &item : c.def.items)
        combo->addItem(qs(item.label), item.value);
    combo->setEnabled(!c.def.indicator);
    const int panel = c.panel, id = c.def.id;
    // activated is sent for the user's choices only, and also when the current entry is picked
    // again, which then commits an unchanged value. The model holds the entry's value, not its
    // position: with entries valued 10 and 20, choosing the second gives index 1 and stores 20.
    QObject::connect(combo, qOverload<int>(&QComboBox::activated), [panel, id](int index) {
        ControlModel *m = lookupControl(panel, id);
        if (!m || index < 0 || index >= static_cast<int>(m->def.items.size()))
            return;
        m->ival = m->def.items[static_cast<size_t>(index)].value;
        raiseControlEvent(panel, id, EVENT_COMMIT);
    });
    return combo;
}

QWidget *createButton(QWidget *parent, ControlModel &c)
{
    auto *b = new QPushButton(parent);
    const int panel = c.panel, id = c.def.id;
    QObject::connect(b, &QPushButton::clicked, [panel, id] {
        if (lookupControl(panel, id))
            raiseControlEvent(panel, id, EVENT_COMMIT);
    });
    return b;
}

QWidget *createText(QWidget *parent, ControlModel &c)
{
    auto *l = new QLabel(parent);
    l->setAlignment(alignment(c.def.align));
    l->setWordWrap(false);
    if (c.def.textColor >= 0) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, rgb(c.def.textColor));
        l->setPalette(pal);
    }
    return l;
}

QWidget *createPicture(QWidget *parent, ControlModel &c)
{
    // A picture control without an image name falls back to the one called "emblem".
    auto *pic = new PictureWidget(qs(c.def.image.empty() ? "emblem" : c.def.image), parent);
    if (!c.def.indicator) {
        const int panel = c.panel, id = c.def.id;
        pic->onClick = [panel, id] {
            if (lookupControl(panel, id))
                raiseControlEvent(panel, id, EVENT_COMMIT);
        };
    } else {
        pic->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    return pic;
}

QWidget *createCanvas(QWidget *parent, ControlModel &c)
{
    auto *canvas = new CanvasWidget(parent);
    if (c.def.color >= 0)
        canvas->setColor(rgb(c.def.color));
    const int panel = c.panel, id = c.def.id;
    canvas->onDoubleClick = [panel, id] {
        if (lookupControl(panel, id))
            raiseControlEvent(panel, id, EVENT_LEFT_DOUBLE_CLICK);
    };
    return canvas;
}

// A text box shows the model's lines. They change in bursts (a line an
// event), so the view catches up once per turn of the event loop.
class TextBoxView : public QPlainTextEdit {
public:
    TextBoxView(QWidget *parent, int panel, int id) : QPlainTextEdit(parent), panel_(panel), id_(id)
    {
        setReadOnly(true);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    }

    void refreshSoon()
    {
        // Further calls before the pending refresh runs are absorbed by it: fifty lines added in
        // one callback cost one rebuild, which reads the model as it stands by then.
        if (pending_)
            return;
        pending_ = true;
        // A zero delay runs this once control is back in the event loop. Passing the widget as
        // context drops the call if the widget is destroyed first. The flag is cleared before
        // showing, so a later change can schedule the next refresh.
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            if (const ControlModel *m = lookupControl(panel_, id_))
                show(*m);
        });
    }

private:
    void show(const ControlModel &m)
    {
        QStringList lines;
        lines.reserve(static_cast<int>(m.lines.size()));
        for (const std::string &line : m.lines)
            lines.append(qs(line));
        setPlainText(lines.join('\n'));
        // Must follow setPlainText, because the scroll bar's maximum depends on the new text.
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }

    const int panel_, id_;
    bool pending_ = false;
};

QWidget *createTextBox(QWidget *parent, ControlModel &c)
{
    return new TextBoxView(parent, c.panel, c.def.id);
}

// The control's shortcut key, anywhere in its panel's window, acts as a
// click on it.
void addShortcut(QWidget *window, const ControlModel &c)
{
    // The shortcut belongs to the window rather than the control's widget, and is deleted with the
    // window.
    auto *key = new QShortcut(QKeySequence(qs(c.def.shortcut)), window);
    key->setContext(Qt::WindowShortcut);
    const int panel = c.panel, id = c.def.id;
    // The key raises EVENT_LEFT_CLICK whatever the control's kind and leaves the model alone. On a
    // button this differs from a mouse press, which raises EVENT_COMMIT.
    QObject::connect(key, &QShortcut::activated, [panel, id] {
        if (lookupControl(panel, id))
            raiseControlEvent(panel, id, EVENT_LEFT_CLICK);
    });
}

QWidget *createDecoration(QWidget *parent, ControlModel &c)
{
    auto *d = new DecorationWidget(parent);
    if (c.def.color >= 0)
        d->setColor(rgb(c.def.color));
    return d;
}

void applyFont(QWidget *w, const uir::Control &def)
{
    // With neither a size nor bold in the definition, the widget keeps its inherited font. A bold
    // control without a size changes weight only.
    if (def.fontSize <= 0 && !def.bold)
        return;
    QFont f = w->font();
    if (def.fontSize > 0)
        f.setPointSizeF(def.fontSize);
    f.setBold(def.bold);
    w->setFont(f);
}

// Labels shown by the widget itself rather than a separate text.
bool ownLabel(Kind k)
{
    // No separate label is made for these kinds. A check box or button carries the label as its
    // own text, while a text control shows its value and its label is not shown at all.
    return k == Kind::CheckBox || k == Kind::Button || k == Kind::Text;
}

QLabel *labelOf(const ControlModel &c)
{
    // The cast holds because every label widget made in this code is a QLabel; keep it so when
    // adding another place that sets labelWidget.
    return static_cast<QLabel *>(c.labelWidget);
}

void placeLabel(ControlModel &c)
{
    QLabel *l = labelOf(c);
    if (!l)
        return;
    // The label must have its text by now, since its size decides its place. For a control at left
    // 100, top 50, width 80 and a label of 40 by 16, Above gives x 120 and y 32; Left gives x 54.
    l->adjustSize();
    const uir::Control &d = c.def;
    int w = l->width(), h = l->height();
    int x = d.left + (d.width - w) / 2, y = d.top - h - 2;
    switch (d.labelAt) {
    case uir::LabelAt::Above: break;
    case uir::LabelAt::Below: y = d.top + d.height + 2; break;
    case uir::LabelAt::Left:
        x = d.left - w - 6;
        y = d.top + (d.height - h) / 2;
        break;
    case uir::LabelAt::Right:
        x = d.left + d.width + 6;
        y = d.top + (d.height - h) / 2;
        break;
    }
    l->move(x, y);
}

} // namespace

void createView(PanelModel &panel, ControlModel &c)
{
    QWidget *parent = panel.window;
    QWidget *w = nullptr;
    switch (c.kind()) {
    case Kind::Meter: w = createMeter(parent, c); break;
    case Kind::Thermometer: w = createThermometer(parent, c); break;
    case Kind::Knob: w = createKnob(parent, c); break;
    case Kind::StripChart: w = createStripChart(parent, c); break;
    case Kind::Numeric: w = createNumeric(parent, c); break;
    case Kind::String: w = createString(parent, c); break;
    case Kind::LedSquare:
    case Kind::LedRound: w = createLed(parent, c); break;
    case Kind::CheckBox: w = createCheckBox(parent, c); break;
    case Kind::ToggleSwitch: w = createToggle(parent, c); break;
    case Kind::Ring: w = createRing(parent, c); break;
    case Kind::Button: w = createButton(parent, c); break;
    case Kind::Text: w = createText(parent, c); break;
    case Kind::Decoration: w = createDecoration(parent, c); break;
    case Kind::Canvas: w = createCanvas(parent, c); break;
    case Kind::Picture: w = createPicture(parent, c); break;
    case Kind::TextBox: w = createTextBox(parent, c); break;
    case Kind::Timer: break; // the engine's own timer: nothing to show
    }
    // Stored before showLabel and showValue run, as both return at once without a widget. A timer
    // keeps null here, and that same test makes later updates to it harmless.
    c.widget = w;
    if (!w)
        return;
    if (!c.def.shortcut.empty())
        addShortcut(parent, c);
    w->setGeometry(c.def.left, c.def.top, c.def.width, c.def.height);
    applyFont(w, c.def);
    if (!ownLabel(c.kind()) && !c.label.empty()) {
        c.labelWidget = new QLabel(parent);
        c.labelWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = c.labelWidget->font();
        f.setBold(true);
        c.labelWidget->setFont(f);
    }
    showLabel(c);
    showValue(c);
    if (c.kind() == Kind::StripChart) {
        showChartColors(c);
        showChartPoints(c);
    }
}

void stackViews(PanelModel &panel)
{
    // Each lower() call sends a widget to the very bottom, so walking backwards leaves the first
    // control lowest and keeps the order of definition within a kind. Decorations go second and so
    // end up beneath the canvases; all other widgets, labels included, stay above both.
    for (auto it = panel.controls.rbegin(); it != panel.controls.rend(); ++it) {
        ControlModel &c = **it;
        if (c.widget && c.kind() == Kind::Canvas)
            c.widget->lower();
    }
    for (auto it = panel.controls.rbegin(); it != panel.controls.rend(); ++it) {
        ControlModel &c = **it;
        if (c.widget && c.kind() == Kind::Decoration)
            c.widget->lower();
    }
}

void showValue(ControlModel &c)
{
    QWidget *w = c.widget;
    if (!w)
        return;
    // Keeps the setters below from triggering the change handlers, which would raise events and
    // write the displayed value back. With a range of 0 to 10 and a value of 12, a spin box shows
    // 10 while the model still holds 12.
    const QSignalBlocker block(w);
    switch (c.kind()) {
    case Kind::Meter:
    // Dial and knob share this Qwt base class, so one cast serves both.
    case Kind::Knob: static_cast<QwtAbstractSlider *>(w)->setValue(c.dval); break;
    case Kind::Thermometer: static_cast<QwtThermo *>(w)->setValue(c.dval); break;
    case Kind::Numeric:
        static_cast<QDoubleSpinBox *>(w)->setValue(c.type() == uir::ValueType::Int ? c.ival
                                                                                   : c.dval);
        break;
    case Kind::String: static_cast<QLineEdit *>(w)->setText(qs(c.text)); break;
    case Kind::Text: static_cast<QLabel *>(w)->setText(qs(c.text)); break;
    case Kind::TextBox: static_cast<TextBoxView *>(w)->refreshSoon(); break;
    case Kind::LedSquare:
    case Kind::LedRound: static_cast<LedWidget *>(w)->setLit(c.ival != 0); break;
    case Kind::CheckBox: static_cast<QCheckBox *>(w)->setChecked(c.ival != 0); break;
    case Kind::ToggleSwitch: static_cast<ToggleSwitch *>(w)->setOn(c.ival != 0); break;
    case Kind::Ring: {
        auto *combo = static_cast<QComboBox *>(w);
        // A value that matches no entry gives index -1, which leaves the ring showing nothing
        // selected; the model keeps the value.
        combo->setCurrentIndex(combo->findData(c.ival));
        break;
    }
    default: break;
    }
}

void showLabel(ControlModel &c)
{
    if (!c.widget)
        return;
    switch (c.kind()) {
    case Kind::CheckBox: static_cast<QCheckBox *>(c.widget)->setText(qs(c.label)); return;
    case Kind::Button: static_cast<QPushButton *>(c.widget)->setText(qs(c.label)); return;
    case Kind::Text: return;
    default: break;
    }
    // An emptied label is hidden, not deleted, so a later text can reuse the widget.
    if (c.label.empty()) {
        if (c.labelWidget)
            c.labelWidget->hide();
        return;
    }
    // Reached when a control loaded without a label is given one later. The parent is the panel's
    // window, as in createView, because placeLabel works in that window's coordinates.
    if (!c.labelWidget) {
        c.labelWidget = new QLabel(c.widget->parentWidget());
        c.labelWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = c.labelWidget->font();
        f.setBold(true);
        c.labelWidget->setFont(f);
    }
    labelOf(c)->setText(qs(c.label));
    c.labelWidget->show();
    placeLabel(c);
}

void showChartColors(ControlModel &c)
{
    if (c.kind() != Kind::StripChart || !c.widget)
        return;
    auto *chart = static_cast<StripChart *>(c.widget);
    chart->setCanvasBackground(rgb(c.plotColor));
    // Pen width 0 is Qt's cosmetic pen, one pixel wide at any scale.
    chart->grid.setPen(QPen(rgb(c.gridColor), 0, Qt::DotLine));
    chart->curve.pen = QPen(rgb(c.traceColor), 2);
    chart->replot();
}

void showChartPoints(ControlModel &c)
{
    if (c.kind() != Kind::StripChart || !c.widget)
        return;
    auto *chart = static_cast<StripChart *>(c.widget);
    QVector<QPointF> samples;
    samples.reserve(static_cast<int>(c.points.size()));
    // The model may hold just the latest points, so x is counted from the running total. With 250
    // points plotted and 100 kept, the first one kept is number 150 and the samples span 150 to
    // 249.
    long long first = c.pointCount - static_cast<long long>(c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i)
        samples.append(QPointF(static_cast<double>(first + static_cast<long long>(i)),
                               c.points[i]));
    chart->curve.samples = samples;
    // Until a screen is full the window stays at 0. For a chart of 100 points, a total of 30 shows
    // 0 to 99 and a total of 250 shows 150 to 249, with the newest point at the right edge.
    long long left = std::max(0LL, c.pointCount - c.def.points);
    chart->setAxisScale(QwtPlot::xBottom, static_cast<double>(left),
                        static_cast<double>(left + c.def.points - 1));
    chart->replot();
}

} // namespace orvo::engine
