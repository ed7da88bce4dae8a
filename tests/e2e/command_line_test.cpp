// The program's command line as a user meets it: help, version, and every
// wrong form ending the program before anything opens.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>

#include <string>
#include <vector>

#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace {

// Without a line end, find gives npos and substr returns the whole text.
std::string FirstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

TEST(CommandLine, HelpAndVersionPrintAndEndWithoutStarting)
{
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    };
    // The third case puts a valid --port before --help: help must still win, and no port may open.
    const Case cases[] = {
        {{"--help"}, "Usage: Orvo_Daskel [OPTION]..."},
        {{"-h"}, "Usage: Orvo_Daskel [OPTION]..."},
        {{"--port", "1=pty", "--help"}, "Usage: Orvo_Daskel [OPTION]..."},
        {{"--version"}, "Orvo_Daskel 1.0.004"},
        {{"-V"}, "Orvo_Daskel 1.0.004"},
    };
    for (const Case &c : cases) {
        SimulatorProcess sim;
        sim.start(c.args);
        // Waiting for the exit first means the program has written all it will write before its
        // output is compared.
        EXPECT_EQ(sim.wait(), 0) << c.args[0] << "\n" << sim.stderrText();
        EXPECT_EQ(FirstLine(sim.stdoutText()), c.firstLine) << c.args[0];
        EXPECT_EQ(sim.stderrText(), "") << c.args[0];
        // The process has already ended, so a short wait is enough to show that no link was left
        // behind.
        EXPECT_FALSE(sim.waitForLink(1, 0.05));
    }

    // The loop above compares first lines only; this run checks the body of the help text.
    SimulatorProcess sim;
    sim.start({"--help"});
    ASSERT_EQ(sim.wait(), 0);
    const std::string help = sim.stdoutText();
    // Each entry is looked for as a plain substring, so the layout and order of the help may
    // change freely, but an option or variable dropped from it fails by name.
    for (const char *word : {"--port N=SPEC", "--headless", "--settings FILE", "--trace",
                             "--control SPEC", "--control-token FILE", "--port-group GROUP", "--metrics tcp:[HOST:]PORT", "--replies line|tick", "--wire-timing",
                             "--latency-timer MS", "--version", "ORVO_COM<N>", "ORVO_HEADLESS",
                             "ORVO_SETTINGS", "ORVO_TRACE", "ORVO_CONTROL", "ORVO_CONTROL_TOKEN_FILE", "ORVO_PORT_GROUP", "ORVO_METRICS", "ORVO_REPLIES",
                             "ORVO_WIRE_TIMING", "ORVO_LATENCY_TIMER", "XDG_CONFIG_HOME",
                             "(else in orvo-<uid>",
                             "-platform"})
        EXPECT_NE(help.find(word), std::string::npos) << word;

    SimulatorProcess versions;
    versions.start({"--version"});
    ASSERT_EQ(versions.wait(), 0);
    // The library's version comes from the file actually loaded.
    EXPECT_NE(versions.stdoutText().find("\nOrvo_RS232 "), std::string::npos)
        << versions.stdoutText();
}

