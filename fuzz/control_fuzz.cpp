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

#include "control_params.h"
#include "events.h"
#include "faults.h"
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
json Clear(const json &params)
{
    static const char *const names[] = {"id", nullptr};
    Params_Only(params, names);
    int id = Params_Has(params, "id") ? static_cast<int>(Params_Integer(params, "id", 1, 2147483647)) : 0;
    return Faults_Clear(id);
}
json Events(const json &params)
{
    static const char *const names[] = {"since", "max", nullptr};
    Params_Only(params, names);
    long long since = Params_Has(params, "since") ? Params_Integer(params, "since", 0, 1LL << 53) : 0;
    return Events_Since(static_cast<unsigned long long>(since), 100);
}
json Number(const json &params)
{
    static const char *const names[] = {"x", "b", "s", nullptr};
    Params_Only(params, names);
    json out = json::object();
    if (Params_Has(params, "x"))
        out["x"] = Params_Number(params, "x", -1e300, 1e300);
    if (Params_Has(params, "b"))
        out["b"] = Params_Bool(params, "b");
    if (Params_Has(params, "s"))
        out["s"] = Params_String(params, "s", 64);
    return out;
}

const ControlMethod methods[] = {
    {"faults.inject", Inject}, {"faults.list", List}, {"faults.clear", Clear},
    {"events.get", Events},    {"params", Number},
};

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
