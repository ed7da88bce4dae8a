#include "metrics_http.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "control_address.h"
#include "thread_without_signals.h"

namespace {

// The exposition format's version, as Prometheus asks for it.
const char CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";
const char PATH[] = "/metrics";
// How long a client may keep the one worker waiting for its request; also
// the longest MetricsStop waits for a connected client.
constexpr time_t CLIENT_SECONDS = 1;

struct Server {
    httplib::Server http;
    std::thread thread;
    std::atomic<bool> ended{false};
    // Lock order: `lock` alone; nothing is called while holding it.
    std::mutex lock;
    std::string page;
};

// Owned by MetricsStart/MetricsStop, on the event loop's thread.
Server *server = nullptr;

std::string Page(void)
{
    std::lock_guard<std::mutex> hold(server->lock);
    return server->page;
}

void Not_Allowed(const httplib::Request &, httplib::Response &response)
{
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
}

// The host as a SPEC shows it.
std::string Spec(const std::string &host, int port)
{
    bool v6 = host.find(':') != std::string::npos;
    return "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

int OrvoMetricsHttpStart(const char *wanted, const std::string *page, MetricsMessageFn message)
{
    ControlAddress address;
    std::string error;
    if (server != nullptr)
        error = "the metrics server already listens";
    else if (ParseControlAddress(wanted, &address, &error) && address.unixSocket)
        error = "expected tcp:[HOST:]PORT";
    if (!error.empty()) {
        message(("metrics: cannot listen: " + error).c_str());
        return -1;
    }
    if (address.host.empty())
        address.host = "127.0.0.1";

    auto s = std::make_unique<Server>();
    s->page = *page;
    // One worker: a scrape is a copy of a string.
    s->http.new_task_queue = [] { return new httplib::ThreadPool(1); };
    // The library's default adds SO_REUSEPORT, with which a second instance
    // would share the port silently instead of failing to start.
    s->http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s->http.set_keep_alive_timeout(CLIENT_SECONDS);
    s->http.set_read_timeout(CLIENT_SECONDS, 0);
    s->http.set_write_timeout(CLIENT_SECONDS, 0);
    s->http.Get(PATH, [](const httplib::Request &, httplib::Response &response) {
        response.set_content(Page(), CONTENT_TYPE);
    });
    s->http.Post(PATH, Not_Allowed);
    s->http.Put(PATH, Not_Allowed);
    s->http.Patch(PATH, Not_Allowed);
    s->http.Delete(PATH, Not_Allowed);
    s->http.Options(PATH, Not_Allowed);

    int port = std::stoi(address.port);
    port = port == 0 ? s->http.bind_to_any_port(address.host) :
           s->http.bind_to_port(address.host, port) ? port : -1;
    if (port < 0) {
        message(("metrics: cannot listen on " + Spec(address.host, std::stoi(address.port)) +
                 ": the address is in use or not this machine's")
                    .c_str());
        return -1;
    }

    server = s.release();
    // Signals belong to the event loop's thread (the worker pool inherits
    // the server thread's mask).
    server->thread = StartThreadWithoutSignals([] {
        server->http.listen_after_bind();
        server->ended = true;
    });

    message(("metrics: listening on " + Spec(address.host, port) + " (Prometheus text at " +
             PATH + ")")
                .c_str());
    return 0;
}

void OrvoMetricsHttpPublish(std::string *page)
{
    if (server == nullptr)
        return;
    std::lock_guard<std::mutex> hold(server->lock);
    server->page.swap(*page);
}

void OrvoMetricsHttpStop(void)
{
    if (server == nullptr)
        return;
    // stop() does nothing before the thread's loop runs (and must be called
    // once): wait for the loop, or for a thread that ended without one.
    while (!server->http.is_running() && !server->ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->http.stop();
    server->thread.join();
    delete server;
    server = nullptr;
}
