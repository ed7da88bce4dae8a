// The control channel's sockets, watched by the engine's event loop: every
// read and write is non-blocking and bounded, so a client, however it
// behaves, costs the loop only the time to answer what it sent.
#include <nlohmann/json.hpp>

#include "orvo_control.h"

#include "control_address.h"
#include "orvo_clock.h"
#include "orvo_event_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <list>
#include <memory>
#include <vector>

using nlohmann::json;

namespace {

using orvo::engine::EventLoop;
using orvo::engine::Watch;

// Bytes read per wake-up: a client that floods waits its turn.
constexpr size_t READ_BUDGET = 256 * 1024;

struct Client {
    int fd = -1;
    std::string in;
    std::string out;
    bool closing = false; // answer sent for a line too long: close once written
    std::unique_ptr<Watch> readable;
    std::unique_ptr<Watch> writable;
};

// A request whose method waits for something (events.wait): asked again
// after each wake-up, answered at its deadline at the latest.
struct Waiting {
    Client *client;
    std::string line;
    Deadline deadline;
};

// A timer that calls once, then stops; started again, it starts over.
class OneShot {
public:
    ~OneShot() { stop(); }
    void start(int ms, void (*onTime)(void))
    {
        stop();
        id_ = orvo::engine::eventLoop()->startTimer(std::max(ms, 1), [this, onTime] {
            stop();
            onTime();
        });
    }
    void stop(void)
    {
        if (id_ != 0)
            orvo::engine::eventLoop()->stopTimer(id_);
        id_ = 0;
    }
    bool active(void) const { return id_ != 0; }

private:
    int id_ = 0;
};

struct Server {
    int fd = -1;
    std::unique_ptr<Watch> acceptable;
    std::vector<std::unique_ptr<Client>> clients;
    const ControlMethod *methods = nullptr;
    size_t count = 0;
    std::string unixPath;
    unsigned long unixId = 0;
    std::list<Waiting> waiting;
    OneShot retry;    // at once: the wake-ups of one loop pass, asked once
    OneShot deadline; // the nearest deadline of the waiting requests
};

Server *server = nullptr;

void Drop(Client *client)
{
    server->waiting.remove_if([client](const Waiting &w) { return w.client == client; });
    // A watch may be the one whose call is running: the loop keeps that
    // call alive until it returns.
    client->readable.reset();
    client->writable.reset();
    close(client->fd);
    auto &all = server->clients;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->get() == client) {
            all.erase(it);
            return;
        }
    }
}

