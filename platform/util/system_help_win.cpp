// Windows has no virtual ports, local control sockets or metrics server
// here, and no window: their options are not offered.
#include "system_help.h"

namespace {

// An option this system lacks keeps its entry with a null text, as port-group and metrics do, so
// code that reads a text must test it first. Backslashes are doubled for the compiler: the device
// in the first text reads \\.\COM12 when printed.
const HelpItem kOptions[] = {
    {"port", "COM N (1 to 255) is SPEC: a device (COM3, \\\\.\\COM12),\n"
             "tcp:[HOST:]PORT or rfc2217:[HOST:]PORT; repeatable\n"
             "[ORVO_COM<N>]"},
    {"port-group", nullptr},
    {"control", "serve the control channel on tcp:[HOST:]PORT\n"
                "[ORVO_CONTROL]"},
    {"metrics", nullptr},
    {"control-token", "the token a TCP control client must give is FILE's first\n"
                      "line (made, readable by you alone, when missing; default\n"
                      "%LOCALAPPDATA%\\Orvo_Daskel\\Orvo_control-PORT.token)\n"
                      "[ORVO_CONTROL_TOKEN_FILE]"},
    {"wire-timing", "pace bytes on COM and network ports as the baud\n"
                    "rate would on a wire [ORVO_WIRE_TIMING=1]"},
    {"strict-line", "deliver bytes between sides whose rate, size or parity\n"
                    "differ as a UART would: garbled, with framing and parity\n"
                    "errors (rfc2217: ports) [ORVO_STRICT_LINE=1]"},
};

const HelpItem kEnvironment[] = {
    {"APPDATA", "holds Orvo_Daskel\\Orvo_Daskel.ini when the program's\n"
                "directory cannot be written"},
    {"LOCALAPPDATA", "holds Orvo_Daskel\\, the control channel's token"},
};

// Filled by position in the order of SystemHelp's members. The false says that no window toolkit
// adds options here.
const SystemHelp kHelp{
    kOptions,
    "COM<N>",
    kEnvironment,
    "%APPDATA%\\Orvo_Daskel",
    false,
    "tcp:[HOST:]PORT",
    "%LOCALAPPDATA%\\Orvo_Daskel\\Orvo_control-PORT.token",
};

} // namespace

// The reference stays valid for the whole run, since the record and the tables behind its spans
// have static storage.
const SystemHelp &ThisSystemHelp()
{
    return kHelp;
}
