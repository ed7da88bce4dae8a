// A strict line with real controllers: pyserial on a virtual port and over
// rfc2217://, at the instrument's settings (9600 8N2) and at others, with
// and without wire timing. What comes through, and what the record says;
// line-error faults as a controller's input settings present them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdio>
#include <string>

#include "command_run.h"
#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

struct Case {
    const char *name;
    bool network;        // rfc2217:// (else the virtual port)
    const char *line;    // the controller's: "BAUD PARITY SIZE"
    bool through;        // the identity comes through
    const char *sender;  // the controller's line as a line_error names it; null: no errors
};

const Case kCases[] = {
    {"virtual_right_rate", false, "9600 N 8", true, nullptr},
    {"virtual_wrong_rate", false, "1200 N 8", false, "1200 8N1"},
    {"rfc2217_right_settings", true, "9600 N 8", true, nullptr},
    {"rfc2217_wrong_rate", true, "19200 N 8", false, "19200 8N1"},
    {"rfc2217_wrong_parity", true, "9600 E 8", false, "9600 8E1"},
    {"rfc2217_wrong_size", true, "9600 N 7", false, "9600 7N1"},
};

// Runs a pyserial controller script with `arguments`, to its end.
CommandRun RunScript(const char *script, const std::string &arguments)
{
    // -I: the source tree's serial/ directory must not pass for pyserial.
    return RunCommand(std::string(ORVO_PYTHON) + " -I " + script + " " + arguments);
}

CommandRun RunController(const std::string &arguments)
{
    return RunScript(ORVO_STRICT_LINE_CONTROLLER, arguments);
}

class StrictLine : public testing::TestWithParam<std::tuple<Case, bool>> {
protected:
    // Starts the program with a strict line on COM1; the controller's URL.
    std::string Start(bool network, bool wire)
    {
        const std::string control = "unix:" + sim.root() + "/control";
        sim.setEnv("ORVO_CONTROL", control);
        sim.setEnv("ORVO_REPLIES", "line");
        if (wire)
            sim.setEnv("ORVO_WIRE_TIMING", "1");
        std::vector<std::string> args = {"--strict-line"};
        if (network)
            args.insert(args.end(), {"--port", "1=rfc2217:0"});
        sim.start(args);
        EXPECT_TRUE(sim.waitForStderr("control: listening")) << sim.stderrText();
        EXPECT_TRUE(this->control.connect(control));
        if (!network) {
            EXPECT_TRUE(sim.waitForLink(1)) << sim.stderrText();
            return sim.comLink(1);
        }
        const std::string ready = "port ready, connect a controller to 127.0.0.1:";
        EXPECT_TRUE(sim.waitForStderr(ready)) << sim.stderrText();
        std::string err = sim.stderrText();
        return "rfc2217://127.0.0.1:" + err.substr(err.find(ready) + ready.size(),
                                                   err.find('\n', err.find(ready)) -
                                                       err.find(ready) - ready.size());
    }

    // The line_error events recorded so far.
    json LineErrors()
    {
        json errors = json::array();
        const json record = control.result("events.get");
        for (const json &e : record["events"])
            if (e["type"] == "line_error")
                errors.push_back(e);
        return errors;
    }

    SimulatorProcess sim;
    ControlClient control;
};

} // namespace

TEST_P(StrictLine, TheIdentityComesThroughOnlyAtTheRightSettings)
{
    const auto &[c, wire] = GetParam();
    std::string url = Start(c.network, wire);
    CommandRun run = RunController(url + " " + c.line + " identity");
    ASSERT_EQ(run.status, c.through ? 0 : 3) << run.output << sim.stderrText();
    json errors = LineErrors();
    if (!c.sender) {
        EXPECT_TRUE(errors.empty()) << errors.dump();
    } else {
        // The record says why: errors in what the controller sent, between
        // its settings and the instrument's.
        ASSERT_FALSE(errors.empty()) << sim.stderrText();
        EXPECT_EQ(errors[0]["direction"], "from_controller") << errors.dump();
        EXPECT_EQ(errors[0]["sender"], c.sender) << errors.dump();
        EXPECT_EQ(errors[0]["receiver"], "9600 8N2") << errors.dump();
        EXPECT_GT(errors[0]["count"].get<int>(), 0);
    }
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Controllers, StrictLine,
                         testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_wire" : "");
                         });

