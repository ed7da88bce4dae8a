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
#include "configuration.h"
#include "display.h"
#include "events.h"
#include "faults.h"
#include "interpreter.h"
#include "line_replies.h"
#include "link.h"
#include "modem_lines.h"
#include "send_path.h"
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
    // The call is made for its seed; whatever it writes to `unused` is dropped.
    double unused = 0.0;
    GaussNoise(0, 1.0, seed, &unused);
    // The cast keeps the value: simulation.seed takes 0 to 2147483647 and reset passes 0, so a
    // negative seed does not come this way.
    Faults_Seed(static_cast<unsigned>(seed));
}

// For a request whose params are fine but which the program's present state cannot serve. It
// throws, so the steps after the call do not run, and the text becomes the error's reason.
[[noreturn]] void Not_Now(const char *why)
{
    throw ControlError{CONTROL_NOT_NOW, why};
}

// A number, integer or switch given, or what it was.
double Given(const json &params, const char *name, double was)
{
    // An absent param gives back `was`, so the caller can apply the result without asking whether
    // it was given. The type is not tested here: get<double> throws on a string, which the param
    // table has to refuse beforehand.
    return params.contains(name) ? params[name].get<double>() : was;
}

// Works like Given, for the settings held as int. A JSON true becomes 1 and false 0; a number is
// taken as it is.
int Given_Switch(const json &params, const char *name, int was)
{
    if (!params.contains(name))
        return was;
    const json &value = params[name];
    return value.is_boolean() ? value.get<bool>() : value.get<int>();
}

// Describes the port the driver has now, whether open or not. It is part of device.get's result,
// and so of device.set's too.
json Port_State(void)
{
    const auto &ports = Orvo_Configuration().ports;
    // The map holds just the ports that were given a SPEC, so a missing entry is normal and is
    // reported as null. COM3 without one gives "spec": null.
    auto device = ports.find(vexaDrv.rs232.port);
    // A negative result is no set of flags and has to be tested before the bits: -1 has every bit
    // set and would read as both cut and with a controller present.
    int line = Orvo_rs232GetLine(&vexaDrv.rs232, nullptr);
    return {{"com", vexaDrv.rs232.port},
            {"spec", device != ports.end() ? json(device->second) : json(nullptr)},
            {"open", vexaDrv.rs232.state == 1},
            {"connected", line >= 0 && !(line & ORVO_LINE_CUT)},
            {"controller", line >= 0 && (line & ORVO_LINE_PEER) != 0}};
}

