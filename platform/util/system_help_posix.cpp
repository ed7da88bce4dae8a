/*
 * Supplies the help wording for POSIX systems as constant data. Two tables pair a name with its
 * text, and one SystemHelp record refers to them through spans beside a few single strings. A
 * caller gets that record by reference from ThisSystemHelp, so it reads static storage and has
 * nothing to free.
 */
#include "system_help.h"

namespace {

// Adjacent literals join into one string, so each line of a text but the last carries its own
// '\n'; the line end after the last is left to whoever prints it.
const HelpItem kOptions[] = {
    {"port", "COM N (1 to 255) is SPEC: a device path (/dev/ttyUSB0),\n"
             "pty (a virtual port), pty:PATH (one published at PATH),\n"
             "tcp:[HOST:]PORT or rfc2217:[HOST:]PORT; repeatable\n"
             "[ORVO_COM<N>]"},
    {"port-group", "let GROUP open virtual ports too (their far end mode\n"
                   "0660, as a serial device's for dialout) [ORVO_PORT_GROUP]"},
    {"control", "serve the control channel on unix:PATH or\n"
                "tcp:[HOST:]PORT [ORVO_CONTROL]"},
    {"metrics", "serve Prometheus metrics at http://HOST:PORT/metrics\n"
                "(HOST 127.0.0.1 unless given) [ORVO_METRICS]"},
    {"control-token", "the token a TCP control client must give is FILE's first\n"
                      "line (made, mode 0600, when missing; default\n"
                      "Orvo_control-PORT.token in the runtime directory)\n"
                      "[ORVO_CONTROL_TOKEN_FILE]"},
    {"wire-timing", "pace bytes on virtual and network ports as the baud\n"
                    "rate would on a wire [ORVO_WIRE_TIMING=1]"},
    {"strict-line", "deliver bytes between sides whose rate, size or parity\n"
                    "differ as a UART would: garbled, with framing and parity\n"
                    "errors (virtual and rfc2217: ports) [ORVO_STRICT_LINE=1]"},
};

const HelpItem kEnvironment[] = {
    {"XDG_RUNTIME_DIR", "where virtual ports are published (else in orvo-<uid>,\n"
                        "a private directory in $TMPDIR or /tmp)"},
    {"XDG_CONFIG_HOME", "holds Orvo_Daskel/Orvo_Daskel.ini when the program's\n"
                        "directory cannot be written (default ~/.config)"},
};

// The values go by position, so they must keep the order of SystemHelp's members: two strings
// swapped would still compile. The spans take their lengths from the arrays.
const SystemHelp kHelp{
    kOptions,
    "/dev/ttyS<N-1>",
    kEnvironment,
    "$XDG_CONFIG_HOME/Orvo_Daskel",
    true,
    "unix:PATH or tcp:[HOST:]PORT",
    "Orvo_control-PORT.token in $XDG_RUNTIME_DIR, else in\n"
    "$TMPDIR/orvo-UID or /tmp/orvo-UID",
};

} // namespace

const SystemHelp &ThisSystemHelp()
{
    return kHelp;
}
