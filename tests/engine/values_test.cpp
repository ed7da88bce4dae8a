// Values and attributes on the real panels: the model keeps what was set,
// converted to the control's type; the widget shows it as it can.
#include "both_panels.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <qwt_knob.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using Values = BothPanels;

// isVisibleTo() asks whether the label would show if the panel were shown, so this also works on a
// panel not yet displayed. Hidden labels with the same text do not count.
bool panelShowsText(int panel, const QString &text)
{
    for (QLabel *l : EnginePanelWidget(panel)->findChildren<QLabel *>())
        if (l->isVisibleTo(EnginePanelWidget(panel)) && l->text() == text)
            return true;
    return false;
}

} // namespace

TEST_F(Values, NumbersAreKeptAsSetAndConvertedToTheControlType)
{
    const struct {
        int control;
        double set;
        double get;
    } cases[] = {
        {PANEL_ndPress, 42.5, 42.5},        // beyond the knob's range: kept
        {PANEL_nmVoltage, -12.25, -12.25},  // beyond the meter's scale
        {PANEL_numRGNStd, 1e6, 1e6},        // no limits
        {PANEL_LED_Comm, 0.6, 1},           // int control: rounds to nearest
        {PANEL_chkRGN, -0.4, 0},
        {PANEL_bsDataCont, 1.5, 2},         // the program may set what the user cannot
    };
    // Each value is written as a double and read back through both a double and an int pointer, so
    // a row covers the conversion on the way in and the one on the way out.
    for (const auto &c : cases) {
        ASSERT_EQ(SetCtrlVal(main, c.control, c.set), 0) << c.control;
        double d = 0;
        ASSERT_EQ(GetCtrlVal(main, c.control, &d), 0);
        EXPECT_EQ(d, c.get) << c.control;
        int i = 0;
        ASSERT_EQ(GetCtrlVal(main, c.control, &i), 0);
        // lround() rounds halves away from zero: 42.5 must read as 43 through the int, and -12.25
        // as -12.
        EXPECT_EQ(i, static_cast<int>(std::lround(c.get))) << c.control;
    }
    // The loop left 42.5 in the model. The widget stops at 10.0, the end of its range, so model
    // and widget are compared separately here.
    auto *knob = dynamic_cast<QwtKnob *>(EngineControlWidget(main, PANEL_ndPress));
    ASSERT_NE(knob, nullptr);
    EXPECT_DOUBLE_EQ(knob->value(), 10.0) << "the knob shows the value clamped";
    // Setting the value as an attribute must reach the widget just as SetCtrlVal() does; 3.25 lies
    // within the range, so it is shown unchanged.
    ASSERT_EQ(SetCtrlAttribute(main, PANEL_ndPress, ATTR_CTRL_VAL, 3.25), 0);
    EXPECT_DOUBLE_EQ(knob->value(), 3.25);
}

