// Whether a controller holds the line, as the program tells it (the
// `connect` and `disconnect` events, the `connects` counter, the port's
// `controller` flag), on every kind of port, paced like a wire or not, in
// both reply modes: a controller that comes is counted once, one that
// leaves is gone, and the next is counted again.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";
const std::string kReady = "port ready, connect a controller to 127.0.0.1:";

// ORVO_COM1, wire timing, reply mode.
using PresenceCase = std::tuple<std::string, bool, std::string>;

class ControllerPresence : public testing::TestWithParam<PresenceCase> {
protected:
    void SetUp() override
    {
        const auto &[port, wire, replies] = GetParam();
        address = "unix:" + sim.root() + "/run/control";
        network = port != "pty";
        sim.setEnv("ORVO_COM1", network ? port : "pty:" + sim.comLink(1));
        std::vector<std::string> args{"--replies", replies, "--control", address};
        if (wire)
            args.push_back("--wire-timing");
        sim.start(args);
        ASSERT_TRUE(sim.waitForStderr("control: listening on " + address)) << sim.stderrText();
        if (network) {
            ASSERT_TRUE(sim.waitForStderr(kReady)) << sim.stderrText();
            std::string err = sim.stderrText();
            tcpPort = std::stoi(err.substr(err.find(kReady) + kReady.size()));
        } else {
            ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        }
        ASSERT_TRUE(control.connect(address));
    }

    bool connectController()
    {
        return network ? controller.openTcp(tcpPort) : controller.open(sim.comLink(1));
    }

    // The port's `controller` flag and the `connects` counter once the flag
    // reads `holding`, or as they are after ten seconds.
    std::pair<bool, int> waitForController(bool holding)
    {
        Deadline deadline(10.0);
        for (;;) {
            bool now = control.result("device.get")["port"]["controller"].get<bool>();
            if (now == holding || deadline.expired())
                return {now, control.result("counters.get")["connects"].get<int>()};
            Delay(0.02);
        }
    }

    // The `connect` and `disconnect` events since `since`, in order.
    std::vector<std::string> lineEvents(unsigned long long since)
    {
        std::vector<std::string> seen;
        const json got = control.result("events.get", {{"since", since}});
        for (const json &e : got["events"])
            if (e["type"] == "connect" || e["type"] == "disconnect")
                seen.push_back(e["type"]);
        return seen;
    }

    SimulatorProcess sim;
    std::string address;
    bool network = false;
    int tcpPort = 0;
    ControlClient control;
    SerialClient controller;
};

} // namespace

TEST_P(ControllerPresence, EachControllerIsCountedOnceAndGoneWhenItLeaves)
{
    const unsigned long long since = control.result("events.get")["next"];
    EXPECT_EQ(waitForController(false), std::make_pair(false, 0));

    // Counted without a word from it: an idle controller holds the line too.
    ASSERT_TRUE(connectController()) << std::strerror(errno);
    EXPECT_EQ(waitForController(true), std::make_pair(true, 1)) << sim.stderrText();
    EXPECT_EQ(controller.ask("*IDN?\n"), identity);

    controller.close();
    EXPECT_EQ(waitForController(false), std::make_pair(false, 1)) << sim.stderrText();

    ASSERT_TRUE(connectController()) << std::strerror(errno);
    EXPECT_EQ(waitForController(true), std::make_pair(true, 2)) << sim.stderrText();
    EXPECT_EQ(controller.ask("*IDN?\n"), identity) << "the next controller";

    EXPECT_EQ(lineEvents(since),
              (std::vector<std::string>{"connect", "disconnect", "connect"}));
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(PortKinds, ControllerPresence,
                         testing::Combine(testing::Values("pty", "tcp:0", "rfc2217:0"),
                                          testing::Bool(), testing::Values("line", "tick")),
                         [](const testing::TestParamInfo<PresenceCase> &info) {
                             const std::string &port = std::get<0>(info.param);
                             std::string kind = port == "pty"     ? "Virtual"
                                                : port == "tcp:0" ? "Tcp"
                                                                  : "Rfc2217";
                             return kind + (std::get<1>(info.param) ? "WireTimed" : "Direct") +
                                    (std::get<2>(info.param) == "line" ? "Line" : "Tick");
                         });
