/*
 * Keeps the panel in step with the program's globals, in both directions. Proc_Apply_Control and
 * Show_Steering push readings and state to the controls; the callbacks take what the user entered
 * back into the globals and settings. The Apply_ functions set a value and its control together,
 * so a change from elsewhere looks the same as one made on the panel. The data interval lives in
 * the panel's timer, which is both set and read here.
 */
#include "display.h"

#include <cstdio>
#include <string>

#include "Orvo_Daskel_uir.h"
#include "faults.h"
#include "link.h"
#include "orvo_engine.h"
#include "orvo_manips.h"
#include "settings.h"
#include "signal_generator.h"
#include "simulation.h"
#include "startup.h"

namespace {

constexpr int CHART_COUNT = 4;
constexpr int charts[CHART_COUNT] = {PANEL_scVoltage, PANEL_scCurrent, PANEL_scTemperature,
                                     PANEL_scPress};

constexpr int LIGHT_PLOT_COLOR = 0xFFFFFF;
constexpr int LIGHT_GRID_COLOR = 0xC0C0C0;
constexpr int LIGHT_TRACE_COLOR = 0x000000;

// The chart colour toggle: the scheme now shown, and the panel's own colours
// saved when the light scheme was switched on.
int lightScheme = 0;
// One plot and one grid colour serve all four charts; the trace colours are kept per chart, in the
// order of `charts`.
int savedPlotColor = 0;
int savedGridColor = 0;
int savedTraceColor[CHART_COUNT] = {0, 0, 0, 0};

} // namespace

// Adds one point to each strip chart per call, so it belongs once in a data tick; a second call
// would move the charts on without new data.
void Proc_Apply_Control(void)
{
    SetCtrlAttribute(panelHandle, PANEL_nmVoltage, ATTR_CTRL_VAL, Volt);
    SetCtrlAttribute(panelHandle, PANEL_nmCurrent, ATTR_CTRL_VAL, Curr);
    SetCtrlAttribute(panelHandle, PANEL_ntTemperature, ATTR_CTRL_VAL, Temp);
    SetCtrlAttribute(panelHandle, PANEL_ndPress, ATTR_CTRL_VAL, Press);

    Orvo_SetStringVal_AdjValUnit2(panelHandle, PANEL_strVoltage, Volt, "V", 4, 0);
    Orvo_SetStringVal_AdjValUnit2(panelHandle, PANEL_strCurrent, Curr, "A", 4, 0);
    Orvo_SetStringVal_AdjValUnit2(panelHandle, PANEL_strTemperature, Temp, UNIT_DEGREE_CELSIUS, 4,
                                  0);
    Orvo_SetStringVal(panelHandle, PANEL_strPress, Press, 0);

    PlotStripChartPoint(panelHandle, PANEL_scVoltage, Volt);
    PlotStripChartPoint(panelHandle, PANEL_scCurrent, Curr);
    PlotStripChartPoint(panelHandle, PANEL_scTemperature, Temp);
    PlotStripChartPoint(panelHandle, PANEL_scPress, Press);
}

// Builds one line of all that now steers the run, such as "clock paused, 2 faults armed, line
// cut". With nothing to tell, the lamp goes off and the text is cleared.
void Show_Steering(void)
{
    std::string why;
    auto add = [&why](const std::string &part) { why += (why.empty() ? "" : ", ") + part; };
    if (Simulation_Paused())
        add("clock paused");
    if (int faults = Faults_Armed(); faults > 0)
        add(std::to_string(faults) + (faults == 1 ? " fault armed" : " faults armed"));
    if (Faults_Suspended())
        add("instrument hung");
    int line = Orvo_rs232GetLine(&vexaDrv.rs232, nullptr);
    // The sign is tested first because a negative result has high bits set that could pass for the
    // cut flag.
    if (line >= 0 && (line & ORVO_LINE_CUT))
        add("line cut");
    SetCtrlVal(panelHandle, PANEL_LED_Steered, why.empty() ? 0 : 1);
    SetCtrlVal(panelHandle, PANEL_txtSteered, why.c_str());

    // Beside it, why the port is not open: a window started from the
    // desktop has no standard error to read.
    static std::string shownFailure;
    std::string failure = Orvo_Simulator_RS232_Failure(&vexaDrv);
    // Written on a change alone, which includes the change back to an empty text once the failure
    // is over.
    if (failure != shownFailure) {
        shownFailure = failure;
        SetCtrlVal(panelHandle, PANEL_txtPortStatus, failure.c_str());
    }
}

