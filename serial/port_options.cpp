/*
 * Overlays the options a caller filled in on the driver's defaults and hands the result to the
 * driver, whose zero for success becomes 1 and any other code 0.
 */
#include "Orvo_RS232.h"

#include "orvo_comport.h"
#include "orvo_port_options.h"

int Orvo_rs232SetPortOptions(int port, const Orvo_rs232PortOptions *options)
{
    ComPortOptions given;
    if (options) {
        if (options->device)
            given.device = options->device;
        // The unset marker leaves the default alone, so an explicit 0 can still switch wire timing
        // off.
        if (options->wireTiming != ORVO_RS232_UNSET)
            given.wireTiming = options->wireTiming != 0;
        if (options->latencyTimerMs != ORVO_RS232_UNSET)
            given.latencyTimerMs = options->latencyTimerMs;
        if (options->strictLine != ORVO_RS232_UNSET)
            given.strictLine = options->strictLine != 0;
        if (options->portGroup)
            given.portGroup = options->portGroup;
    }
    return SetComPortOptions(port, given) == 0 ? 1 : 0;
}
