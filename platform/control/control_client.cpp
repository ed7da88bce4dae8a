// The client side's reads and writes: whole requests out, one reply line in.
#include <nlohmann/json.hpp>

#include "control_address.h"
#include "control_socket.h"
#include "orvo_clock.h"
#include "orvo_control.h"

namespace {

// Seconds to wait for the answer to the token, for the whole line rather than for each read.
constexpr double AUTH_TIMEOUT = 10.0;

} // namespace

// Over TCP the connection is returned only after the other side has accepted the token; over a
// Unix socket it is returned as soon as it connects. The caller closes it with ControlClose.
int ControlConnect(const char *where, std::string *error, const char *tokenFile)
{
    ControlAddress address;
    if (!ParseControlAddress(where, &address, error))
        return -1;
    std::string token;
    // The token is read before connecting, so a missing one fails without opening a connection.
    // The port goes into the choice of the token file.
    if (!address.unixSocket) {
        std::string file = ControlTokenFile(tokenFile, address.port);
        token = ControlReadToken(file, error);
        if (token.empty()) {
            *error = "no token for " + std::string(where) + ": " + *error;
            return -1;
        }
    }
    if (!SocketsReady()) {
        *error = "the system's sockets cannot be used";
        return -1;
    }
    int fd = ConnectControlSocket(where, address, error);
    if (fd < 0 || address.unixSocket)
        return fd;
    std::string pending;
    std::string line;
    if (ControlSend(fd, ControlAuthRequest(token) + "\n"))
        line = ControlReadLine(fd, &pending, AUTH_TIMEOUT);
    // Parsing without exceptions turns an empty or broken line into a value that is not an object,
    // so a timeout and a closed connection both end as "no answer to the token".
    nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_object() && reply.value("result", nlohmann::json()) == true)
        return fd;
    SocketClose(fd);
    *error = std::string(where) + ": " +
             (reply.is_object() && reply.contains("error")
                  ? "the token was refused (" + reply["error"].value("message", std::string()) + ")"
                  : std::string("no answer to the token"));
    return -1;
}

void ControlClose(int fd)
{
    SocketClose(fd);
}

bool ControlSend(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // One send may take only part of the bytes, so the loop goes on from where it stopped.
        long n = SocketSend(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns one line without its line end and leaves what follows in `pending` for the next call, so
// the same buffer must be passed each time. An empty result can be an empty line, a timeout, a
// closed connection or an error.
std::string ControlReadLine(int fd, std::string *pending, double seconds, bool *tooLong)
{
    if (tooLong != nullptr)
        *tooLong = false;
    Deadline deadline(seconds);
    size_t searched = 0; // bytes of `pending` known to hold no line end
    for (;;) {
        // Looks in `pending` before the deadline, so a line that has already arrived is returned
        // even with no time left.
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
        // Nothing to read yet: the next round checks the deadline and ends the wait.
        if (!SocketWaitReadable(fd, deadline.remainingMs()))
            continue;
        char buf[65536];
        long n = SocketRecv(fd, buf, sizeof buf);
        if (n == SOCKET_WOULD_BLOCK)
            continue;
        if (n <= 0)
            return std::string();
        pending->append(buf, static_cast<size_t>(n));
    }
}
