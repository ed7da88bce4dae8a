// The real panel resource, loaded through the engine: every control of both
// panels with its id, kind, label, callback, range and items.
#include "both_panels.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <qwt_abstract_scale.h>
#include <qwt_plot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Marks a range that is not checked. NaN is unequal even to itself, so the test has to ask
// std::isnan() and cannot compare with kNone.
constexpr double kNone = NAN;

// A row that stops after the callback gets kNone for both limits. A row with a range must give
// both, since the test looks at min alone to decide whether to check.
struct Expected {
    int panel;
    int id;
    const char *kind;
    const char *label; // as ATTR_LABEL_TEXT gives it
    const char *callback; // null: none
    double min = kNone;
    double max = kNone;
};

// The rows of each panel stand in the order of their ids, which start at 2. A control added in the
// middle of the resource would therefore shift the ids of all those after it.
const Expected kControls[] = {
    {P_RS232Dev, P_RS232Dev_cmdRS232DevSetCancel, "button", "Cancel", "cmdRS232DevSetCancel"},
    {P_RS232Dev, P_RS232Dev_cmdRS232DevSetOK, "button", "OK", "cmdRS232DevSetOK"},
    {P_RS232Dev, P_RS232Dev_txtDeviceSetting_2, "text",
     "연결을 시도할 장치의 통신설정을 점검해 주시기 바랍니다.", nullptr},
    {P_RS232Dev, P_RS232Dev_txtDeviceSetting, "text", "RS232 통신설정", nullptr},
    {P_RS232Dev, P_RS232Dev_ringDSStopBits, "ring", "Stop Bits", nullptr},
    {P_RS232Dev, P_RS232Dev_ringDSDataBits, "ring", "Data Bits", nullptr},
    {P_RS232Dev, P_RS232Dev_ringDSParity, "ring", "Parity", nullptr},
    {P_RS232Dev, P_RS232Dev_ringDSBaudRate, "ring", "Baud Rate", nullptr},
    {P_RS232Dev, P_RS232Dev_ringDSComPort, "ring", "COM Port", nullptr},
    {P_RS232Dev, P_RS232Dev_DECORATION, "decoration", "", nullptr},

    {PANEL, PANEL_nmCurrent, "meter", "", nullptr, -1, 1},
    {PANEL, PANEL_nmVoltage, "meter", "", nullptr, -10, 10},
    {PANEL, PANEL_ntTemperature, "thermometer", "", nullptr, -10, 100},
    {PANEL, PANEL_ndDataGenTimeInterval, "knob", "Time Interval", "ndDataGenTimeInterval", 0.3, 5.0},
    {PANEL, PANEL_ndPress, "knob", "", "ndPress", 0, 10},
    {PANEL, PANEL_scTemperature, "strip-chart", "", nullptr, -20, 110},
    {PANEL, PANEL_strPress, "string", "", nullptr},
    {PANEL, PANEL_scCurrent, "strip-chart", "", nullptr, -1.5, 1.5},
    {PANEL, PANEL_scVoltage, "strip-chart", "", nullptr, -15, 15},
    {PANEL, PANEL_numRGNStd, "numeric", "Standard Deviation", "numRGN"},
    {PANEL, PANEL_numRGNMean, "numeric", "Mean", "numRGN"},
    {PANEL, PANEL_TEXTMSG, "text", "Adding Random Gaussian Noise", nullptr},
    {PANEL, PANEL_canGrpBk, "canvas", "", "canGrpBk"},
    {PANEL, PANEL_TIMER, "timer", "", "TimerCB"},
    {PANEL, PANEL_DECORATION, "decoration", "", nullptr},
    {PANEL, PANEL_TEXTMSG_2, "text", "Data Generation", nullptr},
    {PANEL, PANEL_LED_Comm, "led-square", "Com1", "LED_Comm"},
    {PANEL, PANEL_TEXTMSG_3, "text", "Port Status", nullptr},
    {PANEL, PANEL_DECORATION_3, "decoration", "", nullptr},
    {PANEL, PANEL_TEXTMSG_4, "text",
     "RS-232 Port를 \n새로 설정하시려면,\n사각 LED를 클릭하세요.", nullptr},
    {PANEL, PANEL_LED_ComBusy, "led-round", "Busy", "LED_ComBusy"},
    {PANEL, PANEL_scPress, "strip-chart", "", nullptr, 0, 10},
    {PANEL, PANEL_TEXTMSG_8, "text", "Temperature (출력용)", nullptr},
    {PANEL, PANEL_TEXTMSG_7, "text", "Current (출력용)", nullptr},
    {PANEL, PANEL_DECORATION_6, "decoration", "", nullptr},
    {PANEL, PANEL_TEXTMSG_9, "text", "Press (입력용)", nullptr},
    {PANEL, PANEL_DECORATION_7, "decoration", "", nullptr},
    {PANEL, PANEL_TEXTMSG_6, "text", "Voltage (출력용)", nullptr},
    {PANEL, PANEL_DECORATION_4, "decoration", "", nullptr},
    {PANEL, PANEL_DECORATION_5, "decoration", "", nullptr},
    {PANEL, PANEL_strRGN, "string", "Noise value", nullptr},
    {PANEL, PANEL_strTemperature, "string", "", nullptr},
    {PANEL, PANEL_strCurrent, "string", "", nullptr},
    {PANEL, PANEL_strVoltage, "string", "", nullptr},
    {PANEL, PANEL_TEXTMSG_10, "text", "[s]", nullptr},
    {PANEL, PANEL_PICTURE, "picture", "", nullptr},
    {PANEL, PANEL_picOrvoLogo, "picture", "", "picOrvoLogo"},
    {PANEL, PANEL_chkRGN, "check-box", "Add Noise", "chkRGN"},
    {PANEL, PANEL_bsDataCont, "toggle-switch", "Continuous Data", "bsDataCont"},
    {PANEL, PANEL_DECORATION_2, "decoration", "", nullptr},
    {PANEL, PANEL_strTiming, "string", "", nullptr},
    {PANEL, PANEL_LED_Steered, "led-round", "Steered", nullptr},
    {PANEL, PANEL_txtSteered, "text", "", nullptr},
    {PANEL, PANEL_txtPortStatus, "text", "", nullptr},
};

