// The control channel end to end: the real program, steered through its
// real socket, with a controller on its serial line seeing the result.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control_client.h"
#include "orvo_clock.h"
#include "orvo_control.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

// Runs the simulator as a child process, changes it through JSON-RPC requests and checks the
// effect where a controller would see it, in the bytes on the line. The fixture tests share one
// start-up sequence: environment, process, listening message, serial link, then both clients, each
// step relying on the one before. Requests go out through the control client, and their effect is
// read back as protocol replies, events or counters. The tests at the end start their own
// processes, because they need other control addresses, a network port or a start that fails.
const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

// gtest builds a new fixture for each test, so faults, clock and settings do not carry over. `sim`
// is declared first and so destroyed last, after both clients.
class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        address = "unix:" + sim.root() + "/run/control";
        // Set before the start, since a process receives its environment when it is launched.
        sim.setEnv("ORVO_CONTROL", address);
        sim.start();
        // Connecting before this message could find no socket yet. The assertions end the set-up
        // at the first step that fails and show the program's own output.
        ASSERT_TRUE(sim.waitForStderr("control: listening on " + address)) << sim.stderrText();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        ASSERT_TRUE(control.connect(address));
        ASSERT_TRUE(controller.open(sim.comLink(1)));
        // One full exchange proves the line works before a test relies on it. It also leaves
        // traffic in the events and counters, which is why later tests compare against a starting
        // point.
        ASSERT_EQ(controller.ask("*IDN?\n"), identity);
    }

    // Events after `since` until one of `type` shows, within `seconds`.
    json EventsUntil(unsigned long long since, const std::string &type, double seconds = 10.0)
    {
        // Gathers events across polls and stops at the first match, so a match is the last
        // element. On timeout it returns what was gathered, without a match.
        json all = json::array();
        Deadline deadline(seconds);
        while (!deadline.expired()) {
            json got = control.result("events.get", {{"since", since}});
            for (const json &e : got["events"]) {
                all.push_back(e);
                if (e["type"] == type)
                    return all;
            }
            // Moving the cursor on keeps the next poll from gathering the same events twice.
            since = got["next"].get<unsigned long long>();
            Delay(0.1);
        }
        return all;
    }

    // The value is meant as a later `since`: taken before an action, it leaves out what was
    // recorded earlier.
    unsigned long long LastSeq() { return control.result("events.get")["next"]; }

    // Runs orvo-control; its standard output and exit status.
    std::pair<std::string, int> Tool(const std::string &arguments)
    {
        // The command runs through a shell, so callers put JSON in single quotes. Standard error
        // goes to a file that each run overwrites; read it before the next call.
        std::string command = "ORVO_CONTROL=" + address + " " + sim.binDir() + "/orvo-control " +
                              arguments + " 2>" + sim.root() + "/tool.err";
        std::string out;
        FILE *pipe = popen(command.c_str(), "r");
        char buf[4096];
        size_t n;
        // Reads to end of file before `pclose`, so the tool cannot block on a full pipe while it
        // is being waited for.
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        int status = pclose(pipe);
        // -1 stands for a tool that did not exit normally, for example one ended by a signal, and
        // so differs from every exit status.
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    SimulatorProcess sim;
    std::string address;
    ControlClient control;
    SerialClient controller;
};

// `strtod` stops at the line ending. An empty reply becomes 0, which cannot pass for the peaks of
// 10 and 100 expected below.
double Number(const std::string &line)
{
    return std::strtod(line.c_str(), nullptr);
}

} // namespace

