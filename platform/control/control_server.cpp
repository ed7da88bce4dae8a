// The control channel's sockets, watched by the engine's event loop: every
// read and write is non-blocking and bounded, so a client, however it
// behaves, costs the loop only the time to answer what it sent.
#include <nlohmann/json.hpp>

#include "orvo_control.h"

#include "control_address.h"
#include "control_socket.h"
#include "orvo_clock.h"
#include "orvo_event_loop.h"
#include "orvo_one_shot.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <vector>

using nlohmann::json;

namespace {

using orvo::engine::EventLoop;
using orvo::engine::OneShot;
using orvo::engine::Watch;

// Bytes read per wake-up: a client that floods waits its turn.
constexpr size_t READ_BUDGET = 256 * 1024;

struct Client {
    int fd = -1;
    std::string in;
    std::string out;
    bool closing = false; // answer sent for a line too long: close once written
    bool authorized = false; // a Unix peer of this account, or a TCP one that gave the token
    bool backlog = false;    // whole lines wait for the next turn
    double lastRequest = 0;  // Timer() of the last whole line (or of connecting)
    double partialSince = 0; // Timer() since part of a line waits; 0: none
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

struct Server {
    int fd = -1;
    std::unique_ptr<Watch> acceptable;
    std::vector<std::unique_ptr<Client>> clients;
    const ControlMethod *methods = nullptr;
    size_t count = 0;
    std::string token; // TCP: what a client must give first
    OneShot turns;     // serves the backlogs a turn at a time
    int partials = 0;  // the timer that times out partial lines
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
    SocketClose(client->fd);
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
        long n = SocketSend(client->fd, client->out.data(), client->out.size());
        if (n > 0) {
            client->out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n == SOCKET_WOULD_BLOCK)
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

// Answers the complete lines in the input, CONTROL_TURN_REQUESTS requests
// or CONTROL_MAX_REPLY bytes of replies at most; the rest waits for the next
// turn (`backlog`). False when the client is gone.
void NextTurn();

bool RefuseLongLine(Client *client)
{
    return Queue(client,
                 ControlErrorLine(CONTROL_INVALID_REQUEST,
                                  "line longer than " + std::to_string(int(CONTROL_MAX_LINE)) +
                                      " bytes; closing"));
}

bool AnswerLines(Client *client)
{
    size_t start = 0;
    size_t budget = CONTROL_TURN_REQUESTS;
    size_t replied = 0;
    client->backlog = false;
    for (;;) {
        if (budget == 0 || replied >= CONTROL_MAX_REPLY) {
            client->backlog = client->in.find('\n', start) != std::string::npos;
            break;
        }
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
            return RefuseLongLine(client);
        }
        if (line.empty())
            continue;
        client->lastRequest = Timer();
        if (!client->authorized) {
            std::string answer = ControlAuthAnswer(line, server->token, &client->authorized);
            if (!client->authorized) {
                client->in.clear();
                client->closing = true;
            }
            if (!Queue(client, answer))
                return false;
            if (client->closing)
                return true;
            continue;
        }
        size_t requests = 1;
        double wait = -1.0;
        std::string reply =
            ControlAnswer(line, server->methods, server->count, &wait, &requests);
        budget -= std::min(budget, requests);
        replied += reply.size();
        if (wait >= 0.0 && !Park(client, line, wait))
            return false;
        if (!reply.empty() && !Queue(client, reply))
            return false;
    }
    client->in.erase(0, start);
    if (client->backlog) {
        server->turns.start(0, NextTurn);
        return true;
    }
    // The part of a line left began with the last line ended.
    if (client->in.empty())
        client->partialSince = 0;
    else if (client->partialSince == 0 || start > 0)
        client->partialSince = Timer();
    if (client->in.size() > CONTROL_MAX_LINE) {
        client->in.clear();
        client->closing = true;
        return RefuseLongLine(client);
    }
    return true;
}

void OnReadable(Client *client)
{
    char buf[16384];
    size_t taken = 0;
    while (taken < READ_BUDGET && !client->closing && !client->backlog) {
        long n = SocketRecv(client->fd, buf, sizeof buf);
        if (n == SOCKET_WOULD_BLOCK)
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
    // A client with a backlog sends no more until it is answered.
    client->readable->setEnabled(!client->closing && !client->backlog);
    Flush(client);
}

bool Present(Client *client)
{
    for (const auto &c : server->clients)
        if (c.get() == client)
            return true;
    return false;
}

// One more turn for each client with a backlog.
void NextTurn()
{
    std::vector<Client *> waiting;
    for (const auto &c : server->clients)
        if (c->backlog)
            waiting.push_back(c.get());
    for (Client *client : waiting) {
        if (!Present(client) || !AnswerLines(client))
            continue;
        client->readable->setEnabled(!client->closing && !client->backlog);
        Flush(client);
    }
}

// Says why and closes, once what is queued is written.
void CloseWith(Client *client, const std::string &why)
{
    client->in.clear();
    client->backlog = false;
    client->closing = true;
    client->readable->setEnabled(false);
    // One that does not take the last word at once is not waited for.
    if (Queue(client, ControlErrorLine(CONTROL_NOT_NOW, why)) && Flush(client) &&
        !client->out.empty())
        Drop(client);
}

void TimeOutPartials()
{
    std::vector<Client *> late;
    double now = Timer();
    for (const auto &c : server->clients)
        if (c->partialSince > 0 && !c->closing && now - c->partialSince >= CONTROL_PARTIAL_TIMEOUT)
            late.push_back(c.get());
    for (Client *client : late)
        CloseWith(client, "part of a line waited " + std::to_string(int(CONTROL_PARTIAL_TIMEOUT)) +
                              " s for its end; closing");
}

// Whether a request of the client's waits for its answer: not idle then.
bool Waits(const Client *client)
{
    return std::any_of(server->waiting.begin(), server->waiting.end(),
                       [client](const Waiting &w) { return w.client == client; });
}

// When every place is taken: the client idle longest, if idle long enough,
// leaves for the newcomer. False when none may go.
bool MakeRoom()
{
    Client *idlest = nullptr;
    for (const auto &c : server->clients)
        if (!c->backlog && !Waits(c.get()) &&
            (idlest == nullptr || c->lastRequest < idlest->lastRequest))
            idlest = c.get();
    if (idlest == nullptr || Timer() - idlest->lastRequest < CONTROL_EVICT_IDLE)
        return false;
    std::string line = ControlErrorLine(CONTROL_NOT_NOW,
                                        "closed: idle while another client waited") + "\n";
    SocketSend(idlest->fd, line.data(), line.size());
    Drop(idlest);
    return true;
}

void OnAcceptable()
{
    for (;;) {
        int fd = SocketAccept(server->fd);
        if (fd < 0)
            return;
        if (server->clients.size() >= CONTROL_MAX_CLIENTS && !MakeRoom()) {
            std::string line = ControlErrorLine(CONTROL_NOT_NOW,
                                                "too many control clients (" +
                                                    std::to_string(CONTROL_MAX_CLIENTS) + ")") +
                               "\n";
            SocketSend(fd, line.data(), line.size());
            SocketClose(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        Client *c = client.get();
        c->fd = fd;
        c->authorized = server->token.empty();
        c->lastRequest = Timer();
        // A Unix peer of this account, or root. The socket's mode keeps
        // others out already; this holds even when a directory's
        // permissions were loosened.
        if (c->authorized && !SocketPeerSameAccount(fd)) {
            std::string line = ControlErrorLine(CONTROL_UNAUTHORIZED, "unauthorized") + "\n";
            SocketSend(fd, line.data(), line.size());
            SocketClose(fd);
            continue;
        }
        c->readable = std::make_unique<Watch>(fd, EventLoop::Direction::Readable,
                                              [c] { OnReadable(c); });
        c->writable = std::make_unique<Watch>(fd, EventLoop::Direction::Writable, [c] { Flush(c); });
        c->writable->setEnabled(false);
        server->clients.push_back(std::move(client));
    }
}

} // namespace

int ControlStart(const char *wanted, const ControlMethod *methods, size_t count,
                 ControlMessageFn message, const char *tokenFile)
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
    std::string token, tokenPath;
    if (fd >= 0 && !address.unixSocket) {
        tokenPath = ControlTokenFile(tokenFile, where.substr(where.rfind(':') + 1));
        token = ControlLoadToken(tokenPath, &error);
        if (token.empty()) {
            SocketClose(fd);
            fd = -1;
            error = "no token: " + error;
        }
    }
    if (fd < 0) {
        message(("control: cannot listen: " + error).c_str());
        return -1;
    }

    server = new Server;
    server->fd = fd;
    server->methods = methods;
    server->count = count;
    server->token = token;
    if (address.unixSocket) {
        server->unixPath = address.path;
        server->unixId = ControlSocketId(address.path);
    }
    server->partials = orvo::engine::eventLoop()->startTimer(500, TimeOutPartials);
    server->acceptable = std::make_unique<Watch>(fd, EventLoop::Direction::Readable, OnAcceptable);

    message(("control: listening on " + where + " (JSON-RPC 2.0, one request per line" +
             (token.empty() ? std::string() : "; token in " + tokenPath) + ")")
                .c_str());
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
    orvo::engine::eventLoop()->stopTimer(server->partials);
    SocketClose(server->fd);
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