// Reads the globals without changing them. The interval comes from the running timer through
// Orvo_Daskel_Interval, so after a device.set the reply shows the value in force, not the one
// asked for.
json Device_Get(const json &)
{
    // May be null when the selection has no name; the result then carries a JSON null, since
    // building a string from a null pointer is not allowed.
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

// The knob's own range, so the panel and the channel take the same values.
void Interval_Range(double *low, double *high)
{
    // The limits are read from the panel at each call, so the 0, 0 in the "interval" row are not
    // the range that counts; a knob given new limits needs no change here.
    GetCtrlAttribute(panelHandle, PANEL_ndDataGenTimeInterval, ATTR_MIN_VALUE, low);
    GetCtrlAttribute(panelHandle, PANEL_ndDataGenTimeInterval, ATTR_MAX_VALUE, high);
}

// Stands for "no limit of its own" while still being finite: it lies below the largest double,
// about 1.8e308, so an infinite value falls outside the range.
constexpr double HUGE_VALUE = 1e300;

// The params are all optional, so a request may change one setting and leave the rest. The table
// is handed on as a bare pointer, without a count, so the row with the null name has to stay last.
const ControlParam deviceSetParams[] = {
    {"pressure", CONTROL_NUMBER, false, -HUGE_VALUE, HUGE_VALUE, "the pressure reading"},
    {"noise_mean", CONTROL_NUMBER, false, -HUGE_VALUE, HUGE_VALUE, "the added noise's mean"},
    {"noise_sd", CONTROL_NUMBER, false, 0.0, HUGE_VALUE, "the added noise's standard deviation"},
    {"add_noise", CONTROL_BOOLEAN, false, 0, 0, "whether noise is added to the readings"},
    {"interval", CONTROL_NUMBER, false, 0, 0, "seconds between data ticks", false,
     Interval_Range},
    {"function", CONTROL_STRING, false, 0, 16,
     "the selected function: VOLT, CURR, TEMP, PRESS, ALL or None"},
    {"continuous", CONTROL_BOOLEAN, false, 0, 0, "whether data lines stream"},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};

// Works in two halves: the wanted values are gathered into locals, each starting from the present
// one, then applied. A new setting belongs in both halves, with any check that can refuse it in
// the first.
json Device_Set(const json &params)
{
    // Everything checked first: a bad value changes nothing.
    double pressure = Given(params, "pressure", Press);
    // The noise settings and the interval fall back to what is in force, so {"noise_sd": 0.5}
    // keeps the mean and the switch as they were.
    double mean = Given(params, "noise_mean", vexa_ini_setting.noiseMean);
    double stdDev = Given(params, "noise_sd", vexa_ini_setting.noiseStdDev);
    int addNoise = Given_Switch(params, "add_noise", vexa_ini_setting.addNoise);
    double interval = Given(params, "interval", Orvo_Daskel_Interval());
    int function = vexaDrv.funcSelect;
    if (params.contains("function")) {
        const std::string &name = params["function"].get_ref<const std::string &>();
        function = Function_Named(name.c_str());
        // FUNC_NONE is the answer both for the word None and for a name that is not known, so the
        // word itself is compared to tell the two apart.
        if (function == FUNC_NONE && !Ascii_Same_Word(name.c_str(), "None"))
            ControlBadParam("function", "one of VOLT, CURR, TEMP, PRESS, ALL or None");
    }
    int continuous = Given_Switch(params, "continuous", vexaDrv.contData);

    if (pressure != Press)
        Apply_Press(pressure);
    // Runs even when no noise param was given; the absent ones then carry the present settings,
    // which are written back to the record and the panel.
    Apply_Noise(addNoise, mean, stdDev);
    // Skipped when nothing changes, so a request about something else leaves the timer and the
    // stored dataGenInterval alone.
    if (interval != Orvo_Daskel_Interval())
        Apply_Data_Gen_Interval(interval);
    vexaDrv.funcSelect = function;
    // The new selection is already in the driver at this point, so Apply_Continuous finds the
    // function that goes with the request.
    if (continuous != vexaDrv.contData)
        Apply_Continuous(&vexaDrv, continuous);
    return Device_Get(json::object());
}

// The common reply of the simulation.* methods. They call it after acting, so the client sees the
// clock as the request left it.
json Clock_State(void)
{
    return {{"time", Simulation_Time()},
            {"paused", Simulation_Paused() != 0},
            {"speed", Simulation_Get_Speed()}};
}

json Simulation_Get(const json &)
{
    return Clock_State();
}

json Simulation_Pause_Method(const json &)
{
    Simulation_Pause();
    return Clock_State();
}

json Simulation_Resume_Method(const json &)
{
    Simulation_Resume();
    return Clock_State();
}

const ControlParam stepParams[] = {
    {"seconds", CONTROL_NUMBER, true, 0.0, 1e9, "signal seconds to move the clock on"},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};

json Simulation_Step_Method(const json &params)
{
    // operator[] on a const json needs the key to be there. The row's required flag is what makes
    // that so; an optional param would have to go through Given or value().
    Simulation_Step(params["seconds"].get<double>());
    return Clock_State();
}

// Above 0: pause is what stops the clock.
const ControlParam speedParams[] = {
    {"factor", CONTROL_NUMBER, true, 0.0, 1e6, "signal seconds per real second", true},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};

json Simulation_Speed_Method(const json &params)
{
    // A factor of 0.5 makes one signal second last two real ones; 2 fits two signal seconds into
    // one.
    Simulation_Speed(params["factor"].get<double>());
    return Clock_State();
}

// The upper limit is the largest 32-bit int, so get<int> in the handler cannot overflow.
const ControlParam seedParams[] = {
    {"seed", CONTROL_INTEGER, true, 0, 2147483647, "where the noise sequence restarts"},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};

json Simulation_Seed_Method(const json &params)
{
    Seed_Noise(params["seed"].get<int>());
    return Clock_State();
}

// Puts the run back to its start without restarting the program. Nothing here assigns the noise
// settings or the interval, so a test that changed those has to set them back itself.
json Simulation_Reset_Method(const json &)
{
    Simulation_Set_Time(0.0);
    // The same as simulation.seed with 0, so runs that each begin with a reset draw the same noise
    // and random fault bytes.
    Seed_Noise(0);
    // Id 0 stands for all the faults.
    Faults_Clear(0);
    Send_Path_Drop_Held();
    // device.get reports curr_time while simulation.get reports Simulation_Time(), so both are set
    // back; otherwise the two methods would disagree until curr_time is next updated.
    curr_time = 0.0;
    Volt = Curr = Temp = Noise = 0.0;
    // Pressure returns to the configured pressValue, not to zero like the readings above.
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

// Returns the new state of the line as plain JSON false, the value interface.is_connected gives
// for a cut line. The port is tested first, so a closed one is told as such and not as a failed
// cut.
json Interface_Disconnect(const json &)
{
    Need_Open_Port();
    if (Orvo_rs232SetLine(&vexaDrv.rs232, 0) != 1)
        Not_Now("the line could not be cut");
    // Reached after the cut has succeeded: a refused one has thrown above and leaves neither the
    // watch nor the event record changed.
    Line_Replies_Rewatch(&vexaDrv);
    Record_Interface(0);
    return false;
}

// The mirror of Interface_Disconnect, with 1 for a whole line, and with JSON true as its result.
// It also needs an open port.
json Interface_Connect(const json &)
{
    Need_Open_Port();
    if (Orvo_rs232SetLine(&vexaDrv.rs232, 1) != 1)
        Not_Now("the line could not be restored");
    Line_Replies_Rewatch(&vexaDrv);
    Record_Interface(1);
    return true;
}

// The same test as "connected" in Port_State. A negative line state reads as false here, where
// connect and disconnect answer a closed port with an error.
json Interface_Is_Connected(const json &)
{
    int line = Orvo_rs232GetLine(&vexaDrv.rs232, nullptr);
    return line >= 0 && !(line & ORVO_LINE_CUT);
}

// Has no param table: the params go to Faults_Inject whole, and the methods table names
// Faults_Describe_Params to describe them. The id returned is what faults.clear takes.
json Faults_Inject_Method(const json &params)
{
    return {{"id", Faults_Inject(params)}};
}

json Faults_List_Method(const json &)
{
    return Faults_List();
}

// Ids start at 1 because the handler uses 0 for an absent id, meaning all.
const ControlParam faultsClearParams[] = {
    {"id", CONTROL_INTEGER, false, 1, 2147483647, "the fault to clear (absent: all)"},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};

json Faults_Clear_Method(const json &params)
{
    int id = params.value("id", 0);
    // Counted before clearing, since the result is a difference: with three armed, one id gives 3
    // - 2 = 1 and no id gives 3 - 0 = 3.
    int before = Faults_Armed();
    if (!Faults_Clear(id))
        throw ControlError{CONTROL_BAD_PARAMS, "id: no fault " + std::to_string(id) + " is armed",
                           "id", "an armed fault's id"};
    return {{"cleared", before - Faults_Armed()}};
}

constexpr double LAST_SEQ = 9007199254740991.0; // 2^53 - 1: exact in every JSON reader
// An hour, in seconds: the longest time-out events.wait takes.
constexpr double MAX_WAIT = 3600.0;

const ControlParam eventsGetParams[] = {
    {"since", CONTROL_INTEGER, false, 0, LAST_SEQ, "events after this one (0: from the start)"},
    {"max", CONTROL_INTEGER, false, 1, EVENT_RING, "at most this many events"},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};

json Events_Get(const json &params)
{
    // Comes before the read, so that what it records can be part of this same answer.
    Record_Line_Watch(&vexaDrv);
    // value() returns the type of its default. 0ULL makes `since` an unsigned 64-bit number; a
    // plain 0 would read it as int and spoil sequence numbers above 2147483647.
    return Events_Since(params.value("since", 0ULL), params.value("max", EVENT_RING),
                        ControlReplyRoom());
}

const ControlParam eventsWaitParams[] = {
    {"type", CONTROL_STRING, false, 0, 32, "only events of this type (absent: any)"},
    {"since", CONTROL_INTEGER, false, 0, LAST_SEQ, "events after this one (0: from the start)"},
    {"timeout", CONTROL_NUMBER, false, 0, MAX_WAIT, "seconds to wait for one (absent: 0)"},
    {"max", CONTROL_INTEGER, false, 1, EVENT_RING, "at most this many events"},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};

// Answers once an event of the type is there; the channel asks again as
// events are recorded, and takes the empty answer at the time-out.
json Events_Wait(const json &params)
{
    Record_Line_Watch(&vexaDrv);
    std::string type = params.value("type", "");
    // An absent type becomes an empty string, passed on as a null pointer to mean any type.
    json found = Events_Since(params.value("since", 0ULL), params.value("max", EVENT_RING),
                              ControlReplyRoom(), type.empty() ? nullptr : type.c_str());
    double timeout = params.value("timeout", 0.0);
    // The throw is no failure: it hands the request back to be tried again. With a time-out of 5
    // and nothing found, the first call throws ControlWait{5}; a later call returns the events, or
    // the empty list once ControlWaitOver() is true. Without a time-out the empty list goes out at
    // once.
    if (found["events"].empty() && timeout > 0.0 && !ControlWaitOver())
        throw ControlWait{timeout};
    return found;
}

json Counters_Get_Method(const json &)
{
    Record_Line_Watch(&vexaDrv);
    return Counters_Get();
}

// A change a test made shows in the record, between the traffic before and
// after it, and on the panel at once.
template <ControlHandler handle, const char *name> json Recorded(const json &params)
{
    // The handler runs first, so one that throws is neither recorded nor shown. What the handler
    // records itself comes before the control event: a disconnect gives the interface event, then
    // "interface.disconnect".
    json result = handle(params);
    Record_Control(name);
    Show_Steering();
    return result;
}

// These are named arrays because a string literal cannot be a template argument. Each serves twice
// in its row of the table, as the method's name and as Recorded's, and the two must be the same or
// the event would name another method.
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

// Declared ahead because the table holds this handler and the handler reads the table.
json Rpc_Discover(const json &params);

// Each method with what it does and the params it takes, checked before it
// runs and described by rpc.discover.
const ControlMethod methods[] = {
    {"device.get", Device_Get, "the readings as of the last tick, the settings and the port"},
    {DEVICE_SET, Recorded<Device_Set, DEVICE_SET>,
     "changes settings as the panel or the protocol would; the result is as device.get's",
     deviceSetParams},
    {"simulation.get", Simulation_Get, "the signal clock: time, paused, speed"},
    {PAUSE, Recorded<Simulation_Pause_Method, PAUSE>, "stops the signal clock"},
    {RESUME, Recorded<Simulation_Resume_Method, RESUME>, "starts the signal clock again"},
    {STEP, Recorded<Simulation_Step_Method, STEP>, "moves the signal clock on", stepParams},
    {SPEED, Recorded<Simulation_Speed_Method, SPEED>, "sets the signal clock's speed",
     speedParams},
    {SEED, Recorded<Simulation_Seed_Method, SEED>,
     "restarts the noise and the faults' random bytes from a seed", seedParams},
    {RESET, Recorded<Simulation_Reset_Method, RESET>,
     "clock, readings, selection and faults as at start-up"},
    {DISCONNECT, Recorded<Interface_Disconnect, DISCONNECT>, "cuts the serial line"},
    {CONNECT, Recorded<Interface_Connect, CONNECT>, "restores the serial line"},
    {"interface.is_connected", Interface_Is_Connected, "whether the serial line is whole"},
    {"interface.lines", Interface_Lines,
     "the modem lines: sets the instrument's cts, dsr, cd and ri, reads the controller's dtr and rts",
     interfaceLinesParams},
    {INJECT, Recorded<Faults_Inject_Method, INJECT>,
     "arms a fault on the lines the instrument sends; the result is its id", nullptr,
     Faults_Describe_Params},
    {"faults.list", Faults_List_Method, "the armed faults"},
    {CLEAR, Recorded<Faults_Clear_Method, CLEAR>, "clears one armed fault, or all",
     faultsClearParams},
    {"events.get", Events_Get, "the recorded events after `since`: events, next, missed",
     eventsGetParams},
    {"events.wait", Events_Wait,
     "as events.get, for events of one type, once there is one or the time-out passed",
     eventsWaitParams},
    {"counters.get", Counters_Get_Method, "traffic counters over the whole run"},
    {"rpc.discover", Rpc_Discover, "this document: every method with its params (OpenRPC)"},
};

json Rpc_Discover(const json &)
{
    // Unlike the param tables, `methods` has no closing row, so its count goes with it at each
    // use.
    return ControlDiscover(methods, std::size(methods), "Orvo_Daskel control channel",
                           ORVO_DASKEL_VERSION);
}

void Print_Line(const char *line)
{
    Stderr_Line(line);
}

} // namespace

// Call it after the configuration is resolved; before that the record holds its defaults, in which
// `control` is empty and no channel opens.
int Orvo_Daskel_Control_Start(void)
{
    const Configuration &c = Orvo_Configuration();
    if (c.control.empty())
        return 0;
    // Set before the channel listens, so an events.wait from the first client is already woken by
    // new events.
    Events_Watch(ControlWake);
    return ControlStart(c.control.c_str(), methods, std::size(methods), Print_Line,
                        c.controlTokenFile.c_str());
}

void Orvo_Daskel_Control_Finish(void)
{
    // The watch goes first, so an event recorded during the stop does not wake a channel that is
    // closing.
    Events_Watch(nullptr);
    ControlStop();
}

std::string Orvo_Daskel_Control_Answer(std::string_view line)
{
    // Needs no open channel. The handlers are the real ones, so a request answered here changes
    // the program's globals as one from a client would.
    return ControlAnswer(line, methods, std::size(methods));
}
