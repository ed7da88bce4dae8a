// The floor the simulator is measured against: the least a Qt and Qwt
// program needs to show the same front panel (two meters, a thermometer, two
// knobs, four strip charts, read-outs, spin boxes, labels) and refresh it
// from a timer, with no panel resource, engine layer or serial port.
//
//   floor_panel [--first S] [--interval S] [--ticks N]
//
// The first tick comes after --first seconds, the later ones every
// --interval seconds. It prints "tick 1" at the first tick and, after N
// ticks (N > 0), "ticks N work_median_us X work_p99_us Y" and stops its
// timer; it runs until it is killed.
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <qwt_dial.h>
#include <qwt_dial_needle.h>
#include <qwt_knob.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_thermo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "figures.h"

namespace {

constexpr int CHART_POINTS = 20;

// A chart holding at most the last 20 samples. Copies share the same plot and curve, which it does
// not own: the parent widget deletes the plot, and the plot deletes the curve attached to it.
struct Chart {
    QwtPlot *plot = nullptr;
    QwtPlotCurve *curve = nullptr;
    QVector<QPointF> points;
    long long count = 0;

    // The x value is the sample's running index, so the window slides by one per call once it is
    // full. The 21st call has count 20: the oldest point goes, the new one lands at x = 20, and
    // the axis runs from 1 to 20.
    void add(double y)
    {
        if (points.size() == CHART_POINTS)
            points.removeFirst();
        points.append(QPointF(static_cast<double>(count), y));
        // Must come before count moves on. The clamp keeps the axis at 0 to 19 until 20 samples
        // are in.
        long long left = std::max(0LL, count + 1 - CHART_POINTS);
        ++count;
        curve->setSamples(points);
        plot->setAxisScale(QwtPlot::xBottom, static_cast<double>(left),
                           static_cast<double>(left + CHART_POINTS - 1));
        // Needed because MakeChart turns automatic replotting off; the new samples and axis then
        // cost one redraw together.
        plot->replot();
    }
};

QwtDial *Meter(QWidget *parent, double lo, double hi, int x, int y)
{
    auto *d = new QwtDial(parent);
    d->setReadOnly(true);
    d->setScale(lo, hi);
    // Angles run clockwise from three o'clock, so the scale starts at the lower left and sweeps
    // 270 degrees to the lower right.
    d->setOrigin(135.0);
    d->setScaleArc(0.0, 270.0);
    // The dial takes ownership of the needle.
    d->setNeedle(new QwtDialSimpleNeedle(QwtDialSimpleNeedle::Arrow, true, Qt::red));
    d->setGeometry(x, y, 144, 140);
    return d;
}

QwtKnob *Knob(QWidget *parent, double lo, double hi, int x, int y)
{
    auto *k = new QwtKnob(parent);
    k->setScale(lo, hi);
    k->setGeometry(x, y, 106, 106);
    return k;
}

Chart MakeChart(QWidget *parent, double lo, double hi, int x, int y)
{
    Chart c;
    c.plot = new QwtPlot(parent);
    c.plot->setAutoReplot(false);
    c.plot->setAxisScale(QwtPlot::yLeft, lo, hi);
    c.plot->setAxisScale(QwtPlot::xBottom, 0, CHART_POINTS - 1);
    auto *grid = new QwtPlotGrid();
    grid->attach(c.plot);
    c.curve = new QwtPlotCurve();
    c.curve->setPen(QPen(Qt::yellow, 2));
    c.curve->attach(c.plot);
    c.plot->setGeometry(x, y, 480, 150);
    return c;
}

QLineEdit *Readout(QWidget *parent, int x, int y)
{
    auto *e = new QLineEdit(parent);
    e->setReadOnly(true);
    e->setGeometry(x, y, 140, 24);
    return e;
}

void Label(QWidget *parent, const char *text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->move(x, y);
}

// The first match wins. A name given last, with no value after it, yields the fallback; text that
// is no number yields 0.
double Option(int argc, char *argv[], const char *name, double fallback)
{
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], name) == 0)
            return std::atof(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    const double first = Option(argc, argv, "--first", 0.2);
    const double interval = Option(argc, argv, "--interval", 0.2);
    const int ticks = static_cast<int>(Option(argc, argv, "--ticks", 100));

    // Must exist before any widget. The window is declared after it and so is destroyed first,
    // with its children.
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("floor panel");
    window.resize(1040, 780);

    QwtDial *volt = Meter(&window, -10, 10, 44, 22);
    QwtDial *curr = Meter(&window, -1, 1, 228, 22);
    auto *temp = new QwtThermo(&window);
    temp->setScale(-10, 100);
    temp->setGeometry(412, 56, 76, 140);
    QwtKnob *press = Knob(&window, 0, 100, 530, 40);
    Knob(&window, 0.3, 5.0, 660, 40);

    Chart charts[4] = {MakeChart(&window, -10, 10, 20, 220), MakeChart(&window, -1, 1, 520, 220),
                       MakeChart(&window, -10, 100, 20, 400), MakeChart(&window, 0, 100, 520, 400)};
    QLineEdit *readouts[4] = {Readout(&window, 44, 180), Readout(&window, 228, 180),
                              Readout(&window, 412, 200), Readout(&window, 530, 160)};
    auto *mean = new QDoubleSpinBox(&window);
    mean->setGeometry(800, 40, 100, 24);
    // Before ::, lookup skips variables, so std::vector below still means the library.
    auto *std = new QDoubleSpinBox(&window);
    std->setGeometry(800, 80, 100, 24);
    auto *noise = new QCheckBox("Add Noise", &window);
    noise->move(800, 120);
    auto *stream = new QCheckBox("Continuous", &window);
    stream->move(800, 150);
    Label(&window, "Voltage", 20, 200);
    Label(&window, "Current", 520, 200);
    Label(&window, "Temperature", 20, 380);
    Label(&window, "Pressure", 520, 380);
    Label(&window, "COM1", 800, 600);
    Label(&window, "Busy", 860, 600);
    window.show();

    QElapsedTimer clock;
    clock.start();
    std::vector<double> work;
    // Reserved up front so that no tick pays for a reallocation. A negative count would become a
    // huge size, hence the test.
    work.reserve(ticks > 0 ? static_cast<size_t>(ticks) : 0);
    int count = 0;
    QTimer timer;
    // Adding 0.5 rounds to the nearest millisecond: 0.0126 s gives 13, not 12.
    timer.setInterval(static_cast<int>(first * 1000.0 + 0.5));
    // Runs in the event loop of this thread, so the locals captured by reference need no lock and
    // live until exec returns.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QElapsedTimer spent;
        spent.start();
        const double t = static_cast<double>(clock.elapsed()) / 1000.0;
        const double v = 5.0 * std::sin(2.0 * M_PI * t / 10.0);
        // Temperature is a triangle wave between 45 and 85 with a 40 s period: 85 at t = 0, 65 at
        // 10 s, 45 at 20 s. Pressure follows the knob.
        const double values[4] = {v, v / 10.0, 45.0 + 40.0 * std::fabs(std::fmod(t / 20.0, 2.0) - 1.0),
                                  press->value()};
        volt->setValue(values[0]);
        curr->setValue(values[1]);
        temp->setValue(values[2]);
        const char *units[4] = {"V", "A", "C", ""};
        for (int i = 0; i < 4; i++) {
            readouts[i]->setText(QString::asprintf("%.4f %s", values[i], units[i]));
            charts[i].add(values[i]);
        }
        // Tested before count is incremented, so N ticks give N samples. Repaints that Qt defers
        // to the event loop are not in this time.
        if (count < ticks)
            work.push_back(static_cast<double>(spent.nsecsElapsed()) * 1e-9);

        if (++count == 1) {
            std::printf("tick 1\n");
            // Standard output to a pipe is buffered, and perf_probe times the start by this line.
            std::fflush(stdout);
            timer.setInterval(static_cast<int>(interval * 1000.0 + 0.5));
        }
        // With N of 0 or less this never matches, as count is already at least 1, and the timer
        // keeps running, as the idle probe needs.
        if (count == ticks) {
            // Only the timer stops: the process stays alive so that perf_probe can still read its
            // memory after the line below.
            timer.stop();
            Summary s = Summarize(work);
            std::printf("ticks %d work_median_us %.1f work_p99_us %.1f\n", count, s.median * 1e6,
                        s.p99 * 1e6);
            std::fflush(stdout);
        }
    });
    timer.start();
    return app.exec();
}