class RealPanels : public BothPanels {
protected:
    // The table names panels by their ids in the resource, while the engine's functions take the
    // handles that loading returned. This turns the first into the second.
    int handle(int resourcePanel) const { return resourcePanel == PANEL ? main : dialog; }
};

std::string labelOf(int panel, int control)
{
    // Starts as "?" because many controls have an empty label. A read that leaves the buffer alone
    // then cannot pass for one of them.
    char text[256] = "?";
    EXPECT_EQ(GetCtrlAttribute(panel, control, ATTR_LABEL_TEXT, text, sizeof text), 0);
    return text;
}

// Gives each item as its shown text and the value stored with it. If the control is not a combo
// box the list stays empty, and the comparison in the test fails instead of crashing.
std::vector<std::pair<std::string, int>> ringItems(int panel, int control)
{
    auto *combo = dynamic_cast<QComboBox *>(EngineControlWidget(panel, control));
    std::vector<std::pair<std::string, int>> items;
    if (combo)
        for (int i = 0; i < combo->count(); ++i)
            items.emplace_back(combo->itemText(i).toStdString(), combo->itemData(i).toInt());
    return items;
}

// The range the control's widget was given: scale, y axis or spin box limits.
bool widgetRange(int panel, int control, double *min, double *max)
{
    // A null widget stays null through both casts and ends in the false below, with min and max
    // left untouched.
    QWidget *w = EngineControlWidget(panel, control);
    // QwtAbstractScale is a second base beside QWidget in Qwt's widgets, so the way to it needs a
    // dynamic_cast. A static_cast from QWidget would not compile.
    if (auto *scale = dynamic_cast<QwtAbstractScale *>(w)) {
        *min = scale->lowerBound();
        *max = scale->upperBound();
        return true;
    }
    // A chart keeps its range on the left axis, so that is the interval to compare with the table.
    if (auto *plot = dynamic_cast<QwtPlot *>(w)) {
        QwtInterval y = plot->axisInterval(QwtPlot::yLeft);
        *min = y.minValue();
        *max = y.maxValue();
        return true;
    }
    return false;
}

} // namespace

