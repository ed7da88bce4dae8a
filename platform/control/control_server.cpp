// The control channel's sockets, watched by the engine's event loop: every
// read and write is non-blocking and bounded, so a client, however it
// behaves, costs the loop only the time to answer what it sent.
#include <nlohmann/json.hpp>

#include "orvo_control.h"

#include "control_address.h"
#include "orvo_clock.h"

#include <QSocketNotifier>
#include <QTimer>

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

// Bytes read per wake-up: a client that floods waits its turn.
constexpr size_t READ_BUDGET = 256 * 1024;

struct Client {
    int fd = -1;
    std::string in;
    std::string out;
    bool closing = false; // answer sent for a line too long: close once written
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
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
    std::unique_ptr<QSocketNotifier> acceptable;
    std::vector<std::unique_ptr<Client>> clients;
    const ControlMethod *methods = nullptr;
    size_t count = 0;
    std::string unixPath;
    unsigned long unixId = 0;
    std::list<Waiting> waiting;
    QTimer retry;    // zero-time: the wake-ups of one loop pass, asked once
    QTimer deadline; // the nearest deadline of the waiting requests
};

Server *server = nullptr;

// Notifiers are released with deleteLater: one may be running its signal.
void Release(std::unique_ptr<QSocketNotifier> &notifier)
{
    if (notifier) {
        notifier->setEnabled(false);
        notifier.release()->deleteLater();
    }
}

void Drop(Client *client)
{
    server->waiting.remove_if([client](const Waiting &w) { return w.client == client; });
    Release(client->readable);
    Release(client->writable);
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

void Arm_Deadline(void)
{
    double nearest = -1.0;
    for (const Waiting &w : server->waiting)
        if (nearest < 0.0 || w.deadline.remaining() < nearest)
            nearest = w.deadline.remaining();
    if (nearest < 0.0)
        server->deadline.stop();
    else
        server->deadline.start(static_cast<int>(std::ceil(nearest * 1000.0)));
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
        c->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        c->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        c->writable->setEnabled(false);
        QObject::connect(c->readable.get(), &QSocketNotifier::activated, [c] { OnReadable(c); });
        QObject::connect(c->writable.get(), &QSocketNotifier::activated, [c] { Flush(c); });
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
    server->acceptable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(server->acceptable.get(), &QSocketNotifier::activated, OnAcceptable);
    server->retry.setSingleShot(true);
    server->retry.setInterval(0);
    QObject::connect(&server->retry, &QTimer::timeout, Answer_Waiting);
    server->deadline.setSingleShot(true);
    server->deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&server->deadline, &QTimer::timeout, Answer_Waiting);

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
    Release(server->acceptable);
    close(server->fd);
    if (!server->unixPath.empty())
        UnlinkControlSocket(server->unixPath, server->unixId);
    delete server;
    server = nullptr;
}

void ControlWake(void)
{
    if (server != nullptr && !server->waiting.empty() && !server->retry.isActive())
        server->retry.start();
}