// The instrument's lines to a controller whose rate changed under a running
// stream: garbled, and recorded as errors on the way to the controller.
TEST(StrictLineStream, LinesToAControllerAtAnotherRateAreGarbled)
{
    SimulatorProcess sim;
    const std::string control = "unix:" + sim.root() + "/control";
    sim.setEnv("ORVO_CONTROL", control);
    sim.setEnv("ORVO_STRICT_LINE", "1");
    sim.start();
    ASSERT_TRUE(sim.waitForStderr("control: listening")) << sim.stderrText();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    CommandRun run = RunController(sim.comLink(1) + " 9600 N 8 stream 4800");
    EXPECT_EQ(run.status, 3) << run.output << sim.stderrText();
    ControlClient client;
    ASSERT_TRUE(client.connect(control));
    bool toController = false;
    const json record = client.result("events.get");
    for (const json &e : record["events"])
        if (e["type"] == "line_error" && e["direction"] == "to_controller" &&
            e["sender"] == "9600 8N2" && e["receiver"] == "4800 8N1")
            toController = true;
    EXPECT_TRUE(toController) << sim.stderrText();
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

// Line-error faults on a virtual port, read by a controller whose input
// settings decide what a character with an error becomes.
TEST(LineErrorFaults, AreReadAsTheControllersInputSettingsPresentThem)
{
    SimulatorProcess sim;
    const std::string address = "unix:" + sim.root() + "/control";
    sim.setEnv("ORVO_CONTROL", address);
    sim.setEnv("ORVO_REPLIES", "line");
    sim.start();
    ASSERT_TRUE(sim.waitForStderr("control: listening")) << sim.stderrText();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    ControlClient control;
    ASSERT_TRUE(control.connect(address));
    SerialClient controller;
    ASSERT_TRUE(controller.open(sim.comLink(1)));

    struct Row {
        const char *kind;
        tcflag_t input; // the controller's input flags besides raw mode
        const char *command;
        std::string seen;
    };
    const Row rows[] = {
        {"framing", 0, ":FUNC?\n", "VOLT\r\n"}, // no INPCK: as sampled
        {"framing", INPCK, ":FUNC?\n", std::string("\0OLT\r\n", 6)},
        {"parity", INPCK, ":FUNC?\n", std::string("\0OLT\r\n", 6)},
        {"parity", INPCK | IGNPAR, ":FUNC?\n", "OLT\r\n"},
        // PARMRK's 0xFF would be doubled by the terminal: a NUL instead.
        {"parity", INPCK | PARMRK, ":FUNC?\n", std::string("\0OLT\r\n", 6)},
        {"overrun", 0, "*IDN?\n", "Orvo RS-232 Simu"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " " + std::to_string(r.input));
        termios tio{};
        ASSERT_EQ(tcgetattr(controller.fd(), &tio), 0);
        tio.c_iflag = (tio.c_iflag & ~(INPCK | IGNPAR | PARMRK)) | r.input;
        ASSERT_EQ(tcsetattr(controller.fd(), TCSANOW, &tio), 0);
        control.result("faults.inject", {{"kind", r.kind}, {"count", 1}});
        controller.drain();
        controller.write(r.command);
        EXPECT_EQ(controller.readFor(1.0), r.seen);
    }
    // The record names each error on its way to the controller.
    const json record = control.result("events.get");
    int lineErrors = 0;
    for (const json &e : record["events"])
        if (e["type"] == "line_error" && e["direction"] == "to_controller")
            lineErrors++;
    EXPECT_EQ(lineErrors, 5) << record.dump();
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

// Modem lines over RFC 2217 with pyserial's rfc2217:// client: its cts, dsr,
// cd and ri follow interface.lines, its DTR and RTS show there, its break is
// recorded, and on a strict line its RTS holds the instrument's replies
// when it asked for RTS/CTS flow control. A virtual port says it has none.
TEST(ModemLines, FollowTheControlChannelOverRfc2217AndAreAbsentOnAVirtualPort)
{
    SimulatorProcess sim;
    const std::string socket = sim.root() + "/control";
    sim.setEnv("ORVO_CONTROL", "unix:" + socket);
    sim.start({"--strict-line", "--port", "1=rfc2217:0"});
    const std::string ready = "RFC 2217 port ready, connect a controller to 127.0.0.1:";
    ASSERT_TRUE(sim.waitForStderr(ready)) << sim.stderrText();
    ASSERT_TRUE(sim.waitForStderr("control: listening")) << sim.stderrText();
    std::string err = sim.stderrText();
    size_t at = err.find(ready) + ready.size();
    std::string url = "rfc2217://127.0.0.1:" + err.substr(at, err.find('\n', at) - at);
    CommandRun run = RunScript(ORVO_MODEM_LINES_CONTROLLER, url + " " + socket);
    EXPECT_EQ(run.status, 0) << run.output << sim.stderrText();
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();

    SimulatorProcess virt;
    virt.setEnv("ORVO_CONTROL", "unix:" + virt.root() + "/control");
    virt.start();
    ASSERT_TRUE(virt.waitForStderr("control: listening")) << virt.stderrText();
    ControlClient control;
    ASSERT_TRUE(control.connect("unix:" + virt.root() + "/control"));
    EXPECT_EQ(control.errorCode("interface.lines"), -32000);
    EXPECT_EQ(control.errorCode("interface.lines", {{"cts", false}}), -32000);
    EXPECT_EQ(virt.stop(SIGTERM), 0) << virt.stderrText();
}

// The settings file's [Timing] section asks for a strict line as the option
// does.
TEST(StrictLineSetting, TheSettingsFileTurnsItOn)
{
    SimulatorProcess sim;
    const std::string control = "unix:" + sim.root() + "/control";
    sim.setEnv("ORVO_CONTROL", control);
    sim.writeFile(sim.iniPath(),
                  sim.readFile(sim.defaultIniPath()) + "\n[Timing]\nStrict line=1\n");
    sim.start();
    ASSERT_TRUE(sim.waitForStderr("control: listening")) << sim.stderrText();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    CommandRun run = RunController(sim.comLink(1) + " 1200 N 8 identity");
    EXPECT_EQ(run.status, 3) << run.output << sim.stderrText();
    ControlClient client;
    ASSERT_TRUE(client.connect(control));
    const json record = client.result("events.get");
    bool recorded = false;
    for (const json &e : record["events"])
        recorded = recorded || (e["type"] == "line_error" && e["sender"] == "1200 8N1");
    EXPECT_TRUE(recorded) << record.dump();
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}