TEST(CommandLine, WrongFormsEndWithStatusTwoBeforeAnythingOpens)
{
    // Here firstLine is the whole message except for the shared hint in `see`, which is appended
    // when comparing.
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    };
    const std::string see = " (see 'Orvo_Daskel --help')";
    // The message repeats the option and its value as given, then a colon, which is why "1=pty:"
    // shows two colons in a row. Number limits are tried just outside the range: 0 and 256 for the
    // COM port, 65536 for a TCP port, 256 for the latency timer.
    const Case cases[] = {
        {{"--frobnicate"}, "Orvo_Daskel: --frobnicate: unknown option"},
        {{"-x"}, "Orvo_Daskel: -x: unknown option"},
        {{"stray"}, "Orvo_Daskel: 'stray': unexpected argument"},
        {{"--port"}, "Orvo_Daskel: --port: needs a value"},
        {{"--port", "0=pty"}, "Orvo_Daskel: --port 0=pty: the COM port number N must be 1 to 255"},
        {{"--port", "256=pty"},
         "Orvo_Daskel: --port 256=pty: the COM port number N must be 1 to 255"},
        {{"--port", "x=pty"}, "Orvo_Daskel: --port x=pty: the COM port number N must be 1 to 255"},
        {{"--port", "1="}, "Orvo_Daskel: --port 1=: SPEC is empty"},
        {{"--port", "pty"}, "Orvo_Daskel: --port pty: expected N=SPEC, for example 1=pty"},
        {{"--port", "1=ttyUSB0"},
         "Orvo_Daskel: --port 1=ttyUSB0: SPEC must be a device path (/dev/...), pty, pty:PATH, "
         "tcp:[HOST:]PORT or rfc2217:[HOST:]PORT"},
        {{"--port", "1=pty:"},
         "Orvo_Daskel: --port 1=pty:: SPEC must be a device path (/dev/...), pty, pty:PATH, "
         "tcp:[HOST:]PORT or rfc2217:[HOST:]PORT"},
        {{"--port", "1=tcp:70000"},
         "Orvo_Daskel: --port 1=tcp:70000: SPEC must be a device path (/dev/...), pty, pty:PATH, "
         "tcp:[HOST:]PORT or rfc2217:[HOST:]PORT"},
        {{"--port", "1=rfc2217:host:"},
         "Orvo_Daskel: --port 1=rfc2217:host:: SPEC must be a device path (/dev/...), pty, "
         "pty:PATH, tcp:[HOST:]PORT or rfc2217:[HOST:]PORT"},
        {{"--settings", "/nonexistent-dir/x.ini"},
         "Orvo_Daskel: --settings /nonexistent-dir/x.ini: its directory does not exist"},
        {{"--settings", "/tmp"}, "Orvo_Daskel: --settings /tmp: that is a directory"},
        {{"--settings="}, "Orvo_Daskel: --settings : the file name is empty"},
        {{"--headless=yes"}, "Orvo_Daskel: --headless=yes: takes no value"},
        {{"--control", "udp:5000"},
         "Orvo_Daskel: --control udp:5000: expected unix:PATH or tcp:[HOST:]PORT"},
        {{"--control", "unix:"}, "Orvo_Daskel: --control unix:: expected unix:PATH or tcp:[HOST:]PORT"},
        {{"--metrics", "9100"}, "Orvo_Daskel: --metrics 9100: expected tcp:[HOST:]PORT"},
        {{"--metrics", "unix:/tmp/m"}, "Orvo_Daskel: --metrics unix:/tmp/m: expected tcp:[HOST:]PORT"},
        {{"--metrics", "tcp:65536"}, "Orvo_Daskel: --metrics tcp:65536: expected tcp:[HOST:]PORT"},
        {{"--replies", "word"}, "Orvo_Daskel: --replies word: expected line or tick"},
        {{"--latency-timer", "256"},
         "Orvo_Daskel: --latency-timer 256: expected whole milliseconds, 0 (off) to 255"},
        {{"--latency-timer", "2.5"},
         "Orvo_Daskel: --latency-timer 2.5: expected whole milliseconds, 0 (off) to 255"},
        {{"-platform"}, "Orvo_Daskel: -platform: needs a value"},
        // A right option before a wrong one has set nothing either.
        {{"--settings", "here.ini", "--port", "2=pty", "--bogus"},
         "Orvo_Daskel: --bogus: unknown option"},
    };
    for (const Case &c : cases) {
        SimulatorProcess sim;
        std::vector<std::string> args;
        // "here.ini" stands for a file under this run's own root, which is known only once the
        // SimulatorProcess exists. The expected message for that case names only --bogus, so the
        // real path need not appear in the table.
        for (const std::string &a : c.args)
            args.push_back(a == "here.ini" ? sim.root() + "/here.ini" : a);
        sim.start(args);
        EXPECT_EQ(sim.wait(), 2) << c.args[0];
        std::string err = sim.stderrText();
        // Compares all of standard error, not just a part: a second message or a stray warning
        // fails the test too.
        EXPECT_EQ(err, c.firstLine + see + "\n") << c.args[0];
        EXPECT_EQ(sim.stdoutText(), "");
        EXPECT_FALSE(sim.waitForLink(1, 0.01));
        // COM2 is checked because the last case asks for 2=pty before its wrong option.
        EXPECT_FALSE(sim.waitForLink(2, 0.01));
        // Neither the default settings file nor the one named by --settings may have been given
        // any text.
        EXPECT_TRUE(sim.readFile(sim.iniPath()).empty());
        EXPECT_TRUE(sim.readFile(sim.root() + "/here.ini").empty());
    }
}

