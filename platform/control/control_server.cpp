// The control channel's sockets, watched by the engine's event loop: every
// read and write is non-blocking and bounded, so a client, however it
// behaves, costs the loop only the time to answer what it sent.
#include <nlohmann/json.hpp>

#include "orvo_control.h"

#include "control_address.h"

#include <QSocketNotifier>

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
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
};

struct Server {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> acceptable;
    std::vector<std::unique_ptr<Client>> clients;
    const ControlMethod *methods = nullptr;
    size_t count = 0;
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
        std::string reply = ControlAnswer(line, server->methods, server->count);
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
    if (address.unixSocket) {
        server->unixPath = address.path;
        server->unixId = ControlSocketId(address.path);
    }
    server->acceptable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(server->acceptable.get(), &QSocketNotifier::activated, OnAcceptable);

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
