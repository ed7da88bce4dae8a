/*
 * Reads and sets the modem lines of the instrument's port for the control channel, and turns the
 * port's running count of breaks into single events. Both request steps go through Modem_Lines,
 * which throws when there are no lines to read, so a reply is built only from a valid state.
 * Record_Breaks instead stays silent on such a port and keeps the last count seen between calls.
 */
#include "modem_lines.h"

#include <nlohmann/json.hpp>

#include "events.h"
#include "orvo_control.h"

using nlohmann::json;

namespace {

struct Line {
    const char *name;
    int bit;
    bool output; // the instrument's, settable
};

const Line lines[] = {
    {"cts", ORVO_MODEM_CTS, true}, {"dsr", ORVO_MODEM_DSR, true}, {"cd", ORVO_MODEM_CD, true},
    {"ri", ORVO_MODEM_RI, true},   {"dtr", ORVO_MODEM_DTR, false}, {"rts", ORVO_MODEM_RTS, false},
};

// The port that lastBreaks belongs to; 0 while none could be read.
int watchedPort = 0;
unsigned lastBreaks = 0;

int Modem_Lines(unsigned *breaks)
{
    int state = Orvo_rs232GetModemLines(&vexaDrv.rs232, breaks);
    if (state == ORVO_MODEM_NONE)
        throw ControlError{CONTROL_NOT_NOW,
                           "this port has no modem lines (a virtual port's pseudo-terminal and a "
                           "tcp: port carry none; an rfc2217: port or a device has them)"};
    if (state < 0)
        throw ControlError{CONTROL_NOT_NOW, "the serial port is not open"};
    return state;
}

} // namespace

// The null name ends the table. The lines "dtr" and "rts" are left out because the controller
// drives them.
const ControlParam interfaceLinesParams[] = {
    {"cts", CONTROL_BOOLEAN, false, 0, 0, "the instrument's clear to send"},
    {"dsr", CONTROL_BOOLEAN, false, 0, 0, "the instrument's data set ready"},
    {"cd", CONTROL_BOOLEAN, false, 0, 0, "the instrument's carrier detect"},
    {"ri", CONTROL_BOOLEAN, false, 0, 0, "the instrument's ring indicator"},
    {nullptr, CONTROL_BOOLEAN, false, 0, 0, nullptr},
};

json Interface_Lines(const json &params)
{
    int state = Modem_Lines(nullptr);
    if (!params.empty()) {
        // Starting from the present state keeps the outputs not named: with cts and dsr on,
        // {"dsr": false} leaves cts on. Numbers count as well, nonzero meaning on.
        int outputs = state;
        for (const Line &l : lines)
            if (l.output && params.contains(l.name)) {
                const json &on = params[l.name];
                outputs = (on.is_boolean() ? on.get<bool>() : on.get<int>() != 0)
                              ? outputs | l.bit
                              : outputs & ~l.bit;
            }
        if (Orvo_rs232SetModemLines(&vexaDrv.rs232, outputs) != 1)
            throw ControlError{CONTROL_NOT_NOW, "the modem lines could not be set"};
        Record_Control("interface.lines");
    }
    unsigned breaks = 0;
    // Read again after setting, so the reply shows what the port now reports.
    state = Modem_Lines(&breaks);
    json result = {{"breaks", breaks}};
    for (const Line &l : lines)
        result[l.name] = (state & l.bit) != 0;
    return result;
}

void Record_Breaks(Rs232Driver *drv)
{
    unsigned breaks = 0;
    int state = Orvo_rs232GetModemLines(&drv->rs232, &breaks);
    if (state < 0 || drv->rs232.port != watchedPort) {
        // Another port (or none): its breaks count from its opening.
        watchedPort = state < 0 ? 0 : drv->rs232.port;
        lastBreaks = state < 0 ? 0 : breaks;
        return;
    }
    // One event for each new break: going from 2 to 5 records three and leaves lastBreaks at 5.
    for (; lastBreaks < breaks; lastBreaks++)
        Record_Break();
}
