// Metrics are named and typed as Prometheus' conventions ask: an orvo_
// prefix, the unit in the name, counters ending in _total, a HELP and a
// TYPE line each.
#include "metrics.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "configuration.h"
#include "events.h"
#include "faults.h"
#include "link.h"
#include "orvo_metrics.h"
#include "simulation.h"
#include "startup.h"

namespace {

struct CounterMetric {
    const char *counter; // its name in counters.get
    const char *name;
    const char *help;
};

// Page looks each first name up in Counters_Get, so it must match the key exactly. Without its
// row, "bytes_in" would be published by the fallback as orvo_bytes_in_total, and whoever reads
// orvo_received_bytes_total would lose it.
const CounterMetric kCounters[] = {
    {"commands", "orvo_commands_total", "Command lines received that matched a command."},
    {"unmatched", "orvo_unmatched_total", "Reads received that matched no command."},
    {"replies", "orvo_replies_total", "Reply lines sent to a controller."},
    {"stream_lines", "orvo_stream_lines_total", "Continuous-data lines sent to a controller."},
    {"bytes_in", "orvo_received_bytes_total", "Bytes received on the serial port."},
    {"bytes_out", "orvo_sent_bytes_total", "Bytes sent on the serial port."},
    {"lines_dropped", "orvo_dropped_lines_total", "Lines sent that reached no controller."},
    {"bytes_dropped", "orvo_dropped_bytes_total", "Bytes sent that reached no controller."},
    {"connects", "orvo_connects_total", "Controllers that opened the serial line."},
    {"faults_applied", "orvo_faults_applied_total", "Faults applied to lines sent."},
};

// Counted on every tick, served or not.
unsigned long long ticks = 0;
// Wall-clock seconds since the epoch, as process_start_time_seconds is.
const double startTime = static_cast<double>(std::time(nullptr));

// Appends one metric as its HELP, TYPE and sample lines. Nothing is escaped, so help and value
// must hold no line break, and labels must bring their own braces.
void Add(std::string &page, const char *name, const char *type, const char *help,
         const std::string &value, const std::string &labels = std::string())
{
    page += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
            name + labels + " " + value + "\n";
}

// Seventeen significant digits bring any double back unchanged; plain %g would cut 1712345678 to
// 1.71235e+09. The longest result has 24 characters, so 32 are enough.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Builds the whole page afresh from the current state. The counters are a local copy, which lets
// the loop strike out those it has written.
std::string Page(void)
{
    std::string page;
    nlohmann::json counters = Counters_Get();
    for (const CounterMetric &c : kCounters) {
        auto found = counters.find(c.counter);
        if (found == counters.end())
            continue;
        Add(page, c.name, "counter", c.help, found->dump());
        // Erased once written, so that the fallback loop below does not give the same counter a
        // second time. The value must be dumped before this, as erasing invalidates the iterator.
        counters.erase(found);
    }
    // A counter this table does not name yet still shows.
    for (auto &[key, value] : counters.items()) {
        std::string name = "orvo_" + key + "_total";
        Add(page, name.c_str(), "counter", ("The counter " + key + " of counters.get.").c_str(),
            value.dump());
    }

    int line = Orvo_rs232GetLine(&vexaDrv.rs232, nullptr);
    Add(page, "orvo_port_open", "gauge", "Whether the serial port is open (1) or not (0).",
        vexaDrv.rs232.state == 1 ? "1" : "0");
    // A negative line state has its high bits set and could pass the mask test, hence the sign
    // test before it.
    Add(page, "orvo_controller_connected", "gauge",
        "Whether a controller holds the serial line (1) or not (0).",
        line >= 0 && (line & ORVO_LINE_PEER) ? "1" : "0");
    Add(page, "orvo_faults_armed", "gauge", "Faults armed now.", std::to_string(Faults_Armed()));
    Add(page, "orvo_clock_paused", "gauge",
        "Whether the signal clock is paused (1) or running (0).",
        Simulation_Paused() ? "1" : "0");
    Add(page, "orvo_ticks_total", "counter", "Timer ticks of the acquisition cycle.",
        std::to_string(ticks));
    Add(page, "orvo_start_time_seconds", "gauge",
        "Start time of the process since the Unix epoch in seconds.", Number(startTime));
    Add(page, "orvo_build_info", "gauge", "The program's version, as a label; always 1.", "1",
        std::string("{version=\"") + ORVO_DASKEL_VERSION + "\"}");
    return page;
}

void Print_Line(const char *line)
{
    std::fprintf(stderr, "%s\n", line);
}

bool serving = false;

} // namespace

int Orvo_Daskel_Metrics_Start(void)
{
    const char *where = Orvo_Configuration().metrics.c_str();
    if (*where == '\0')
        return 0;
    // The first page goes along with the start, so a request before the first tick already has an
    // answer.
    if (MetricsStart(where, Page(), Print_Line) != 0)
        return -1;
    serving = true;
    return 0;
}

void Orvo_Daskel_Metrics_Tick(void)
{
    // Counted before the page is built, so the published total includes this tick. The page is
    // built only while serving.
    ticks++;
    if (serving)
        MetricsPublish(Page());
}

void Orvo_Daskel_Metrics_Finish(void)
{
    MetricsStop();
    serving = false;
}
