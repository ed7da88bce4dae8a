// The secret a TCP control channel asks for: any account on the machine can
// reach a loopback port, so the socket's address alone proves nothing. The
// token lives in a file only its owner can read.
#include <nlohmann/json.hpp>

#include "orvo_control.h"
#include "trusted_path.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using nlohmann::json;

namespace {

constexpr size_t TOKEN_BYTES = 16; // 32 hex digits
constexpr size_t TOKEN_FILE_MAX = 4096;

std::string Reason(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The first line of the file, or empty with `error` set. `own` (the
// channel's side): a file of this user's that no other account can read or
// write, or one root provides (a mounted secret: root's, perhaps behind a
// link, with the mode the mount gives) that only root can write.
std::string ReadToken(const std::string &file, bool own, std::string *error)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = Reason(file);
        return {};
    }
    struct stat st{};
    std::string text(TOKEN_FILE_MAX, '\0');
    ssize_t n = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        *error = file + " is not a regular file";
    else if (own && st.st_uid != geteuid() && st.st_uid != 0)
        *error = file + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if (own && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)))
        *error = file + " can be read or written by others; make it mode 0600";
    else if (own && (st.st_mode & (S_IWGRP | S_IWOTH)))
        *error = file + " can be written by others than root";
    else if ((n = read(fd, text.data(), text.size())) < 0)
        *error = Reason(file);
    close(fd);
    if (n < 0)
        return {};
    text.resize(static_cast<size_t>(n));
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty())
        *error = file + " holds no token on its first line";
    return text;
}

std::string NewToken(std::string *error)
{
    unsigned char random[TOKEN_BYTES];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        *error = Reason("getrandom");
        return {};
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : random) {
        token += hex[byte >> 4];
        token += hex[byte & 15];
    }
    return token;
}

// The same length and bytes, in a time that does not tell how much matched.
bool SameToken(const std::string &given, const std::string &token)
{
    unsigned char differ = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); i++)
        differ |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return differ == 0;
}

} // namespace

std::string ControlRuntimeDir()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
        return runtime;
    const char *tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0')
        tmp = "/tmp";
    return std::string(tmp) + "/orvo-" + std::to_string(geteuid());
}

std::string ControlTokenFile(const char *named, const std::string &port)
{
    if (named != nullptr && *named != '\0')
        return named;
    const char *variable = std::getenv("ORVO_CONTROL_TOKEN_FILE");
    if (variable != nullptr && *variable != '\0')
        return variable;
    return ControlRuntimeDir() + "/Orvo_control-" + port + ".token";
}

std::string ControlLoadToken(const std::string &file, std::string *error)
{
    // Whoever could move a directory above it could hand us a token of theirs.
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    if (dir == ControlRuntimeDir() && std::getenv("XDG_RUNTIME_DIR") == nullptr)
        mkdir(dir.c_str(), 0700); // the private one in the temporary directory, when missing
    if (!TrustedDirectoryChain(dir, error))
        return {};
    struct stat st{};
    if (lstat(file.c_str(), &st) == 0 || errno != ENOENT)
        return ReadToken(file, true, error);
    std::string token = NewToken(error);
    if (token.empty())
        return {};
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = Reason(file);
        return {};
    }
    std::string line = token + "\n";
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!written)
        *error = Reason(file);
    if (close(fd) != 0 && written) {
        written = false;
        *error = Reason(file);
    }
    if (!written) {
        unlink(file.c_str());
        return {};
    }
    return token;
}

std::string ControlReadToken(const std::string &file, std::string *error)
{
    return ReadToken(file, false, error);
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
