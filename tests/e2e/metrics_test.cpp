// The program's metrics, scraped over HTTP as a monitoring system does
// while a controller talks to the instrument.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <httplib.h>

#include "control_client.h"
#include "orvo_clock.h"
#include "proc_status.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

const std::string kListening = "metrics: listening on tcp:127.0.0.1:";

// Starts the program with metrics on a free port; the port, or 0.
int startWithMetrics(SimulatorProcess &sim, std::vector<std::string> args = {})
{
    // The metrics option goes in front of the caller's arguments. Port 0 lets the system choose,
    // so tests running side by side do not collide, and the chosen number is then read from
    // stderr.
    args.insert(args.begin(), {"--metrics", "tcp:0"});
    sim.start(args);
    if (!sim.waitForStderr(kListening))
        return 0;
    std::string err = sim.stderrText();
    return std::stoi(err.substr(err.find(kListening) + kListening.size()));
}

// A sample's value on the page, or -1 when the page has none.
double sample(const std::string &page, const std::string &name)
{
    // The newline before and the blank after tie the match to a whole name at the start of a line,
    // so "# HELP" lines and longer names do not count. The 2 skips those two characters: a match
    // at 10 with a name of 14 puts the value at 26.
    size_t at = page.find("\n" + name + " ");
    return at == std::string::npos ? -1.0 : std::atof(page.c_str() + at + name.size() + 2);
}

// Scrapes until `done` holds for the page; the last page.
template <typename Done> std::string scrapeUntil(int port, Done done, double seconds = 20.0)
{
    httplib::Client client("127.0.0.1", port);
    Deadline deadline(seconds);
    std::string page;
    // `page` keeps the last good answer when a scrape fails, and `done` is asked about it even so.
    // Before the first success it is empty, where sample() gives -1, so a condition such as "== 0"
    // cannot hold by accident.
    do {
        if (auto got = client.Get("/metrics"); got && got->status == 200)
            page = got->body;
        if (done(page))
            break;
        Delay(0.05);
    } while (!deadline.expired());
    return page;
}

} // namespace

TEST(Metrics, PageFollowsTheTrafficAndPromtoolAcceptsIt)
{
    SimulatorProcess sim;
    int port = startWithMetrics(sim, {"--replies", "line"});
    ASSERT_GT(port, 0) << sim.stderrText();
    SerialClient controller;
    ASSERT_TRUE(sim.waitForLink(1));
    ASSERT_TRUE(controller.open(sim.comLink(1)));
    ASSERT_NE(controller.ask("*IDN?\n"), "");
    // An unknown command gets no reply, so it is written and not asked. Its trace is the unmatched
    // counter.
    ASSERT_TRUE(controller.write("NO SUCH COMMAND\n"));

    // The commands are read and counted some time after they are written, so the page is scraped
    // until both show. The values checked below are then taken from that one page.
    std::string page = scrapeUntil(port, [](const std::string &p) {
        return sample(p, "orvo_commands_total") >= 1 && sample(p, "orvo_unmatched_total") >= 1 &&
               sample(p, "orvo_controller_connected") == 1;
    });
    EXPECT_GE(sample(page, "orvo_replies_total"), 1) << page;
    // Six is the length of "*IDN?" with its newline, the least the instrument must have received
    // to answer.
    EXPECT_GE(sample(page, "orvo_received_bytes_total"), 6) << page;
    EXPECT_GT(sample(page, "orvo_sent_bytes_total"), 0) << page;
    EXPECT_EQ(sample(page, "orvo_port_open"), 1) << page;
    EXPECT_EQ(sample(page, "orvo_faults_armed"), 0) << page;
    EXPECT_EQ(sample(page, "orvo_clock_paused"), 0) << page;
    EXPECT_GT(sample(page, "orvo_ticks_total"), 0) << page;
    // Ten minutes either way leave room for a slow start, yet still catch a time given in
    // milliseconds or counted from the machine's boot.
    EXPECT_NEAR(sample(page, "orvo_start_time_seconds"), static_cast<double>(time(nullptr)), 600)
        << page;
    EXPECT_NE(page.find("orvo_build_info{version=\""), std::string::npos) << page;

    // The controller gone, the gauge follows.
    controller.close();
    page = scrapeUntil(port, [](const std::string &p) {
        return sample(p, "orvo_controller_connected") == 0;
    });
    EXPECT_EQ(sample(page, "orvo_controller_connected"), 0) << page;

    // Prometheus' own checker: names, HELP and TYPE lines, units, counters.
    if (std::system("command -v promtool >/dev/null") != 0)
        GTEST_SKIP() << "promtool not installed (Debian's prometheus package)";
    std::string file = sim.root() + "/metrics.txt";
    sim.writeFile(file, page);
    std::string verdict = sim.root() + "/promtool.txt";
    // Standard output and standard error both go into the verdict file. The checker may have
    // remarks to make, so the test wants an exit status of 0 and also an empty file.
    int status = std::system(("promtool check metrics < " + file + " > " + verdict + " 2>&1").c_str());
    EXPECT_EQ(status, 0) << sim.readFile(verdict) << page;
    EXPECT_EQ(sim.readFile(verdict), "") << page;
}

