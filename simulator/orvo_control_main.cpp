// orvo-control: one request on the simulator's control channel from the
// command line, for scripts and people.
//
//   orvo-control [--connect SPEC] [--token-file FILE] METHOD [JSON]
//
// Prints the result as JSON and exits 0; prints the error on standard error
// and exits 1. SPEC defaults to $ORVO_CONTROL; on TCP the token comes from
// FILE, else $ORVO_CONTROL_TOKEN_FILE, else the channel's default file.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "orvo_control.h"
#include "startup.h"
#include "system_help.h"

namespace {

// The wait for an ordinary reply; events.wait adds its own time-out to it.
constexpr double REPLY_TIMEOUT = 30.0;

// Also the man page's text (help2man), so the two never differ.
int Usage(FILE *to, int status)
{
    std::string tokenDefault = ThisSystemHelp().tokenDefault;
    const std::string indent = "\n                         ";
    // The default may span several lines, and each further one is indented to the column of the
    // option texts. The search steps over the inserted text, which itself begins with a line break
    // and would otherwise be found again without end.
    for (size_t at = 0; (at = tokenDefault.find('\n', at)) != std::string::npos;
         at += indent.size())
        tokenDefault.replace(at, 1, indent);
    std::fprintf(to,
                 "Usage: orvo-control [--connect SPEC] [--token-file FILE] METHOD [JSON]\n"
                 "Sends one JSON-RPC request to the control channel of a running Orvo_Daskel\n"
                 "and prints its result as JSON.\n\n"
                 "METHOD is a method of the channel (device.get, device.set, faults.inject,\n"
                 "...; see the README); JSON is its params object, e.g. '{\"pressure\": 7.5}'.\n\n"
                 "Options:\n"
                 "  -c, --connect SPEC     the channel: %s\n"
                 "                         (default: $ORVO_CONTROL)\n"
                 "  -t, --token-file FILE  on TCP, the file holding the channel's token\n"
                 "                         (default: $ORVO_CONTROL_TOKEN_FILE, else\n"
                 "                         %s,\n"
                 "                         as the program's listening line says)\n"
                 "  -h, --help             show this help and exit\n"
                 "  -V, --version          show the version and exit\n\n"
                 "Exit status: 0 with the result on standard output; 1 with the error on\n"
                 "standard error; 2 after a wrong command line.\n",
                 ThisSystemHelp().controlKinds, tokenDefault.c_str());
    return status;
}

// Returns the exit status for a failed request, so that main can report and leave in one
// statement.
int Fail(const std::string &message)
{
    std::fprintf(stderr, "orvo-control: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Only the default: the options are read afterwards, and --connect replaces it.
    const char *address = std::getenv("ORVO_CONTROL");
    static const option options[] = {
        {"connect", required_argument, nullptr, 'c'},
        {"token-file", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const char *tokenFile = nullptr;
    int opt;
    // The leading "+" stops the parsing at METHOD, so options must come before it. In "device.get
    // -c SPEC" the last two words count as operands, which makes three and ends with status 2.
    while ((opt = getopt_long(argc, argv, "+c:t:hV", options, nullptr)) != -1) {
        if (opt == 'c')
            address = optarg;
        else if (opt == 't')
            tokenFile = optarg;
        else if (opt == 'h')
            return Usage(stdout, 0);
        else if (opt == 'V') {
            std::printf("orvo-control %s\n", ORVO_DASKEL_VERSION);
            return 0;
        }
        else
            return Usage(stderr, 2);
    }
    if (optind >= argc || argc - optind > 2)
        return Usage(stderr, 2);
    if (address == nullptr || *address == '\0')
        return Fail("no control channel: give --connect SPEC or set ORVO_CONTROL");

    // One request is sent per connection, so a fixed id is enough.
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", argv[optind]}};
    if (optind + 1 < argc) {
        // With exceptions turned off, malformed text gives a discarded value, which is refused
        // here together with arrays and plain values. Without a JSON argument the request carries
        // no "params" at all.
        nlohmann::json params = nlohmann::json::parse(argv[optind + 1], nullptr, false);
        if (params.is_discarded() || !params.is_object())
            return Fail("the params must be one JSON object");
        request["params"] = std::move(params);
    }

    std::string error;
    int fd = ControlConnect(address, &error, tokenFile);
    if (fd < 0)
        return Fail(error);
    // The line end closes the request. An unindented dump stays on one line, since line breaks
    // inside strings are escaped.
    if (!ControlSend(fd, request.dump() + "\n"))
        return Fail("the control channel closed");
    // A wait answers at its own time-out at the latest.
    double waits = 0.0;
    const nlohmann::json *params = request.contains("params") ? &request["params"] : nullptr;
    // A time-out of 60 makes the read below wait up to 90. A negative one counts as 0, and one
    // that is not a number adds nothing, leaving it to the channel to judge.
    if (request["method"] == "events.wait" && params != nullptr && params->contains("timeout") &&
        (*params)["timeout"].is_number())
        waits = std::max(0.0, (*params)["timeout"].get<double>());
    std::string pending;
    bool tooLong = false;
    std::string line = ControlReadLine(fd, &pending, REPLY_TIMEOUT + waits, &tooLong);
    ControlClose(fd);
    // Tested before the line is parsed, so that an address which answers with something else gets
    // this hint and not merely "no reply".
    if (tooLong)
        return Fail("the reply passed " + std::to_string(CONTROL_MAX_READ_LINE) +
                    " bytes without a line end; is " + address + " a control channel?");

    nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
    if (line.empty() || reply.is_discarded() || !reply.is_object())
        return Fail("no reply from the control channel");
    // An error reply ends with status 1. A missing message or code falls back to "error" and 0, so
    // even an empty error object prints "error (0)".
    if (reply.contains("error")) {
        const nlohmann::json &e = reply["error"];
        return Fail(e.value("message", std::string("error")) + " (" +
                    std::to_string(e.value("code", 0)) + ")");
    }
    // A reply with neither an error nor a result prints null.
    std::printf("%s\n", reply.value("result", nlohmann::json()).dump().c_str());
    return 0;
}