TEST_F(Control, DeviceSetIsWhatTheProtocolAndDeviceGetThenShow)
{
    // The reply to a set is the resulting state, including fields not asked for such as the port.
    // The name sent as "press" comes back as "PRESS".
    json state = control.result("device.set", {{"pressure", 7.25}, {"function", "press"}});
    EXPECT_EQ(state["pressure"], 7.25);
    EXPECT_EQ(state["function"], "PRESS");
    EXPECT_EQ(state["port"]["com"], 1);
    EXPECT_EQ(state["port"]["open"], true);
    EXPECT_EQ(state["port"]["connected"], true);
    EXPECT_EQ(controller.ask(":DATA?\n"), "7.25\r\n");
    EXPECT_EQ(controller.ask(":FUNC?\n"), "PRESS\r\n");

    // The protocol's changes show in device.get.
    EXPECT_EQ(controller.ask(":FUNC TEMP\n"), "OK\r\n");
    EXPECT_EQ(control.result("device.get")["function"], "TEMP");

    // The protocol has just selected TEMP, so PRESS is chosen again together with streaming; the
    // streamed line can then be compared with 7.25.
    control.result("device.set", {{"continuous", true}, {"function", "PRESS"}});
    controller.drain();
    EXPECT_EQ(controller.readLine(5.0), "7.25\r\n") << "streams once continuous is on";
    control.result("device.set", {{"continuous", false}});

    // Wrong names, types and ranges change nothing.
    const json bad[] = {
        {{"pressure", "7"}},
        {{"pressur", 7}},
        {{"pressure", 1}, {"interval", 99}},
        {{"pressure", 1}, {"interval", 0.01}},
        {{"pressure", 1}, {"function", "VOLTAGE"}},
        {{"pressure", 1}, {"noise_sd", -1}},
        {{"pressure", 1}, {"add_noise", "yes"}},
        {{"pressure", 1e300}, {"continuous", 2}},
    };
    // Several cases pair a valid pressure of 1 with one bad value. If fields were applied one by
    // one, the pressure would move from 7.25 to 1 before the refusal.
    json before = control.result("device.get");
    // -32602 is JSON-RPC's code for invalid parameters; it covers wrong types, unknown names and
    // values out of range alike.
    for (const json &params : bad)
        EXPECT_EQ(control.errorCode("device.set", params), -32602) << params.dump();
    json after = control.result("device.get");
    for (const char *name : {"pressure", "interval", "function", "noise_sd", "add_noise",
                             "continuous"})
        EXPECT_EQ(after[name], before[name]) << name;

    // The counterpart to the refusals: an interval of 0.5 lies between the refused 0.01 and 99,
    // and a standard deviation of zero is accepted where -1 was not.
    json applied = control.result("device.set", {{"interval", 0.5}, {"add_noise", true},
                                                 {"noise_mean", 0.25}, {"noise_sd", 0.0}});
    EXPECT_EQ(applied["interval"], 0.5);
    EXPECT_EQ(applied["add_noise"], true);
    EXPECT_EQ(applied["noise_mean"], 0.25);
}

TEST_F(Control, APausedClockGivesEqualReadingsAndStepMovesThemToTheSignalThere)
{
    // Noise would make two readings at the same signal time differ, so it is off. ALL puts every
    // reading in the compared line.
    control.result("device.set", {{"add_noise", false}, {"function", "ALL"}});
    json clock = control.result("simulation.pause");
    EXPECT_EQ(clock["paused"], true);
    std::string first = controller.ask(":DATA?\n");
    ASSERT_FALSE(first.empty());
    // Long enough for a running clock to move the readings visibly.
    Delay(0.7);
    EXPECT_EQ(controller.ask(":DATA?\n"), first);

    // The clock has to stay paused through the reset: the exact 0.0 here and the exact steps below
    // depend on no time passing between requests.
    control.result("simulation.reset");
    EXPECT_EQ(control.result("simulation.get")["time"], 0.0);
    EXPECT_EQ(controller.ask(":FUNC?\n"), "VOLT\r\n") << "reset: the selection of start-up";
    ASSERT_EQ(controller.ask(":FUNC ALL\n"), "OK\r\n");
    EXPECT_EQ(controller.ask(":DATA?\n"), "0 0 -10 5\r\n")
        << "reset: clock at 0, the pressure of the settings";
    // A single reading is selected, because `Number` takes just the first value of a line.
    ASSERT_EQ(controller.ask(":FUNC VOLT\n"), "OK\r\n");

    control.result("simulation.step", {{"seconds", 5.0}});
    EXPECT_NEAR(Number(controller.ask(":DATA?\n")), 10.0, 1e-9) << "the sine's peak at 5 s";
    // Steps add up: 5 s from the step before plus 175 s gives the 180 s of the temperature's peak.
    control.result("simulation.step", {{"seconds", 175.0}});
    ASSERT_EQ(controller.ask(":FUNC TEMP\n"), "OK\r\n");
    EXPECT_NEAR(Number(controller.ask(":DATA?\n")), 100.0, 1e-9)
        << "the temperature's peak at 180 s";

    // Time does not step backwards, and a speed of zero is refused; stopping the clock is what
    // pause is for.
    EXPECT_EQ(control.errorCode("simulation.step", {{"seconds", -1}}), -32602);
    EXPECT_EQ(control.errorCode("simulation.speed", {{"factor", 0}}), -32602);

    // The speed is set while the clock is still paused and must be in force once it resumes.
    control.result("simulation.speed", {{"factor", 10.0}});
    json resumed = control.result("simulation.resume");
    EXPECT_EQ(resumed["paused"], false);
    EXPECT_EQ(resumed["speed"], 10.0);
    // Half a second at factor 10 is about 5 signal seconds. The bound of 2 tolerates a slow
    // machine yet lies well above the 0.5 that normal speed would give.
    double t0 = resumed["time"];
    Delay(0.5);
    EXPECT_GT(control.result("simulation.get")["time"].get<double>(), t0 + 2.0)
        << "ten signal seconds a second";
}

