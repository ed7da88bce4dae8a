// The program as a user runs it: start-up, shutdown, settings across runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ini_text.h"
#include "proc_status.h"
#include "serial_client.h"
#include "simulator_process.h"
#include "x_server.h"

namespace {

// What a window needs and a headless program never loads.
// Qt Core and what it brings (ICU, GLib) come only with the window.
const char *const windowLibraries[] = {"libQt5Widgets", "libQt5Gui", "libqwt", "libfontconfig",
                                       "libOrvo_panel_windows", "libQt5Core", "libicuuc",
                                       "libglib-2.0"};

// Keys that must be in the settings file after a normal shutdown, one list for each section. The
// lists check presence only; a few values are compared separately.
const char *const environmentKeys[] = {"WorkDir", "PanelPos_top", "PanelPos_left",
                                       "flag_Simulation"};
const char *const sectionKeys[] = {"Press value", "Random Gaussian noise Mean",
                                   "Random Gaussian noise Standard deviation",
                                   "Data Generation Time Interval", "Add Noise"};
const char *const communicationKeys[] = {"ComPort", "BaudRate", "Parity", "DataBits",
                                         "StopBits", "TimeOut value"};

} // namespace

TEST(Program, RunsHeadlessWithoutDisplayAndEndsCleanlyOnSignals)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SimulatorProcess sim;
        // With ORVO_HEADLESS gone as well, the missing display is the only reason left for the
        // program to run headless, and it has to say so on stderr.
        sim.unsetEnv("ORVO_HEADLESS");
        sim.unsetEnv("QT_QPA_PLATFORM");
        sim.unsetEnv("DISPLAY");
        sim.unsetEnv("WAYLAND_DISPLAY");
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        EXPECT_NE(sim.stderrText().find("headless"), std::string::npos) << sim.stderrText();
        EXPECT_NE(sim.stderrText().find(sim.comLink(1)), std::string::npos) << sim.stderrText();

        SerialClient client;
        ASSERT_TRUE(client.open(sim.comLink(1)));
        // An answered query shows that start-up is over, so a library still unmapped now was not
        // merely late. The mappings can only be read while the process lives, hence before stop().
        EXPECT_EQ(client.ask("*IDN?\n"), "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n");
        // Headless, the engine keeps its model only: no Qt library at all.
        for (const char *library : windowLibraries)
            EXPECT_FALSE(MapsFile(sim.pid(), library)) << library;

        EXPECT_EQ(sim.stop(sig), 0) << sim.stderrText();

        // The normal shutdown saved every setting.
        std::string ini = sim.readFile(sim.iniPath());
        auto environment = IniSection(ini, "Environment");
        auto section = IniSection(ini, "Section");
        auto communication = IniSection(ini, "Communication");
        // count() tests for the key without adding it, whereas operator[] would insert a missing
        // key with an empty value.
        for (const char *key : environmentKeys)
            EXPECT_TRUE(environment.count(key)) << key << "\n" << ini;
        for (const char *key : sectionKeys)
            EXPECT_TRUE(section.count(key)) << key << "\n" << ini;
        for (const char *key : communicationKeys)
            EXPECT_TRUE(communication.count(key)) << key << "\n" << ini;
        // The test wrote no settings file, so these are the built-in defaults, saved unchanged.
        EXPECT_EQ(environment["PanelPos_top"], "30");
        EXPECT_EQ(environment["PanelPos_left"], "4");
        EXPECT_EQ(communication["ComPort"], "1");
        EXPECT_EQ(communication["BaudRate"], "9600");
        EXPECT_EQ(communication["StopBits"], "2");
    }
}

TEST(Program, EndsWithMinusOneWhenThePanelResourceCannotBeLoaded)
{
    // Empty content means that no file is written, so the path names nothing; the other case is a
    // file that exists but does not parse.
    for (std::string content : {std::string(), std::string("not a panel resource\n")}) {
        SimulatorProcess sim;
        std::string path = sim.root() + "/damaged.uir";
        if (!content.empty())
            sim.writeFile(path, content);
        sim.setEnv("ORVO_UIR", path);
        sim.start();
        // No signal is sent: the program must end by itself. An exit status keeps only the low
        // eight bits, so -1 arrives as 255.
        EXPECT_EQ(sim.wait(), 255) << sim.stderrText();
        // Nothing was opened and nothing saved.
        EXPECT_FALSE(sim.waitForLink(1, 0.1));
        EXPECT_TRUE(sim.readFile(sim.iniPath()).empty());
    }
}

