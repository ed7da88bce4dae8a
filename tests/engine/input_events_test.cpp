// User input on the real main panel reaches the right callbacks with the
// right events; program-side changes reach none.
#include "both_panels.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Shows both panels, lets the windows settle and empties the call record before each test, so
// recordedCalls() holds just what the test's own input raised.
class UserInput : public BothPanels {
protected:
    void SetUp() override
    {
        BothPanels::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone. Without this check
        // the code below would go on with panel handles that may not be valid.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(DisplayPanel(main), 0);
        ASSERT_EQ(DisplayPanel(dialog), 0);
        // Events are processed before the record is cleared, so a call raised by showing the
        // windows cannot be counted as a result of the test's input.
        EngineProcessEvents(0.05);
        recordedCalls().clear();
    }
    QWidget *widget(int panel, int control)
    {
        QWidget *w = EngineControlWidget(panel, control);
        // A function that returns a value cannot use ASSERT_NE, so a null pointer is reported here
        // and still goes back to the caller.
        EXPECT_NE(w, nullptr);
        return w;
    }
    // Keeps the order in which the calls came and drops the panel and control, which tests compare
    // through recordedCalls() where they matter.
    std::vector<int> eventsOf(const std::string &name)
    {
        std::vector<int> events;
        for (const RecordedCall &c : recordedCalls())
            if (c.name == name)
                events.push_back(c.event);
        return events;
    }
};

// A Qt move event names no button of its own, only those held. For press and release, held is the
// state after the event: LeftButton for a press, NoButton for a release. sendEvent() delivers at
// once, so the callbacks raised directly by the event have run when this returns.
void sendMouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButtons held)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST_F(UserInput, KnobDragRaisesValueChangedWhileMovingAndCommitOnRelease)
{
    QWidget *knob = widget(main, PANEL_ndPress);
    QPoint c = knob->rect().center();
    // Offsets are from the knob's centre with y growing downwards, so (0, -20) is the top. The
    // moves then go clockwise by way of (20, 0) at the right to (18, 10) below it.
    sendMouse(knob, QEvent::MouseButtonPress, c + QPoint(0, -20), Qt::LeftButton);
    for (QPoint p : {QPoint(10, -18), QPoint(18, -10), QPoint(20, 0), QPoint(18, 10)})
        sendMouse(knob, QEvent::MouseMove, c + p, Qt::LeftButton);
    // This copy is taken before the release, so the later size check shows that letting go adds
    // exactly one event, the commit.
    std::vector<int> whileDragging = eventsOf("ndPress");
    ASSERT_FALSE(whileDragging.empty());
    for (int e : whileDragging)
        EXPECT_EQ(e, EVENT_VAL_CHANGED);
    sendMouse(knob, QEvent::MouseButtonRelease, c + QPoint(18, 10), Qt::NoButton);
    std::vector<int> all = eventsOf("ndPress");
    ASSERT_EQ(all.size(), whileDragging.size() + 1);
    EXPECT_EQ(all.back(), EVENT_COMMIT);
    for (const RecordedCall &call : recordedCalls())
        EXPECT_EQ(call.control, PANEL_ndPress);
    // Starts at a value that fails the check below, so a read that leaves v alone is noticed.
    double v = -1;
    GetCtrlVal(main, PANEL_ndPress, &v);
    EXPECT_GT(v, 0.5) << "turning the knob clockwise from the top raises its value";
}

TEST_F(UserInput, KnobKeyRaisesValueChangedThenCommit)
{
    QWidget *knob = widget(main, PANEL_ndDataGenTimeInterval);
    // One key stroke is a whole change, so both events are due at once, whereas the drag above
    // holds its commit back until the release.
    QTest::keyClick(knob, Qt::Key_Up);
    EXPECT_EQ(eventsOf("ndDataGenTimeInterval"),
              (std::vector<int>{EVENT_VAL_CHANGED, EVENT_COMMIT}));
    double v = 0;
    GetCtrlVal(main, PANEL_ndDataGenTimeInterval, &v);
    EXPECT_NEAR(v, 1.5, 1e-9) << "one increment up from 0.5";
}