TEST_F(Control, TheSameSeedGivesTheSameNoise)
{
    control.result("device.set", {{"add_noise", true},
                                  {"noise_sd", 1.0},
                                  {"function", "VOLT"},
                                  {"continuous", true}});
    // With the clock stopped the voltage itself stands still, so differences between streamed
    // lines come from the noise. Streaming goes on during the pause.
    control.result("simulation.pause");
    // The stream lines that follow a seed, the seed's own event marking where.
    auto linesAfterSeed = [&](int seed) {
        // Restarts the noise, then collects the first three streamed lines recorded after that
        // request. Working from the event record avoids guessing which lines on the wire came
        // before the seed.
        control.result("simulation.seed", {{"seed", seed}});
        std::vector<std::string> lines;
        unsigned long long since = 0;
        // The loop runs through the whole record without stopping, so `since` ends at the latest
        // seed event. The second call thus starts from its own seed and not from the first one.
        json record = control.result("events.get");
        for (const json &e : record["events"])
            if (e["type"] == "control" && e["method"] == "simulation.seed")
                since = e["seq"];
        Deadline deadline(15.0);
        while (lines.size() < 3 && !deadline.expired()) {
            json got = control.result("events.get", {{"since", since}});
            // Replies are `sent` events too, hence the check of the kind. The size check is
            // repeated here because one poll may bring more than three lines.
            for (const json &e : got["events"])
                if (e["type"] == "sent" && e["kind"] == "stream" && lines.size() < 3)
                    lines.push_back(e["line"]);
            since = got["next"];
            Delay(0.1);
        }
        return lines;
    };
    std::vector<std::string> a = linesAfterSeed(42);
    std::vector<std::string> b = linesAfterSeed(42);
    // Checked first, since two empty lists would compare equal and the last check indexes two
    // elements.
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a[0], a[1]) << "noise changes from tick to tick";
}