// The options reach the program: the port where --port puts it, over the
// variable, with Qt's own -platform beside them.
TEST(CommandLine, PortAndSettingsOptionsWinOverTheVariables)
{
    SimulatorProcess sim;
    std::string link = sim.root() + "/run/from-option";
    std::string settings = sim.root() + "/mine.ini";
    // The variable names a different file from the option, so the checks at the end can tell which
    // of the two was used.
    sim.setEnv("ORVO_SETTINGS", sim.root() + "/not-this.ini");
    sim.start({"-platform", "offscreen", "--port", "1=pty:" + link, "--settings", settings,
               "--headless"});
    // The link's path on standard error shows that the port is up at the place the option named;
    // opening it earlier could fail.
    ASSERT_TRUE(sim.waitForStderr(link)) << sim.stderrText();

    SerialClient client;
    ASSERT_TRUE(client.open(link));
    EXPECT_EQ(client.ask("*IDN?\n"), "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n");
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();

    // Read after the program has ended, so settings saved on the way out are in the file by now.
    EXPECT_NE(sim.readFile(settings).find("[Communication]"), std::string::npos);
    EXPECT_TRUE(sim.readFile(sim.root() + "/not-this.ini").empty());
    EXPECT_TRUE(sim.readFile(sim.iniPath()).empty());
}

