// Network ports against the virtual port, in one run, by hand:
//
//   bench-bin/network_bench [--queries N] [--stream-seconds S]
//
// 1. The program, headless, once with COM1 on a virtual port and once on a
//    raw TCP port: ":DATA?" reply latency and the continuous-data line rate
//    as a controller sees them (the tick's 0.3 s read window sets both).
// 2. The transport alone, in this process through the serial library: the
//    round trip of a short line (the instrument answers as soon as the line
//    has come) and the rate of a bulk stream to a controller reading as fast
//    as it can, on a virtual port and on a TCP port.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Orvo_RS232.h"
#include "figures.h"
#include "link_measures.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace {

struct Options {
    int queries = 100;
    double streamSeconds = 15.0;
};

bool Parse(int argc, char *argv[], Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--queries")
            o.queries = std::atoi(argv[i + 1]);
        else if (a == "--stream-seconds")
            o.streamSeconds = std::atof(argv[i + 1]);
        else
            return false;
    }
    return argc % 2 == 1 && o.queries > 0 && o.streamSeconds > 0.0;
}

const std::string kReady = "port ready, connect a controller to 127.0.0.1:";

// The program with COM1 on `device` (empty: its virtual port), measured by a
// controller; false when something failed.
bool MeasureProgram(const std::string &kind, const std::string &device, const Options &o)
{
    SimulatorProcess sim;
    if (!device.empty())
        sim.setEnv("ORVO_COM1", device);
    sim.start();
    SerialClient client;
    if (device.rfind("tcp:", 0) == 0) {
        if (!sim.waitForStderr(kReady))
            return false;
        std::string err = sim.stderrText();
        if (!client.openTcp(std::stoi(err.substr(err.find(kReady) + kReady.size()))))
            return false;
    } else if (!sim.waitForLink(1) || !client.open(sim.comLink(1))) {
        return false;
    }
    if (AwaitIdentity(client, 20.0) < 0.0 || !SelectFunction(client, "VOLT"))
        return false;

    LatencyRun lat = MeasureLatency(client, o.queries, 2.0, 12345u);
    Summary ls = Summarize(lat.seconds);
    PrintSummary(kind + ".latency", ls, 1e3, "ms");
    PrintCount(kind + ".latency.unanswered", lat.unanswered, "queries (sent again)");
    PrintCount(kind + ".latency.malformed", lat.malformed, "replies");

    if (!SelectFunction(client, "ALL"))
        return false;
    StreamRun st = MeasureStream(client, o.streamSeconds, 0, 4);
    PrintFigure(kind + ".stream.lines_per_s",
                st.seconds > 0.0 ? (st.lines - 1) / st.seconds : 0.0, "lines/s");
    PrintCount(kind + ".stream.malformed", st.malformed, "lines");
    client.close();
    return sim.stop(SIGTERM) == 0 && !lat.aborted && st.started && st.stopped;
}

constexpr int kRoundTrips = 2000;
constexpr int kBlocks = 4000;
constexpr size_t kBlockSize = 5000;

void KeepMessage(const char *line, void *context)
{
    *static_cast<std::string *>(context) += std::string(line) + "\n";
}

// The library as the instrument on COM `port` opened on `device`, a
// controller in a thread of its own: short lines answered at once, then a
// bulk stream. False when something failed.
bool MeasureTransport(const std::string &kind, int port, const std::string &device)
{
    std::string messages;
    Orvo_rs232SetMessageHandler(KeepMessage, &messages);
    setenv(("ORVO_COM" + std::to_string(port)).c_str(), device.c_str(), 1);
    Rs232Port rec{};
    if (Orvo_rs232Init(&rec, port, 115200, ORVO_PARITY_NONE, 8, 1, 2.0, '\n') != 1)
        return false;
    size_t at = messages.find(kReady);
    int tcpPort = at == std::string::npos ? 0 : std::stoi(messages.substr(at + kReady.size()));

    std::vector<double> trips;
    size_t received = 0;
    double streamSeconds = 0.0;
    std::thread controller([&] {
        SerialClient c;
        if (!(tcpPort > 0 ? c.openTcp(tcpPort) : c.open(device.substr(4))))
            return;
        for (int i = 0; i < kRoundTrips; ++i) {
            double start = Timer();
            c.write("ping\n");
            if (c.readLine(2.0) != "pong\r\n")
                return;
            trips.push_back(Timer() - start);
        }
        c.write("stream\n");
        double first = 0.0;
        Deadline deadline(60.0);
        while (received < kBlocks * kBlockSize && !deadline.expired()) {
            std::string got = c.readFor(0.01);
            if (!got.empty() && received == 0)
                first = Timer();
            received += got.size();
        }
        streamSeconds = Timer() - first;
    });

    for (int i = 0; i < kRoundTrips; ++i) {
        if (Orvo_rs232Rd(&rec, 0) != 1)
            break;
        Orvo_rs232Wrt(&rec, "pong\r\n");
    }
    if (Orvo_rs232Rd(&rec, 0) == 1 && std::string(rec.recvBuf) == "stream\n") {
        const std::string block(kBlockSize, 's');
        for (int i = 0; i < kBlocks; ++i)
            Orvo_rs232Wrt(&rec, block.c_str());
    }
    controller.join();
    Orvo_rs232Finish(&rec);
    Orvo_rs232SetMessageHandler(nullptr, nullptr);

    PrintSummary(kind + ".round_trip", Summarize(trips), 1e6, "us (line in, line out)");
    PrintFigure(kind + ".bulk_rate", streamSeconds > 0.0 ? received / streamSeconds / 1e6 : 0.0,
                "MB/s (instrument to controller)");
    return trips.size() == kRoundTrips && received == kBlocks * kBlockSize;
}

} // namespace

int main(int argc, char *argv[])
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--queries N] [--stream-seconds S]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/orvo-network-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    bool ok = MeasureTransport("transport.virtual", 2, std::string("pty:") + dir + "/COM2") &&
              MeasureTransport("transport.tcp", 3, "tcp:0") &&
              MeasureProgram("program.virtual", "", o) &&
              MeasureProgram("program.tcp", "tcp:0", o);
    rmdir(dir);
    if (!ok)
        std::fprintf(stderr, "a measurement failed\n");
    return ok ? 0 : 1;
}
