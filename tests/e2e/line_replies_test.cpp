// Replies at the line's end, with real controllers on the far end: pyserial
// and a C program on the serial library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "command_run.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace {

const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

// Both members are bare pointers, so the strings behind them must outlive the test run. Literals
// do, and so does the namespace-level `python` below.
struct Case {
    const char *client; // the command before the port path
    const char *scenario;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.client << " " << c.scenario;
}

std::string CaseName(const testing::TestParamInfo<Case> &info)
{
    // GoogleTest takes no '-' in a test name, so each one becomes '_': the Python client with
    // "one-write" gives "pyserial_one_write".
    std::string name = std::string(info.param.client).find("python3") != std::string::npos
                           ? "pyserial_"
                           : "c_library_";
    for (const char *c = info.param.scenario; *c; c++)
        name += *c == '-' ? '_' : *c;
    return name;
}

const std::string python = ORVO_PYSERIAL_LINES;

class LineClients : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(LineClients, AreAnsweredAtEachLineEnd)
{
    SimulatorProcess sim;
    sim.setEnv("ORVO_REPLIES", "line");
    sim.setEnv("ORVO_TRACE", "1");
    sim.start();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();

    // The shell command is the client, the port's path and the scenario, parted by blanks and not
    // quoted. The client judges the replies itself and reports through its exit status, which is
    // why its output is shown on failure.
    CommandRun run = RunCommand(std::string(GetParam().client) + " " + sim.comLink(1) + " " +
                        GetParam().scenario);
    EXPECT_EQ(run.status, 0) << run.output << sim.stderrText();
    // Here an exit status of 0 is not enough: the program must also have reported on stderr that
    // it threw the line away, with its size.
    if (std::string(GetParam().scenario) == "overlong") {
        EXPECT_TRUE(sim.waitForStderr("dropped a line of 6008 bytes")) << sim.stderrText();
    }
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Controllers, LineClients,
                         testing::Values(Case{python.c_str(), "one-write"},
                                         Case{python.c_str(), "typed"},
                                         Case{python.c_str(), "split"},
                                         Case{python.c_str(), "overlong"},
                                         Case{ORVO_C_LINE_CLIENT, "one-write"},
                                         Case{ORVO_C_LINE_CLIENT, "typed"}),
                         CaseName);

TEST(LineReplies, AnswerEveryQueryWhileContinuousDataStreams)
{
    SimulatorProcess sim;
    sim.setEnv("ORVO_REPLIES", "line");
    sim.start();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    SerialClient client;
    ASSERT_TRUE(client.open(sim.comLink(1)));
    // TEMP is chosen while nothing streams yet, so "OK" is sure to be the next line. Later replies
    // read "TEMP", which cannot be taken for one of the numeric value lines.
    ASSERT_EQ(client.query(":FUNC TEMP\n", 10.0), "OK\r\n");
    ASSERT_TRUE(client.write(":CONTDATA ON\n"));
    // One value line must have come before the queries start, or the first of them might be asked
    // of an instrument that is not streaming yet.
    ASSERT_NE(client.readLine(10.0), "");

    // Asked once each, never again: every reply must come among the values.
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(client.write(":FUNC?\n"));
        std::string line;
        // The five seconds cover the whole query, however many value lines are read in between.
        // Lines other than "TEMP" are passed over, so a missing reply shows as a timeout with a
        // value in `line`.
        Deadline deadline(5.0);
        while (line != "TEMP\r\n" && !deadline.expired())
            line = client.readLine(deadline.remaining());
        ASSERT_EQ(line, "TEMP\r\n") << "query " << i;
    }
    client.write(":CONTDATA OFF\n");
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

// Whether "*IDN?" without a line end is answered: at the tick it is, at the
// line's end it waits for the line end.
bool AnsweredWithoutLineEnd(SimulatorProcess &sim)
{
    SerialClient client;
    // A first complete query proves that the instrument answers at all. Without it, silence after
    // the unfinished command could not be told from a dead port.
    if (!client.open(sim.comLink(1)) || client.ask("*IDN?\n", 5, 3.0) != identity)
        throw std::runtime_error("the simulator does not answer");
    // A repeated question may leave a second identity on its way. Left in the buffer, it would
    // pass for the answer to the unfinished command.
    client.drain();
    client.write("*IDN?");
    bool answered = client.readLine(1.5) == identity;
    // Ends the command that line mode is still holding, so nothing half read stays behind on the
    // line.
    client.write("\n");
    return answered;
}

TEST(LineReplies, TheSettingsFileChoosesTheModelAndTheEnvironmentWins)
{
    const std::string section = "[Timing]\nReplies=line\n";
    {
        SimulatorProcess sim;
        sim.writeFile(sim.iniPath(), section);
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        EXPECT_FALSE(AnsweredWithoutLineEnd(sim));
        // The settings are written when the program ends, so the file can be read back only after
        // this stop.
        ASSERT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
        // Saved at exit with the program's own settings, the section stays.
        std::string saved = sim.readFile(sim.iniPath());
        EXPECT_NE(saved.find(section), std::string::npos) << saved;
        EXPECT_NE(saved.find("BaudRate"), std::string::npos) << saved;
    }
    {
        SimulatorProcess sim;
        sim.writeFile(sim.iniPath(), section);
        // The file still says "line", so an answer without a line end can come only from the
        // environment's "tick" having won.
        sim.setEnv("ORVO_REPLIES", "tick");
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        EXPECT_TRUE(AnsweredWithoutLineEnd(sim));
        EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    }
}
