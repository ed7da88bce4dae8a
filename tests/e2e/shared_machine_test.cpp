// The program on a machine shared with others and under a careless hand:
// settings it cannot save, a deep install, hang-ups, closed pipes, odd
// values and resources, controllers that come and go too fast to count.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace fs = std::filesystem;

namespace {

const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

} // namespace

TEST(SharedMachine, SettingsThatCannotBeSavedAreLeftAloneAndTheUserIsTold)
{
    const struct {
        const char *name;
        const char *why;
    } cases[] = {
        {"fifo", "it is not a regular file"},
        {"directory", "it is a directory"},
        {"link to notes", "line 1 is not a setting"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorProcess sim;
        const std::string ini = sim.iniPath();
        const std::string notes = sim.root() + "/notes.txt";
        if (std::string(c.name) == "fifo") {
            ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
        }
        else if (std::string(c.name) == "directory")
            ASSERT_TRUE(fs::create_directory(ini));
        else {
            sim.writeFile(notes, "my private notes\n");
            ASSERT_EQ(chmod(notes.c_str(), 0600), 0);
            fs::create_symlink(notes, ini);
        }
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        EXPECT_EQ(sim.stop(SIGTERM), 0);
        EXPECT_NE(sim.stderrText().find("Orvo_Daskel: settings not saved to " + ini + ": " +
                                        c.why),
                  std::string::npos)
            << sim.stderrText();
        struct stat st{};
        ASSERT_EQ(lstat(ini.c_str(), &st), 0);
        if (std::string(c.name) == "fifo") {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        else if (std::string(c.name) == "directory")
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        else
            EXPECT_EQ(sim.readFile(notes), "my private notes\n");
    }
}

TEST(SharedMachine, ADeepProgramDirectoryNeverMovesTheSettingsElsewhere)
{
    SimulatorProcess sim;
    sim.nestTree(std::string(200, 'a') + "/" + std::string(60, 'b'));
    ASSERT_GE(sim.binDir().size(), 260u);
    sim.start();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_NE(sim.stderrText().find("Orvo_Daskel: settings not saved: the settings file's path "
                                    "would be longer than 259 bytes"),
              std::string::npos)
        << sim.stderrText();
    EXPECT_FALSE(fs::exists(sim.root() + "/Orvo_Daskel.ini")) << "saved where it was started";
    EXPECT_FALSE(fs::exists(sim.iniPath()));
}

TEST(SharedMachine, HangUpEndsTheProgramAsTerminateDoes)
{
    SimulatorProcess sim;
    sim.start();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    EXPECT_EQ(sim.stop(SIGHUP), 0);
    EXPECT_TRUE(fs::exists(sim.iniPath())) << "settings saved";
    EXPECT_FALSE(fs::exists(sim.comLink(1))) << "link removed";
}

TEST(SharedMachine, AClosedTracePipeEndsTheTraceNotTheInstrument)
{
    SimulatorProcess sim;
    sim.setEnv("ORVO_TRACE", "1");
    sim.pipeStderr();
    sim.start();
    ASSERT_TRUE(sim.waitForLink(1));
    SerialClient client;
    ASSERT_TRUE(client.open(sim.comLink(1)));
    ASSERT_EQ(client.ask("*IDN?\n"), identity);
    // The reader takes a little, as `head -c 300` would, and goes.
    char some[300];
    ASSERT_GT(read(sim.stderrPipe(), some, sizeof some), 0);
    sim.closeStderrPipe();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.ask("*IDN?\n"), identity) << i;
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_TRUE(fs::exists(sim.iniPath())) << "settings saved";
}

// With the account's inotify instances used up (a fleet of instruments on
// virtual ports), a virtual port opens all the same and serves controllers
// that come and go; the user is told once which limit was reached.
TEST(SharedMachine, NoInotifyInstanceLeftIsSaidAndThePortServesAllTheSame)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to be a user nobody else is";
    const uid_t user = 40000 + static_cast<uid_t>(getpid() % 20000);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) { // takes every instance the user may have, and keeps them
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)
            _exit(1);
        while (inotify_init1(IN_CLOEXEC) >= 0) {
        }
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);

    SimulatorProcess sim;
    sim.runAs(user, user);
    sim.start();
    EXPECT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    for (int round = 0; round < 2; ++round) {
        SerialClient client;
        ASSERT_TRUE(client.open(sim.comLink(1))) << round;
        EXPECT_EQ(client.ask("*IDN?\n"), identity) << round;
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_NE(sim.stderrText().find("COM1: cannot watch for controllers (inotify): "),
              std::string::npos) << sim.stderrText();
    EXPECT_NE(sim.stderrText().find("sysctl fs.inotify.max_user_instances="), std::string::npos)
        << sim.stderrText();
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// A second instance started while the first still holds the port (ending,
// say) takes the port once it is free, at a later tick, and says so; a
// network port the same.
TEST(SharedMachine, ASecondInstanceTakesAHeldPortOnceItIsFree)
{
    for (const bool tcp : {false, true}) {
        SimulatorProcess first, second;
        std::string link = first.root() + "/run/shared";
        std::string port = "pty:" + link;
        if (tcp) {
            first.setEnv("ORVO_COM1", "tcp:0");
            first.start();
            const std::string ready = "port ready, connect a controller to 127.0.0.1:";
            ASSERT_TRUE(first.waitForStderr(ready)) << first.stderrText();
            std::string err = first.stderrText();
            port = "tcp:" + std::to_string(std::stoi(err.substr(err.find(ready) + ready.size())));
        } else {
            first.setEnv("ORVO_COM1", port);
            first.start();
            ASSERT_TRUE(first.waitForStderr(link)) << first.stderrText();
        }
        second.setEnv("ORVO_COM1", port);
        std::string address = "unix:" + second.root() + "/run/control";
        second.start({"--control", address});
        ASSERT_TRUE(second.waitForStderr("control: listening")) << second.stderrText();
        ControlClient control;
        ASSERT_TRUE(control.connect(address));
        EXPECT_EQ(control.result("device.get")["port"]["open"], false) << second.stderrText();
        Delay(1.0); // ticks go by: each tries again, and says nothing new
        const std::string refused = second.stderrText();

        EXPECT_EQ(first.stop(SIGTERM), 0);
        EXPECT_TRUE(second.waitForStderr("COM1: opened at a later try: the port is free now"))
            << second.stderrText();
        EXPECT_EQ(control.result("device.get")["port"]["open"], true);
        SerialClient client;
        ASSERT_TRUE(tcp ? client.openTcp(std::stoi(port.substr(4))) : client.open(link));
        EXPECT_EQ(client.ask("*IDN?\n"), identity);
        EXPECT_EQ(second.stop(SIGTERM), 0);
        // One line said why the port could not be taken, not one a tick.
        EXPECT_LE(std::count(refused.begin(), refused.end(), '\n'), 3) << refused;
    }
}

// A reader that keeps the pipe open and stops reading (a test that read
// up to "listening" and no further) never holds the instrument up: replies
// go on, SIGTERM ends it, and the lines it could not take are counted.
TEST(SharedMachine, ATraceNobodyReadsNeitherStopsRepliesNorTheEnd)
{
    SimulatorProcess sim;
    sim.setEnv("ORVO_TRACE", "1");
    sim.pipeStderr();
    sim.start({"--replies", "line"});
    ASSERT_TRUE(sim.waitForLink(1));
    SerialClient client;
    ASSERT_TRUE(client.open(sim.comLink(1)));
    // Each traced query writes about a hundred bytes: far past the pipe's
    // 64 KiB and the program's own queue.
    const int queries = 3000;
    int answered = 0;
    for (int i = 0; i < queries; ++i) {
        client.write("*IDN?\n");
        if (client.readLine(5.0) != identity)
            break;
        answered++;
    }
    EXPECT_EQ(answered, queries);

    // The reader comes back: the lines flow again, the gap counted.
    std::string text;
    char buf[65536];
    auto readAll = [&] {
        ssize_t n;
        while ((n = read(sim.stderrPipe(), buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
    };
    fcntl(sim.stderrPipe(), F_SETFL, O_NONBLOCK);
    Deadline deadline(20.0);
    while (text.find("lines for standard error dropped") == std::string::npos &&
           !deadline.expired()) {
        readAll();
        client.write(":FUNC?\n");
        client.readLine(1.0);
    }
    EXPECT_NE(text.find(" lines for standard error dropped: it was not being read\n"),
              std::string::npos);

    // Full again, and nobody reading: SIGTERM still ends the program.
    for (int i = 0; i < 1000; ++i) {
        client.write("*IDN?\n");
        client.readLine(5.0);
    }
    EXPECT_EQ(sim.stop(SIGTERM, 10.0), 0);
    EXPECT_TRUE(fs::exists(sim.iniPath())) << "settings saved";
}

// The interval of the built-in defaults or of the file is the one the timer
// runs and device.get reports, down to a floor that keeps the processor
// from spinning. Answering at each line's end, the tick does no read, so
// the continuous lines come at the timer's own pace.
TEST(SharedMachine, TheTimerTicksTheIntervalAsWrittenDownToTheFloor)
{
    struct Case {
        const char *written; // the file's value; null: no file
        double runs;
        bool timed; // whether the pace of the lines shows it on a busy machine
    };
    const Case cases[] = {
        {nullptr, 0.2, true}, {"0.1", 0.1, true}, {"0.001", 0.05, false}, {"7", 7.0, false},
    };
    for (const Case &c : cases) {
        SimulatorProcess sim;
        const std::string address = "unix:" + sim.root() + "/run/control";
        if (c.written)
            sim.writeFile(sim.iniPath(), std::string("[Section]\nData Generation Time Interval=") +
                                             c.written + "\n");
        sim.start({"--replies", "line", "--control", address});
        ASSERT_TRUE(sim.waitForStderr("control: listening")) << sim.stderrText();
        ASSERT_TRUE(sim.waitForLink(1));
        ControlClient control;
        ASSERT_TRUE(control.connect(address));
        EXPECT_DOUBLE_EQ(control.result("device.get")["interval"].get<double>(), c.runs)
            << (c.written ? c.written : "defaults");
        if (c.timed) {
            SerialClient client;
            ASSERT_TRUE(client.open(sim.comLink(1)));
            client.write(":CONTDATA ON\n");
            std::vector<double> gaps;
            double last = -1.0;
            while (gaps.size() < 15 && client.readLine(5.0) != "") {
                if (last >= 0)
                    gaps.push_back(Timer() - last);
                last = Timer();
            }
            ASSERT_EQ(gaps.size(), 15u);
            std::nth_element(gaps.begin(), gaps.begin() + 7, gaps.end());
            EXPECT_LT(gaps[7], c.runs + 0.05) << "median gap between lines, " << c.runs << " s asked";
        }
        EXPECT_EQ(sim.stop(SIGTERM), 0);
        if (c.written) {
            EXPECT_NE(sim.readFile(sim.iniPath()).find(std::string("Interval=") + c.written + "\n"),
                      std::string::npos)
                << "the saved value is what the user wrote";
        }
    }
}

TEST(SharedMachine, AnIntervalBelowTheFloorDoesNotSpin)
{
    SimulatorProcess sim;
    const std::string written = "[Section]\nData Generation Time Interval=0.001\n";
    sim.writeFile(sim.iniPath(), written);
    sim.setEnv("ORVO_COM1", sim.root() + "/no-such-port");
    sim.start();
    Delay(1.5); // started, timer running
    const double before = sim.cpuSeconds();
    Delay(2.0);
    const double share = (sim.cpuSeconds() - before) / 2.0;
    EXPECT_LT(share, 0.15) << "a timer running flat out";
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_NE(sim.readFile(sim.iniPath()).find("Data Generation Time Interval=0.001"),
              std::string::npos)
        << "the saved value is what the user wrote";
}

TEST(SharedMachine, AResourceThatCannotBeLoadedEndsWithOneLine)
{
    const struct {
        const char *name;
        const char *why;
    } cases[] = {
        {"fifo", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {"missing", "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorProcess sim;
        std::string uir = c.name[0] == '/' ? c.name : sim.root() + "/" + c.name;
        if (std::string(c.name) == "fifo") {
            ASSERT_EQ(mkfifo(uir.c_str(), 0600), 0);
        }
        sim.setEnv("ORVO_UIR", uir);
        sim.start();
        EXPECT_EQ(sim.wait(20.0), 255);
        EXPECT_NE(sim.stderrText().find("Orvo_Daskel: cannot load the panels: ORVO_UIR " + uir +
                                        ": " + c.why + "\n"),
                  std::string::npos)
            << sim.stderrText();
    }
}

// Clients that open and close the far end faster than the program can follow
// (here, while it is stopped) overflow the kernel's queue of events; a
// controller that connects after that is still answered.
TEST(SharedMachine, AControllerIsAnsweredAfterTheClientEventsOverflowed)
{
    SimulatorProcess sim;
    sim.start();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
    // Two events each, past the usual queue of 16384.
    for (int i = 0; i < 10000; ++i) {
        const int fd = open(sim.comLink(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    SerialClient client;
    ASSERT_TRUE(client.open(sim.comLink(1)));
    ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);
    int answered = 0;
    for (int i = 0; i < 4; ++i)
        answered += client.ask("*IDN?\n") == identity;
    EXPECT_EQ(answered, 4);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}