// --headless wins over a window platform asked for by name: on a display
// that cannot answer, the program runs rather than failing to connect.
TEST(CommandLine, HeadlessRunsWithoutAWindowWhateverThePlatformSays)
{
    SimulatorProcess sim;
    // Asks for a real window platform on a display meant not to answer, so a program that obeyed
    // these two variables could not start.
    sim.setEnv("QT_QPA_PLATFORM", "xcb");
    sim.setEnv("DISPLAY", ":87");
    sim.start({"--headless"});
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    SerialClient client;
    ASSERT_TRUE(client.open(sim.comLink(1)));
    EXPECT_EQ(client.ask("*IDN?\n"), "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n");
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

namespace {

// Includes the CR and LF, because the client's reads return the line end with the line.
const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

// One option given alone, none of the program's variables set: what the
// option does shows on the line, on standard error or in a file.
struct OptionRun {
    // A reference, so a check can stop the process itself and then look at the files it left.
    SimulatorProcess &sim;
    std::string link;     // where --port 1=pty:... publishes COM1
    std::string settings; // the file --settings names
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. In args, "@settings" as a whole argument and "@root" inside one are placeholders
// that the test body fills in.
struct OptionCase {
    const char *name;
    std::vector<std::string> args; // after --headless --port 1=pty:<link>
    // Empty means that no file is written before the start.
    std::string settings;          // the settings file's text before the start
    // A plain function pointer, so the lambdas in the table can't capture; what they need comes
    // through run and client or from namespace scope.
    void (*check)(OptionRun &run, SerialClient &client);
};

// The seconds between a reply's first byte and its line end.
double ReplySpread(SerialClient &client, const std::string &command)
{
    // Bytes left from an earlier exchange would otherwise count as the start of this reply.
    client.drain();
    client.write(command);
    std::string got;
    double first = -1.0;
    Deadline deadline(20.0);
    while (got.find('\n') == std::string::npos && !deadline.expired()) {
        std::string chunk = client.readFor(0.01);
        // Only the first chunk that holds bytes sets the start, so the wait before the reply
        // begins is not counted. The negative value means nothing has come yet.
        if (!chunk.empty() && first < 0)
            first = Timer();
        got += chunk;
    }
    // A silent or unfinished reply gives -1, which fails any lower bound the caller sets. A reply
    // that arrives in one piece gives a value near 0.
    return first < 0 || got.find('\n') == std::string::npos ? -1.0 : Timer() - first;
}

const OptionCase kOptionCases[] = {
    {"port_and_headless", {}, "",
     [](OptionRun &, SerialClient &client) {
         EXPECT_EQ(client.ask("*IDN?\n"), identity);
     }},
    {"settings", {"--settings", "@settings"}, "",
     [](OptionRun &run, SerialClient &client) {
         EXPECT_EQ(client.ask("*IDN?\n"), identity);
         // Stopped here because the settings file is read next; the test body sees that the
         // process has ended and does not stop it again.
         EXPECT_EQ(run.sim.stop(SIGTERM), 0) << run.sim.stderrText();
         EXPECT_NE(run.sim.readFile(run.settings).find("[Communication]"), std::string::npos);
         EXPECT_TRUE(run.sim.readFile(run.sim.iniPath()).empty());
     }},
    {"trace", {"--trace"}, "",
     [](OptionRun &run, SerialClient &client) {
         EXPECT_EQ(client.ask("*IDN?\n"), identity);
         // "*IDN?" and its line feed make 6 bytes. The trace shows the line feed as a backslash
         // and an n, hence the doubled backslash in this literal.
         EXPECT_TRUE(run.sim.waitForStderr("orvo trace: received 6 bytes \"*IDN?\\n\", matched"))
             << run.sim.stderrText();
     }},
    {"control", {"--control", "unix:@root/run/control"}, "",
     [](OptionRun &run, SerialClient &) {
         // Must equal what the test body makes of "unix:@root/run/control".
         std::string address = "unix:" + run.sim.root() + "/run/control";
         // Connecting before the program listens would fail, so its own message is awaited first.
         ASSERT_TRUE(run.sim.waitForStderr("control: listening on " + address))
             << run.sim.stderrText();
         ControlClient control;
         ASSERT_TRUE(control.connect(address));
         EXPECT_EQ(control.result("device.get")["port"]["open"], true);
     }},
    {"replies", {"--replies", "line"}, "",
     [](OptionRun &, SerialClient &client) {
         // At the tick only the first of two commands in one read is answered.
         client.write("*IDN?\n:FUNC?\n");
         // Both replies must come, in the order of the commands in the single write.
         EXPECT_EQ(client.readLine(5.0), identity);
         EXPECT_EQ(client.readLine(5.0), "VOLT\r\n");
     }},
    {"wire_timing", {"--wire-timing", "--settings", "@settings"},
     "[Communication]\nBaudRate=300\n",
     [](OptionRun &, SerialClient &client) {
         // 51 bytes at 300 baud, 12 bits each (8N2): 2.04 s on the line.
         EXPECT_GE(ReplySpread(client, "*IDN?\n"), 1.5);
     }},
    {"latency_timer", {"--latency-timer", "250", "--replies", "line"}, "",
     [](OptionRun &, SerialClient &client) {
         // A first exchange outside the measurement shows that the line works before the timing
         // starts.
         EXPECT_EQ(client.ask("*IDN?\n"), identity);
         // Taken before the write, so the whole hold falls inside the measured time.
         double asked = Timer();
         client.write(":FUNC?\n");
         EXPECT_EQ(client.readLine(5.0), "VOLT\r\n");
         // 250 ms is 0.25 s. Only the lower bound is checked, so a slow machine does not fail the
         // test.
         EXPECT_GE(Timer() - asked, 0.25);
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in OptionCase's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const OptionCase &c, std::ostream *out)
{
    *out << c.name;
}

class EachOption : public testing::TestWithParam<OptionCase> {};

} // namespace

// Each option alone does what it says: none of the variables it stands
// for is set, and the window platform asked for could not start (so
// --headless, given in every run, is what lets the program run at all).
TEST_P(EachOption, WorksWithoutItsVariable)
{
    const OptionCase &c = GetParam();
    SimulatorProcess sim;
    // Clears COM1 to COM10, so a port set in the tester's own environment can't stand in for
    // --port.
    for (int n = 1; n <= 10; n++)
        sim.unsetEnv("ORVO_COM" + std::to_string(n));
    sim.unsetEnv("ORVO_HEADLESS");
    sim.setEnv("QT_QPA_PLATFORM", "xcb");
    sim.setEnv("DISPLAY", ":87");
    OptionRun run{sim, sim.root() + "/run/line", sim.root() + "/chosen.ini"};
    // Written before the start, so the program finds it when it reads its settings: the wire
    // timing case sets 300 baud this way.
    if (!c.settings.empty())
        sim.writeFile(run.settings, c.settings);
    std::vector<std::string> args{"--headless", "--port", "1=pty:" + run.link};
    // Takes a copy of each argument, since the table is const and shared. "unix:@root/run/control"
    // becomes "unix:", this run's root and "/run/control"; the 5 is the length of "@root".
    for (std::string a : c.args) {
        if (a == "@settings")
            a = run.settings;
        else if (size_t at = a.find("@root"); at != std::string::npos)
            a.replace(at, 5, sim.root());
        args.push_back(a);
    }
    sim.start(args);
    // Every run publishes COM1 at run.link, so its path on standard error is the sign that the
    // client can connect.
    ASSERT_TRUE(sim.waitForStderr(run.link)) << sim.stderrText();
    SerialClient client;
    ASSERT_TRUE(client.open(run.link));
    c.check(run, client);
    // The settings case has already stopped the program inside its check; for the others this is
    // where a clean exit is tested.
    if (sim.running()) {
        EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, EachOption, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase> &info) {
                             // Names each run after its case, such as .../trace, instead of by its
                             // index, so one option can be picked with a filter.
                             return std::string(info.param.name);
                         });

// The latency timer is one setting however it is given: the option, the
// variable and the settings file accept and refuse the same values.
TEST(CommandLine, TheLatencyTimerAcceptsTheSameValuesFromEverySource)
{
    // Searched for as a substring, because the words before it may differ with the source of the
    // value.
    const std::string refusal = "expected whole milliseconds, 0 (off) to 255";
    struct Case {
        const char *value;
        bool valid;
    };
    // Both ends of the range and the first value above it, then a fraction, a unit and a negative
    // number.
    const Case cases[] = {{"0", true}, {"255", true}, {"256", false}, {"2.5", false},
                          {"16ms", false}, {"-1", false}};
    for (const Case &c : cases) {
        // Six values from three sources make 18 runs, each with a fresh process and so its own
        // settings file.
        for (const char *source : {"option", "variable", "file"}) {
            SimulatorProcess sim;
            std::vector<std::string> args;
            if (std::string(source) == "option")
                args = {"--latency-timer", c.value};
            else if (std::string(source) == "variable")
                sim.setEnv("ORVO_LATENCY_TIMER", c.value);
            else
                sim.writeFile(sim.iniPath(), std::string("[Timing]\nLatency timer=") + c.value +
                                                 "\n");
            sim.start(args);
            const std::string what = std::string(source) + " " + c.value;
            // The sources differ in what a refusal leads to: a wrong option ends the program with
            // status 2, while a wrong variable or file value is reported and the program still
            // starts.
            if (!c.valid && std::string(source) == "option") {
                EXPECT_EQ(sim.wait(), 2) << what;
                EXPECT_NE(sim.stderrText().find(refusal), std::string::npos) << what;
                // The process has ended, so there is no link to wait for and nothing to stop.
                continue;
            }
            ASSERT_TRUE(sim.waitForLink(1)) << what << "\n" << sim.stderrText();
            EXPECT_EQ(sim.stop(SIGTERM), 0) << what;
            // Compares two truths: the refusal must be there for "256" and must be absent for
            // "255", so a needless complaint fails as well as a missing one.
            EXPECT_EQ(sim.stderrText().find(refusal) != std::string::npos, !c.valid)
                << what << "\n" << sim.stderrText();
        }
    }
}
