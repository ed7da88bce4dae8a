// Careless and hostile clients against the real program: one that never
// reads what it asks for, lines that reach nobody, and the control
// channel's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

class Hostile : public ::testing::Test {
protected:
    void Start(const std::vector<std::string> &args = {})
    {
        spec = "unix:" + sim.root() + "/run/control";
        sim.setEnv("ORVO_CONTROL", spec);
        sim.start(args);
        ASSERT_TRUE(sim.waitForStderr("control: listening on " + spec)) << sim.stderrText();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        ASSERT_TRUE(control.connect(spec));
        ASSERT_TRUE(controller.open(sim.comLink(1)));
        ASSERT_EQ(controller.ask("*IDN?\n"), identity);
    }

    // The first event of `type` after `since` within `seconds`; null if none.
    json EventAfter(unsigned long long since, const std::string &type, double seconds = 20.0)
    {
        Deadline deadline(seconds);
        while (!deadline.expired()) {
            json got = control.result("events.get", {{"since", since}});
            for (const json &e : got["events"])
                if (e["type"] == type)
                    return e;
            since = got["next"].get<unsigned long long>();
            Delay(0.05);
        }
        return nullptr;
    }

    SimulatorProcess sim;
    std::string spec;
    ControlClient control;
    SerialClient controller;
};

TEST_F(Hostile, AControllerThatNeverReadsStallsNothing)
{
    Start({"--replies", "line"});
    ASSERT_EQ(controller.query(":FUNC ALL\n"), "OK\r\n");
    // Long replies, never read: the controller's queue fills many times over.
    const int queries = 6000;
    std::string burst;
    for (int i = 0; i < queries; i++)
        burst += ":DATA?\n";
    unsigned long long before = control.result("counters.get")["commands"];
    ASSERT_TRUE(controller.write(burst));

    double worst = 0.0;
    Deadline deadline(90.0);
    unsigned long long done = before;
    while (done < before + queries && !deadline.expired()) {
        double asked = Timer();
        json counters = control.result("counters.get");
        worst = std::max(worst, Timer() - asked);
        done = counters["commands"];
    }
    EXPECT_EQ(done, before + queries) << "every query answered";
    EXPECT_LT(worst, 1.0) << "the control channel waited on the controller";
    std::printf("worst control answer while the controller read nothing: %.3f s\n", worst);

    // What it never read went to make room and is counted apart; what it
    // reads now is whole lines, and it is answered as before.
    json counters = control.result("counters.get");
    EXPECT_GT(counters["bytes_dropped"].get<long long>(), 0) << counters.dump();
    controller.drain();
    EXPECT_EQ(controller.query("*IDN?\n"), identity);
    EXPECT_TRUE(sim.running());
}

// Lines that reach nobody are not counted as sent: each is a `dropped`
// event with its reason, counted apart.
TEST_F(Hostile, LinesNobodyReceivedAreCountedApart)
{
    const struct {
        const char *how;
        const char *reason;
    } cases[] = {{"controller leaves", "no controller"}, {"line cut", "line cut"}};
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        if (!controller.isOpen())
            ASSERT_TRUE(controller.open(sim.comLink(1)));
        control.result("device.set", {{"continuous", true}});
        ASSERT_FALSE(controller.readLine(10.0).empty()) << "streaming";
        unsigned long long since = control.result("events.get")["next"];
        if (std::string(c.how) == "line cut")
            control.result("interface.disconnect");
        else
            controller.close();
        json dropped = EventAfter(since, "dropped");
        ASSERT_TRUE(dropped.is_object()) << sim.stderrText();
        EXPECT_EQ(dropped["reason"], c.reason);
        EXPECT_EQ(dropped["kind"], "stream");

        // From now on only the dropped count moves.
        json first = control.result("counters.get");
        ASSERT_TRUE(EventAfter(dropped["seq"], "dropped").is_object());
        json later = control.result("counters.get");
        EXPECT_EQ(later["stream_lines"], first["stream_lines"]);
        EXPECT_EQ(later["bytes_out"], first["bytes_out"]);
        EXPECT_GT(later["lines_dropped"], first["lines_dropped"]);
        EXPECT_GT(later["bytes_dropped"], first["bytes_dropped"]);

        control.result("device.set", {{"continuous", false}});
        if (std::string(c.how) == "line cut")
            control.result("interface.connect");
        controller.close();
    }
}

} // namespace
