// The event loop: timer ticks (only while it runs, at their interval, never
// re-entrantly), QuitUserInterface's code, and SIGTERM/SIGINT as a close.
#include "both_panels.h"
#include "orvo_event_loop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The callbacks below share state with the tests through these globals, and EventLoop::SetUp
// resets them all before each test.
int mainPanel = 0;
int dialogPanel = 0;
int ticks = 0;
int ticksToQuit = 0;
bool inTick = false;
bool reentered = false;

void countTickAndMaybeQuit(int, int, int event)
{
    if (event != EVENT_TIMER_TICK)
        return;
    // A ticksToQuit of 0 never matches, since the count is at least 1 here. After the quit the
    // count runs past the target, so a late tick shows up in `ticks` without quitting again.
    if (++ticks == ticksToQuit)
        QuitUserInterface(7);
}

// A tick that blocks like a serial read, then runs a nested event loop as a
// modal pop-up would.
void slowTick(int, int, int event)
{
    if (event != EVENT_TIMER_TICK)
        return;
    // Still set here means that this call came from inside the EngineProcessEvents of an earlier,
    // unfinished tick.
    if (inTick)
        reentered = true;
    inTick = true;
    // 0.3 s blocked plus 0.2 s of nested loop make a tick of 0.5 s, ten times the 0.05 s interval
    // its test sets.
    Delay(0.3);
    EngineProcessEvents(0.2);
    if (++ticks == ticksToQuit)
        QuitUserInterface(0);
    inTick = false;
}

void quitOnClose(int, int, int event)
{
    if (event == EVENT_CLOSE)
        QuitUserInterface(0);
}

class EventLoop : public BothPanels {
protected:
    void SetUp() override
    {
        BothPanels::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the globals would take handles of panels that did not load.
        if (HasFatalFailure())
            return;
        mainPanel = main;
        dialogPanel = dialog;
        ticks = 0;
        ticksToQuit = 0;
        inTick = reentered = false;
        clearCallbackActions();
    }
    void TearDown() override
    {
        // Cleared before the base class discards the panels and processes events, so that no
        // test's action runs during that.
        clearCallbackActions();
        BothPanels::TearDown();
    }
};

// Calls `f` once, `ms` from now, on whichever loop the engine runs.
void singleShot(int ms, std::function<void()> f)
{
    // The id is known only once startTimer returns, after the lambda was made; the shared pointer
    // lets the lambda read it later.
    auto id = std::make_shared<int>(0);
    *id = orvo::engine::eventLoop()->startTimer(ms, [id, f] {
        // Stopped before the call, because `f` may itself run a loop in which a repeating timer
        // would fire again.
        orvo::engine::eventLoop()->stopTimer(*id);
        f();
    });
}

// Ends a loop that a test failure would otherwise leave running.
void safetyQuit(double seconds, int code)
{
    singleShot(static_cast<int>(seconds * 1000), [code] { QuitUserInterface(code); });
}

} // namespace

TEST_F(EventLoop, RunsOnAsioWithoutWidgetsAndOnQtWithThem)
{
    const char *lean = std::getenv("ORVO_TEST_LEAN");
    // Mirrors the choice in this program's main: only the value "1" leaves widgets out; unset or
    // anything else means Qt.
    EXPECT_STREQ(EngineLoopName(), lean && std::string(lean) == "1" ? "asio" : "qt");
}