TEST_F(Values, TextsRingsAndWrongTypes)
{
    ASSERT_EQ(SetCtrlVal(main, PANEL_strTemperature, "-4.2 \u2103"), 0);
    char buf[32];
    ASSERT_EQ(GetCtrlVal(main, PANEL_strTemperature, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "-4.2 \u2103");
    // Four bytes hold three characters and the NUL, so a longer text comes back as "3.8" and the
    // call still returns 0.
    char small[4];
    ASSERT_EQ(GetCtrlVal(main, PANEL_strVoltage, small, sizeof small), 0);
    EXPECT_STREQ(small, "3.8") << "cut to the buffer, NUL-terminated";

    // Type errors in both directions: a number for a text control, a text for a numeric one, a
    // numeric value read as text, and a value for a strip chart, which takes points instead.
    EXPECT_EQ(SetCtrlVal(main, PANEL_strVoltage, 1.0), ENGINE_ERR_BAD_TYPE);
    EXPECT_EQ(SetCtrlVal(main, PANEL_ndPress, "1"), ENGINE_ERR_BAD_TYPE);
    EXPECT_EQ(GetCtrlVal(main, PANEL_ndPress, buf, sizeof buf), ENGINE_ERR_BAD_TYPE);
    EXPECT_EQ(SetCtrlVal(main, PANEL_scVoltage, 1.0), ENGINE_ERR_BAD_TYPE);
    // The error tells which argument was wrong. The first two calls name no control on a good
    // panel; the third has a valid control constant but an unknown panel handle.
    EXPECT_EQ(SetCtrlVal(main, PANEL_txtPortStatus + 1, 1.0), ENGINE_ERR_BAD_CONTROL);
    EXPECT_EQ(SetCtrlVal(main, 1, 1.0), ENGINE_ERR_BAD_CONTROL);
    EXPECT_EQ(SetCtrlVal(9999, PANEL_ndPress, 1.0), ENGINE_ERR_BAD_PANEL);

    auto *combo = dynamic_cast<QComboBox *>(EngineControlWidget(dialog, P_RS232Dev_ringDSComPort));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(SetCtrlVal(dialog, P_RS232Dev_ringDSComPort, 7), 0);
    EXPECT_EQ(combo->currentText(), "COM7");
    // The model accepts a value that no ring item has. The combo box then selects nothing, while
    // GetCtrlVal() below still returns 12.
    ASSERT_EQ(SetCtrlVal(dialog, P_RS232Dev_ringDSComPort, 12), 0);
    EXPECT_EQ(combo->currentIndex(), -1) << "no item has the value 12";
    int v = 0;
    ASSERT_EQ(GetCtrlVal(dialog, P_RS232Dev_ringDSComPort, &v), 0);
    EXPECT_EQ(v, 12);
}

TEST_F(Values, LabelsChangeAtOnce)
{
    ASSERT_EQ(SetCtrlAttribute(main, PANEL_LED_Comm, ATTR_LABEL_TEXT, "COM3"), 0);
    char buf[16];
    ASSERT_EQ(GetCtrlAttribute(main, PANEL_LED_Comm, ATTR_LABEL_TEXT, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "COM3");
    EXPECT_TRUE(panelShowsText(main, "COM3"));
    EXPECT_FALSE(panelShowsText(main, "Com1"));
    // A text message's label is the text it shows.
    ASSERT_EQ(SetCtrlAttribute(main, PANEL_TEXTMSG_3, ATTR_LABEL_TEXT, "Port"), 0);
    EXPECT_TRUE(panelShowsText(main, "Port"));
    ASSERT_EQ(GetCtrlVal(main, PANEL_TEXTMSG_3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Port");
}

TEST_F(Values, StripChartsScrollAndKeepTheirColours)
{
    // Points run from 0.5 to 25 * 0.5 = 12.5, which gives the count and last value expected below.
    for (int i = 1; i <= 25; ++i)
        ASSERT_EQ(PlotStripChartPoint(main, PANEL_scPress, i * 0.5), 0);
    long long count = 0;
    double last = 0;
    ASSERT_EQ(EngineStripChartPointCount(main, PANEL_scPress, &count), 0);
    ASSERT_EQ(EngineStripChartLastPoint(main, PANEL_scPress, &last), 0);
    EXPECT_EQ(count, 25);
    EXPECT_DOUBLE_EQ(last, 12.5) << "beyond the y range, kept as plotted";
    // The count belongs to one chart: 25 points on scPress leave scVoltage at 0. Reusing the
    // variable, which holds 25, shows that the call really writes the 0.
    EXPECT_EQ(EngineStripChartPointCount(main, PANEL_scVoltage, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(PlotStripChartPoint(main, PANEL_ndPress, 1.0), ENGINE_ERR_BAD_ATTRIBUTE);

    ASSERT_EQ(SetCtrlAttribute(main, PANEL_scPress, ATTR_PLOT_BGCOLOR, 0xFFFFFF), 0);
    ASSERT_EQ(SetCtrlAttribute(main, PANEL_scPress, ATTR_GRID_COLOR, 0xC0C0C0), 0);
    ASSERT_EQ(SetTraceAttribute(main, PANEL_scPress, 1, ATTR_TRACE_COLOR, 0), 0);
    // The getters' results are not asserted, so the variables start at -1, which is none of the
    // expected colours. Starting trace at 0 would hide a getter that wrote nothing.
    int plot = -1, grid = -1, trace = -1;
    GetCtrlAttribute(main, PANEL_scPress, ATTR_PLOT_BGCOLOR, &plot);
    GetCtrlAttribute(main, PANEL_scPress, ATTR_GRID_COLOR, &grid);
    GetTraceAttribute(main, PANEL_scPress, 1, ATTR_TRACE_COLOR, &trace);
    EXPECT_EQ(plot, 0xFFFFFF);
    EXPECT_EQ(grid, 0xC0C0C0);
    EXPECT_EQ(trace, 0);
    // Trace 1 was accepted above; trace 2 is refused, as is a plot colour on a control that is not
    // a chart.
    EXPECT_EQ(GetTraceAttribute(main, PANEL_scPress, 2, ATTR_TRACE_COLOR, &trace),
              ENGINE_ERR_BAD_ATTRIBUTE);
    EXPECT_EQ(SetCtrlAttribute(main, PANEL_ndPress, ATTR_PLOT_BGCOLOR, 0), ENGINE_ERR_BAD_ATTRIBUTE);
}

TEST_F(Values, PanelTitleAndPosition)
{
    ASSERT_EQ(SetPanelAttribute(main, ATTR_TITLE, "Maker (maker.example) - Orvo_Daskel"), 0);
    EXPECT_EQ(EnginePanelWidget(main)->windowTitle(), "Maker (maker.example) - Orvo_Daskel");
    // The arguments are top, then left. ATTR_LEFT then replaces the 40 with 70 and must leave the
    // top at 120. QPoint takes x first, hence (70, 120) below.
    ASSERT_EQ(SetPanelPos(main, 120, 40), 0);
    ASSERT_EQ(SetPanelAttribute(main, ATTR_LEFT, 70), 0);
    ASSERT_EQ(DisplayPanel(main), 0);
    // Lets Qt handle the pending show and move events before the position is read back.
    EngineProcessEvents(0.05);
    int top = 0, left = 0;
    GetPanelAttribute(main, ATTR_TOP, &top);
    GetPanelAttribute(main, ATTR_LEFT, &left);
    EXPECT_EQ(top, 120);
    EXPECT_EQ(left, 70);
    EXPECT_EQ(EnginePanelWidget(main)->geometry().topLeft(), QPoint(70, 120));
    EXPECT_EQ(DiscardPanel(main), 0);
    EXPECT_EQ(DisplayPanel(main), ENGINE_ERR_BAD_PANEL);
    // The old handle is dead after DiscardPanel(), so the fixture's member gets a newly loaded
    // panel.
    main = LoadPanel(0, "Orvo_Daskel.uir", PANEL);
}

TEST(Engine, HeadlessMessagePopupWritesAndReturns)
{
    // An assertion, so that the test ends here instead of opening a popup when the engine is not
    // headless.
    ASSERT_TRUE(EngineIsHeadless());
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessagePopup("Orvo", "no answer"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Orvo: no answer\n");
}

TEST(Engine, ProjectDirAndPathnames)
{
    // The directory the program file is in, not the working directory.
    char dir[260];
    ASSERT_EQ(GetProjectDir(dir), 0);
    // On Linux /proc/self/exe is a link to the running program, which gives the expected directory
    // independently of the engine.
    EXPECT_EQ(std::filesystem::path(dir),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
    char path[260];
    ASSERT_EQ(MakePathname(dir, "Orvo_Daskel.ini", path), 0);
    EXPECT_EQ(std::string(path), std::string(dir) + "/Orvo_Daskel.ini");

    // 250 bytes, a slash and the 15 of the file name make 266, more than the 259 that fit beside
    // the NUL.
    std::string longDir(250, 'd');
    EXPECT_LT(MakePathname(longDir.c_str(), "Orvo_Daskel.ini", path), 0);
    EXPECT_LT(MakePathname("", "Orvo_Daskel.ini", path), 0) << "relative to nowhere in particular";
    // 253 + 1 + 5 = 259 characters, so with the NUL the 260-byte buffer is exactly full: the
    // longest path accepted.
    std::string fits(259 - 6, 'd'); // dir, slash and "a.ini"
    EXPECT_EQ(MakePathname(fits.c_str(), "a.ini", path), 0) << "259 bytes and the NUL fit";
    EXPECT_EQ(std::strlen(path), 259u);
}

TEST_F(Values, TextBoxLinesAreInsertedDeletedAndShown)
{
    const int traffic = LoadPanel(0, "Orvo_Daskel.uir", P_Traffic);
    ASSERT_GT(traffic, 0);
    const int box = P_Traffic_tbTraffic;
    // The text starts as "?", so a call that succeeds without writing cannot pass for an empty
    // box.
    auto lines = [&] {
        char text[256] = "?";
        EXPECT_EQ(GetCtrlVal(traffic, box, text, sizeof text), 0);
        return std::string(text);
    };
    int count = -1;
    ASSERT_EQ(GetNumTextBoxLines(traffic, box, &count), 0);
    EXPECT_EQ(count, 0);

    // Index -1 appends; any index from 0 to the count inserts before the line now there.
    ASSERT_EQ(InsertTextBoxLine(traffic, box, -1, "b"), 0);
    ASSERT_EQ(InsertTextBoxLine(traffic, box, 0, "a"), 0);
    // With two lines, index 2 is the end. The newline splits the text into two lines, giving a, b,
    // d, e; the next insert at 2 then puts c before d.
    ASSERT_EQ(InsertTextBoxLine(traffic, box, 2, "d\ne"), 0) << "at the count: after the last";
    ASSERT_EQ(InsertTextBoxLine(traffic, box, 2, "c"), 0);
    EXPECT_EQ(lines(), "a\nb\nc\nd\ne");
    // The arguments are first line and number of lines: two lines from index 1 are b and c.
    ASSERT_EQ(DeleteTextBoxLines(traffic, box, 1, 2), 0);
    EXPECT_EQ(lines(), "a\nd\ne");
    // A count of -1 deletes from the given line to the end, here just e.
    ASSERT_EQ(DeleteTextBoxLines(traffic, box, 2, -1), 0);
    EXPECT_EQ(lines(), "a\nd");

    // Outside the lines, nothing changes.
    EXPECT_EQ(InsertTextBoxLine(traffic, box, 3, "x"), ENGINE_ERR_INDEX);
    EXPECT_EQ(InsertTextBoxLine(traffic, box, -2, "x"), ENGINE_ERR_INDEX);
    // Two lines remain, so deleting two from index 1 would run past the end. The call is refused
    // whole rather than shortened.
    EXPECT_EQ(DeleteTextBoxLines(traffic, box, 1, 2), ENGINE_ERR_INDEX);
    // -1 has a meaning as an insert position and as a delete count, but not as the first line to
    // delete.
    EXPECT_EQ(DeleteTextBoxLines(traffic, box, -1, 1), ENGINE_ERR_INDEX);
    EXPECT_EQ(InsertTextBoxLine(traffic, box, -1, nullptr), ENGINE_ERR_BAD_TYPE);
    EXPECT_EQ(lines(), "a\nd");
    // Only a text box has lines.
    EXPECT_EQ(InsertTextBoxLine(main, PANEL_strPress, -1, "x"), ENGINE_ERR_BAD_TYPE);
    EXPECT_EQ(GetNumTextBoxLines(main, PANEL_strPress, &count), ENGINE_ERR_BAD_TYPE);

    // The view catches up at the next turn of the event loop.
    ASSERT_EQ(SetCtrlVal(traffic, box, "one\ntwo\nthree"), 0);
    // The model already counts three lines before the event loop has run; only the widget lags
    // behind.
    ASSERT_EQ(GetNumTextBoxLines(traffic, box, &count), 0);
    EXPECT_EQ(count, 3);
    EngineProcessEvents(0);
    auto *view = dynamic_cast<QPlainTextEdit *>(EngineControlWidget(traffic, box));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->toPlainText(), "one\ntwo\nthree");
    EXPECT_TRUE(view->isReadOnly());
    // The view still holds the old text until events are processed again.
    ASSERT_EQ(ResetTextBox(traffic, box, ""), 0);
    EngineProcessEvents(0);
    EXPECT_EQ(view->toPlainText(), "");
    // This test loaded the panel itself, so it also discards it.
    DiscardPanel(traffic);
}
