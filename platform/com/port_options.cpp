/*
 * Keeps the options a program sets for each port and answers what applies to a port when asked.
 * SetComPortOptions checks a set of options and stores it in a table indexed by port number. Each
 * of the query functions looks there first and turns to an ORVO_ environment variable only for an
 * option left unset, so a program's choice wins over the environment. The environment is read anew
 * at each such query, and a switch or latency value that cannot be understood is reported through
 * ComMessage.
 */
#include "port_options.h"

#include "orvo_comport.h"
#include "orvo_latency_timer.h"
#include "orvo_port_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Made when a program first sets options, so one that sets none pays
// nothing; freed at exit or when the library is unloaded, after the driver
// has closed its ports (its handler is registered later, at the first open,
// so it runs first).
std::unique_ptr<ComPortOptions[]> g_options;
std::once_flag g_made;
const ComPortOptions g_none;

const ComPortOptions &optionsOf(int port)
{
    // A port out of range, or a table not made yet, gives the empty options, so the queries fall
    // through to the environment.
    return g_options && port >= COM_MIN_PORT && port <= COM_MAX_PORT ? g_options[port] : g_none;
}

} // namespace

int SetComPortOptions(int port, const ComPortOptions &options)
{
    if (port < COM_MIN_PORT || port > COM_MAX_PORT)
        return COM_ERR_BAD_PORT;
    // Checked before anything is stored, so a refused call leaves the port's earlier options in
    // force. 0 passes and means off.
    if (options.latencyTimerMs &&
        (*options.latencyTimerMs < 0 || *options.latencyTimerMs > LATENCY_TIMER_MAX_MS))
        return COM_ERR_BAD_PARAMETER;
    // One element more than the highest port, so the port number is the index without an offset.
    std::call_once(g_made,
                   [] { g_options = std::make_unique<ComPortOptions[]>(COM_MAX_PORT + 1); });
    // Replaces the whole set: an option given in an earlier call but unset in this one goes back
    // to the environment.
    g_options[port] = options;
    return 0;
}

bool wireTimingOption(int port)
{
    const ComPortOptions &given = optionsOf(port);
    if (given.wireTiming)
        return *given.wireTiming;
    const char *wire = std::getenv("ORVO_WIRE_TIMING");
    // Unset, empty and "0" are a silent no. Only the exact text "1" turns it on, so "01" or "yes"
    // gets the message and stays off.
    if (!wire || !*wire || std::strcmp(wire, "0") == 0)
        return false;
    if (std::strcmp(wire, "1") == 0)
        return true;
    ComMessage("COM%d: ORVO_WIRE_TIMING=%s: expected 1 or 0; wire timing is off", port, wire);
    return false;
}

int latencyTimerOption(int port)
{
    const ComPortOptions &given = optionsOf(port);
    if (given.latencyTimerMs)
        return *given.latencyTimerMs;
    int ms = 0;
    const char *latency = std::getenv("ORVO_LATENCY_TIMER");
    // An unset or empty variable never reaches the parser and leaves 0, the timer off.
    if (latency && *latency && !Parse_Latency_Timer(latency, ms))
        ComMessage("COM%d: ORVO_LATENCY_TIMER=%s: expected whole milliseconds, 0 (off) to %d; "
                   "the latency timer is off",
                   port, latency, LATENCY_TIMER_MAX_MS);
    return ms;
}

bool strictLineOption(int port)
{
    const ComPortOptions &given = optionsOf(port);
    if (given.strictLine)
        return *given.strictLine;
    const char *value = std::getenv("ORVO_STRICT_LINE");
    if (!value || !*value || std::strcmp(value, "0") == 0)
        return false;
    if (std::strcmp(value, "1") == 0)
        return true;
    ComMessage("COM%d: ORVO_STRICT_LINE=%s: expected 1 or 0; the line is not strict", port, value);
    return false;
}

const char *portDevice(int port)
{
    const ComPortOptions &given = optionsOf(port);
    // The pointer leads into the stored options, so it holds only until they are next set for this
    // port. An empty string given here still hides the environment.
    if (given.device)
        return given.device->c_str();
    char name[16];
    // Port 3 reads ORVO_COM3; nullptr comes back when that is not set.
    std::snprintf(name, sizeof name, "ORVO_COM%d", port);
    return std::getenv(name);
}

const char *portGroupName(int port)
{
    const ComPortOptions &given = optionsOf(port);
    // Unlike the device, the group has one variable shared by all ports.
    return given.portGroup ? given.portGroup->c_str() : std::getenv("ORVO_PORT_GROUP");
}
