// A test suite's end of the simulator's control channel: JSON-RPC requests
// one per line, replies read with a deadline.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

class ControlClient {
public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    // On TCP, authenticates with the token in `tokenFile` (empty: the
    // default file, or $ORVO_CONTROL_TOKEN_FILE).
    bool connect(const std::string &address, const std::string &tokenFile = std::string());
    void close();
    int fd() const { return fd_; }

    bool sendRaw(const std::string &bytes);
    // One line without its "\n"; empty when none came in time or the
    // channel closed.
    std::string readLine(double seconds = 10.0);
    // Whether the channel closes (end of file) within `seconds`.
    bool waitForClose(double seconds = 10.0);

    // The whole reply to one request (null when none came).
    nlohmann::json call(const std::string &method,
                        const nlohmann::json &params = nlohmann::json::object());
    // Its result; a failed test and null when the reply was an error.
    nlohmann::json result(const std::string &method,
                          const nlohmann::json &params = nlohmann::json::object());
    // Its error code; 0 when the request succeeded.
    int errorCode(const std::string &method,
                  const nlohmann::json &params = nlohmann::json::object());

private:
    int fd_ = -1;
    int nextId_ = 1;
    std::string pending_;
};
