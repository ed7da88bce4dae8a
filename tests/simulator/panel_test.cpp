// The main panel's refresh and its operator controls, driven through the
// engine's widgets as a user would, headless.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "display.h"
#include "engine_testing.h"
#include "link.h"
#include "orvo_manips.h"
#include "panels_fixture.h"
#include "serial_client.h"
#include "settings.h"
#include "signal_generator.h"

namespace {

// Delivers the event straight to the widget and returns once it is handled, so a check can follow
// at once. `buttons` is the state after the event: the left button for a press or a move, none for
// a release.
void SendMouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    // Qt reports no causing button for a move; the one held down appears only in `buttons`.
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A point around the widget's centre, with degrees running counter-clockwise from three o'clock.
// On a 100 by 100 widget the radius is 20, so 90 degrees gives the point 20 pixels above the
// centre; the sine is negated because y grows downwards.
QPoint OnCircle(QWidget *w, double degrees)
{
    QPoint centre = w->rect().center();
    double r = std::min(w->width(), w->height()) * 0.2;
    double a = degrees * M_PI / 180.0;
    return centre + QPoint(static_cast<int>(r * std::cos(a)), static_cast<int>(-r * std::sin(a)));
}

// Displays the panel and processes events before each test body, because the mouse helpers work
// from the widgets' actual sizes and positions.
class Panel : public PanelsFixture {
protected:
    void SetUp() override
    {
        PanelsFixture::SetUp();
        DisplayPanel(panelHandle);
        EngineProcessEvents(0.05);
    }

    // Turns a knob by dragging around its centre; `whileMoving` runs after
    // every step of the drag, before the button is released.
    template <class Check>
    void DragKnob(int control, Check whileMoving)
    {
        QWidget *knob = EngineControlWidget(panelHandle, control);
        // A failure here leaves only this helper; the calling test goes on to its own checks.
        ASSERT_NE(knob, nullptr);
        SendMouse(knob, QEvent::MouseButtonPress, OnCircle(knob, 90), Qt::LeftButton);
        // Six moves from 80 down to 30 degrees, a clockwise turn from the top in small steps, so
        // `whileMoving` runs six times.
        for (double angle = 80; angle >= 30; angle -= 10) {
            SendMouse(knob, QEvent::MouseMove, OnCircle(knob, angle), Qt::LeftButton);
            whileMoving();
        }
        SendMouse(knob, QEvent::MouseButtonRelease, OnCircle(knob, 30), Qt::NoButton);
    }
};

} // namespace

TEST_F(Panel, RefreshShowsEveryReadingAndAddsOnePointPerChart)
{
    const int charts[] = {PANEL_scVoltage, PANEL_scCurrent, PANEL_scTemperature, PANEL_scPress};
    // The charts may already hold points, so each count is compared with its own earlier value.
    long long before[4];
    for (int i = 0; i < 4; i++)
        EngineStripChartPointCount(panelHandle, charts[i], &before[i]);

    // The readings are globals: the test sets them by hand and one Proc_Apply_Control carries them
    // to the numerics, the texts and the charts.
    Volt = -3.86;
    Curr = 0.02367;
    Temp = 23.5;
    Press = 7.25;
    Proc_Apply_Control();

    EXPECT_EQ(DoubleValue(panelHandle, PANEL_nmVoltage), -3.86);
    EXPECT_EQ(DoubleValue(panelHandle, PANEL_nmCurrent), 0.02367);
    EXPECT_EQ(DoubleValue(panelHandle, PANEL_ntTemperature), 23.5);
    EXPECT_EQ(DoubleValue(panelHandle, PANEL_ndPress), 7.25);
    EXPECT_EQ(TextValue(panelHandle, PANEL_strVoltage), "-3.860 V");
    // The numeric keeps the raw reading while the text is scaled: 0.02367 becomes 23.67 mA.
    EXPECT_EQ(TextValue(panelHandle, PANEL_strCurrent), "23.67 mA");
    EXPECT_EQ(TextValue(panelHandle, PANEL_strTemperature), "23.50 \u2103");
    EXPECT_EQ(TextValue(panelHandle, PANEL_strPress), "7.25");

    const double values[] = {-3.86, 0.02367, 23.5, 7.25};
    for (int i = 0; i < 4; i++) {
        long long after = 0;
        double last = 0.0;
        EngineStripChartPointCount(panelHandle, charts[i], &after);
        EngineStripChartLastPoint(panelHandle, charts[i], &last);
        EXPECT_EQ(after, before[i] + 1);
        EXPECT_EQ(last, values[i]);
    }
}