TEST_F(EventLoop, TimerTicksOnlyWhileTheLoopRunsAndQuitGivesItsCode)
{
    ASSERT_EQ(SetCtrlAttribute(mainPanel, PANEL_TIMER, ATTR_INTERVAL, 0.1), 0);
    ASSERT_EQ(DisplayPanel(mainPanel), 0);
    EngineProcessEvents(0.5);
    EXPECT_EQ(countCalls("TimerCB", EVENT_TIMER_TICK), 0) << "ticks before the loop runs";

    setCallbackAction("TimerCB", countTickAndMaybeQuit);
    ticksToQuit = 5;
    // The code -100 differs from the expected 7, so a loop that hangs for 30 s fails the
    // comparison instead of blocking the run.
    safetyQuit(30, -100);
    double start = Timer();
    EXPECT_EQ(RunUserInterface(), 7);
    double elapsed = Timer() - start;
    EXPECT_EQ(ticks, 5);
    // Five ticks should take about 0.5 s; the bounds leave slack for timer jitter and a loaded
    // machine, yet stay below the 30 s safety quit.
    EXPECT_GT(elapsed, 0.3) << "five ticks at 0.1 s came too soon";
    EXPECT_LT(elapsed, 20.0);
    for (const RecordedCall &c : recordedCalls())
        EXPECT_EQ(c, (RecordedCall{"TimerCB", mainPanel, PANEL_TIMER, EVENT_TIMER_TICK}));

    EngineProcessEvents(0.4);
    EXPECT_EQ(ticks, 5) << "ticks after the loop ended";
}

TEST_F(EventLoop, IntervalBelowTheKnobRangeAndChangesWhileRunning)
{
    // 0.2 s lies below the interval knob's range; the timer takes it as set.
    ASSERT_EQ(SetCtrlAttribute(mainPanel, PANEL_TIMER, ATTR_INTERVAL, 0.2), 0);
    double interval = 0;
    GetCtrlAttribute(mainPanel, PANEL_TIMER, ATTR_INTERVAL, &interval);
    EXPECT_DOUBLE_EQ(interval, 0.2);
    // The second tick changes the interval of its own timer from inside the callback; ten more
    // ticks must still follow to reach 12.
    setCallbackAction("TimerCB", [](int panel, int control, int event) {
        if (event == EVENT_TIMER_TICK && ++ticks == 2)
            SetCtrlAttribute(panel, control, ATTR_INTERVAL, 0.05);
        if (ticks == 12)
            QuitUserInterface(0);
    });
    safetyQuit(30, -100);
    double start = Timer();
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_EQ(ticks, 12);
    EXPECT_LT(Timer() - start, 20.0);
}

TEST_F(EventLoop, SlowTicksAreNeitherReenteredNorQueuedUp)
{
    ASSERT_EQ(SetCtrlAttribute(mainPanel, PANEL_TIMER, ATTR_INTERVAL, 0.05), 0);
    setCallbackAction("TimerCB", slowTick);
    ticksToQuit = 4;
    safetyQuit(30, -100);
    double start = Timer();
    EXPECT_EQ(RunUserInterface(), 0);
    // The lower bound below comes to 1.8 s: four ticks of 0.5 s, less ten percent.
    double elapsed = Timer() - start;
    EXPECT_FALSE(reentered);
    EXPECT_EQ(ticks, 4);
    // Each tick takes 0.5 s; a backlog of 0.05 s ticks would follow at once.
    EXPECT_GT(elapsed, 4 * 0.5 * 0.9);
    EngineProcessEvents(0.3);
    EXPECT_EQ(ticks, 4);
}

TEST_F(EventLoop, SigtermClosesEveryShownPanelMostRecentFirst)
{
    ASSERT_EQ(DisplayPanel(mainPanel), 0);
    ASSERT_EQ(DisplayPanel(dialog), 0);
    // The dialog, shown last, gets its close first and has no action, so the loop goes on to the
    // main panel, whose close quits with 0.
    setCallbackAction("PanelCB", quitOnClose);
    singleShot(100, [] { raise(SIGTERM); });
    safetyQuit(30, -100);
    EXPECT_EQ(RunUserInterface(), 0);
    std::vector<RecordedCall> closes;
    for (const RecordedCall &c : recordedCalls())
        if (c.event == EVENT_CLOSE)
            closes.push_back(c);
    EXPECT_EQ(closes, (std::vector<RecordedCall>{{"P_RS232DevCB", dialog, 0, EVENT_CLOSE},
                                                 {"PanelCB", mainPanel, 0, EVENT_CLOSE}}));
}

