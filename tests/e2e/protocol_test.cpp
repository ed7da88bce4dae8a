// The command protocol as a controller sees it, over a virtual port, with
// commands answered at the tick and at the line's end alike.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <regex>
#include <string>

#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace {

const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";
const std::regex number(R"([-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?)");
const std::regex oneValue(R"([-+]?[0-9.]+(e[-+]?[0-9]+)?\r\n)");
const std::regex fourValues(
    R"([-+]?[0-9.]+(e[-+]?[0-9]+)? [-+]?[0-9.]+(e[-+]?[0-9]+)? [-+]?[0-9.]+(e[-+]?[0-9]+)? [-+]?[0-9.]+(e[-+]?[0-9]+)?\r\n)");

class Protocol : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        sim.setEnv("ORVO_REPLIES", GetParam());
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        ASSERT_TRUE(client.open(sim.comLink(1)));
    }
    void TearDown() override
    {
        client.close();
        EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    }


    bool AtTheTick() const { return std::string(GetParam()) == "tick"; }

    double Value(const std::string &line)
    {
        EXPECT_TRUE(std::regex_match(line, oneValue)) << line;
        return std::stod(line);
    }

    SimulatorProcess sim;
    SerialClient client;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Replies, Protocol, ::testing::Values("tick", "line"));

TEST_P(Protocol, AnswersIdentitySelectionDataAndPressure)
{
    EXPECT_EQ(client.ask("*IDN?\n"), identity);
    // Right after start-up the selection is the voltage.
    EXPECT_EQ(client.ask(":FUNC?\n"), "VOLT\r\n");
    double volt = Value(client.ask(":DATA?\n"));
    EXPECT_LE(std::abs(volt), 10.0);

    EXPECT_EQ(client.ask(":func temp\r\n"), "OK\r\n");
    EXPECT_EQ(client.ask(":FUNC?\n"), "TEMP\r\n");
    double temp = Value(client.ask(":DATA?\n"));
    EXPECT_GE(temp, -10.0);
    EXPECT_LE(temp, 100.0);

    EXPECT_EQ(client.ask(":PRESS 3.25\n"), "OK\r\n");
    EXPECT_EQ(client.ask(":FUNC PRESS\n"), "OK\r\n");
    EXPECT_EQ(client.ask(":DATA?\n"), "3.25\r\n");
    // At the tick a command needs no line end: the read's window ends it.
    const std::string end = AtTheTick() ? "" : "\n";
    EXPECT_EQ(client.ask(":PRESS 1e3" + end), "OK\r\n");
    EXPECT_EQ(client.ask(":DATA?" + end), "1000\r\n");

    EXPECT_EQ(client.ask(":FUNC ALL\n"), "OK\r\n");
    std::string all = client.ask(":DATA?\n");
    EXPECT_TRUE(std::regex_match(all, fourValues)) << all;
    EXPECT_EQ(all.substr(all.rfind(' ') + 1), "1000\r\n");

    // An unknown function: ERROR once, then silence, then "None".
    EXPECT_EQ(client.ask(":FUNC VOLTAGE\n"), "ERROR\r\n");
    EXPECT_EQ(client.query(":DATA?\n", 1.5), "");
    EXPECT_EQ(client.ask(":FUNC?\n"), "None\r\n");

    // A NUL ends the simulator's read early; the command before it counts.
    if (AtTheTick()) {
        EXPECT_EQ(client.ask(std::string("*IDN?", 5) + std::string(1, '\0')), identity);
    }
}

TEST_P(Protocol, StreamsOneLinePerTickForTheSelection)
{
    // A command that lands while the simulator writes is dropped, by
    // design: each is written again until what it causes shows.
    auto until = [this](const std::string &command, const std::regex &shows) {
        for (int attempt = 0; attempt < 5; attempt++) {
            client.write(command);
            Deadline deadline(2.0);
            while (!deadline.expired()) {
                std::string line = client.readLine(deadline.remaining());
                if (std::regex_match(line, shows))
                    return true;
            }
        }
        return false;
    };

    EXPECT_EQ(client.ask(":FUNC TEMP\n"), "OK\r\n");
    client.drain();
    ASSERT_TRUE(until(":CONTDATA ON\n", oneValue)) << "streaming starts";
    int lines = 0;
    Deadline deadline(3.0);
    while (!deadline.expired()) {
        std::string line = client.readLine(deadline.remaining());
        if (line.empty())
            break;
        EXPECT_TRUE(std::regex_match(line, oneValue)) << line;
        lines++;
    }
    // At the tick, ticks take at least the 0.3 s read window: at most ten in
    // 3 s; at the line's end they come every 0.2 s.
    EXPECT_GE(lines, 3);
    EXPECT_LE(lines, AtTheTick() ? 11 : 16);

    ASSERT_TRUE(until(":FUNC ALL\n", std::regex("OK\r\n")));
    for (int i = 0; i < 3; i++) {
        std::string line = client.readLine(3.0);
        EXPECT_TRUE(std::regex_match(line, fourValues)) << line;
    }

    // A reply goes out before the value line of the same tick.
    ASSERT_TRUE(until(":FUNC?\n", std::regex("ALL\r\n")));
    EXPECT_TRUE(std::regex_match(client.readLine(3.0), fourValues));

    // Stopped: no line for longer than two ticks.
    bool stopped = false;
    for (int attempt = 0; attempt < 5 && !stopped; attempt++) {
        client.write(":CONTDATA STOP\n");
        client.readLine(3.0); // the line of the tick that reads it, if any
        stopped = client.readFor(1.5).empty();
    }
    EXPECT_TRUE(stopped);
}

TEST_P(Protocol, KeepsAnsweringAfterAFloodOfGarbage)
{
    std::mt19937 random(12345);
    std::string garbage(256 * 1024, '\0');
    for (char &c : garbage)
        c = static_cast<char>(random());
    // Write as fast as the line takes it; what does not fit is refused and
    // written again, as a busy controller would.
    client.write(garbage);
    client.write(std::string(5120, 'A'));
    client.write("\n:DATA?\n\r\n\r\n");
    Delay(0.5);
    EXPECT_EQ(client.ask("*IDN?\n"), identity);
    EXPECT_EQ(client.ask(":FUNC CURR\n"), "OK\r\n");
    double curr = Value(client.ask(":DATA?\n"));
    EXPECT_LE(std::abs(curr), 1.0);
    EXPECT_TRUE(sim.running());
}