TEST_F(Panel, PressureKnobUpdatesTheReadoutWhileItMoves)
{
    // The pressure, the knob and the setting all start at 5.0, so whichever moves during the drag
    // can be told apart.
    Press = 5.0;
    SetCtrlVal(panelHandle, PANEL_ndPress, 5.0);
    vexa_ini_setting.pressValue = 5.0;
    int updatesWhileMoving = 0;
    DragKnob(PANEL_ndPress, [&] {
        char expected[64];
        Orvo_FormatDecimal(Press, expected, sizeof expected);
        EXPECT_EQ(Press, DoubleValue(panelHandle, PANEL_ndPress));
        EXPECT_EQ(TextValue(panelHandle, PANEL_strPress), expected);
        // Counts the steps after which the pressure had already changed; an update made only on
        // release would leave this at 0.
        updatesWhileMoving += Press != 5.0;
    });
    EXPECT_GT(updatesWhileMoving, 0);
    EXPECT_NE(Press, 5.0);
    // The setting keeps its start value: only the pressure moved.
    EXPECT_EQ(vexa_ini_setting.pressValue, 5.0);
}

TEST_F(Panel, IntervalKnobChangesTheTimerOnlyWhenReleased)
{
    // Knob, timer and setting start equal, so the checks during the drag show that only the knob
    // has moved.
    SetCtrlVal(panelHandle, PANEL_ndDataGenTimeInterval, 0.5);
    SetCtrlAttribute(panelHandle, PANEL_TIMER, ATTR_INTERVAL, 0.5);
    vexa_ini_setting.dataGenInterval = 0.5;
    DragKnob(PANEL_ndDataGenTimeInterval, [&] {
        double interval = 0.0;
        GetCtrlAttribute(panelHandle, PANEL_TIMER, ATTR_INTERVAL, &interval);
        EXPECT_EQ(interval, 0.5);
        EXPECT_EQ(vexa_ini_setting.dataGenInterval, 0.5);
    });
    double knob = DoubleValue(panelHandle, PANEL_ndDataGenTimeInterval);
    double interval = 0.0;
    GetCtrlAttribute(panelHandle, PANEL_TIMER, ATTR_INTERVAL, &interval);
    // Without this check a drag that moved nothing would pass, since all three values would still
    // agree at 0.5.
    EXPECT_NE(knob, 0.5);
    EXPECT_EQ(vexa_ini_setting.dataGenInterval, knob);
    EXPECT_EQ(interval, knob);
}

// The knob and its label show the interval the timer runs, which the
// knob's range may not hold.
TEST_F(Panel, TheIntervalKnobShowsTheIntervalTheTimerRuns)
{
    // One request: the interval asked for, the one that must then run, and the knob's label that
    // goes with it.
    struct Case {
        double asked, runs;
        const char *label;
    };
    // A request of 0.001 s or NaN runs at 0.05 s, while 9 s runs as asked. Of these rows only 1.5
    // s leaves the label without a figure.
    const Case cases[] = {
        {0.2, 0.2, "Time Interval: 0.2 s"},
        {1.5, 1.5, "Time Interval"},
        {0.001, 0.05, "Time Interval: 0.05 s"},
        {NAN, 0.05, "Time Interval: 0.05 s"},
        {9.0, 9.0, "Time Interval: 9 s"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Orvo_Daskel_Set_Interval(c.asked), c.runs) << c.asked;
        // The interval is read back from the timer, from Orvo_Daskel_Interval and from the knob,
        // and all of them must agree with the value returned.
        double timer = 0.0;
        GetCtrlAttribute(panelHandle, PANEL_TIMER, ATTR_INTERVAL, &timer);
        EXPECT_EQ(timer, c.runs) << c.asked;
        EXPECT_EQ(Orvo_Daskel_Interval(), c.runs) << c.asked;
        EXPECT_EQ(DoubleValue(panelHandle, PANEL_ndDataGenTimeInterval), c.runs) << c.asked;
        char label[64] = "";
        GetCtrlAttribute(panelHandle, PANEL_ndDataGenTimeInterval, ATTR_LABEL_TEXT, label,
                         sizeof label);
        EXPECT_STREQ(label, c.label) << c.asked;
    }
}

// A port that cannot open says why on the status row, as on standard
// error (which nobody sees when the program starts from the desktop), and
// the row clears once the port opens.
TEST_F(Panel, TheStatusRowSaysWhyThePortIsNotOpen)
{
    // The handler has to be in place before the failing open, whose message is what the row must
    // show.
    Orvo_rs232SetMessageHandler(Orvo_Simulator_RS232_Message, nullptr);
    setenv("ORVO_COM9", "/nonexistent-dir/ttyUSB9", 1);
    EXPECT_EQ(Orvo_Simulator_RS232_Initialize(&vexaDrv, 9, 9600, 0, 8, 2), 0);
    Show_Steering();
    EXPECT_EQ(TextValue(panelHandle, PANEL_txtPortStatus),
              "COM9: cannot open /nonexistent-dir/ttyUSB9: No such file or directory");

    std::string farEnd;
    int near = OpenRawPty(farEnd);
    ASSERT_GE(near, 0);
    // The same variable now names a real terminal. Retry is given no port number or path, so it
    // succeeds only by using the port kept from the failed open and looking its path up again.
    setenv("ORVO_COM9", farEnd.c_str(), 1);
    EXPECT_EQ(Orvo_Simulator_RS232_Retry(&vexaDrv), 1);
    Show_Steering();
    EXPECT_EQ(TextValue(panelHandle, PANEL_txtPortStatus), "");
    // The driver record, the environment variable and the message handler are shared by the whole
    // process, so they are put back for the tests that follow.
    Orvo_rs232Finish(&vexaDrv.rs232);
    close(near);
    unsetenv("ORVO_COM9");
    Orvo_rs232SetMessageHandler(nullptr, nullptr);
}

