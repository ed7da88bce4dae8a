// JSON-RPC 2.0 over one line: parse, check the envelope, call the method,
// build the reply. No sockets here, so the fuzz target can take it alone.
#include <nlohmann/json.hpp>

#include "orvo_control.h"

#include <cstring>
#include <exception>

using nlohmann::json;

namespace {

// Whether a waiting method must answer now (see ControlWaitOver).
bool waitOver = true;

json ErrorObject(int code, const std::string &message)
{
    return json{{"code", code}, {"message", message}};
}

json ErrorObject(const ControlError &e)
{
    json error = ErrorObject(e.code, e.message);
    if (!e.param.empty())
        error["data"] = {{"param", e.param}, {"rule", e.rule}};
    return error;
}

json Reply(const json &id, const char *member, json value)
{
    json reply = {{"jsonrpc", "2.0"}};
    reply[member] = std::move(value);
    reply["id"] = id;
    return reply;
}

const ControlMethod *Find(const std::string &name, const ControlMethod *methods, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (name == methods[i].name)
            return &methods[i];
    return nullptr;
}

// One request object. Returns false for a notification (no reply owed),
// and for a request that waits (`waitSeconds` set).
bool AnswerOne(const json &request, const ControlMethod *methods, size_t count, json *reply,
               double *waitSeconds)
{
    json id = nullptr;
    bool hasId = request.is_object() && request.contains("id");
    if (hasId) {
        const json &given = request["id"];
        // Numbers, strings or null; anything else makes the request invalid.
        if (given.is_string() || given.is_number() || given.is_null())
            id = given;
    }
    auto fail = [&](int code, const std::string &message) {
        *reply = Reply(id, "error", ErrorObject(code, message));
        return true;
    };

    if (!request.is_object() || !request.contains("jsonrpc") || request["jsonrpc"] != "2.0" ||
        !request.contains("method") || !request["method"].is_string() ||
        (hasId && !(request["id"].is_string() || request["id"].is_number() ||
                    request["id"].is_null())))
        return fail(CONTROL_INVALID_REQUEST, "not a JSON-RPC 2.0 request");

    json params = json::object();
    if (request.contains("params")) {
        const json &given = request["params"];
        if (given.is_array() && given.empty())
            ;
        else if (given.is_object())
            params = given;
        else if (given.is_array())
            return fail(CONTROL_BAD_PARAMS, "params must be an object of named values");
        else
            return fail(CONTROL_INVALID_REQUEST, "params must be an object or an array");
    }

    const std::string &name = request["method"].get_ref<const std::string &>();
    const ControlMethod *method = Find(name, methods, count);
    if (method == nullptr) {
        if (!hasId)
            return false;
        return fail(CONTROL_UNKNOWN_METHOD, "unknown method: " + name);
    }

    json result;
    try {
        if (method->describe == nullptr)
            ControlCheckParams(params, method->params);
        result = method->handle(params);
    } catch (const ControlError &e) {
        if (hasId)
            *reply = Reply(id, "error", ErrorObject(e));
        return hasId;
    } catch (const ControlWait &w) {
        if (hasId && waitSeconds != nullptr)
            *waitSeconds = w.seconds;
        return false; // a notification owes nothing, even later
    } catch (const json::exception &e) {
        return hasId ? fail(CONTROL_BAD_PARAMS, e.what()) : false;
    } catch (const std::exception &e) {
        return hasId ? fail(CONTROL_INTERNAL_ERROR, e.what()) : false;
    }
    if (!hasId)
        return false;
    *reply = Reply(id, "result", std::move(result));
    return true;
}

std::string Dump(const json &value)
{
    // Texts from the program are its own, but a byte that is not UTF-8 must
    // never cost the reply.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string ControlErrorLine(int code, const std::string &message)
{
    return Dump(Reply(nullptr, "error", ErrorObject(code, message)));
}

bool ControlWaitOver(void)
{
    return waitOver;
}

std::string ControlAnswer(std::string_view line, const ControlMethod *methods, size_t count,
                          double *waitSeconds)
{
    json request = json::parse(line.begin(), line.end(), nullptr, false);
    if (request.is_discarded())
        return ControlErrorLine(CONTROL_PARSE_ERROR, "parse error: not one JSON value");

    // A batch is answered whole, at once.
    waitOver = waitSeconds == nullptr || request.is_array();
    if (!request.is_array()) {
        json reply;
        bool answered = AnswerOne(request, methods, count, &reply, waitSeconds);
        waitOver = true;
        return answered ? Dump(reply) : std::string();
    }
    if (request.empty())
        return ControlErrorLine(CONTROL_INVALID_REQUEST, "an empty batch");
    json replies = json::array();
    for (const json &one : request) {
        json reply;
        if (AnswerOne(one, methods, count, &reply, nullptr))
            replies.push_back(std::move(reply));
    }
    return replies.empty() ? std::string() : Dump(replies);
}
