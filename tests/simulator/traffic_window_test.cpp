// The traffic window and the Steered lamp: what a person watching the
// panel sees of the record and of a test suite's steering.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

#include <string>

#include <nlohmann/json.hpp>

#include "control_methods.h"
#include "display.h"
#include "events.h"
#include "faults.h"
#include "panels_fixture.h"
#include "simulation.h"
#include "traffic_window.h"

namespace {

// Reads the traffic window back through its text box, which works with and without widgets.
class TrafficWindow : public PanelsFixture {
protected:
    static int LineCount()
    {
        int count = -1;
        EXPECT_EQ(GetNumTextBoxLines(trafficHandle, P_Traffic_tbTraffic, &count), 0);
        return count;
    }
    static std::string Lines()
    {
        // Static because of its size; the caller gets a copy as a string.
        static char text[TRAFFIC_LINES * 128];
        EXPECT_EQ(GetCtrlVal(trafficHandle, P_Traffic_tbTraffic, text, sizeof text), 0);
        return text;
    }
    static std::string LastLine()
    {
        std::string all = Lines();
        // With a single line rfind finds nothing, and npos + 1 wraps to 0, so the whole text is
        // returned.
        return all.substr(all.rfind('\n') + 1);
    }
    // A click on the Busy lamp, as the user makes it where there are
    // widgets, else as the engine delivers it.
    void ClickBusyLamp()
    {
        if (QWidget *lamp = EngineControlWidget(panelHandle, PANEL_LED_ComBusy))
            QTest::mouseClick(lamp, Qt::LeftButton);
        else
            ASSERT_EQ(EngineRaiseEvent(panelHandle, PANEL_LED_ComBusy, EVENT_LEFT_CLICK), 0);
    }
};

// Hands a request to the control channel's answering function directly, without a connection.
// `params` is pasted in as it stands and so must already be JSON text.
std::string Call(const std::string &method, const std::string &params = "{}")
{
    return Orvo_Daskel_Control_Answer(R"({"jsonrpc":"2.0","id":1,"method":")" + method +
                                      R"(","params":)" + params + "}");
}

} // namespace

TEST_F(TrafficWindow, OpensFromTheBusyLampWithRecentEventsThenFollowsTheTrafficUntilClosed)
{
    // Recorded before the window opens, so it can appear only if opening fills in earlier events.
    Record_Control("device.set");
    ClickBusyLamp();
    ASSERT_GT(trafficHandle, 0);
    EXPECT_NE(LastLine().find("-- control: device.set"), std::string::npos) << LastLine();

    // The lengths count the line end too: "*idn?" and CR LF make 7 bytes. The window shows those
    // two as visible escapes, and a null match as "no command".
    Record_Command("*idn?\r\n", 7, "*IDN?", "Orvo");
    Record_Sent("Orvo\r\n", 6, LINE_IDENTITY);
    Record_Command(":BOGUS\r\n", 8, nullptr, "");
    Record_Sent("1.5\r\n", 5, LINE_STREAM);
    Record_Fault(3, "delay", "0.5 s");
    const std::string all = Lines();
    for (const char *shown : {"<- *idn?\\r\\n", "   matched *IDN?", "-> Orvo\\r\\n",
                              "   no command: ", "-> (continuous) 1.5\\r\\n",
                              "!! fault delay (3) 0.5 s"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown << " in\n" << all;

    // It keeps the last lines only, the newest at the bottom.
    for (int i = 0; i < TRAFFIC_LINES + 50; i++)
        Record_Control(i + 1 == TRAFFIC_LINES + 50 ? "last" : "filler");
    // The loop records 50 events more than the window holds, so the oldest lines must have been
    // dropped.
    EXPECT_EQ(LineCount(), TRAFFIC_LINES);
    EXPECT_NE(LastLine().find("-- control: last"), std::string::npos);
    // Without widgets the cast gives null and the checks on the drawn text are skipped.
    if (auto *view = dynamic_cast<QPlainTextEdit *>(
            EngineControlWidget(trafficHandle, P_Traffic_tbTraffic))) {
        EngineProcessEvents(0);
        EXPECT_EQ(view->toPlainText().toStdString(), Lines());
        EXPECT_TRUE(EnginePanelWidget(trafficHandle)->isVisible());
    }

    // Closed, it takes no more events; opened again, it catches up.
    ASSERT_EQ(EngineClosePanelWindow(trafficHandle), 0);
    if (QWidget *window = EnginePanelWidget(trafficHandle)) {
        EXPECT_FALSE(window->isVisible());
    }
    Record_Control("while closed");
    // The closed window keeps its handle and its old text, so its last line can still be read and
    // must not have changed.
    EXPECT_NE(LastLine().find("-- control: last"), std::string::npos);
    ClickBusyLamp();
    EXPECT_NE(LastLine().find("-- control: while closed"), std::string::npos);
    EXPECT_EQ(LineCount(), TRAFFIC_LINES);
    EngineClosePanelWindow(trafficHandle);
}

TEST_F(TrafficWindow, TheSteeredLampSaysWhyTheInstrumentMisbehavesOnPurpose)
{
    auto shows = [this](int lit, const char *why) {
        EXPECT_EQ(IntValue(panelHandle, PANEL_LED_Steered), lit) << why;
        EXPECT_EQ(TextValue(panelHandle, PANEL_txtSteered), why);
    };
    // Faults and the pause belong to the process, not the panel, so an earlier test's leftovers
    // are removed first.
    Faults_Clear(0);
    Call("simulation.resume");
    shows(0, "");
    Call("simulation.pause");
    shows(1, "clock paused");
    Call("faults.inject", R"({"kind":"no_response","count":1})");
    Call("faults.inject", R"({"kind":"delay","seconds":1})");
    shows(1, "clock paused, 2 faults armed");
    Call("simulation.resume");
    shows(1, "2 faults armed");
    Call("faults.clear");
    shows(0, "");
    // A suspension runs on after its counted fault has gone, until cleared.
    Call("faults.inject", R"({"kind":"suspend","seconds":60,"count":1})");
    // Uses up the suspension's single count. No control call is involved here, so the test
    // refreshes the lamp itself.
    Faults_Apply("OK\r\n", LINE_REPLY);
    Show_Steering();
    shows(1, "instrument hung");
    Call("faults.clear");
    shows(0, "");
}
