/*
 * Sends JSON-RPC requests as single lines over one descriptor and turns each reply into a whole
 * message, a result or an error code. connect has to succeed first; result and errorCode both go
 * through call, which takes the next line as its reply without comparing ids, so requests must run
 * one at a time. pending_ is carried from one line read to the next and emptied by close.
 */
#include "control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "orvo_clock.h"
#include "orvo_control.h"

ControlClient::~ControlClient()
{
    close();
}

bool ControlClient::connect(const std::string &address, const std::string &tokenFile)
{
    close();
    std::string error;
    fd_ = ControlConnect(address.c_str(), &error, tokenFile.empty() ? nullptr : tokenFile.c_str());
    return fd_ >= 0;
}

void ControlClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

bool ControlClient::sendRaw(const std::string &bytes)
{
    return ControlSend(fd_, bytes);
}

std::string ControlClient::readLine(double seconds)
{
    return ControlReadLine(fd_, &pending_, seconds);
}

// Anything that arrives meanwhile is read and dropped, so replies still wanted have to be read
// before this is called.
bool ControlClient::waitForClose(double seconds)
{
    Deadline deadline(seconds);
    char buf[4096];
    while (!deadline.expired()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, deadline.remainingMs()) <= 0)
            continue;
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        // A read of 0 bytes is the far end's close; errors count as closed too, except EINTR and
        // EAGAIN, which are retried.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
    return false;
}

nlohmann::json ControlClient::call(const std::string &method, const nlohmann::json &params)
{
    int id = nextId_++;
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.empty())
        request["params"] = params;
    if (!sendRaw(request.dump() + "\n"))
        return nullptr;
    std::string line = readLine(30.0);
    // Parsing without exceptions makes an empty or broken line a discarded value, returned as
    // null.
    nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_discarded())
        return nullptr;
    return reply;
}

nlohmann::json ControlClient::result(const std::string &method, const nlohmann::json &params)
{
    nlohmann::json reply = call(method, params);
    if (!reply.is_object() || !reply.contains("result")) {
        ADD_FAILURE() << method << " " << params.dump() << " -> " << reply.dump();
        return nullptr;
    }
    return reply["result"];
}

int ControlClient::errorCode(const std::string &method, const nlohmann::json &params)
{
    nlohmann::json reply = call(method, params);
    if (!reply.is_object())
        return 1; // no reply at all: neither success nor an error code
    if (!reply.contains("error"))
        return 0;
    return reply["error"].value("code", 1);
}
