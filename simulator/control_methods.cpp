// Each method is a procedure on the program's globals, run on the event
// loop between ticks, so a tick never sees a change half made: params are
// all checked before anything changes.
#include "control_methods.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Orvo_Daskel_uir.h"
#include "ascii_case.h"
#include "control_params.h"
#include "display.h"
#include "events.h"
#include "faults.h"
#include "interpreter.h"
#include "link.h"
#include "orvo_analysis.h"
#include "orvo_control.h"
#include "orvo_engine.h"
#include "settings.h"
#include "signal_generator.h"
#include "simulation.h"
#include "startup.h"
#include "stderr_lines.h"

using nlohmann::json;

namespace {

// The generator's noise sequence and the faults' random bytes restart
// together, so one seed makes a whole run repeat.
void Seed_Noise(int seed)
{
    double unused = 0.0;
    GaussNoise(0, 1.0, seed, &unused);
    Faults_Seed(static_cast<unsigned>(seed));
}

[[noreturn]] void Not_Now(const char *why)
{
    throw ControlError{CONTROL_NOT_NOW, why};
}

void No_Params(const json &params)
{
    static const char *const none[] = {nullptr};
    Params_Only(params, none);
}

json Port_State(void)
{
    char name[16];
    std::snprintf(name, sizeof name, "ORVO_COM%d", vexaDrv.rs232.port);
    const char *address = std::getenv(name);
    int line = Orvo_rs232GetLine(&vexaDrv.rs232, nullptr);
    return {{"com", vexaDrv.rs232.port},
            {"spec", address != nullptr ? json(address) : json(nullptr)},
            {"open", vexaDrv.rs232.state == 1},
            {"connected", line >= 0 && !(line & ORVO_LINE_CUT)},
            {"controller", line >= 0 && (line & ORVO_LINE_PEER) != 0}};
}

json Device_Get(const json &params)
{
    No_Params(params);
    const char *function = Function_Name(vexaDrv.funcSelect);
    return {{"time", curr_time},
            {"voltage", Volt},
            {"current", Curr},
            {"temperature", Temp},
            {"pressure", Press},
            {"noise", Noise},
            {"noise_mean", vexa_ini_setting.noiseMean},
            {"noise_sd", vexa_ini_setting.noiseStdDev},
            {"add_noise", vexa_ini_setting.addNoise != 0},
            {"interval", Orvo_Daskel_Interval()},
            {"function", function != nullptr ? json(function) : json(nullptr)},
            {"continuous", vexaDrv.contData != 0},
            {"port", Port_State()}};
}

json Device_Set(const json &params)
{
    static const char *const names[] = {"pressure", "noise_mean", "noise_sd", "add_noise",
                                        "interval", "function",   "continuous", nullptr};
    Params_Only(params, names);

    // Everything checked first: a bad value changes nothing.
    const double huge = 1e300;
    double pressure = Press;
    if (Params_Has(params, "pressure"))
        pressure = Params_Number(params, "pressure", -huge, huge);
    double mean = vexa_ini_setting.noiseMean;
    if (Params_Has(params, "noise_mean"))
        mean = Params_Number(params, "noise_mean", -huge, huge);
    double stdDev = vexa_ini_setting.noiseStdDev;
    if (Params_Has(params, "noise_sd"))
        stdDev = Params_Number(params, "noise_sd", 0.0, huge);
    int addNoise = vexa_ini_setting.addNoise;
    if (Params_Has(params, "add_noise"))
        addNoise = Params_Bool(params, "add_noise");
    double interval = Orvo_Daskel_Interval();
    if (Params_Has(params, "interval")) {
        double low = 0.0, high = 0.0;
        GetCtrlAttribute(panelHandle, PANEL_ndDataGenTimeInterval, ATTR_MIN_VALUE, &low);
        GetCtrlAttribute(panelHandle, PANEL_ndDataGenTimeInterval, ATTR_MAX_VALUE, &high);
        interval = Params_Number(params, "interval", low, high);
    }
    int function = vexaDrv.funcSelect;
    if (Params_Has(params, "function")) {
        const std::string &name = Params_String(params, "function", 16);
        function = Function_Named(name.c_str());
        if (function == FUNC_NONE && !Ascii_Same_Word(name.c_str(), "None"))
            throw ControlError{CONTROL_BAD_PARAMS,
                               "function: one of VOLT, CURR, TEMP, PRESS, ALL or None"};
    }
    int continuous = vexaDrv.contData;
    if (Params_Has(params, "continuous"))
        continuous = Params_Bool(params, "continuous");

    if (pressure != Press)
        Apply_Press(pressure);
    Apply_Noise(addNoise, mean, stdDev);
    if (interval != Orvo_Daskel_Interval())
        Apply_Data_Gen_Interval(interval);
    vexaDrv.funcSelect = function;
    if (continuous != vexaDrv.contData)
        Apply_Continuous(&vexaDrv, continuous);
    return Device_Get(json::object());
}

json Clock_State(void)
{
    return {{"time", Simulation_Time()},
            {"paused", Simulation_Paused() != 0},
            {"speed", Simulation_Get_Speed()}};
}

json Simulation_Get(const json &params)
{
    No_Params(params);
    return Clock_State();
}

json Simulation_Pause_Method(const json &params)
{
    No_Params(params);
    Simulation_Pause();
    return Clock_State();
}

json Simulation_Resume_Method(const json &params)
{
    No_Params(params);
    Simulation_Resume();
    return Clock_State();
}

json Simulation_Step_Method(const json &params)
{
    static const char *const names[] = {"seconds", nullptr};
    Params_Only(params, names);
    Simulation_Step(Params_Number(params, "seconds", 0.0, 1e9));
    return Clock_State();
}

json Simulation_Speed_Method(const json &params)
{
    static const char *const names[] = {"factor", nullptr};
    Params_Only(params, names);
    double factor = Params_Number(params, "factor", 0.0, 1e6);
    if (factor <= 0.0)
        throw ControlError{CONTROL_BAD_PARAMS, "factor: must be above 0 (pause stops the clock)"};
    Simulation_Speed(factor);
    return Clock_State();
}

json Simulation_Seed_Method(const json &params)
{
    static const char *const names[] = {"seed", nullptr};
    Params_Only(params, names);
    Seed_Noise(static_cast<int>(Params_Integer(params, "seed", 0, 2147483647)));
    return Clock_State();
}

json Simulation_Reset_Method(const json &params)
{
    No_Params(params);
    Simulation_Set_Time(0.0);
    Seed_Noise(0);
    Faults_Clear(0);
    Orvo_Simulator_RS232_Drop_Held();
    curr_time = 0.0;
    Volt = Curr = Temp = Noise = 0.0;
    Apply_Press(vexa_ini_setting.pressValue);
    vexaDrv.funcSelect = FUNC_VOLT;
    Apply_Continuous(&vexaDrv, 0);
    return Clock_State();
}

// Only an open port has a line to cut.
void Need_Open_Port(void)
{
    if (vexaDrv.rs232.state != 1)
        Not_Now("the serial port is not open");
}

json Interface_Disconnect(const json &params)
{
    No_Params(params);
    Need_Open_Port();
    if (Orvo_rs232SetLine(&vexaDrv.rs232, 0) != 1)
        Not_Now("the line could not be cut");
    Record_Interface(0);
    return false;
}

json Interface_Connect(const json &params)
{
    No_Params(params);
    Need_Open_Port();
    if (Orvo_rs232SetLine(&vexaDrv.rs232, 1) != 1)
        Not_Now("the line could not be restored");
    Record_Interface(1);
    return true;
}

json Interface_Is_Connected(const json &params)
{
    No_Params(params);
    int line = Orvo_rs232GetLine(&vexaDrv.rs232, nullptr);
    return line >= 0 && !(line & ORVO_LINE_CUT);
}

json Faults_Inject_Method(const json &params)
{
    return {{"id", Faults_Inject(params)}};
}

json Faults_List_Method(const json &params)
{
    No_Params(params);
    return Faults_List();
}

json Faults_Clear_Method(const json &params)
{
    static const char *const names[] = {"id", nullptr};
    Params_Only(params, names);
    int id = Params_Has(params, "id") ? static_cast<int>(Params_Integer(params, "id", 1, 2147483647)) : 0;
    int before = Faults_Armed();
    if (!Faults_Clear(id))
        throw ControlError{CONTROL_BAD_PARAMS, "id: no fault " + std::to_string(id) + " is armed"};
    return {{"cleared", before - Faults_Armed()}};
}

json Events_Get(const json &params)
{
    static const char *const names[] = {"since", "max", nullptr};
    Params_Only(params, names);
    long long since = Params_Has(params, "since")
                          ? Params_Integer(params, "since", 0, 9007199254740991LL)
                          : 0;
    long long max = Params_Has(params, "max")
                        ? Params_Integer(params, "max", 1, static_cast<long long>(EVENT_RING))
                        : static_cast<long long>(EVENT_RING);
    Record_Line_Watch(&vexaDrv);
    return Events_Since(static_cast<unsigned long long>(since), static_cast<size_t>(max));
}

json Counters_Get_Method(const json &params)
{
    No_Params(params);
    Record_Line_Watch(&vexaDrv);
    return Counters_Get();
}

// A change a test made shows in the record, between the traffic before and
// after it, and on the panel at once.
template <ControlHandler handle, const char *name> json Recorded(const json &params)
{
    json result = handle(params);
    Record_Control(name);
    Show_Steering();
    return result;
}

constexpr char DEVICE_SET[] = "device.set";
constexpr char PAUSE[] = "simulation.pause";
constexpr char RESUME[] = "simulation.resume";
constexpr char STEP[] = "simulation.step";
constexpr char SPEED[] = "simulation.speed";
constexpr char SEED[] = "simulation.seed";
constexpr char RESET[] = "simulation.reset";
constexpr char DISCONNECT[] = "interface.disconnect";
constexpr char CONNECT[] = "interface.connect";
constexpr char INJECT[] = "faults.inject";
constexpr char CLEAR[] = "faults.clear";

const ControlMethod methods[] = {
    {"device.get", Device_Get},
    {DEVICE_SET, Recorded<Device_Set, DEVICE_SET>},
    {"simulation.get", Simulation_Get},
    {PAUSE, Recorded<Simulation_Pause_Method, PAUSE>},
    {RESUME, Recorded<Simulation_Resume_Method, RESUME>},
    {STEP, Recorded<Simulation_Step_Method, STEP>},
    {SPEED, Recorded<Simulation_Speed_Method, SPEED>},
    {SEED, Recorded<Simulation_Seed_Method, SEED>},
    {RESET, Recorded<Simulation_Reset_Method, RESET>},
    {DISCONNECT, Recorded<Interface_Disconnect, DISCONNECT>},
    {CONNECT, Recorded<Interface_Connect, CONNECT>},
    {"interface.is_connected", Interface_Is_Connected},
    {INJECT, Recorded<Faults_Inject_Method, INJECT>},
    {"faults.list", Faults_List_Method},
    {CLEAR, Recorded<Faults_Clear_Method, CLEAR>},
    {"events.get", Events_Get},
    {"counters.get", Counters_Get_Method},
};

void Print_Line(const char *line)
{
    Stderr_Line(line);
}

} // namespace

int Orvo_Daskel_Control_Start(void)
{
    const char *where = std::getenv("ORVO_CONTROL");
    if (where == nullptr || *where == '\0')
        return 0;
    return ControlStart(where, methods, std::size(methods), Print_Line);
}

void Orvo_Daskel_Control_Finish(void)
{
    ControlStop();
}

std::string Orvo_Daskel_Control_Answer(std::string_view line)
{
    return ControlAnswer(line, methods, std::size(methods));
}
