// Fuzz target: one line on the control channel, answered by the JSON-RPC
// layer and the program's fault methods, then the armed faults applied to
// a reply line and a value line.
//
// Checks: a reply is one JSON value (an object, or an array for a batch);
// a reply carries the request's id; errors use the standard codes; the
// faults leave a line of bounded size; the record stays readable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "events.h"
#include "faults.h"
#include "modem_lines.h"
#include "orvo_control.h"

using nlohmann::json;

namespace {

[[noreturn]] void Fail(const char *what, const std::string &detail = {})
{
    std::string text = std::string("control_fuzz: ") + what + ": " + detail + "\n";
    ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    static_cast<void>(written);
    std::abort();
}

json Inject(const json &params) { return {{"id", Faults_Inject(params)}}; }
json List(const json &) { return Faults_List(); }

const ControlParam clearParams[] = {
    {"id", CONTROL_INTEGER, false, 1, 2147483647, "a fault"},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};
json Clear(const json &params) { return Faults_Clear(params.value("id", 0)); }

const ControlParam eventsParams[] = {
    {"since", CONTROL_INTEGER, false, 0, 9007199254740991.0, "after"},
    {"type", CONTROL_STRING, false, 0, 32, "of a type"},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};
json Events(const json &params)
{
    std::string type = params.value("type", "");
    return Events_Since(params.value("since", 0ULL), 100, ControlReplyRoom(),
                        type.empty() ? nullptr : type.c_str());
}

const ControlParam valueParams[] = {
    {"x", CONTROL_NUMBER, false, -1e300, 1e300, "a number"},
    {"p", CONTROL_NUMBER, false, 0, 1, "above 0", true},
    {"b", CONTROL_BOOLEAN, false, 0, 0, "a switch"},
    {"s", CONTROL_STRING, false, 0, 64, "a text"},
    {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr},
};
json Values(const json &params) { return params; }

json Discover(const json &);

const ControlMethod methods[] = {
    {"faults.inject", Inject, "", nullptr, Faults_Describe_Params},
    {"faults.list", List, ""},
    {"faults.clear", Clear, "", clearParams},
    {"events.get", Events, "", eventsParams},
    {"params", Values, "", valueParams},
    {"rpc.discover", Discover, ""},
};

json Discover(const json &) { return ControlDiscover(methods, std::size(methods), "fuzz", "0"); }

bool StandardCode(int code)
{
    return code == CONTROL_PARSE_ERROR || code == CONTROL_INVALID_REQUEST ||
           code == CONTROL_UNKNOWN_METHOD || code == CONTROL_BAD_PARAMS ||
           code == CONTROL_INTERNAL_ERROR || code == CONTROL_NOT_NOW;
}

void CheckReply(const json &reply, const std::string &text)
{
    if (!reply.is_object() || reply.value("jsonrpc", "") != "2.0" || !reply.contains("id"))
        Fail("reply is no JSON-RPC reply", text);
    if (reply.contains("error") == reply.contains("result"))
        Fail("reply has not exactly one of error and result", text);
    if (reply.contains("error") && !StandardCode(reply["error"].value("code", 0)))
        Fail("error code", text);
    if (reply.contains("error") && reply["error"].value("code", 0) == CONTROL_INTERNAL_ERROR)
        Fail("a method failed inside", text);
}

} // namespace

// No port here: the record's watch of the line finds it closed.
int Orvo_rs232GetLine(Rs232Port *, unsigned *)
{
    return -1;
}

// Nor modem lines, so no breaks to record.
void Record_Breaks(Rs232Driver *) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (FILE *null = std::fopen("/dev/null", "w"))
        stderr = null;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view line(reinterpret_cast<const char *>(data), size);
    std::string text = ControlAnswer(line, methods, std::size(methods));
    if (!text.empty()) {
        json reply = json::parse(text, nullptr, false);
        if (reply.is_discarded())
            Fail("reply is not JSON", text);
        if (reply.is_array()) {
            if (reply.empty())
                Fail("empty batch reply", text);
            for (const json &one : reply)
                CheckReply(one, text);
        } else {
            CheckReply(reply, text);
            json request = json::parse(line, nullptr, false);
            if (request.is_object() && request.contains("id") && reply["id"] != request["id"] &&
                (request["id"].is_string() || request["id"].is_number()))
                Fail("reply id differs from the request's", text);
        }
    }

    // Whatever got armed acts on lines without breaking them, then goes.
    for (int kind : {LINE_REPLY, LINE_IDENTITY, LINE_VALUES, LINE_STREAM}) {
        Fault_Outcome out = Faults_Apply("1.5 -2 3e+10 4\r\n", kind);
        if (out.bytes.size() > 6000 || out.delay < 0)
            Fail("fault outcome", out.bytes);
    }
    Faults_Suspended();
    Faults_Clear(0);
    return 0;
}