// Each fault is injected with a count of 1 or cleared afterwards, so that the next one acts on an
// undisturbed line.
TEST_F(Control, EachFaultKindAsTheControllerSeesIt)
{
    // A reply not sent, then the next one as usual.
    control.result("faults.inject", {{"kind", "no_response"}, {"count", 1}});
    controller.drain();
    controller.write("*IDN?\n");
    // An empty string means that no line came within the two seconds.
    EXPECT_EQ(controller.readLine(2.0), "");
    EXPECT_EQ(controller.ask("*IDN?\n"), identity);
    EXPECT_EQ(control.result("faults.list"), json::array()) << "a counted fault ends by itself";

    // A late reply: no sooner than asked.
    control.result("faults.inject", {{"kind", "delay"}, {"seconds", 1.5}, {"count", 1}});
    controller.drain();
    // Taken before the write, so the measured span covers the whole delay.
    double sent = Timer();
    controller.write("*IDN?\n");
    EXPECT_EQ(controller.readLine(10.0), identity);
    EXPECT_GE(Timer() - sent, 1.5);

    // One row of the table: the fault to inject, the command that provokes a reply and the exact
    // bytes expected back.
    struct Shaped {
        json fault;
        std::string command;
        std::string seen; // what arrives within a second and a half
    };
    // The offset row expects 7.5 because the starting pressure is 5 and 2.5 is added. The last two
    // rows pair a fault with a reply it does not apply to, which must come through unchanged.
    const Shaped shaped[] = {
        {{{"kind", "truncate"}, {"bytes", 4}}, "*IDN?\n", "Orvo"},
        {{{"kind", "drop_terminator"}}, ":FUNC?\n", "VOLT"},
        {{{"kind", "extra_terminator"}}, ":FUNC?\n", "VOLT\r\n\r\n"},
        {{{"kind", "idn"}, {"value", "ACME 42"}}, "*IDN?\n", "ACME 42\r\n"},
        {{{"kind", "offset"}, {"value", 2.5}}, ":DATA?\n", "7.5\r\n"},
        {{{"kind", "idn"}, {"value", "ACME 42"}}, ":FUNC?\n", "VOLT\r\n"}, // not an identity
        {{{"kind", "offset"}, {"value", 2.5}}, "*IDN?\n", identity},       // not a reading
    };
    for (const Shaped &s : shaped) {
        // Fixes the selection for each row: `:DATA?` must read the pressure, and the `:FUNC?` rows
        // expect VOLT.
        control.result("device.set", {{"function", s.command == ":DATA?\n" ? "PRESS" : "VOLT"}});
        json fault = s.fault;
        fault["count"] = 1;
        json id = control.result("faults.inject", fault);
        controller.drain();
        controller.write(s.command);
        // Reads for a fixed time instead of up to a line ending, since some rows have no
        // terminator and one has two.
        EXPECT_EQ(controller.readFor(1.5), s.seen) << fault.dump();
        // A fault that did not fit its row's command may still be armed. Left there, the idn fault
        // of the sixth row could turn the identity expected in the seventh into "ACME 42".
        control.result("faults.clear");
    }

    // Random bytes instead of the line, and every byte damaged.
    control.result("faults.inject", {{"kind", "garbage"}, {"bytes", 8}, {"count", 1}});
    controller.drain();
    controller.write("*IDN?\n");
    std::string garbage = controller.readFor(1.5);
    // The content is random, so the length is all that can be checked.
    EXPECT_EQ(garbage.size(), 8u);
    // A probability of 1 damages every byte while the length stays the same, which allows a
    // comparison byte by byte.
    control.result("faults.inject", {{"kind", "corrupt"}, {"p", 1.0}, {"count", 1}});
    controller.drain();
    controller.write("*IDN?\n");
    std::string corrupt = controller.readFor(1.5);
    // The lengths must agree before the loop, which uses one index for both strings.
    ASSERT_EQ(corrupt.size(), identity.size());
    for (size_t i = 0; i < corrupt.size(); i++)
        EXPECT_NE(corrupt[i], identity[i]) << "byte " << i;

    // A hung instrument answers only once it recovers.
    control.result("faults.inject", {{"kind", "suspend"}, {"seconds", 2.0}, {"count", 1}});
    controller.drain();
    sent = Timer();
    controller.write("*IDN?\n");
    EXPECT_EQ(controller.readLine(10.0), identity);
    EXPECT_GE(Timer() - sent, 1.5);

    // The cable pulled once: the controller is hung up on, opens the line
    // again and is answered.
    control.result("faults.inject", {{"kind", "disconnect"}});
    // The request is needed to trigger the cut, since the fault acts when a line is due to be
    // sent.
    controller.write("*IDN?\n");
    EXPECT_TRUE(controller.waitForHangUp(5.0));
    // The hang-up ended the old connection, so the link has to be opened afresh.
    ASSERT_TRUE(controller.open(sim.comLink(1))) << std::strerror(errno);
    EXPECT_EQ(controller.ask("*IDN?\n"), identity);

    json counters = control.result("counters.get");
    // Eleven faults took effect: no_response, delay, the first five rows of the table, garbage,
    // corrupt, suspend and disconnect. The two rows left unchanged are not needed to reach the
    // bound.
    EXPECT_GE(counters["faults_applied"].get<int>(), 11);
}

