// Lines a `delay` fault holds leave when they are due, not at the next tick:
// at an interval of a second, a line held 50 ms arrives about 50 ms late, on
// every port kind, in both reply modes, with and without wire timing. Held
// lines keep the order they were held in.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

const std::string kIdentity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";
const std::string kReady = "port ready, connect a controller to 127.0.0.1:";

constexpr double kInterval = 1.0;
constexpr double kHeld = 0.05;
// Generous for a loaded machine, yet well below the tick a line held until
// the next one would lose.
constexpr double kLateAtMost = 0.5;
// Tick-to-tick jitter eats into the measured 50 ms; what is left shows the
// line was held at all.
constexpr double kLateAtLeast = 0.02;

using Case = std::tuple<std::string, std::string, bool>; // port, replies, wire timing

class HeldLines : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        const auto [port, replies, wire] = GetParam();
        const std::string address = "unix:" + sim.root() + "/run/control";
        if (port != "virtual")
            sim.setEnv("ORVO_COM1", port + ":0");
        if (wire)
            sim.setEnv("ORVO_WIRE_TIMING", "1");
        sim.start({"--replies", replies, "--control", address});
        ASSERT_TRUE(sim.waitForStderr("control: listening on " + address)) << sim.stderrText();
        ASSERT_TRUE(control.connect(address));
        if (port == "virtual") {
            ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
            ASSERT_TRUE(controller.open(sim.comLink(1)));
        } else {
            ASSERT_TRUE(sim.waitForStderr(kReady)) << sim.stderrText();
            const std::string err = sim.stderrText();
            const int tcpPort = std::stoi(err.substr(err.find(kReady) + kReady.size()));
            ASSERT_TRUE(controller.openTcp(tcpPort));
        }
        if (port == "rfc2217") {
            // As pyserial's rfc2217:// starts: binary both ways, COM-PORT-OPTION.
            const unsigned char hello[] = {255, 253, 0, 255, 251, 0, 255, 251, 44};
            controller.write(std::string(reinterpret_cast<const char *>(hello), sizeof hello));
        }
        // The port's own opening words (telnet's) come before this reply.
        std::string first = controller.ask("*IDN?\n");
        ASSERT_GE(first.size(), kIdentity.size());
        ASSERT_EQ(first.substr(first.size() - kIdentity.size()), kIdentity);
    }

    // The first event of `type` after `since`; null when none came in 10 s.
    json NextEvent(const char *type, unsigned long long since)
    {
        json got = control.result("events.wait",
                                  {{"type", type}, {"since", since}, {"timeout", 10}});
        return got["events"].empty() ? json() : got["events"][0];
    }

    unsigned long long NextSeq()
    {
        return control.result("events.get", {{"since", 1ULL << 52}})["next"];
    }

    bool lineReplies() const { return std::get<1>(GetParam()) == "line"; }

    SimulatorProcess sim;
    ControlClient control;
    SerialClient controller;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

