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

// An error's message is cut to this, so the errors of a whole batch fit in
// what the results leave of the reply's room.
constexpr size_t ERROR_MESSAGE_MAX = 256;
constexpr size_t ERROR_REPLY_MAX = 3 * ERROR_MESSAGE_MAX + 160;

// What the results of the line being answered may still take.
size_t replyRoom = CONTROL_MAX_REPLY;

std::string Dump(const json &value)
{
    // Texts from the program are its own, but a byte that is not UTF-8 must
    // never cost the reply.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json ErrorObject(int code, const std::string &message)
{
    return json{{"code", code}, {"message", message}};
}

json ErrorObject(const ControlError &e)
{
    json error = ErrorObject(e.code, e.message.substr(0, ERROR_MESSAGE_MAX));
    // A parameter's name may be the client's own, of any length.
    if (!e.param.empty())
        error["data"] = {{"param", e.param.substr(0, ERROR_MESSAGE_MAX)},
                         {"rule", e.rule.substr(0, ERROR_MESSAGE_MAX)}};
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
        *reply = Reply(id, "error", ErrorObject(code, message.substr(0, ERROR_MESSAGE_MAX)));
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
    // A notification's result is never sent: a method that returns as much
    // as fits returns next to nothing.
    size_t room = replyRoom;
    if (!hasId)
        replyRoom = 0;
    try {
        if (method->describe == nullptr)
            ControlCheckParams(params, method->params);
        result = method->handle(params);
        replyRoom = room;
    } catch (const ControlError &e) {
        replyRoom = room;
        if (hasId)
            *reply = Reply(id, "error", ErrorObject(e));
        return hasId;
    } catch (const ControlWait &w) {
        replyRoom = room;
        if (hasId && waitSeconds != nullptr)
            *waitSeconds = w.seconds;
        return false; // a notification owes nothing, even later
    } catch (const json::exception &e) {
        replyRoom = room;
        return hasId ? fail(CONTROL_BAD_PARAMS, e.what()) : false;
    } catch (const std::exception &e) {
        replyRoom = room;
        return hasId ? fail(CONTROL_INTERNAL_ERROR, e.what()) : false;
    }
    if (!hasId)
        return false;
    *reply = Reply(id, "result", std::move(result));
    size_t size = Dump(*reply).size() + 1;
    if (size > replyRoom)
        return fail(CONTROL_NOT_NOW, "the reply would pass " + std::to_string(CONTROL_MAX_REPLY) +
                                         " bytes for one line; ask for less");
    replyRoom -= size;
    return true;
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

size_t ControlReplyRoom(void)
{
    return replyRoom;
}

std::string ControlAnswer(std::string_view line, const ControlMethod *methods, size_t count,
                          double *waitSeconds, size_t *requests)
{
    size_t ignored;
    if (requests == nullptr)
        requests = &ignored;
    *requests = 1;
    replyRoom = CONTROL_MAX_REPLY;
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
    if (request.size() > CONTROL_MAX_BATCH)
        return ControlErrorLine(CONTROL_INVALID_REQUEST,
                                "a batch of " + std::to_string(request.size()) +
                                    " requests; at most " + std::to_string(CONTROL_MAX_BATCH) +
                                    " in one line");
    *requests = request.size();
    replyRoom = CONTROL_MAX_REPLY - CONTROL_MAX_BATCH * ERROR_REPLY_MAX;
    json replies = json::array();
    for (const json &one : request) {
        json reply;
        if (AnswerOne(one, methods, count, &reply, nullptr))
            replies.push_back(std::move(reply));
    }
    return replies.empty() ? std::string() : Dump(replies);
}