TEST_F(Control, FaultsAreCheckedListedAndCleared)
{
    // Each entry breaks one rule: a missing or unknown kind, a missing, surplus or mistyped
    // parameter, or a value out of range. A count of 1e20 is a whole number but exceeds 64 bits.
    const json bad[] = {
        json::object(),
        {{"kind", "meltdown"}},
        {{"kind", "delay"}},
        {{"kind", "delay"}, {"seconds", -1}},
        {{"kind", "delay"}, {"seconds", 1}, {"colour", "red"}},
        {{"kind", "truncate"}, {"bytes", 1.5}},
        {{"kind", "corrupt"}, {"p", 2}},
        {{"kind", "noise"}, {"sigma", 0}},
        {{"kind", "no_response"}, {"count", 0}},
        {{"kind", "no_response"}, {"count", 1e20}},
        {{"kind", "disconnect"}, {"count", 0}},
        {{"kind", "suspend"}, {"count", 1}},
        {{"kind", "idn"}, {"value", 42}},
    };
    for (const json &params : bad)
        EXPECT_EQ(control.errorCode("faults.inject", params), -32602) << params.dump();
    // No refused request has left a fault behind.
    EXPECT_EQ(control.result("faults.list"), json::array());

    // Without a count this fault stays until it is cleared, while the second shows its remaining
    // count as `left`. No command is sent in between, so `left` is still 2.
    int a = control.result("faults.inject", {{"kind", "offset"}, {"value", 1}})["id"];
    int b = control.result("faults.inject", {{"kind", "delay"}, {"seconds", 0.1}, {"count", 2}})["id"];
    json list = control.result("faults.list");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], a);
    EXPECT_EQ(list[1]["kind"], "delay");
    EXPECT_EQ(list[1]["left"], 2);
    EXPECT_EQ(control.result("faults.clear", {{"id", a}})["cleared"], 1);
    // An id that is already cleared is an error, not a clear of zero faults.
    EXPECT_EQ(control.errorCode("faults.clear", {{"id", a}}), -32602);
    EXPECT_EQ(control.result("faults.list")[0]["id"], b);
    control.result("faults.clear");
    EXPECT_EQ(control.result("faults.list"), json::array());
}

TEST_F(Control, TheInterfaceCutHangsUpTheControllerUntilConnected)
{
    EXPECT_EQ(control.result("interface.is_connected"), true);
    // Connect and disconnect return the resulting state of the interface, hence false for a
    // successful cut.
    EXPECT_EQ(control.result("interface.disconnect"), false);
    EXPECT_TRUE(controller.waitForHangUp(5.0));
    EXPECT_EQ(control.result("interface.is_connected"), false);
    EXPECT_EQ(control.result("device.get")["port"]["connected"], false);

    // The line is there to open, but nothing answers on it.
    ASSERT_TRUE(controller.open(sim.comLink(1)));
    controller.write("*IDN?\n");
    EXPECT_EQ(controller.readLine(1.5), "");

    EXPECT_EQ(control.result("interface.connect"), true);
    // The controller opened during the cut is answered without opening the line again.
    EXPECT_EQ(controller.ask("*IDN?\n"), identity);
    // Just the two changes are recorded, cut and then restored; asking for the state adds no
    // `interface` event.
    std::vector<bool> cuts;
    json record = control.result("events.get");
    for (const json &e : record["events"])
        if (e["type"] == "interface")
            cuts.push_back(e["connected"]);
    EXPECT_EQ(cuts, (std::vector<bool>{false, true}));
}

TEST_F(Control, EventsAndCountersRecordTheTraffic)
{
    // Set-up has already caused traffic, so the counters are compared as differences from here.
    json before = control.result("counters.get");
    unsigned long long since = LastSeq();
    EXPECT_EQ(controller.ask(":FUNC?\n"), "VOLT\r\n");
    // Neither the query, which ends in a question mark, nor a setting with an argument. No reply
    // is due, so the test waits for the `unmatched` event instead of a line.
    controller.write(":FUNC\n");
    json events = EventsUntil(since, "unmatched");

    // Reduces each event to a short text and skips other types, so that one comparison checks both
    // content and order.
    std::vector<std::string> seen;
    for (const json &e : events) {
        std::string type = e["type"];
        if (type == "received")
            seen.push_back("received " + e["bytes"].get<std::string>());
        else if (type == "matched")
            seen.push_back("matched " + e["command"].get<std::string>());
        else if (type == "unmatched")
            seen.push_back("unmatched " + e["reason"].get<std::string>());
        else if (type == "sent")
            seen.push_back("sent " + e["line"].get<std::string>());
    }
    // Bytes are recorded in escaped form: the doubled backslash here means a backslash and an n in
    // the event, not a line feed.
    const std::vector<std::string> expected = {
        "received :FUNC?\\n", "matched :FUNC?", "sent VOLT\\r\\n", "received :FUNC\\n",
        "unmatched a blank must follow the command name before its argument"};
    EXPECT_EQ(seen, expected) << events.dump();

    json after = control.result("counters.get");
    EXPECT_GE(after["commands"].get<int>() - before["commands"].get<int>(), 1);
    EXPECT_GE(after["unmatched"].get<int>() - before["unmatched"].get<int>(), 1);
    // ":FUNC?" and its line feed are 7 bytes, ":FUNC" and its line feed 6, which makes 13.
    EXPECT_GE(after["bytes_in"].get<int>() - before["bytes_in"].get<int>(), 13);
    EXPECT_GE(after["replies"].get<int>() - before["replies"].get<int>(), 1);
    // Not a difference, because the controller connected during set-up, before the first snapshot.
    EXPECT_GE(after["connects"].get<int>(), 1);

    // A controller leaving and coming back.
    since = LastSeq();
    controller.close();
    // Waits until the program has noticed the departure; opening again at once could hide it.
    ASSERT_FALSE(EventsUntil(since, "disconnect").empty());
    ASSERT_TRUE(controller.open(sim.comLink(1)));
    // Still counts from before the close, so the disconnect is gathered too and the new connect
    // comes last.
    json back = EventsUntil(since, "connect");
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.back()["type"], "connect");
}

