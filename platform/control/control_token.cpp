// The secret a TCP control channel asks for: any account on the machine can
// reach a loopback port, so the socket's address alone proves nothing. The
// token lives in a file only its owner can read (control_token_posix.cpp,
// _win.cpp keep it).
#include <nlohmann/json.hpp>

#include "control_token_file.h"
#include "orvo_control.h"

#include <cstdlib>
#include <filesystem>

using nlohmann::json;

namespace {

constexpr size_t TOKEN_BYTES = 16; // 32 hex digits

// The same length and bytes, in a time that does not tell how much matched.
bool SameToken(const std::string &given, const std::string &token)
{
    unsigned char differ = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); i++)
        differ |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return differ == 0;
}

} // namespace

std::string NewControlToken(std::string *error)
{
    unsigned char random[TOKEN_BYTES];
    if (!RandomBytes(random, sizeof random, error))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : random) {
        token += hex[byte >> 4];
        token += hex[byte & 15];
    }
    return token;
}

std::string ControlTokenFile(const char *named, const std::string &port)
{
    if (named != nullptr && *named != '\0')
        return named;
    const char *variable = std::getenv("ORVO_CONTROL_TOKEN_FILE");
    if (variable != nullptr && *variable != '\0')
        return variable;
    // The system's own separator: "\\" on Windows.
    return (std::filesystem::path(ControlRuntimeDir()) / ("Orvo_control-" + port + ".token"))
        .string();
}

std::string ControlReadToken(const std::string &file, std::string *error)
{
    return ReadTokenFile(file, false, error);
}

std::string ControlAuthRequest(const std::string &token)
{
    return json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "auth"}, {"params", {{"token", token}}}}
        .dump();
}

std::string ControlAuthAnswer(std::string_view line, const std::string &token, bool *granted)
{
    json request = json::parse(line.begin(), line.end(), nullptr, false);
    json id = nullptr;
    if (request.is_object() && request.contains("id") &&
        (request["id"].is_number() || request["id"].is_string()))
        id = request["id"];
    *granted = request.is_object() && request.value("jsonrpc", json()) == "2.0" &&
               request.value("method", json()) == "auth" && request.contains("params") &&
               request["params"].is_object() && request["params"].contains("token") &&
               request["params"]["token"].is_string() &&
               SameToken(request["params"]["token"].get<std::string>(), token);
    json reply = {{"jsonrpc", "2.0"}};
    if (*granted)
        reply["result"] = true;
    else
        reply["error"] = {{"code", CONTROL_UNAUTHORIZED}, {"message", "unauthorized"}};
    reply["id"] = id;
    return reply.dump();
}
