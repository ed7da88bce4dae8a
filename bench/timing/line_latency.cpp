// ":DATA?" answered at the line's end, on a virtual port and on a TCP port,
// against the floor: the same controller loop on a plain echo responder over
// a pseudo-terminal pair (and over TCP on the loopback), in the same run. Back-to-back queries: the next is written as soon as the
// reply is in; a query with no reply within a second counts as lost (and is
// not asked again).
//
//   line_latency [--queries N] [--tick-queries N]
//
// --tick-queries (default 30) also measures the tick's replies, for scale.
// The virtual port is measured again with a strict line (--strict-line), the
// controller at the port's settings: what reading its settings at each
// write and read costs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "link_measures.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace {

struct Run {
    std::vector<double> seconds;
    int lost = 0;
    int wrong = 0;
};

Run Measure(SerialClient &client, int queries)
{
    Run run;
    client.drain();
    for (int i = 0; i < queries; i++) {
        const double sent = Timer();
        client.write(":DATA?\n");
        std::string line = client.readLine(1.0);
        if (line.empty()) {
            run.lost++;
            continue;
        }
        run.seconds.push_back(Timer() - sent);
        if (!IsValueLine(line, 1))
            run.wrong++;
    }
    return run;
}

void Report(const std::string &key, const Run &run)
{
    Summary s = Summarize(run.seconds);
    PrintCount(key + ".answered", static_cast<long long>(s.count), "queries");
    PrintSummary(key, s, 1e3, "ms");
    PrintCount(key + ".lost", run.lost, "queries (no reply in 1 s)");
    PrintCount(key + ".wrong", run.wrong, "replies");
}

// The floor: a responder that answers each line at once, nothing else, on
// a pseudo-terminal pair or on a TCP connection of the loopback.
class EchoResponder {
public:
    explicit EchoResponder(bool tcp)
    {
        if (tcp)
            Listen();
        else
            fd_ = OpenRawPty(path_);
        worker_ = std::thread([this] { Serve(); });
    }
    ~EchoResponder()
    {
        stop_ = true;
        worker_.join();
        close(fd_);
        if (listen_ >= 0)
            close(listen_);
    }
    const std::string &path() const { return path_; }
    int tcpPort() const { return port_; }

private:
    void Listen()
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (bind(listen_, reinterpret_cast<sockaddr *>(&at), len) == 0 &&
            listen(listen_, 1) == 0 &&
            getsockname(listen_, reinterpret_cast<sockaddr *>(&at), &len) == 0)
            port_ = ntohs(at.sin_port);
    }

    void Serve()
    {
        char buf[4096];
        while (!stop_) {
            pollfd p{fd_ >= 0 ? fd_ : listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            if (fd_ < 0) {
                // As the program's network port does: each reply at once.
                fd_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                int one = 1;
                setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                continue;
            }
            ssize_t n = read(fd_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; i++)
                if (buf[i] == '\n')
                    write(fd_, "1.5\r\n", 5);
        }
    }

    int fd_ = -1;
    int listen_ = -1;
    int port_ = 0;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

const std::string kReady = "port ready, connect a controller to 127.0.0.1:";

// The program started and its COM1 (a virtual port, or `device`) answering.
bool Started(SimulatorProcess &sim, SerialClient &client, const std::string &device = "")
{
    if (!device.empty())
        sim.setEnv("ORVO_COM1", device);
    sim.start();
    bool connected;
    if (device.empty()) {
        connected = sim.waitForLink(1) && client.open(sim.comLink(1));
    } else {
        connected = sim.waitForStderr(kReady);
        std::string err = sim.stderrText();
        connected = connected && client.openTcp(std::stoi(err.substr(err.find(kReady) +
                                                                     kReady.size())));
    }
    return connected && AwaitIdentity(client, 20.0) >= 0.0 && SelectFunction(client, "VOLT");
}

} // namespace

int main(int argc, char *argv[])
{
    int queries = 10000;
    int tickQueries = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--queries")
            queries = std::atoi(argv[i + 1]);
        else if (a == "--tick-queries")
            tickQueries = std::atoi(argv[i + 1]);
    }

    for (bool tcp : {false, true}) {
        EchoResponder echo(tcp);
        SerialClient client;
        if (!(tcp ? client.openTcp(echo.tcpPort()) : client.open(echo.path())))
            return 1;
        Report(tcp ? "floor.tcp_echo" : "floor.pty_echo", Measure(client, queries));
    }
    int status = 0;
    struct Port {
        const char *device;
        bool strict;
        const char *key;
    };
    for (const Port &port : {Port{"", false, "line.virtual_port"},
                             Port{"", true, "line.virtual_port_strict"},
                             Port{"tcp:0", false, "line.tcp_port"}}) {
        const char *device = port.device;
        SimulatorProcess sim;
        sim.setEnv("ORVO_REPLIES", "line");
        if (port.strict)
            sim.setEnv("ORVO_STRICT_LINE", "1");
        SerialClient client;
        if (!Started(sim, client, device)) {
            std::fprintf(stderr, "the simulator did not answer\n%s", sim.stderrText().c_str());
            return 1;
        }
        Run run = Measure(client, queries);
        Report(port.key, run);
        status = status || run.lost || run.wrong ? 1 : 0;
        client.close();
        sim.stop(SIGTERM);
    }
    if (tickQueries > 0) {
        SimulatorProcess sim;
        SerialClient client;
        if (!Started(sim, client))
            return 1;
        Report("tick.virtual_port", Measure(client, tickQueries));
        client.close();
        sim.stop(SIGTERM);
    }
    return status;
}