TEST_F(RealPanels, EveryControlHasItsIdKindLabelCallbackAndRange)
{
    // With ids from 2, ten controls end at 11 and 44 controls end at 45. The ids 12 and 46 are
    // thus the first free ones, and a control too many would show up here.
    EXPECT_EQ(EngineControlKind(dialog, 12), nullptr) << "the dialog has 10 controls";
    EXPECT_EQ(EngineControlKind(main, 46), nullptr) << "the main panel has 44 controls";
    for (const Expected &e : kControls) {
        SCOPED_TRACE("panel " + std::to_string(e.panel) + " control " + std::to_string(e.id));
        int p = handle(e.panel);
        const char *kind = EngineControlKind(p, e.id);
        ASSERT_NE(kind, nullptr);
        EXPECT_STREQ(kind, e.kind);
        EXPECT_EQ(labelOf(p, e.id), e.label);

        // The record grows across calls, so it is emptied for each control. What follows then
        // belongs to this control alone.
        recordedCalls().clear();
        // The event is raised directly, so controls a user cannot operate, such as the timer, are
        // checked too. It must return 0 even where no callback is set.
        ASSERT_EQ(EngineRaiseEvent(p, e.id, EVENT_COMMIT), 0);
        if (e.callback)
            EXPECT_EQ(recordedCalls(),
                      (std::vector<RecordedCall>{{e.callback, p, e.id, EVENT_COMMIT}}));
        else
            EXPECT_TRUE(recordedCalls().empty());

        double min = 0, max = 0;
        if (!std::isnan(e.min)) {
            // Asserted, because a widget of another kind gives no limits and the comparisons below
            // would then only test the zeros set above.
            ASSERT_TRUE(widgetRange(p, e.id, &min, &max));
            EXPECT_DOUBLE_EQ(min, e.min);
            EXPECT_DOUBLE_EQ(max, e.max);
        }
    }
}

TEST_F(RealPanels, PanelCallbacksTitlesAndIdsOfTheProgram)
{
    // The header's constants are compared with plain numbers, since using them on both sides would
    // hide a shift. PANEL_ndPress is 6 because four controls come before it and counting starts at
    // 2.
    EXPECT_EQ(P_RS232Dev, 1);
    EXPECT_EQ(PANEL, 2);
    EXPECT_EQ(PANEL_ndPress, 6);
    EXPECT_EQ(PANEL_TIMER, 15);
    EXPECT_EQ(PANEL_chkRGN, 39);
    EXPECT_EQ(PANEL_bsDataCont, 40);
    EXPECT_EQ(P_RS232Dev_ringDSComPort, 10);
    EXPECT_EQ(P_RS232Dev_ringDSStopBits, 6);

    char title[128];
    ASSERT_EQ(GetPanelAttribute(main, ATTR_TITLE, title, sizeof title), 0);
    EXPECT_STREQ(title, "Orvo RS-232 Simulator");
    ASSERT_EQ(GetPanelAttribute(dialog, ATTR_TITLE, title, sizeof title), 0);
    EXPECT_STREQ(title, "Device Setting(RS232)");

    // Control 0 stands for the panel itself, so these reach the panel callbacks. Nothing was
    // raised before in this test, so the record must hold just the two calls.
    EngineRaiseEvent(main, 0, EVENT_CLOSE);
    EngineRaiseEvent(dialog, 0, EVENT_CLOSE);
    EXPECT_EQ(recordedCalls(), (std::vector<RecordedCall>{{"PanelCB", main, 0, EVENT_CLOSE},
                                                          {"P_RS232DevCB", dialog, 0, EVENT_CLOSE}}));
}