// What a test suite changes through the control channel shows in the
// gauges, and the counters agree with counters.get.
TEST(Metrics, FollowTheControlChannel)
{
    SimulatorProcess sim;
    // The control socket lies under this simulator's own root, so simulators running at the same
    // time do not share one.
    std::string address = "unix:" + sim.root() + "/run/control";
    sim.setEnv("ORVO_CONTROL", address);
    int port = startWithMetrics(sim, {"--replies", "line"});
    ASSERT_GT(port, 0) << sim.stderrText();
    ControlClient control;
    ASSERT_TRUE(sim.waitForStderr("control: listening on " + address)) << sim.stderrText();
    ASSERT_TRUE(control.connect(address));

    // Two faults are armed so that the gauge must count them: a value of 2 cannot come from a
    // plain yes-or-no flag. The first withholds the reply to the next command.
    control.result("faults.inject", {{"kind", "no_response"}});
    control.result("faults.inject", {{"kind", "delay"}, {"seconds", 0.01}});
    control.result("simulation.pause");
    std::string page = scrapeUntil(port, [](const std::string &p) {
        return sample(p, "orvo_faults_armed") == 2 && sample(p, "orvo_clock_paused") == 1;
    });
    EXPECT_EQ(sample(page, "orvo_faults_armed"), 2) << page;
    EXPECT_EQ(sample(page, "orvo_clock_paused"), 1) << page;

    // The unanswered *IDN? is a command matched and a fault applied.
    SerialClient controller;
    ASSERT_TRUE(sim.waitForLink(1));
    ASSERT_TRUE(controller.open(sim.comLink(1)));
    ASSERT_TRUE(controller.write("*IDN?\n"));
    page = scrapeUntil(port, [](const std::string &p) {
        return sample(p, "orvo_faults_applied_total") >= 1;
    });
    // The counters are fetched after the page. They can be compared for equality because the
    // controller sent one command and nothing since, so neither count moves between the two reads.
    json counters = control.result("counters.get");
    EXPECT_EQ(sample(page, "orvo_commands_total"), counters["commands"].get<double>()) << page;
    EXPECT_EQ(sample(page, "orvo_faults_applied_total"), counters["faults_applied"].get<double>())
        << page;

    // Undoing both changes shows that the gauges go down again and do not merely record that
    // something once happened.
    control.result("faults.clear");
    control.result("simulation.resume");
    page = scrapeUntil(port, [](const std::string &p) {
        return sample(p, "orvo_faults_armed") == 0 && sample(p, "orvo_clock_paused") == 0;
    });
    EXPECT_EQ(sample(page, "orvo_faults_armed"), 0) << page;
    EXPECT_EQ(sample(page, "orvo_clock_paused"), 0) << page;
}

TEST(Metrics, OnlyGetOfTheMetricsPathIsServed)
{
    SimulatorProcess sim;
    int port = startWithMetrics(sim);
    ASSERT_GT(port, 0) << sim.stderrText();
    httplib::Client client("127.0.0.1", port);

    // "POST /" must give 404 and not 405, so an unknown path counts before a wrong method.
    struct Case {
        const char *method;
        const char *path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/metrics", 200},     {"HEAD", "/metrics", 200},  {"POST", "/metrics", 405},
        {"PUT", "/metrics", 405},     {"DELETE", "/metrics", 405}, {"GET", "/", 404},
        {"GET", "/metrics/x", 404},   {"POST", "/", 404},
    };
    for (const Case &c : cases) {
        // The request is built by hand so that one loop can send any method, and a body goes along
        // with POST and PUT alone. ASSERT_TRUE checks that an answer came before its status is
        // read.
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        if (request.method == "POST" || request.method == "PUT")
            request.body = "x=1";
        auto got = client.send(request);
        ASSERT_TRUE(got) << c.method << " " << c.path;
        EXPECT_EQ(got->status, c.status) << c.method << " " << c.path;
        if (c.status == 200) {
            EXPECT_EQ(got->get_header_value("Content-Type"),
                      "text/plain; version=0.0.4; charset=utf-8");
        }
        // HTTP requires a 405 answer to name the methods that are allowed.
        if (c.status == 405) {
            EXPECT_EQ(got->get_header_value("Allow"), "GET, HEAD");
        }
    }
}