TEST_F(Control, BadRequestsGetStandardErrorsAndChangeNothing)
{
    // A value that none of the cases sends, so any partial change would show at the end.
    control.result("device.set", {{"pressure", 3.0}});
    struct Case {
        std::string line;
        int code;
    };
    // -32700 is a parse error, -32600 an invalid request, -32601 an unknown method and -32602
    // invalid parameters. 1e400 does not fit a double and fails in parsing, while 1e300 parses and
    // is then refused as an interval.
    const Case cases[] = {
        {"{", -32700},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"device.set\",\"params\":{\"pressure\":NaN}}",
         -32700},
        {"[]", -32600},
        {"{\"id\":1,\"method\":\"device.get\"}", -32600},
        {"{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"device.get\"}", -32600},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"device.explode\"}", -32601},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"device.set\",\"params\":[1]}", -32602},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"device.set\",\"params\":{\"pressure\":1e400}}",
         -32700},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"device.set\",\"params\":{\"interval\":1e300}}",
         -32602},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"device.set\",\"params\":"
         "{\"pressure\":1,\"function\":7}}",
         -32602},
    };
    for (const Case &c : cases) {
        // Raw lines are needed because several cases are not valid JSON or not valid requests.
        ASSERT_TRUE(control.sendRaw(c.line + "\n"));
        // Parsing without exceptions turns a missing or broken reply into a value that is no
        // object, so the assertion reports it.
        json reply = json::parse(control.readLine(), nullptr, false);
        ASSERT_TRUE(reply.is_object()) << c.line;
        EXPECT_EQ(reply["error"]["code"], c.code) << c.line;
    }
    EXPECT_EQ(control.result("device.get")["pressure"], 3.0);

    // A batch, and a notification that gets no reply.
    control.sendRaw("{\"jsonrpc\":\"2.0\",\"method\":\"simulation.pause\"}\n"
                    "[{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"simulation.get\"},"
                    "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"nope\"}]\n");
    // The first line to arrive must be the batch's array. A reply to the notification would come
    // earlier and fail the next check.
    json batch = json::parse(control.readLine(), nullptr, false);
    ASSERT_TRUE(batch.is_array());
    ASSERT_EQ(batch.size(), 2u);
    // The pause took effect although it was not answered, and the unknown method beside it did not
    // spoil this entry.
    EXPECT_EQ(batch[0]["result"]["paused"], true);
    EXPECT_EQ(batch[1]["error"]["code"], -32601);
}