TEST_F(Panel, NoiseNumericsReReadEachOtherAndTheSwitchesSetTheirFlags)
{
    vexa_ini_setting.noiseMean = 0.0;
    vexa_ini_setting.noiseStdDev = 0.05;
    // Set from the program: no callback, the setting stays.
    SetCtrlVal(panelHandle, PANEL_numRGNMean, 0.75);
    EXPECT_EQ(vexa_ini_setting.noiseMean, 0.0);

    // A commit on the standard deviation re-reads the mean too.
    QWidget *std = EngineControlWidget(panelHandle, PANEL_numRGNStd);
    ASSERT_NE(std, nullptr);
    std->setFocus();
    // Selecting everything first makes the typed 0.5 replace the old text instead of joining it;
    // Return then commits the value.
    QTest::keyClick(std, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(std, "0.5");
    QTest::keyClick(std, Qt::Key_Return);
    EXPECT_EQ(vexa_ini_setting.noiseStdDev, 0.5);
    // The 0.75 was put in the numeric by the program earlier and reaches the setting only now,
    // through the other numeric's commit.
    EXPECT_EQ(vexa_ini_setting.noiseMean, 0.75);

    vexa_ini_setting.addNoise = 0;
    QWidget *check = EngineControlWidget(panelHandle, PANEL_chkRGN);
    ASSERT_NE(check, nullptr);
    // The click lands near the left edge, on the box itself, as the middle of a wide widget may
    // lie beyond its label.
    QTest::mouseClick(check, Qt::LeftButton, Qt::NoModifier, QPoint(8, check->height() / 2));
    EXPECT_EQ(vexa_ini_setting.addNoise, 1);

    vexaDrv.contData = 0;
    QWidget *stream = EngineControlWidget(panelHandle, PANEL_bsDataCont);
    ASSERT_NE(stream, nullptr);
    QTest::mouseClick(stream, Qt::LeftButton);
    EXPECT_EQ(vexaDrv.contData, 1);
    QTest::mouseClick(stream, Qt::LeftButton);
    EXPECT_EQ(vexaDrv.contData, 0);
}

TEST_F(Panel, DoubleClicksOnTheChartAreaToggleTheColourScheme)
{
    const int charts[] = {PANEL_scVoltage, PANEL_scCurrent, PANEL_scTemperature, PANEL_scPress};
    // Give each chart its own plot and grid colours, as a user might.
    int trace[4];
    for (int i = 0; i < 4; i++) {
        // Each chart gets a different pair, from 0x101010 with 0x202020 up to 0x404040 with
        // 0x202023, so a restored colour tells which chart it was saved from.
        Orvo_SetGraphColor_PlotGrid(panelHandle, charts[i], 0x101010 * (i + 1), 0x202020 + i);
        GetTraceAttribute(panelHandle, charts[i], 1, ATTR_TRACE_COLOR, &trace[i]);
    }
    QWidget *canvas = EngineControlWidget(panelHandle, PANEL_canGrpBk);
    ASSERT_NE(canvas, nullptr);

    // A single click does nothing.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    int plot = 0, grid = 0, color = 0;
    Orvo_GetGraphColor_PlotGrid(panelHandle, PANEL_scVoltage, &plot, &grid);
    EXPECT_EQ(plot, 0x101010);

    QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    for (int i = 0; i < 4; i++) {
        Orvo_GetGraphColor_PlotGrid(panelHandle, charts[i], &plot, &grid);
        GetTraceAttribute(panelHandle, charts[i], 1, ATTR_TRACE_COLOR, &color);
        // The first double click gives every chart the same scheme: white plot, grey grid and
        // black trace.
        EXPECT_EQ(plot, 0xFFFFFF);
        EXPECT_EQ(grid, 0xC0C0C0);
        EXPECT_EQ(color, 0x000000);
    }

    QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    for (int i = 0; i < 4; i++) {
        Orvo_GetGraphColor_PlotGrid(panelHandle, charts[i], &plot, &grid);
        GetTraceAttribute(panelHandle, charts[i], 1, ATTR_TRACE_COLOR, &color);
        // One saved pair for all four: the last chart read, the pressure's.
        EXPECT_EQ(plot, 0x404040);
        // This is the grid of index 3, 0x202020 + 3, just as the plot colour is 0x101010 times 4.
        EXPECT_EQ(grid, 0x202023);
        // Trace colours, unlike the plot and grid pair, come back chart by chart.
        EXPECT_EQ(color, trace[i]);
    }
}