TEST_F(UserInput, OperableControlsCommitAndUpdateTheModel)
{
    // Without a point, mouseClick() takes the widget's centre. This one is given a point near the
    // left edge instead.
    QTest::mouseClick(widget(main, PANEL_chkRGN), Qt::LeftButton, {}, QPoint(8, 12));
    QTest::mouseClick(widget(main, PANEL_bsDataCont), Qt::LeftButton);
    QTest::mouseClick(widget(main, PANEL_LED_Comm), Qt::LeftButton);
    QTest::mouseClick(widget(main, PANEL_LED_ComBusy), Qt::LeftButton); // indicator
    QTest::mouseClick(widget(main, PANEL_LED_Steered), Qt::LeftButton); // no callback
    QTest::mouseClick(widget(main, PANEL_picOrvoLogo), Qt::LeftButton);
    QTest::mouseClick(widget(main, PANEL_PICTURE), Qt::LeftButton); // no callback
    QTest::mouseClick(widget(dialog, P_RS232Dev_cmdRS232DevSetOK), Qt::LeftButton);
    QTest::mouseClick(widget(dialog, P_RS232Dev_cmdRS232DevSetCancel), Qt::LeftButton);
    QWidget *mean = widget(main, PANEL_numRGNMean);
    // The key acts on the control that has the focus as it would for a user. Mean goes from 0 to
    // 1, and the ring moves one item down, from 9600 to 14400.
    mean->setFocus();
    QTest::keyClick(mean, Qt::Key_Up);
    auto *ring = static_cast<QComboBox *>(widget(dialog, P_RS232Dev_ringDSBaudRate));
    ring->setFocus();
    QTest::keyClick(ring, Qt::Key_Down);

    // The whole record is compared, in order, so a surplus call fails as well. LED_Steered,
    // PICTURE and the baud rate ring have no callback and must leave no entry. The indicator
    // LED_ComBusy reports a left click where the operable controls report a commit.
    std::vector<RecordedCall> expected = {
        {"chkRGN", main, PANEL_chkRGN, EVENT_COMMIT},
        {"bsDataCont", main, PANEL_bsDataCont, EVENT_COMMIT},
        {"LED_Comm", main, PANEL_LED_Comm, EVENT_COMMIT},
        {"LED_ComBusy", main, PANEL_LED_ComBusy, EVENT_LEFT_CLICK},
        {"picOrvoLogo", main, PANEL_picOrvoLogo, EVENT_COMMIT},
        {"cmdRS232DevSetOK", dialog, P_RS232Dev_cmdRS232DevSetOK, EVENT_COMMIT},
        {"cmdRS232DevSetCancel", dialog, P_RS232Dev_cmdRS232DevSetCancel, EVENT_COMMIT},
        {"numRGN", main, PANEL_numRGNMean, EVENT_COMMIT},
    };
    EXPECT_EQ(recordedCalls(), expected);

    // The click on LED_ComBusy raised a callback but must not switch the lamp, so its value stays
    // 0 while LED_Comm goes to 1.
    const struct {
        int panel;
        int control;
        double value;
    } after[] = {{main, PANEL_chkRGN, 1},     {main, PANEL_bsDataCont, 1},
                 {main, PANEL_LED_Comm, 1},   {main, PANEL_LED_ComBusy, 0},
                 {main, PANEL_numRGNMean, 1}, {dialog, P_RS232Dev_ringDSBaudRate, 14400}};
    for (const auto &a : after) {
        double v = -1;
        EXPECT_EQ(GetCtrlVal(a.panel, a.control, &v), 0);
        EXPECT_EQ(v, a.value) << "control " << a.control;
    }
}