TEST_P(HeldLines, AHeldLineLeavesWhenDueNotAtTheNextTick)
{
    control.result("device.set", {{"interval", kInterval}, {"add_noise", false}});
    if (lineReplies()) {
        // A reply: as late as it was held, not as late as the next tick.
        control.result("faults.inject", {{"kind", "delay"}, {"seconds", kHeld}, {"count", 1}});
        controller.drain();
        const double asked = Timer();
        controller.write(":FUNC?\n");
        EXPECT_EQ(controller.readLine(5.0), "VOLT\r\n");
        const double took = Timer() - asked;
        EXPECT_GE(took, kHeld);
        EXPECT_LT(took, kLateAtMost);

        // Held lines leave in the order they were held: the second reply,
        // held for less, waits for the first.
        control.result("faults.inject", {{"kind", "delay"}, {"seconds", 0.4}, {"count", 1}});
        control.result("faults.inject", {{"kind", "delay"}, {"seconds", kHeld}, {"count", 2}});
        controller.write("*IDN?\n:FUNC?\n");
        EXPECT_EQ(controller.readLine(5.0), kIdentity);
        EXPECT_EQ(controller.readLine(5.0), "VOLT\r\n");
    }

    // Stream lines, one tick apart: a line held 50 ms comes that much later
    // after the line before it. The unheld line after each is the next one's
    // reference.
    control.result("device.set", {{"function", "PRESS"}, {"continuous", true}});
    controller.drain();
    controller.readLine(5.0); // perhaps the end of one begun before the drain
    const std::string line = controller.readLine(5.0);
    ASSERT_FALSE(line.empty()) << sim.stderrText();
    double before = Timer();
    std::vector<double> late;
    for (int held = 0; held < 3; held++) {
        control.result("faults.inject", {{"kind", "delay"}, {"seconds", kHeld}, {"count", 1}});
        ASSERT_EQ(controller.readLine(5.0), line);
        const double arrived = Timer();
        late.push_back(arrived - before - kInterval);
        ASSERT_EQ(controller.readLine(5.0), line);
        before = Timer();
    }
    const double median = Median(late);
    EXPECT_GE(median, kLateAtLeast) << late[0] << " " << late[1] << " " << late[2];
    EXPECT_LT(median, kLateAtMost) << late[0] << " " << late[1] << " " << late[2];
    RecordProperty("median_lateness_ms", static_cast<int>(median * 1000.0));
}

TEST_P(HeldLines, AHeldLineThatFindsNobodyOrTheLineCutIsCountedAsDropped)
{
    const json held = {{"kind", "delay"}, {"seconds", 0.5}, {"count", 1}};
    // A network port learns that its controller left only when a write
    // fails: the line before may pass for delivered.
    if (std::get<0>(GetParam()) == "virtual") {
        unsigned long long since = NextSeq();
        control.result("faults.inject", held);
        controller.write("*IDN?\n");
        ASSERT_FALSE(NextEvent("fault", since).is_null()) << "held";
        controller.close();
        json dropped = NextEvent("dropped", since);
        EXPECT_EQ(dropped.value("reason", ""), "no controller") << dropped.dump();
        ASSERT_TRUE(controller.open(sim.comLink(1)));
    }
    unsigned long long since = NextSeq();
    control.result("faults.inject", held);
    controller.write("*IDN?\n");
    ASSERT_FALSE(NextEvent("fault", since).is_null()) << "held";
    control.result("interface.disconnect");
    json dropped = NextEvent("dropped", since);
    EXPECT_EQ(dropped.value("reason", ""), "line cut") << dropped.dump();
    EXPECT_EQ(dropped.value("line", ""), "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\\r\\n");
}

// The end with a line still held: the program leaves at once, status 0, and
// nothing of the send path runs after it has gone.
TEST(HeldLinesAtExit, TheProgramEndsAtOnceWithALineHeld)
{
    SimulatorProcess sim;
    const std::string address = "unix:" + sim.root() + "/run/control";
    sim.start({"--replies", "line", "--control", address});
    ASSERT_TRUE(sim.waitForStderr("control: listening on " + address)) << sim.stderrText();
    ControlClient control;
    ASSERT_TRUE(control.connect(address));
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    SerialClient controller;
    ASSERT_TRUE(controller.open(sim.comLink(1)));
    control.result("faults.inject", {{"kind", "delay"}, {"seconds", 600}});
    controller.write("*IDN?\n");
    json got = control.result("events.wait", {{"type", "fault"}, {"timeout", 10}});
    ASSERT_FALSE(got["events"].empty()) << "held";
    const double asked = Timer();
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    EXPECT_LT(Timer() - asked, 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    Everywhere, HeldLines,
    testing::Combine(testing::Values("virtual", "tcp", "rfc2217"), testing::Values("tick", "line"),
                     testing::Bool()),
    [](const testing::TestParamInfo<Case> &info) {
        return std::get<0>(info.param) + "_" + std::get<1>(info.param) +
               (std::get<2>(info.param) ? "_wire" : "_plain");
    });