// Brings the interval within the floor and ceiling, gives it to the timer and the knob, and
// returns the value used. A caller that stores the interval must store this result, not its own
// argument.
double Orvo_Daskel_Set_Interval(double seconds)
{
    if (!(seconds >= INTERVAL_FLOOR)) // NaN too
        seconds = INTERVAL_FLOOR;
    if (seconds > INTERVAL_CEILING)
        seconds = INTERVAL_CEILING;
    SetCtrlAttribute(panelHandle, PANEL_TIMER, ATTR_INTERVAL, seconds);
    SetCtrlVal(panelHandle, PANEL_ndDataGenTimeInterval, seconds);

    // The knob's own label, read before it is ever changed.
    static char label[64] = "";
    if (label[0] == '\0')
        GetCtrlAttribute(panelHandle, PANEL_ndDataGenTimeInterval, ATTR_LABEL_TEXT, label,
                         sizeof label);
    double lowest = 0.0, highest = 0.0;
    GetCtrlAttribute(panelHandle, PANEL_ndDataGenTimeInterval, ATTR_MIN_VALUE, &lowest);
    GetCtrlAttribute(panelHandle, PANEL_ndDataGenTimeInterval, ATTR_MAX_VALUE, &highest);
    char shown[96];
    // The accepted interval may lie outside what the knob can show, so the label then tells it: a
    // knob from 0.1 to 5 labelled "Interval" reads "Interval: 10 s" for 10 seconds. Back in range,
    // the plain label returns.
    if (seconds < lowest || seconds > highest)
        std::snprintf(shown, sizeof shown, "%s: %g s", label, seconds);
    else
        std::snprintf(shown, sizeof shown, "%s", label);
    SetCtrlAttribute(panelHandle, PANEL_ndDataGenTimeInterval, ATTR_LABEL_TEXT, shown);
    return seconds;
}

// Asks the timer, which holds the interval in force, and not the knob or the stored setting.
double Orvo_Daskel_Interval(void)
{
    double seconds = 0.0;
    GetCtrlAttribute(panelHandle, PANEL_TIMER, ATTR_INTERVAL, &seconds);
    return seconds;
}

void Apply_Data_Gen_Interval(double seconds)
{
    // Stores the limited value, so the setting and the timer agree.
    vexa_ini_setting.dataGenInterval = Orvo_Daskel_Set_Interval(seconds);
}

void Apply_Noise(int addNoise, double mean, double stdDev)
{
    // Brought to 0 or 1, as the check box and device.get's add_noise expect a plain switch.
    vexa_ini_setting.addNoise = addNoise ? 1 : 0;
    vexa_ini_setting.noiseMean = mean;
    vexa_ini_setting.noiseStdDev = stdDev;
    SetCtrlVal(panelHandle, PANEL_chkRGN, vexa_ini_setting.addNoise);
    SetCtrlVal(panelHandle, PANEL_numRGNMean, mean);
    SetCtrlVal(panelHandle, PANEL_numRGNStd, stdDev);
}

int ndDataGenTimeInterval(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT) {
        double seconds = 0.0;
        GetCtrlVal(panelHandle, PANEL_ndDataGenTimeInterval, &seconds);
        // The limited value is written back to the knob, so the user sees what was really taken.
        Apply_Data_Gen_Interval(seconds);
    }
    return 0;
}

int ndPress(int, int, int event, void *, int, int)
{
    // EVENT_VAL_CHANGED lets the reading follow while the control is still being moved. The text
    // is updated at once; the chart gets its point with the next Proc_Apply_Control.
    if (event == EVENT_COMMIT || event == EVENT_VAL_CHANGED) {
        GetCtrlVal(panelHandle, PANEL_ndPress, &Press);
        Orvo_SetStringVal(panelHandle, PANEL_strPress, Press, 0);
    }
    return 0;
}

int numRGN(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT) {
        // Both fields are read whichever was committed, so one callback can serve the two.
        GetCtrlVal(panelHandle, PANEL_numRGNMean, &vexa_ini_setting.noiseMean);
        GetCtrlVal(panelHandle, PANEL_numRGNStd, &vexa_ini_setting.noiseStdDev);
    }
    return 0;
}

int chkRGN(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        GetCtrlVal(panelHandle, PANEL_chkRGN, &vexa_ini_setting.addNoise);
    return 0;
}

int bsDataCont(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        GetCtrlVal(panelHandle, PANEL_bsDataCont, &vexaDrv.contData);
    return 0;
}

int canGrpBk(int, int, int event, void *, int, int)
{
    if (event != EVENT_LEFT_DOUBLE_CLICK)
        return 0;

    int plotColor = 0;
    int gridColor = 0;
    int traceColor[CHART_COUNT];

    // Flipped first, so the branches below go by the scheme being switched to. The colours are
    // saved on the way into the light scheme alone; saving them on the way back would overwrite
    // the panel's own with the light ones.
    lightScheme = !lightScheme;
    if (lightScheme) {
        for (int i = 0; i < CHART_COUNT; i++) {
            Orvo_GetGraphColor_PlotGrid(panelHandle, charts[i], &savedPlotColor, &savedGridColor);
            // The 1 is the trace number: each chart's first trace is the one recoloured, here and
            // when the colours are set below.
            GetTraceAttribute(panelHandle, charts[i], 1, ATTR_TRACE_COLOR, &savedTraceColor[i]);
        }
        plotColor = LIGHT_PLOT_COLOR;
        gridColor = LIGHT_GRID_COLOR;
        for (int i = 0; i < CHART_COUNT; i++)
            traceColor[i] = LIGHT_TRACE_COLOR;
    } else {
        plotColor = savedPlotColor;
        gridColor = savedGridColor;
        for (int i = 0; i < CHART_COUNT; i++)
            traceColor[i] = savedTraceColor[i];
    }

    for (int i = 0; i < CHART_COUNT; i++)
        Orvo_SetGraphColor_PlotGrid(panelHandle, charts[i], plotColor, gridColor);
    for (int i = 0; i < CHART_COUNT; i++)
        SetTraceAttribute(panelHandle, charts[i], 1, ATTR_TRACE_COLOR, traceColor[i]);
    return 0;
}

int picOrvoLogo(int, int, int, void *, int, int)
{
    return 0;
}