// A client that connects and never finishes its request holds up neither
// the instrument nor the end of the program.
TEST(Metrics, StalledScraperBlocksNeitherTheInstrumentNorTheExit)
{
    SimulatorProcess sim;
    int port = startWithMetrics(sim, {"--replies", "line"});
    ASSERT_GT(port, 0) << sim.stderrText();

    // A raw socket is used because an HTTP client would send a complete request.
    int stalled = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // The header lines are complete, but the empty line that ends a request's headers is left out,
    // so the server must go on waiting. The `- 1` at the send keeps the string's closing NUL off
    // the wire.
    const char half[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
    // would end the whole test program.
    ASSERT_EQ(send(stalled, half, sizeof half - 1, MSG_NOSIGNAL), ssize_t(sizeof half - 1));

    SerialClient controller;
    ASSERT_TRUE(sim.waitForLink(1));
    ASSERT_TRUE(controller.open(sim.comLink(1)));
    // The instrument must answer while the unfinished request is still open.
    EXPECT_NE(controller.ask("*IDN?\n"), "");
    // Another scraper is served once the stalled one's time is up.
    EXPECT_GT(sample(scrapeUntil(port, [](const std::string &p) { return !p.empty(); }),
                     "orvo_ticks_total"),
              0);

    ASSERT_EQ(send(stalled, half, sizeof half - 1, MSG_NOSIGNAL), ssize_t(sizeof half - 1));
    // The stalled socket stays open until after the stop, so the exit is tested with a client
    // still hanging on.
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    close(stalled);
}

TEST(Metrics, AnAddressInUseStopsTheStartWithAReason)
{
    // `first` lives to the end of the test and so holds the port throughout. Were it gone earlier,
    // the second start could succeed.
    SimulatorProcess first;
    int port = startWithMetrics(first);
    ASSERT_GT(port, 0) << first.stderrText();

    SimulatorProcess second;
    second.start({"--metrics", "tcp:" + std::to_string(port)});
    // wait() comes before the text is examined, so the message has been written by the time the
    // program has ended.
    EXPECT_NE(second.wait(), 0);
    EXPECT_NE(second.stderrText().find("metrics: cannot listen on tcp:127.0.0.1:" +
                                       std::to_string(port)),
              std::string::npos)
        << second.stderrText();
}

// The HTTP server and what its library brings (TLS, compression) come with
// metrics only: a plain headless instrument maps none of it, and without the
// server's module, asking for metrics stops the start with a reason.
TEST(Metrics, TheHttpServerIsLoadedOnlyWhenAsked)
{
    // These are beginnings of file names without version suffixes, looked for among the files
    // mapped into the running process.
    const char *const serverLibraries[] = {"libOrvo_metrics_http", "libcpp-httplib", "libssl",
                                           "libcrypto"};
    {
        SimulatorProcess plain;
        plain.start();
        ASSERT_TRUE(plain.waitForLink(1)) << plain.stderrText();
        SerialClient client;
        ASSERT_TRUE(client.open(plain.comLink(1)));
        // The libraries are looked for after a query was answered, so one that was loaded late,
        // during normal work, would be noticed as well.
        EXPECT_EQ(client.ask("*IDN?\n"), "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n");
        for (const char *library : serverLibraries)
            EXPECT_FALSE(MapsFile(plain.pid(), library)) << library;
        EXPECT_EQ(plain.stop(SIGTERM), 0) << plain.stderrText();
    }
    {
        SimulatorProcess serving;
        ASSERT_GT(startWithMetrics(serving), 0) << serving.stderrText();
        // The opposite check keeps the test honest: if the module had another name, the first
        // block would pass without proving anything.
        EXPECT_TRUE(MapsFile(serving.pid(), "libOrvo_metrics_http")) << serving.stderrText();
        EXPECT_EQ(serving.stop(SIGTERM), 0) << serving.stderrText();
    }
    {
        SimulatorProcess missing;
        // The module is taken away under this simulator's own root and before the start, so the
        // loading fails while the program comes up.
        ASSERT_EQ(unlink((missing.root() + "/lib/libOrvo_metrics_http.so").c_str()), 0);
        missing.start({"--metrics", "tcp:0"});
        EXPECT_NE(missing.wait(), 0);
        EXPECT_NE(missing.stderrText().find(
                      "metrics: cannot listen: the HTTP server cannot be loaded: "),
                  std::string::npos)
            << missing.stderrText();
    }
}