TEST_F(UserInput, AControlsShortcutKeyActsAsAClickInItsWindowOnly)
{
    QWidget *window = EnginePanelWidget(main);
    // Qt matches shortcuts against the active window, so each half of the test activates its own
    // window before it sends the key.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(recordedCalls(), (std::vector<RecordedCall>{
                                   {"LED_ComBusy", main, PANEL_LED_ComBusy, EVENT_LEFT_CLICK}}));
    recordedCalls().clear();
    QWidget *other = EnginePanelWidget(dialog);
    QApplication::setActiveWindow(other);
    QTest::keyClick(other, Qt::Key_T, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_T); // without Ctrl
    EXPECT_TRUE(recordedCalls().empty());
}

TEST_F(UserInput, DoubleClickOnAChartReachesTheCanvasBehindIt)
{
    // The clicks go to the native window rather than to the chart widget, so Qt itself finds the
    // widget under the point and the way from chart to canvas is tested too. The point comes from
    // the chart's geometry, which is relative to its parent, and is used as a window position.
    QWidget *window = EnginePanelWidget(main);
    QWidget *chart = widget(main, PANEL_scTemperature);
    QPoint onChart = chart->geometry().center();
    QWindow *handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    QTest::mouseClick(handle, Qt::LeftButton, {}, onChart);
    EngineProcessEvents(0.05);
    EXPECT_TRUE(recordedCalls().empty()) << "a single click does nothing";
    QTest::mouseDClick(handle, Qt::LeftButton, {}, onChart);
    EngineProcessEvents(0.05);
    EXPECT_EQ(recordedCalls(), (std::vector<RecordedCall>{
                                   {"canGrpBk", main, PANEL_canGrpBk, EVENT_LEFT_DOUBLE_CLICK}}));
}

// A close request only raises EVENT_CLOSE, with 0 in place of a control id. Hiding or discarding
// the panel is left to the program, so both windows must stay visible and the main panel must
// still take values.
TEST_F(UserInput, ClosingAWindowRaisesCloseAndLeavesThePanelShown)
{
    ASSERT_EQ(EngineClosePanelWindow(main), 0);
    ASSERT_EQ(EngineClosePanelWindow(dialog), 0);
    EngineProcessEvents(0.05);
    EXPECT_EQ(recordedCalls(), (std::vector<RecordedCall>{{"PanelCB", main, 0, EVENT_CLOSE},
                                                          {"P_RS232DevCB", dialog, 0, EVENT_CLOSE}}));
    EXPECT_TRUE(EnginePanelWidget(main)->isVisible());
    EXPECT_TRUE(EnginePanelWidget(dialog)->isVisible());
    EXPECT_EQ(SetCtrlVal(main, PANEL_ndPress, 1.0), 0) << "the panel still exists";
}

TEST_F(UserInput, ProgramSideChangesRaiseNoCallback)
{
    SetCtrlVal(main, PANEL_ndPress, 4.0);
    SetCtrlAttribute(main, PANEL_ndDataGenTimeInterval, ATTR_CTRL_VAL, 2.0);
    SetCtrlVal(main, PANEL_numRGNMean, 1.5);
    SetCtrlVal(main, PANEL_numRGNStd, 0.5);
    SetCtrlVal(main, PANEL_chkRGN, 1);
    SetCtrlVal(main, PANEL_bsDataCont, 1);
    SetCtrlVal(main, PANEL_LED_Comm, 1);
    SetCtrlAttribute(main, PANEL_LED_Comm, ATTR_LABEL_TEXT, "COM3");
    SetCtrlVal(dialog, P_RS232Dev_ringDSComPort, 3);
    SetCtrlAttribute(main, PANEL_TIMER, ATTR_INTERVAL, 0.2);
    SetPanelAttribute(main, ATTR_TITLE, "new title");
    // Waits so that a callback raised late would be caught too. The 0.1 s is shorter than the 0.2
    // s interval just set for the timer.
    EngineProcessEvents(0.1);
    EXPECT_TRUE(recordedCalls().empty());
}