// Writes what the socket takes now; the rest waits for it to be writable.
// False when the client is gone (dropped here).
bool Flush(Client *client)
{
    while (!client->out.empty()) {
        ssize_t n = send(client->fd, client->out.data(), client->out.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            client->out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        Drop(client);
        return false;
    }
    if (client->out.empty() && client->closing) {
        Drop(client);
        return false;
    }
    client->writable->setEnabled(!client->out.empty());
    return true;
}

// Queues a reply line; a client that lets replies pile up is dropped.
bool Queue(Client *client, const std::string &line)
{
    if (client->out.size() + line.size() + 1 > CONTROL_MAX_QUEUE) {
        Drop(client);
        return false;
    }
    client->out += line;
    client->out += '\n';
    return true;
}

void Answer_Waiting(void);

void Arm_Deadline(void)
{
    double nearest = -1.0;
    for (const Waiting &w : server->waiting)
        if (nearest < 0.0 || w.deadline.remaining() < nearest)
            nearest = w.deadline.remaining();
    if (nearest < 0.0)
        server->deadline.stop();
    else
        server->deadline.start(static_cast<int>(std::ceil(nearest * 1000.0)), Answer_Waiting);
}

// Keeps a request to answer later; false when the client is gone (dropped
// here, or told it waits too much).
bool Park(Client *client, std::string_view line, double seconds)
{
    size_t mine = 0;
    for (const Waiting &w : server->waiting)
        mine += w.client == client;
    if (mine >= CONTROL_MAX_WAITING) {
        json request = json::parse(line, nullptr, false);
        json reply = {{"jsonrpc", "2.0"},
                      {"error", {{"code", CONTROL_NOT_NOW},
                                 {"message", "too many waiting requests (" +
                                                 std::to_string(CONTROL_MAX_WAITING) + ")"}}},
                      {"id", request.is_object() ? request.value("id", json()) : json()}};
        return Queue(client, reply.dump());
    }
    server->waiting.push_back({client, std::string(line), Deadline(seconds)});
    Arm_Deadline();
    return true;
}

// Asks the waiting requests again: each that answers now (or must, its time
// being up) leaves the list, and its reply is queued.
void Answer_Waiting(void)
{
    std::vector<std::pair<Client *, std::string>> replies;
    for (auto it = server->waiting.begin(); it != server->waiting.end();) {
        double again = -1.0;
        bool over = it->deadline.expired();
        std::string reply = ControlAnswer(it->line, server->methods, server->count,
                                          over ? nullptr : &again);
        if (again >= 0.0) {
            ++it;
            continue;
        }
        replies.emplace_back(it->client, std::move(reply));
        it = server->waiting.erase(it);
    }
    // Queueing may drop a client (and its other replies with it).
    for (auto &[client, reply] : replies) {
        auto &all = server->clients;
        bool served = std::any_of(all.begin(), all.end(),
                                  [client](const auto &c) { return c.get() == client; });
        if (served && !reply.empty() && Queue(client, reply))
            Flush(client);
    }
    Arm_Deadline();
}

// Answers every complete line in the input.
bool AnswerLines(Client *client)
{
    size_t start = 0;
    for (;;) {
        size_t end = client->in.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string_view line(client->in.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > CONTROL_MAX_LINE) {
            client->in.clear();
            client->closing = true;
            return Queue(client, ControlErrorLine(CONTROL_INVALID_REQUEST,
                                                  "line longer than 65536 bytes; closing"));
        }
        if (line.empty())
            continue;
        double wait = -1.0;
        std::string reply = ControlAnswer(line, server->methods, server->count, &wait);
        if (wait >= 0.0 && !Park(client, line, wait))
            return false;
        if (!reply.empty() && !Queue(client, reply))
            return false;
    }
    client->in.erase(0, start);
    if (client->in.size() > CONTROL_MAX_LINE) {
        client->in.clear();
        client->closing = true;
        return Queue(client, ControlErrorLine(CONTROL_INVALID_REQUEST,
                                              "line longer than 65536 bytes; closing"));
    }
    return true;
}

void OnReadable(Client *client)
{
    char buf[16384];
    size_t taken = 0;
    while (taken < READ_BUDGET && !client->closing) {
        ssize_t n = recv(client->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) { // gone, perhaps in the middle of a request: forget it
            Drop(client);
            return;
        }
        taken += static_cast<size_t>(n);
        client->in.append(buf, static_cast<size_t>(n));
        if (!AnswerLines(client))
            return;
    }
    if (client->closing)
        client->readable->setEnabled(false);
    Flush(client);
}

void OnAcceptable()
{
    for (;;) {
        int fd = accept4(server->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        if (fd < 0)
            return;
        if (server->clients.size() >= CONTROL_MAX_CLIENTS) {
            std::string line = ControlErrorLine(CONTROL_NOT_NOW, "too many control clients (8)") + "\n";
            ssize_t ignored = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        Client *c = client.get();
        c->fd = fd;
        c->readable = std::make_unique<Watch>(fd, EventLoop::Direction::Readable,
                                              [c] { OnReadable(c); });
        c->writable = std::make_unique<Watch>(fd, EventLoop::Direction::Writable, [c] { Flush(c); });
        c->writable->setEnabled(false);
        server->clients.push_back(std::move(client));
    }
}

} // namespace

int ControlStart(const char *wanted, const ControlMethod *methods, size_t count,
                 ControlMessageFn message)
{
    ControlAddress address;
    std::string error, where;
    bool exposed = false;
    int fd = -1;
    if (server != nullptr)
        error = "the control channel already listens";
    else if (orvo::engine::eventLoop() == nullptr)
        error = "the engine has not started";
    else if (ParseControlAddress(wanted, &address, &error))
        fd = ListenControl(address, &where, &exposed, &error);
    if (fd < 0) {
        message(("control: cannot listen: " + error).c_str());
        return -1;
    }

    server = new Server;
    server->fd = fd;
    server->methods = methods;
    server->count = count;
    if (address.unix) {
        server->unixPath = address.path;
        server->unixId = ControlSocketId(address.path);
    }
    server->acceptable = std::make_unique<Watch>(fd, EventLoop::Direction::Readable, OnAcceptable);

    message(("control: listening on " + where + " (JSON-RPC 2.0, one request per line)").c_str());
    if (exposed)
        message(("control: warning: " + where +
                 " is reachable from other machines; anyone who can reach it can steer the "
                 "instrument")
                    .c_str());
    return 0;
}

void ControlStop(void)
{
    if (server == nullptr)
        return;
    while (!server->clients.empty())
        Drop(server->clients.back().get());
    server->acceptable.reset();
    close(server->fd);
    if (!server->unixPath.empty())
        UnlinkControlSocket(server->unixPath, server->unixId);
    delete server;
    server = nullptr;
}

void ControlWake(void)
{
    if (server != nullptr && !server->waiting.empty() && !server->retry.active())
        server->retry.start(0, Answer_Waiting);
}