TEST(Program, EndsWithMinusOneWhenTheEngineCannotStart)
{
    SimulatorProcess sim;
    // Headless, the program loads no Qt and would never look at the platform name, so the start-up
    // could not fail this way.
    sim.unsetEnv("ORVO_HEADLESS");
    sim.setEnv("QT_QPA_PLATFORM", "no-such-platform");
    sim.start();
    EXPECT_EQ(sim.wait(), 255) << sim.stderrText();
    EXPECT_NE(sim.stderrText().find("no-such-platform"), std::string::npos) << sim.stderrText();
    EXPECT_FALSE(sim.waitForLink(1, 0.1));
    EXPECT_TRUE(sim.readFile(sim.iniPath()).empty());
}

TEST(Program, KeepsRunningWhenItsPortCannotBeOpened)
{
    SimulatorProcess sim;
    sim.setEnv("ORVO_COM1", sim.root() + "/no-such-device");
    sim.start();
    // This wait is meant to run out. It also gives the program time to end over the failed open,
    // which running() would then reveal.
    EXPECT_FALSE(sim.waitForLink(1, 1.5));
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    // A port that failed to open stays the configured one: the number is saved as it was.
    EXPECT_EQ(IniSection(sim.readFile(sim.iniPath()), "Communication")["ComPort"], "1");
}

TEST(Program, StartsFromTheSavedSettingsOrTheDefaultFile)
{
    // The position, port, baud rate and stop bits differ from the defaults the first test sees, so
    // a run that ignored the file could not pass. With zero deviation and a mean of 0.25, noise
    // wrongly added would turn the reading of 12.5 into 12.75.
    const std::string settings =
        "[Environment]\nPanelPos_top=120\nPanelPos_left=240\n"
        "[Section]\nPress value=12.5\nRandom Gaussian noise Mean=0.25\n"
        "Random Gaussian noise Standard deviation=0\nData Generation Time Interval=0.7\n"
        "Add Noise=0\n"
        "[Communication]\nComPort=3\nBaudRate=115200\nParity=2\nDataBits=7\nStopBits=1\n";

    // Exactly one of the two files exists before each run, so the settings can have come from
    // nowhere else.
    struct Case {
        const char *name;
        bool inMain;
        bool inDefault;
    };
    for (Case c : {Case{"main file", true, false}, Case{"default file only", false, true}}) {
        SCOPED_TRACE(c.name);
        SimulatorProcess sim;
        if (c.inMain)
            sim.writeFile(sim.iniPath(), settings);
        if (c.inDefault)
            sim.writeFile(sim.defaultIniPath(), settings);
        sim.start();
        // The link is numbered after ComPort, so its appearance as 3 already shows that the file
        // was read before the port was opened.
        ASSERT_TRUE(sim.waitForLink(3)) << sim.stderrText();

        SerialClient client;
        ASSERT_TRUE(client.open(sim.comLink(3)));
        EXPECT_EQ(client.ask(":FUNC PRESS\n"), "OK\r\n");
        EXPECT_EQ(client.ask(":DATA?\n"), "12.5\r\n");
        // The knob and ":PRESS " change the pressure, never the setting.
        EXPECT_EQ(client.ask(":PRESS 7\n"), "OK\r\n");
        EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();

        // Both cases read the main file here. When only the default file existed, the program must
        // have created the main one at shutdown.
        std::string saved = sim.readFile(sim.iniPath());
        auto environment = IniSection(saved, "Environment");
        auto section = IniSection(saved, "Section");
        auto communication = IniSection(saved, "Communication");
        EXPECT_EQ(environment["PanelPos_top"], "120") << saved;
        EXPECT_EQ(environment["PanelPos_left"], "240");
        EXPECT_EQ(section["Press value"], "12.5");
        EXPECT_EQ(section["Random Gaussian noise Mean"], "0.25");
        EXPECT_EQ(section["Data Generation Time Interval"], "0.7");
        EXPECT_EQ(communication["ComPort"], "3");
        EXPECT_EQ(communication["BaudRate"], "115200");
        EXPECT_EQ(communication["Parity"], "2");
        EXPECT_EQ(communication["DataBits"], "7");
        EXPECT_EQ(communication["StopBits"], "1");
        if (c.inDefault) {
            EXPECT_EQ(sim.readFile(sim.defaultIniPath()), settings)
                << "the default file is never written";
        }
    }
}

