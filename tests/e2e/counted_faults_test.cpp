// The faults that stop the instrument or its line (suspend, disconnect)
// act on the next lines it sends, `count` of them, in either reply mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

// Arms a fault with a count, sends commands and checks that exactly that many lines are affected
// before the line works normally again. Faults go in through the control channel and are observed
// by the controller on the serial link. Every test runs once per reply mode and starts its own
// program.
const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

// The parameter is the value passed to `--replies`.
class CountedFaults : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        address = "unix:" + sim.root() + "/run/control";
        sim.start({"--replies", GetParam(), "--control", address});
        ASSERT_TRUE(sim.waitForStderr("control: listening on " + address)) << sim.stderrText();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        ASSERT_TRUE(control.connect(address));
        ASSERT_TRUE(controller.open(sim.comLink(1)));
        ASSERT_EQ(controller.ask("*IDN?\n"), identity);
    }

    SimulatorProcess sim;
    std::string address;
    ControlClient control;
    SerialClient controller;
};

} // namespace

TEST_P(CountedFaults, ASuspensionHangsTheNextLineThenReadsWhatWaited)
{
    control.result("faults.inject", {{"kind", "suspend"}, {"seconds", 1.5}, {"count", 1}});
    // Armed, it waits for a line: the time before one is due is no hang.
    Delay(2.0);
    // The two seconds above exceed the 1.5 of the hang, so a suspension that began when injected
    // would be over by now.
    controller.drain();
    const double asked = Timer();
    controller.write("*IDN?\n");
    Delay(0.5);
    controller.write(":FUNC?\n"); // while the instrument hangs
    EXPECT_EQ(controller.readLine(10.0), identity);
    // Counted from the first request, since the hang starts with its reply.
    EXPECT_GE(Timer() - asked, 1.5);
    EXPECT_EQ(controller.readLine(10.0), "VOLT\r\n") << "what waited is read after the hang";
    EXPECT_EQ(control.result("faults.list"), json::array()) << "one line counted, then gone";

    const double again = Timer();
    EXPECT_EQ(controller.ask("*IDN?\n"), identity);
    EXPECT_LT(Timer() - again, 1.5) << "no hang once the count has run out";
}

TEST_P(CountedFaults, ADisconnectHangsUpCountLinesThenTheLineStays)
{
    control.result("faults.inject", {{"kind", "disconnect"}, {"count", 2}});
    for (int cut = 0; cut < 2; cut++) {
        // Each request makes one line due and so uses up one of the two cuts.
        controller.write("*IDN?\n");
        EXPECT_TRUE(controller.waitForHangUp(5.0)) << cut;
        ASSERT_TRUE(controller.open(sim.comLink(1))) << std::strerror(errno);
    }
    EXPECT_EQ(controller.ask("*IDN?\n"), identity);
    EXPECT_EQ(control.result("faults.list"), json::array());
    // Exactly two: the identity answered afterwards was not counted as a fault.
    EXPECT_EQ(control.result("counters.get")["faults_applied"], 2);
}

INSTANTIATE_TEST_SUITE_P(RepliesModes, CountedFaults, testing::Values("tick", "line"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // The mode becomes part of the test's name.
                             return std::string(info.param);
                         });
