// The configuration through the program's command line: the settings file
// reaches the serial driver with no variable set, on each port kind, and the
// program never changes its own environment to get there.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"
#include "x_server.h"

namespace {

const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";
const std::string tcpReady = "port ready, connect a controller to 127.0.0.1:";

// Nothing of the timing model comes from the test's own environment.
void UnsetTimingVariables(SimulatorProcess &sim)
{
    for (const char *name :
         {"ORVO_REPLIES", "ORVO_WIRE_TIMING", "ORVO_LATENCY_TIMER", "ORVO_STRICT_LINE"})
        sim.unsetEnv(name);
}

// Starts `sim` with COM1 on `kind` ("pty" or "tcp") and connects `client`.
bool StartAndConnect(SimulatorProcess &sim, const std::string &kind, SerialClient &client,
                     std::vector<std::string> args = {})
{
    const std::string link = sim.root() + "/run/line";
    args.insert(args.end(), {"--port", kind == "tcp" ? "1=tcp:0" : "1=pty:" + link});
    sim.start(args);
    if (kind != "tcp")
        return sim.waitForStderr(link) && client.open(link);
    if (!sim.waitForStderr(tcpReady))
        return false;
    const std::string err = sim.stderrText();
    return client.openTcp(std::stoi(err.substr(err.find(tcpReady) + tcpReady.size())));
}

struct FileCase {
    const char *name;
    const char *kind;   // COM1's port kind
    const char *timing; // the [Timing] section's lines
    void (*check)(SerialClient &client);
};

const FileCase kFileCases[] = {
    // 51 bytes at 300 baud, 12 bits each (8N2): 2.04 s on the line; a
    // reply at the tick comes within 0.3 s without.
    {"wire_timing_pty", "pty", "Wire timing=1\n",
     [](SerialClient &client) {
         double asked = Timer();
         client.write("*IDN?\n");
         EXPECT_EQ(client.readLine(20.0), identity);
         EXPECT_GE(Timer() - asked, 1.5);
     }},
    {"wire_timing_tcp", "tcp", "Wire timing=1\n",
     [](SerialClient &client) {
         double asked = Timer();
         client.write("*IDN?\n");
         EXPECT_EQ(client.readLine(20.0), identity);
         EXPECT_GE(Timer() - asked, 1.5);
     }},
    // Line replies answer both commands of one write; the latency timer
    // holds each reply its 250 ms.
    {"latency_and_line_replies_pty", "pty", "Replies=line\nLatency timer=250\nWire timing=0\n",
     [](SerialClient &client) {
         double asked = Timer();
         client.write("*IDN?\n:FUNC?\n");
         EXPECT_EQ(client.readLine(5.0), identity);
         EXPECT_EQ(client.readLine(5.0), "VOLT\r\n");
         EXPECT_GE(Timer() - asked, 0.25);
     }},
    {"latency_and_line_replies_tcp", "tcp", "Replies=line\nLatency timer=250\nWire timing=0\n",
     [](SerialClient &client) {
         double asked = Timer();
         client.write("*IDN?\n:FUNC?\n");
         EXPECT_EQ(client.readLine(5.0), identity);
         EXPECT_EQ(client.readLine(5.0), "VOLT\r\n");
         EXPECT_GE(Timer() - asked, 0.25);
     }},
};

void PrintTo(const FileCase &c, std::ostream *out)
{
    *out << c.name;
}

class SettingsFileTiming : public testing::TestWithParam<FileCase> {};

} // namespace

TEST_P(SettingsFileTiming, ReachesThePortWithoutItsVariable)
{
    const FileCase &c = GetParam();
    SimulatorProcess sim;
    UnsetTimingVariables(sim);
    sim.writeFile(sim.iniPath(), std::string("[Communication]\nBaudRate=300\n[Timing]\n") +
                                     c.timing);
    SerialClient client;
    ASSERT_TRUE(StartAndConnect(sim, c.kind, client)) << sim.stderrText();
    c.check(client);
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Configuration, SettingsFileTiming, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase> &info) {
                             return std::string(info.param.name);
                         });

// The lines of the recorder's log that name `prefix`.
std::string LinesNaming(const std::string &log, const std::string &prefix)
{
    std::string found;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        if (line.find(' ' + prefix) != std::string::npos)
            found += line + "\n";
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return found;
}

// Every option and a settings file at once, headless and in a window: the
// settings reach the port and the control channel, and the program sets,
// puts or unsets no variable (in a window Qt may change its own, never one
// of ours nor the platform it is told).
TEST(Configuration, TheProgramLeavesItsEnvironmentAlone)
{
    const XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    for (bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "headless");
        SimulatorProcess sim;
        UnsetTimingVariables(sim);
        const std::string log = sim.root() + "/setenv.log";
        const std::string settings = sim.root() + "/mine.ini";
        const std::string control = "unix:" + sim.root() + "/run/control";
        const std::string link = sim.root() + "/run/line";
        sim.writeFile(settings, "[Timing]\nReplies=tick\nStrict line=0\n");
        sim.setEnv("LD_PRELOAD", ORVO_SETENV_RECORDER);
        sim.setEnv("ORVO_TEST_SETENV_LOG", log);
        // A sanitized program wants its runtime first; the recorder goes before.
        const char *asan = std::getenv("ASAN_OPTIONS");
        sim.setEnv("ASAN_OPTIONS", std::string(asan && *asan ? asan + std::string(":") : "") +
                                       "verify_asan_link_order=0");
        std::vector<std::string> args{
            "--port", "1=pty:" + link, "--settings", settings, "--trace", "--control",
            control, "--metrics", "tcp:127.0.0.1:0", "--control-token", sim.root() + "/token",
            "--port-group", "root", "--replies", "line", "--wire-timing", "--latency-timer", "1",
            "--strict-line"};
        if (window) {
            sim.unsetEnv("ORVO_HEADLESS");
            sim.unsetEnv("QT_QPA_PLATFORM");
            sim.setEnv("DISPLAY", x.display());
        } else {
            args.push_back("--headless");
        }
        sim.start(args);
        ASSERT_TRUE(sim.waitForStderr(link)) << sim.stderrText();
        ASSERT_TRUE(sim.waitForStderr("control: listening")) << sim.stderrText();

        SerialClient client;
        ASSERT_TRUE(client.open(link));
        // Line replies: both commands of one write are answered.
        client.write("*IDN?\n:FUNC?\n");
        EXPECT_EQ(client.readLine(5.0), identity);
        EXPECT_EQ(client.readLine(5.0), "VOLT\r\n");
        EXPECT_TRUE(sim.waitForStderr("orvo trace: received")) << sim.stderrText();
        ControlClient channel;
        ASSERT_TRUE(channel.connect(control));
        EXPECT_EQ(channel.result("device.get")["port"]["spec"], "pty:" + link);
        EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();

        const std::string changes = sim.readFile(log);
        if (window) {
            EXPECT_EQ(LinesNaming(changes, "ORVO_"), "");
            EXPECT_EQ(LinesNaming(changes, "QT_QPA_PLATFORM"), "");
        } else {
            EXPECT_EQ(changes, "");
        }
    }
}
