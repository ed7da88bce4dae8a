// The protocol as a controller sees it: how long ":DATA?" takes to be
// answered and how fast continuous data flows, against what a tick allows
// (a 0.3 s read window plus the tick's own work, plus the wait for the next
// tick when the interval is longer than that).
//
//   protocol_bench [--port PATH] [--queries N] [--stream-seconds S]
//                  [--work-us US] [--interval S]
//
// Without --port it runs the built program itself, headless, on a virtual
// port, with the built-in settings. --work-us is the tick's own work (from
// tick_work) for the bounds; --interval the timer interval of the simulator
// on the far end (0.2 s built in).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "figures.h"
#include "link_measures.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace {

constexpr double READ_WINDOW = 0.3;

struct Options {
    std::string port;
    int queries = 200;
    double streamSeconds = 20.0;
    double workUs = 0.0;
    double interval = 0.2;
};

bool Parse(int argc, char *argv[], Options &o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const char *v = argv[++i];
        if (a == "--port")
            o.port = v;
        else if (a == "--queries")
            o.queries = std::atoi(v);
        else if (a == "--stream-seconds")
            o.streamSeconds = std::atof(v);
        else if (a == "--work-us")
            o.workUs = std::atof(v);
        else if (a == "--interval")
            o.interval = std::atof(v);
        else
            return false;
    }
    return o.queries > 0 && o.streamSeconds > 0.0;
}

} // namespace

int main(int argc, char *argv[])
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s [--port PATH] [--queries N] [--stream-seconds S] "
                     "[--work-us US] [--interval S]\n",
                     argv[0]);
        return 2;
    }

    std::unique_ptr<SimulatorProcess> sim;
    std::string path = o.port;
    if (path.empty()) {
        sim = std::make_unique<SimulatorProcess>();
        sim->start();
        if (!sim->waitForLink(1)) {
            std::fprintf(stderr, "the simulator published no virtual port\n");
            return 1;
        }
        path = sim->comLink(1);
    }
    SerialClient client;
    if (!client.open(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    double first = AwaitIdentity(client, 20.0);
    if (first < 0.0) {
        std::fprintf(stderr, "no answer to *IDN? on %s\n", path.c_str());
        return 1;
    }

    const double work = o.workUs * 1e-6;
    const double tick = READ_WINDOW + work;
    const double wait = o.interval > tick ? o.interval - tick : 0.0;
    PrintFigure("bound.tick", tick * 1e3, "ms (read window + work)");
    PrintFigure("bound.latency", (tick + wait) * 1e3, "ms (one tick + wait for the next)");
    PrintFigure("bound.lines_per_s", 1.0 / (tick + wait), "lines/s");

    if (!SelectFunction(client, "VOLT")) {
        std::fprintf(stderr, "\":FUNC VOLT\" was not answered OK\n");
        return 1;
    }
    LatencyRun lat = MeasureLatency(client, o.queries, 2.0, 12345u);
    Summary ls = Summarize(lat.seconds);
    PrintCount("latency.queries", static_cast<long long>(ls.count), "answered");
    PrintSummary("latency", ls, 1e3, "ms");
    PrintFigure("latency.mean", ls.mean * 1e3, "ms");
    PrintCount("latency.unanswered", lat.unanswered, "queries (no reply in 2 s, sent again)");
    PrintCount("latency.malformed", lat.malformed, "replies");
    if (lat.aborted)
        PrintFigure("latency.aborted", "yes");

    if (!SelectFunction(client, "ALL")) {
        std::fprintf(stderr, "\":FUNC ALL\" was not answered OK\n");
        return 1;
    }
    StreamRun st = MeasureStream(client, o.streamSeconds, 0, 4);
    SelectFunction(client, "VOLT");
    if (!st.started) {
        std::fprintf(stderr, "continuous data never started\n");
        return 1;
    }
    Summary gs = Summarize(st.gaps);
    PrintCount("stream.lines", st.lines, "lines (ALL: four values each)");
    PrintFigure("stream.seconds", st.seconds, "s");
    PrintFigure("stream.lines_per_s", st.seconds > 0.0 ? (st.lines - 1) / st.seconds : 0.0,
                "lines/s");
    PrintSummary("stream.gap", gs, 1e3, "ms");
    PrintCount("stream.malformed", st.malformed, "lines");
    PrintCount("stream.stalls", st.stalls, "(2 s without a line)");
    PrintFigure("stream.stops_on_off", st.stopped ? "yes" : "no");

    if (sim) {
        client.close();
        PrintCount("simulator.exit_status", sim->stop(SIGTERM), "(0: a normal end on SIGTERM)");
    }
    return lat.aborted || lat.malformed || st.malformed || !st.stopped ? 1 : 0;
}
