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

#include <cerrno>
#include <memory>
#include <vector>

namespace {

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
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
};

struct Server {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> acceptable;
    std::vector<std::unique_ptr<Client>> clients;
    const ControlMethod *methods = nullptr;
    size_t count = 0;
    std::string token; // TCP: what a client must give first
    // Serves the backlogs a turn at a time, and times out partial lines.
    std::unique_ptr<QTimer> turns;
    std::unique_ptr<QTimer> partials;
    std::string unixPath;
    unsigned long unixId = 0;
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

// Answers the complete lines in the input, CONTROL_TURN_REQUESTS requests
// or CONTROL_MAX_REPLY bytes of replies at most; the rest waits for the next
// turn (`backlog`). False when the client is gone.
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
            return Queue(client, ControlErrorLine(CONTROL_INVALID_REQUEST,
                                                  "line longer than 65536 bytes; closing"));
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
        std::string reply = ControlAnswer(line, server->methods, server->count, &requests);
        budget -= std::min(budget, requests);
        replied += reply.size();
        if (!reply.empty() && !Queue(client, reply))
            return false;
    }
    client->in.erase(0, start);
    if (client->backlog) {
        server->turns->start();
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
        return Queue(client, ControlErrorLine(CONTROL_INVALID_REQUEST,
                                              "line longer than 65536 bytes; closing"));
    }
    return true;
}

void OnReadable(Client *client)
{
    char buf[16384];
    size_t taken = 0;
    while (taken < READ_BUDGET && !client->closing && !client->backlog) {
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

// When every place is taken: the client idle longest, if idle long enough,
// leaves for the newcomer. False when none may go.
bool MakeRoom()
{
    Client *idlest = nullptr;
    for (const auto &c : server->clients)
        if (!c->backlog && (idlest == nullptr || c->lastRequest < idlest->lastRequest))
            idlest = c.get();
    if (idlest == nullptr || Timer() - idlest->lastRequest < CONTROL_EVICT_IDLE)
        return false;
    std::string line = ControlErrorLine(CONTROL_NOT_NOW,
                                        "closed: idle while another client waited") + "\n";
    ssize_t ignored = send(idlest->fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    Drop(idlest);
    return true;
}

// A Unix peer of this account, or root. The socket's mode keeps others out
// already; this holds even when a directory's permissions were loosened.
bool SameAccount(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == geteuid() || peer.uid == 0;
}

void OnAcceptable()
{
    for (;;) {
        int fd = accept4(server->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        if (fd < 0)
            return;
        if (server->clients.size() >= CONTROL_MAX_CLIENTS && !MakeRoom()) {
            std::string line = ControlErrorLine(CONTROL_NOT_NOW,
                                                "too many control clients (" +
                                                    std::to_string(CONTROL_MAX_CLIENTS) + ")") +
                               "\n";
            ssize_t ignored = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        Client *c = client.get();
        c->fd = fd;
        c->authorized = server->token.empty();
        c->lastRequest = Timer();
        if (c->authorized && !SameAccount(fd)) {
            std::string line = ControlErrorLine(CONTROL_UNAUTHORIZED, "unauthorized") + "\n";
            ssize_t ignored = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            close(fd);
            continue;
        }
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
                 ControlMessageFn message, const char *tokenFile)
{
    ControlAddress address;
    std::string error, where;
    bool exposed = false;
    int fd = -1;
    if (server != nullptr)
        error = "the control channel already listens";
    else if (ParseControlAddress(wanted, &address, &error))
        fd = ListenControl(address, &where, &exposed, &error);
    std::string token, tokenPath;
    if (fd >= 0 && !address.unix) {
        tokenPath = ControlTokenFile(tokenFile, where.substr(where.rfind(':') + 1));
        token = ControlLoadToken(tokenPath, &error);
        if (token.empty()) {
            close(fd);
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
    if (address.unix) {
        server->unixPath = address.path;
        server->unixId = ControlSocketId(address.path);
    }
    server->turns = std::make_unique<QTimer>();
    server->turns->setSingleShot(true);
    server->turns->setInterval(0);
    QObject::connect(server->turns.get(), &QTimer::timeout, NextTurn);
    server->partials = std::make_unique<QTimer>();
    server->partials->setInterval(500);
    QObject::connect(server->partials.get(), &QTimer::timeout, TimeOutPartials);
    server->partials->start();
    server->acceptable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(server->acceptable.get(), &QSocketNotifier::activated, OnAcceptable);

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
    Release(server->acceptable);
    server->turns.reset();
    server->partials.reset();
    close(server->fd);
    if (!server->unixPath.empty())
        UnlinkControlSocket(server->unixPath, server->unixId);
    delete server;
    server = nullptr;
}
