// The client side's reads and writes: whole requests out, one reply line in.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "control_address.h"
#include "orvo_clock.h"
#include "orvo_control.h"

namespace {

constexpr double AUTH_TIMEOUT = 10.0;

} // namespace

int ControlConnect(const char *where, std::string *error, const char *tokenFile)
{
    ControlAddress address;
    if (!ParseControlAddress(where, &address, error))
        return -1;
    std::string token;
    if (!address.unixSocket) {
        std::string file = ControlTokenFile(tokenFile, address.port);
        token = ControlReadToken(file, error);
        if (token.empty()) {
            *error = "no token for " + std::string(where) + ": " + *error;
            return -1;
        }
    }
    int fd = ConnectControlSocket(where, address, error);
    if (fd < 0 || address.unixSocket)
        return fd;
    std::string pending;
    std::string line;
    if (ControlSend(fd, ControlAuthRequest(token) + "\n"))
        line = ControlReadLine(fd, &pending, AUTH_TIMEOUT);
    nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_object() && reply.value("result", nlohmann::json()) == true)
        return fd;
    close(fd);
    *error = std::string(where) + ": " +
             (reply.is_object() && reply.contains("error")
                  ? "the token was refused (" + reply["error"].value("message", std::string()) + ")"
                  : std::string("no answer to the token"));
    return -1;
}

bool ControlSend(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ControlReadLine(int fd, std::string *pending, double seconds, bool *tooLong)
{
    if (tooLong != nullptr)
        *tooLong = false;
    Deadline deadline(seconds);
    size_t searched = 0; // bytes of `pending` known to hold no line end
    for (;;) {
        size_t end = pending->find('\n', searched);
        if (end != std::string::npos) {
            std::string line = pending->substr(0, end);
            pending->erase(0, end + 1);
            return line;
        }
        searched = pending->size();
        if (pending->size() > CONTROL_MAX_READ_LINE) {
            pending->clear();
            if (tooLong != nullptr)
                *tooLong = true;
            return std::string();
        }
        if (deadline.expired())
            return std::string();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, deadline.remainingMs()) <= 0)
            continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        pending->append(buf, static_cast<size_t>(n));
    }
}