TEST(Program, TracesTrafficOnlyWhenAskedTo)
{
    for (bool traced : {false, true}) {
        SimulatorProcess sim;
        if (traced)
            sim.setEnv("ORVO_TRACE", "1");
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        SerialClient client;
        ASSERT_TRUE(client.open(sim.comLink(1)));
        EXPECT_EQ(client.ask(":FUNC?\n"), "VOLT\r\n");
        // Sent with write() because input that starts with a line end is no command, so there is
        // no reply to wait for.
        client.write("\r\n:FUNC?\n");
        // Once the trace line is out, that read is over, so the next command cannot join it and is
        // traced on its own.
        if (traced) {
            EXPECT_TRUE(sim.waitForStderr("it starts with a line end")) << sim.stderrText();
        }
        // No line end: the read's time-out ends the command.
        EXPECT_EQ(client.ask(":FUNC CURR"), "OK\r\n");
        EXPECT_EQ(sim.stop(SIGTERM), 0);

        std::string err = sim.stderrText();
        if (!traced) {
            EXPECT_EQ(err.find("trace"), std::string::npos) << err;
            continue;
        }
        // In a raw string \n is a backslash and an n, which is how the trace prints a line end.
        // The seven bytes are the six of ":FUNC?" and the line end.
        EXPECT_NE(err.find(R"(received 7 bytes ":FUNC?\n", matched ":FUNC?", sent "VOLT\r\n")"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(R"("\r\n:FUNC?\n", no command: it starts with a line end)"),
                  std::string::npos)
            << err;
        // The match is the command's fixed part with its trailing space; the argument CURR is not
        // in it.
        EXPECT_NE(err.find(R"(matched ":FUNC ", sent "OK\r\n")"), std::string::npos) << err;
    }
}

TEST(Program, RunsInARealWindowWhereThereIsADisplay)
{
    // Declared outside the loop so that one server outlives both runs.
    const XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

    // A window, then the same display with --headless: no window, and none
    // of its code loaded.
    for (bool window : {true, false}) {
        SimulatorProcess sim;
        // The display is the same in both runs, so ORVO_HEADLESS alone decides whether a window
        // opens.
        if (window)
            sim.unsetEnv("ORVO_HEADLESS");
        sim.unsetEnv("QT_QPA_PLATFORM");
        sim.setEnv("DISPLAY", x.display());
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        SerialClient client;
        ASSERT_TRUE(client.open(sim.comLink(1)));
        EXPECT_EQ(client.ask("*IDN?\n"), "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n");
        // Neither run may print the notice: the first has a window, and the second was told to be
        // headless rather than falling back for want of a display.
        EXPECT_EQ(sim.stderrText().find("headless"), std::string::npos) << sim.stderrText();
        // Comparing with the flag checks both directions: every listed library mapped with a
        // window, none without.
        for (const char *library : windowLibraries)
            EXPECT_EQ(MapsFile(sim.pid(), library), window) << library << " window " << window;
        EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    }
}

TEST(Program, SpeaksThePlainProtocolWhateverTheUsersLocale)
{
    // Locales made for this test: German writes numbers with a comma, and
    // Turkish folds 'i' to a dotless capital, not to 'I'.
    for (const char *locale : {"de_DE", "tr_TR"}) {
        SCOPED_TRACE(locale);
        SimulatorProcess sim;
        std::string locales = sim.root() + "/locales";
        std::string name = std::string(locale) + ".UTF-8";
        // The slash in the output path makes localedef write a directory there instead of adding
        // to the system's locale archive, so no special rights are needed. The parent directory
        // must exist first.
        std::string make = "localedef -i " + std::string(locale) + " -f UTF-8 " + locales + "/" +
                           name + " >/dev/null 2>&1";
        mkdir(locales.c_str(), 0755);
        // A missing localedef or locale source also lands here. The skip returns from the whole
        // test, so the locales after this one are not tried either.
        if (std::system(make.c_str()) != 0)
            GTEST_SKIP() << "localedef cannot make " << name << " here";
        // LOCPATH makes the C library look in the new directory, and LC_ALL overrides the other
        // locale variables the user may have set.
        sim.setEnv("LOCPATH", locales);
        sim.setEnv("LC_ALL", name);
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        SerialClient client;
        ASSERT_TRUE(client.open(sim.comLink(1)));
        // Parsed with a decimal comma, "2.5" would stop at the point and give 2; printed with one,
        // it would come back as "2,5". The exact reply below rules out both.
        EXPECT_EQ(client.ask(":PRESS 2.5\n"), "OK\r\n");
        EXPECT_EQ(client.ask(":FUNC PRESS\n"), "OK\r\n");
        EXPECT_EQ(client.ask(":DATA?\n"), "2.5\r\n");
        // Lower case on purpose: the name matches only if 'i' is folded to a plain 'I', which
        // Turkish rules do not do.
        EXPECT_EQ(client.ask("*idn?\n"), "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n");
        EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    }
}