TEST_F(RealPanels, RingsOfferExactlyTheirItemsAndStartAtTheirInitialItem)
{
    using Items = std::vector<std::pair<std::string, int>>;
    // In these two lists the values follow from the texts: "COM3" has 3 and "9600" has 9600. The
    // program reads the value, so a changed order of items would not change what it gets, but it
    // would fail here.
    Items com, baud;
    for (int i = 1; i <= 10; ++i)
        com.emplace_back("COM" + std::to_string(i), i);
    for (int b : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 56000,
                  57600, 115200, 128000, 256000})
        baud.emplace_back(std::to_string(b), b);
    const struct {
        int id;
        Items items;
        // The value of the item chosen at the start, not its index. For the baud rate that is
        // 9600, the seventh item, and for the parity it is 0, the value of "None".
        int initial;
    } rings[] = {
        {P_RS232Dev_ringDSStopBits, {{"1", 1}, {"2", 2}}, 1},
        {P_RS232Dev_ringDSDataBits, {{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}}, 8},
        {P_RS232Dev_ringDSParity,
         {{"None", 0}, {"Odd", 1}, {"Even", 2}, {"Mark", 3}, {"Space", 4}},
         0},
        {P_RS232Dev_ringDSBaudRate, baud, 9600},
        {P_RS232Dev_ringDSComPort, com, 1},
    };
    for (const auto &r : rings) {
        SCOPED_TRACE("ring " + std::to_string(r.id));
        EXPECT_EQ(ringItems(dialog, r.id), r.items);
        // No item of these rings has the value -1, so a read that changes nothing is noticed.
        int v = -1;
        ASSERT_EQ(GetCtrlVal(dialog, r.id, &v), 0);
        EXPECT_EQ(v, r.initial);
    }
}

TEST_F(RealPanels, InitialValuesTextsColoursAndTimer)
{
    const struct {
        int id;
        // Most of these start at 0, but the time interval starts at 0.5, since its knob's range
        // begins at 0.3 and 0 would lie outside it.
        double value;
    } numbers[] = {{PANEL_nmCurrent, 0},   {PANEL_nmVoltage, 0},  {PANEL_ntTemperature, 0},
                   {PANEL_ndDataGenTimeInterval, 0.5},            {PANEL_ndPress, 0},
                   {PANEL_numRGNStd, 0},   {PANEL_numRGNMean, 0}, {PANEL_LED_Comm, 0},
                   {PANEL_LED_ComBusy, 0}, {PANEL_chkRGN, 0},     {PANEL_bsDataCont, 0}};
    for (const auto &n : numbers) {
        // None of the expected values is -99, so a read that leaves v alone fails. Starting from 0
        // would let most of the rows pass.
        double v = -99;
        EXPECT_EQ(GetCtrlVal(main, n.id, &v), 0) << n.id;
        EXPECT_DOUBLE_EQ(v, n.value) << n.id;
    }
    const struct {
        int id;
        const char *text;
    } texts[] = {{PANEL_strPress, "3.56"},
                 {PANEL_strRGN, "0.243"},
                 {PANEL_strTemperature, "23.5 \u2103"},
                 {PANEL_strCurrent, "23.67 mA"},
                 {PANEL_strVoltage, "3.86 V"},
                 {PANEL_strTiming, "Replies: tick"}};
    for (const auto &t : texts) {
        char buf[64] = "";
        EXPECT_EQ(GetCtrlVal(main, t.id, buf, sizeof buf), 0) << t.id;
        EXPECT_STREQ(buf, t.text);
    }
    // The colours belong to trace 1 of each chart, the one the call below asks for.
    const struct {
        int id;
        int trace;
    } charts[] = {{PANEL_scTemperature, 0xFF3300},
                  {PANEL_scCurrent, 0xFFCCFF},
                  {PANEL_scVoltage, 0x00FFFF},
                  {PANEL_scPress, 0xFFCC00}};
    for (const auto &c : charts) {
        // Colours here are never negative, so -1 cannot be mistaken for one that was read.
        int colour = -1;
        EXPECT_EQ(GetTraceAttribute(main, c.id, 1, ATTR_TRACE_COLOR, &colour), 0);
        EXPECT_EQ(colour, c.trace) << c.id;
    }
    // The interval is in seconds and is read as a double, so fractions such as 0.2 can be set as
    // well.
    double interval = 0;
    EXPECT_EQ(GetCtrlAttribute(main, PANEL_TIMER, ATTR_INTERVAL, &interval), 0);
    EXPECT_DOUBLE_EQ(interval, 1.0);
}
