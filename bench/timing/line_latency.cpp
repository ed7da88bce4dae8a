// ":DATA?" answered at the line's end, against the floor: the same
// controller loop on a plain echo responder over a pseudo-terminal pair, in
// the same run. Back-to-back queries: the next is written as soon as the
// reply is in; a query with no reply within a second counts as lost (and is
// not asked again).
//
//   line_latency [--queries N] [--tick-queries N]
//
// --tick-queries (default 30) also measures the tick's replies, for scale.
#include <poll.h>
#include <signal.h>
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

// The floor: a responder that answers each line at once, nothing else.
class EchoResponder {
public:
    EchoResponder()
    {
        master_ = OpenRawPty(path_);
        worker_ = std::thread([this] { Serve(); });
    }
    ~EchoResponder()
    {
        stop_ = true;
        worker_.join();
        close(master_);
    }
    const std::string &path() const { return path_; }

private:
    void Serve()
    {
        char buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; i++)
                if (buf[i] == '\n')
                    write(master_, "1.5\r\n", 5);
        }
    }

    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

bool Started(SimulatorProcess &sim, SerialClient &client)
{
    sim.start();
    return sim.waitForLink(1) && client.open(sim.comLink(1)) &&
           AwaitIdentity(client, 20.0) >= 0.0 && SelectFunction(client, "VOLT");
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

    {
        EchoResponder echo;
        SerialClient client;
        if (!client.open(echo.path()))
            return 1;
        Report("floor.pty_echo", Measure(client, queries));
    }
    int status = 0;
    {
        SimulatorProcess sim;
        sim.setEnv("ORVO_REPLIES", "line");
        SerialClient client;
        if (!Started(sim, client)) {
            std::fprintf(stderr, "the simulator did not answer\n%s", sim.stderrText().c_str());
            return 1;
        }
        Run run = Measure(client, queries);
        Report("line.virtual_port", run);
        status = run.lost || run.wrong ? 1 : 0;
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
