// A cut line where it meets the other features: answering at each line's
// end, wire timing, virtual and network ports. After the cable is pulled and
// plugged back (by the control channel or by a fault), a controller that
// opens the line again is answered, as it was before.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "control_client.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";
const std::string kTcpReady = "TCP port ready, connect a controller to 127.0.0.1:";

// `port` is "pty" or the full value for ORVO_COM1. "pty" merely marks the kind: SetUp replaces it
// with "pty:" plus the link path of this simulator, a path that is not known when the cases are
// listed.
struct CutCase {
    const char *port; // ORVO_COM1
    bool wireTiming;
};

void PrintTo(const CutCase &c, std::ostream *out)
{
    *out << c.port << (c.wireTiming ? " --wire-timing" : "");
}

class LineCut : public testing::TestWithParam<CutCase> {
protected:
    // The order matters: the program must be up and its control channel and port announced before
    // anything connects. The ASSERTs end SetUp at the first that fails, and the test body is then
    // not run.
    void SetUp() override
    {
        const CutCase &c = GetParam();
        address = "unix:" + sim.root() + "/run/control";
        tcp = std::strncmp(c.port, "tcp:", 4) == 0;
        sim.setEnv("ORVO_COM1", tcp ? std::string(c.port) : "pty:" + sim.comLink(1));
        std::vector<std::string> args{"--replies", "line", "--control", address};
        if (c.wireTiming)
            args.push_back("--wire-timing");
        sim.start(args);
        ASSERT_TRUE(sim.waitForStderr("control: listening on " + address)) << sim.stderrText();
        if (tcp) {
            ASSERT_TRUE(sim.waitForStderr(kTcpReady)) << sim.stderrText();
            std::string err = sim.stderrText();
            // The case asks for port 0, so the real number has to come from stderr. std::stoi
            // reads the digits after the marker text and stops at the first character that is no
            // digit.
            tcpPort = std::stoi(err.substr(err.find(kTcpReady) + kTcpReady.size()));
        } else {
            ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        }
        ASSERT_TRUE(control.connect(address));
        ASSERT_TRUE(reopen());
    }

    // Opens the same place as before: the TCP port learnt in SetUp or the virtual port's link.
    // SetUp uses it for the first connection too.
    bool reopen() { return tcp ? controller.openTcp(tcpPort) : controller.open(sim.comLink(1)); }

    SimulatorProcess sim;
    std::string address;
    bool tcp = false;
    int tcpPort = 0;
    ControlClient control;
    SerialClient controller;
};

} // namespace

TEST_P(LineCut, AControllerThatOpensTheLineAgainIsAnswered)
{
    ASSERT_EQ(controller.ask("*IDN?\n"), identity);

    EXPECT_EQ(control.result("interface.disconnect"), false);
    // The hang-up is awaited before the cable is plugged back, so that the later open is a new
    // connection and not the old one still alive.
    EXPECT_TRUE(controller.waitForHangUp(5.0));
    EXPECT_EQ(control.result("interface.connect"), true);
    ASSERT_TRUE(reopen()) << std::strerror(errno);
    EXPECT_EQ(controller.ask("*IDN?\n"), identity) << "after the control channel's cut";

    // Injecting alone cuts nothing here. The fault acts on the next line the instrument would
    // send, so the query below is written to set it off, and the hang-up comes in place of an
    // answer.
    control.result("faults.inject", {{"kind", "disconnect"}});
    controller.write("*IDN?\n");
    EXPECT_TRUE(controller.waitForHangUp(5.0));
    ASSERT_TRUE(reopen()) << std::strerror(errno);
    EXPECT_EQ(controller.ask("*IDN?\n"), identity) << "after a disconnect fault";
    EXPECT_EQ(controller.ask(":FUNC?\n"), "VOLT\r\n");

    // Qt names this class in its warnings about misused descriptors. A line cut and reopened must
    // leave no such message on stderr.
    EXPECT_EQ(sim.stderrText().find("QSocketNotifier"), std::string::npos) << sim.stderrText();
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(PortKinds, LineCut,
                         testing::Values(CutCase{"pty", false}, CutCase{"pty", true},
                                         CutCase{"tcp:0", false}, CutCase{"tcp:0", true}),
                         [](const testing::TestParamInfo<CutCase> &info) {
                             // Test names may hold letters and digits but no ':' or blank, so the
                             // name is built from words: {"pty", true} becomes "VirtualWireTimed",
                             // {"tcp:0", false} becomes "TcpDirect".
                             return std::string(info.param.port[0] == 'p' ? "Virtual" : "Tcp") +
                                    (info.param.wireTiming ? "WireTimed" : "Direct");
                         });