TEST_F(EventLoop, SecondSignalEndsTheLoopWhenCloseIsIgnored)
{
    ASSERT_EQ(DisplayPanel(mainPanel), 0);
    // PanelCB has no action here, so this first signal's close is only recorded. The second, 300
    // ms later, must end the loop without another close, hence the count of 1.
    singleShot(100, [] { raise(SIGINT); });
    singleShot(400, [] { raise(SIGINT); });
    safetyQuit(30, -100);
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_EQ(countCalls("PanelCB", EVENT_CLOSE), 1);
}

TEST_F(EventLoop, NestedLoopReturnsToTheOuterOne)
{
    setCallbackAction("cmdRS232DevSetOK", [](int, int, int) {
        // Scheduled before the inner loop starts, since RunUserInterface blocks. Code 3 must end
        // only the inner loop; it is kept in `ticks`, and then 5 ends the outer one.
        singleShot(50, [] { QuitUserInterface(3); });
        ticks = RunUserInterface(); // inner loop
        QuitUserInterface(5);
    });
    // Raised from a timer so that the outer loop is already running when the callback starts the
    // inner one.
    singleShot(50, [] { EngineRaiseEvent(dialogPanel, P_RS232Dev_cmdRS232DevSetOK, EVENT_COMMIT); });
    safetyQuit(30, -100);
    EXPECT_EQ(RunUserInterface(), 5);
    EXPECT_EQ(ticks, 3);
}

namespace {

struct PipeReader {
    int watch = 0;
    std::string got;
    bool inTimerTick = false;
    bool overlapped = false;
};

// Reads one byte per call, so the loop must call again while more wait;
// quits once "abc" is in.
void readOneByte(int fd, void *data)
{
    auto *r = static_cast<PipeReader *>(data);
    if (r->inTimerTick)
        r->overlapped = true;
    char c;
    if (read(fd, &c, 1) == 1)
        r->got += c;
    if (r->got == "abc") {
        // Ends the watch from within its own callback; the test later expects a second
        // UnwatchReadable to be refused.
        UnwatchReadable(r->watch);
        QuitUserInterface(9);
    }
}

} // namespace

TEST_F(EventLoop, AWatchedDescriptorCallsBackWhileReadableAndNeverInsideACallback)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Static, so the captureless timer lambda can reach it; the assignment below clears what an
    // earlier run in the same process left.
    static PipeReader reader;
    reader = PipeReader{};
    EXPECT_EQ(WatchReadable(-1, readOneByte, &reader), ENGINE_ERR_BAD_TYPE);
    reader.watch = WatchReadable(fds[0], readOneByte, &reader);
    ASSERT_GT(reader.watch, 0);

    // The bytes arrive while a slow tick runs: the calls wait for it.
    ASSERT_EQ(SetCtrlAttribute(mainPanel, PANEL_TIMER, ATTR_INTERVAL, 0.05), 0);
    static int writeEnd;
    writeEnd = fds[1];
    setCallbackAction("TimerCB", [](int, int, int event) {
        if (event != EVENT_TIMER_TICK || ++ticks != 1)
            return;
        // The flag spans the nested event processing, when the three bytes are already waiting; a
        // readOneByte call in that time would set `overlapped`.
        reader.inTimerTick = true;
        EXPECT_EQ(write(writeEnd, "abc", 3), 3);
        EngineProcessEvents(0.2);
        reader.inTimerTick = false;
    });
    safetyQuit(30, -100);
    EXPECT_EQ(RunUserInterface(), 9);
    EXPECT_EQ(reader.got, "abc");
    EXPECT_FALSE(reader.overlapped);
    EXPECT_EQ(UnwatchReadable(reader.watch), ENGINE_ERR_BAD_TYPE) << "already ended";
    close(fds[0]);
    close(fds[1]);
}