TEST_F(Control, AbusiveClientsAreCutOffWhileTheInstrumentGoesOn)
{
    // A line over 64 KiB: an error, then the connection closes.
    ControlClient longLine;
    ASSERT_TRUE(longLine.connect(address));
    // 71,680 spaces and no line feed: the limit of 65,536 must apply to an unfinished line, not
    // just to a complete one.
    longLine.sendRaw(std::string(70 * 1024, ' '));
    json reply = json::parse(longLine.readLine(), nullptr, false);
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["error"]["code"], -32600);
    EXPECT_TRUE(longLine.waitForClose());

    // A client gone in the middle of a request.
    {
        // The block's end destroys the client with its request half sent.
        ControlClient vanishing;
        ASSERT_TRUE(vanishing.connect(address));
        vanishing.sendRaw("{\"jsonrpc\":\"2.0\",\"id\":1,\"meth");
    }

    // Eight clients at once; a ninth takes the place of the one idle
    // longest (the first, once idle long enough), which is told.
    std::vector<std::unique_ptr<ControlClient>> clients;
    // Seven more clients besides `control` make eight.
    for (int i = 0; i < 7; i++) {
        clients.push_back(std::make_unique<ControlClient>());
        ASSERT_TRUE(clients.back()->connect(address));
    }
    Delay(CONTROL_EVICT_IDLE);
    // Each request makes its client recently active again, leaving `control` as the one idle
    // longest. The label adds 2 because `control` counts as client 1.
    for (size_t i = 0; i < clients.size(); i++)
        EXPECT_EQ(clients[i]->errorCode("simulation.get"), 0) << "client " << i + 2;
    ControlClient ninth;
    ASSERT_TRUE(ninth.connect(address));
    EXPECT_EQ(ninth.errorCode("simulation.get"), 0);
    // `control` has sent nothing that this could answer: the notice arrives unasked before the
    // connection closes.
    json evicted = json::parse(control.readLine(), nullptr, false);
    ASSERT_TRUE(evicted.is_object());
    EXPECT_EQ(evicted["error"]["code"], -32000);
    EXPECT_TRUE(control.waitForClose());
    // Frees places, so that the next client does not depend on another eviction.
    clients.clear();

    // A client that sends and never reads is dropped once its replies pile
    // up; meanwhile the controller is answered.
    ControlClient greedy;
    ASSERT_TRUE(greedy.connect(address));
    // A small receive buffer makes unread replies back up in the program sooner.
    int small = 4096;
    setsockopt(greedy.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string requests;
    for (int i = 0; i < 2000; i++)
        requests += "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"device.get\"}\n";
    bool dropped = false;
    Deadline deadline(60.0);
    // A failed send is the sign that the program has closed the connection. Until then whole
    // blocks of 2000 requests are repeated, with the deadline checked between them.
    while (!dropped && !deadline.expired())
        dropped = !greedy.sendRaw(requests);
    EXPECT_TRUE(dropped) << "a client that never reads is dropped";
    EXPECT_EQ(controller.ask("*IDN?\n"), identity);
    // This client was evicted above and needs a new connection.
    ASSERT_TRUE(control.connect(address));
    EXPECT_EQ(control.errorCode("device.get"), 0);
    EXPECT_TRUE(sim.running());
}

TEST_F(Control, TheCommandLineClientPrintsResultsAndFailsWithStatusOne)
{
    auto [out, status] = Tool("device.set '{\"pressure\": 6.5}'");
    EXPECT_EQ(status, 0);
    json result = json::parse(out, nullptr, false);
    ASSERT_TRUE(result.is_object()) << out;
    EXPECT_EQ(result["pressure"], 6.5);

    auto [bad, badStatus] = Tool("device.set '{\"pressure\": \"high\"}'");
    EXPECT_EQ(badStatus, 1);
    // Errors go to standard error, so a script reading the output gets either a result or nothing.
    EXPECT_EQ(bad, "");
    EXPECT_NE(sim.readFile(sim.root() + "/tool.err").find("-32602"), std::string::npos);

    // Here the address is also given as an option, which the tool must accept ahead of the method
    // name.
    auto [list, listStatus] = Tool("--connect " + address + " faults.list");
    EXPECT_EQ(listStatus, 0);
    EXPECT_EQ(list, "[]\n");
}

// On a network port the cut has to end the TCP connection itself, and a controller must be able to
// connect anew afterwards.
TEST(ControlChannel, TheInterfaceCutClosesANetworkPortsConnection)
{
    SimulatorProcess sim;
    const std::string address = "unix:" + sim.root() + "/run/control";
    const std::string ready = "TCP port ready, connect a controller to 127.0.0.1:";
    sim.setEnv("ORVO_CONTROL", address);
    // Port 0 lets the system pick a free port, so the number has to be read from the program's
    // message.
    sim.setEnv("ORVO_COM1", "tcp:0");
    sim.start();
    ASSERT_TRUE(sim.waitForStderr(ready)) << sim.stderrText();
    ASSERT_TRUE(sim.waitForStderr("control: listening on " + address)) << sim.stderrText();
    std::string err = sim.stderrText();
    // `stoi` reads the digits right after the message and stops at the first other character.
    int port = std::stoi(err.substr(err.find(ready) + ready.size()));
    ControlClient control;
    ASSERT_TRUE(control.connect(address));

    // Returns a connected socket, which the caller closes, or -1. The receive timeout of five
    // seconds keeps a silent program from blocking the test.
    auto connectTo = [port] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    // Reads byte by byte up to the line feed; on a timeout or a close it returns what it has.
    // `MSG_NOSIGNAL` makes a send on a closed connection fail instead of raising SIGPIPE, which
    // would end the test program.
    auto ask = [](int fd) {
        std::string line;
        if (send(fd, "*IDN?\r\n", 7, MSG_NOSIGNAL) != 7)
            return line;
        char c = 0;
        while (line.find('\n') == std::string::npos && recv(fd, &c, 1, 0) == 1)
            line += c;
        return line;
    };

    int first = connectTo();
    ASSERT_GE(first, 0);
    EXPECT_EQ(ask(first), identity);
    EXPECT_EQ(control.result("device.get")["port"]["controller"], true);
    EXPECT_EQ(control.result("interface.disconnect"), false);
    char c = 0;
    // 0 is an orderly end of the stream; a timeout would give -1.
    EXPECT_EQ(recv(first, &c, 1, 0), 0) << "the connection is closed";
    ::close(first);

    EXPECT_EQ(control.result("interface.connect"), true);
    int second = connectTo();
    ASSERT_GE(second, 0);
    EXPECT_EQ(ask(second), identity);
    ::close(second);
}

