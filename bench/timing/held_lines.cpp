// How late a line held by a `delay` fault arrives: continuous data at an
// interval, every other line held for a moment; each held line's lateness is
// its gap after the unheld line before it, less the interval. A held line
// that leaves when due comes as late as it was held; one that waits for the
// next tick, a whole interval late. On a virtual port and on a TCP port, in
// both reply modes; with --tree, a baseline build's program the same way in
// the same run.
//
//   held_lines [--lines N] [--interval SECONDS] [--held SECONDS] [--tree DIR]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control_client.h"
#include "figures.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace {

const std::string kReady = "port ready, connect a controller to 127.0.0.1:";

struct Options {
    int lines = 20;
    double interval = 1.0;
    double held = 0.05;
    std::string tree;
};

// The lateness of `o.lines` held lines, or empty when the program would
// not start or stopped streaming.
std::vector<double> Measure(const Options &o, const std::string &tree, bool tcp, bool lineReplies)
{
    std::vector<double> late;
    SimulatorProcess sim(tree);
    const std::string address = "unix:" + sim.root() + "/run/control";
    if (tcp)
        sim.setEnv("ORVO_COM1", "tcp:0");
    sim.start({"--replies", lineReplies ? "line" : "tick", "--control", address});
    ControlClient control;
    SerialClient controller;
    if (!sim.waitForStderr("control: listening on " + address) || !control.connect(address))
        return late;
    if (tcp) {
        if (!sim.waitForStderr(kReady))
            return late;
        const std::string err = sim.stderrText();
        if (!controller.openTcp(std::stoi(err.substr(err.find(kReady) + kReady.size()))))
            return late;
    } else if (!sim.waitForLink(1) || !controller.open(sim.comLink(1))) {
        return late;
    }
    control.result("device.set", {{"function", "PRESS"}, {"add_noise", false},
                                  {"interval", o.interval}, {"continuous", true}});
    controller.readLine(5.0 * o.interval); // perhaps the end of one begun before
    if (controller.readLine(5.0 * o.interval).empty())
        return late;
    double before = Timer();
    while (static_cast<int>(late.size()) < o.lines) {
        control.result("faults.inject", {{"kind", "delay"}, {"seconds", o.held}, {"count", 1}});
        if (controller.readLine(5.0 * o.interval).empty())
            return {};
        late.push_back(Timer() - before - o.interval);
        if (controller.readLine(5.0 * o.interval).empty())
            return {};
        before = Timer();
    }
    return late;
}

bool Parse(int argc, char *argv[], Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        if (name == "--lines")
            o.lines = std::atoi(value);
        else if (name == "--interval")
            o.interval = std::atof(value);
        else if (name == "--held")
            o.held = std::atof(value);
        else if (name == "--tree")
            o.tree = value;
        else
            return false;
    }
    return argc % 2 == 1 && o.lines > 0 && o.interval > 0.0 && o.held >= 0.0;
}

} // namespace

int main(int argc, char *argv[])
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s [--lines N] [--interval SECONDS] [--held SECONDS] [--tree DIR]\n",
                     argv[0]);
        return 2;
    }
    PrintFigure("held", o.held * 1e3, "ms");
    PrintFigure("interval", o.interval * 1e3, "ms");
    std::vector<std::pair<std::string, std::string>> programs = {{"this", ""}};
    if (!o.tree.empty())
        programs.insert(programs.begin(), {"baseline", o.tree});
    int failed = 0;
    for (const auto &[name, tree] : programs)
        for (bool tcp : {false, true})
            for (bool line : {false, true}) {
                const std::string key = name + "." + (tcp ? "tcp" : "virtual") + "." +
                                        (line ? "line" : "tick") + ".lateness";
                std::vector<double> late = Measure(o, tree, tcp, line);
                if (late.empty()) {
                    PrintFigure(key, "failed");
                    failed++;
                    continue;
                }
                PrintSummary(key, Summarize(late), 1e3, "ms");
            }
    return failed == 0 ? 0 : 1;
}