// A loopback address is served without a warning, an address on all interfaces with one.
TEST(ControlChannel, ListensOnTcpAndWarnsWhenOthersCanReachIt)
{
    SimulatorProcess local;
    local.setEnv("ORVO_CONTROL", "tcp:0");
    local.start();
    ASSERT_TRUE(local.waitForStderr("control: listening on tcp:127.0.0.1:")) << local.stderrText();
    std::string text = local.stderrText();
    size_t at = text.find("tcp:127.0.0.1:");
    // Cuts the address out of the message, up to the next blank, because the port is known only
    // from there.
    std::string where = text.substr(at, text.find(' ', at) - at);
    ControlClient client;
    ASSERT_TRUE(client.connect(where, local.root() + "/run/Orvo_control-" +
                                          where.substr(where.rfind(':') + 1) + ".token"))
        << where;
    EXPECT_EQ(client.errorCode("device.get"), 0);
    EXPECT_EQ(text.find("warning"), std::string::npos);

    SimulatorProcess exposed;
    exposed.setEnv("ORVO_CONTROL", "tcp:0.0.0.0:0");
    exposed.start();
    EXPECT_TRUE(exposed.waitForStderr("anyone who can reach it can steer the instrument"))
        << exposed.stderrText();
}

// Four programs try paths in different states: a dead socket, one in use, an ordinary file and one
// in a shared directory. Only the first may start.
TEST(ControlChannel, AStaleSocketIsReplacedAndAnythingElseRefused)
{
    SimulatorProcess sim;
    std::string path = sim.root() + "/run/control";

    // A socket nobody listens on, as a killed run leaves it.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // Closing does not remove the file that `bind` created, so the path stays behind with no
    // listener.
    close(stale);
    sim.setEnv("ORVO_CONTROL", "unix:" + path);
    sim.start();
    ASSERT_TRUE(sim.waitForStderr("control: listening on unix:" + path)) << sim.stderrText();
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask strips the file type and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // In use by the first: a second program is refused and ends.
    SimulatorProcess second;
    second.setEnv("ORVO_CONTROL", "unix:" + path);
    second.start();
    // The first program must still be running here, as its live socket is what causes the refusal.
    EXPECT_NE(second.wait(), 0);
    EXPECT_NE(second.stderrText().find("in use"), std::string::npos) << second.stderrText();

    // A file that is not a socket is never replaced.
    SimulatorProcess third;
    std::string file = third.root() + "/run/notes.txt";
    third.writeFile(file, "keep me");
    third.setEnv("ORVO_CONTROL", "unix:" + file);
    third.start();
    EXPECT_NE(third.wait(), 0);
    // The exit status alone would not show whether the file had been overwritten before the
    // program ended.
    EXPECT_EQ(third.readFile(file), "keep me");

    // Nor is a directory others can write.
    SimulatorProcess fourth;
    fourth.setEnv("ORVO_CONTROL", "unix:/tmp/orvo-control-test.sock");
    fourth.start();
    EXPECT_NE(fourth.wait(), 0);
    EXPECT_NE(fourth.stderrText().find("control: cannot listen"), std::string::npos);

    // The first program is stopped last, and a stop by SIGTERM counts as a normal end with status
    // 0.
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the socket goes with the program";
}
