// The program under faults a test rig meets: floods, controllers that come
// and go, kills in the middle of saving, a directory it cannot write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "ini_text.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace fs = std::filesystem;

namespace {

const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

// AddressSanitizer holds freed memory back to catch its use, which looks like
// growth: only the normal build can check memory.
#ifdef __SANITIZE_ADDRESS__
constexpr bool memoryIsMeasurable = false;
#else
constexpr bool memoryIsMeasurable = true;
#endif

// CPU the program uses over `seconds`, as a share of one core.
double CpuShare(const SimulatorProcess &sim, double seconds)
{
    double before = sim.cpuSeconds();
    Delay(seconds);
    return (sim.cpuSeconds() - before) / seconds;
}

} // namespace

TEST(Faults, AFloodOfRandomBytesNeitherStopsRepliesNorGrowsMemory)
{
    SimulatorProcess sim;
    sim.start();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    SerialClient client;
    ASSERT_TRUE(client.open(sim.comLink(1)));
    ASSERT_EQ(client.ask("*IDN?\n"), identity);
    long before = sim.residentKb();

    std::mt19937 random(7);
    std::string chunk(64 * 1024, '\0');
    for (int round = 0; round < 32; round++) {  // 2 MiB in all
        for (char &c : chunk)
            c = static_cast<char>(random());
        client.write(chunk);
    }
    // Every write of the simulator empties its input queue, so the flood is
    // gone within a tick or two and the next command is read on its own.
    Delay(0.8);
    client.drain();
    client.write("*IDN?\n");
    EXPECT_EQ(client.readLine(2 * 0.6 + 0.5), identity) << "answered within two ticks";
    EXPECT_TRUE(sim.running());
    long after = sim.residentKb();
    if (memoryIsMeasurable) {
        EXPECT_LT(after - before, 8 * 1024)
            << before << " KiB before, " << after << " KiB after";
    }
}

TEST(Faults, ControllersThatComeAndGoAreServedWithoutBusyWaiting)
{
    SimulatorProcess sim;
    sim.start();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();

    // No controller at all is a quiet line, not a busy one.
    EXPECT_LT(CpuShare(sim, 2.0), 0.15);

    for (int i = 0; i < 100; i++) {
        SerialClient client;
        ASSERT_TRUE(client.open(sim.comLink(1))) << i;
        if (i % 10 == 0)
            EXPECT_EQ(client.ask("*IDN?\n"), identity) << i;
        else
            client.write("a controller's chatter, no command\n");
    }
    EXPECT_TRUE(sim.running());
    EXPECT_LT(CpuShare(sim, 2.0), 0.15);

    // What the simulator sends while nobody listens goes nowhere: a
    // controller that connects later sees fresh lines, not a backlog.
    {
        SerialClient client;
        ASSERT_TRUE(client.open(sim.comLink(1)));
        EXPECT_EQ(client.ask(":FUNC ALL\n"), "OK\r\n");
        client.write(":CONTDATA ON\n");
        client.readLine(3.0);
    }
    Delay(2.0);
    SerialClient client;
    ASSERT_TRUE(client.open(sim.comLink(1)));
    std::string first = client.readFor(0.15);
    EXPECT_LE(std::count(first.begin(), first.end(), '\n'), 1) << first;
    client.write(":CONTDATA OFF\n");
    Delay(1.0);
    client.drain();
    EXPECT_EQ(client.ask(":FUNC?\n"), "ALL\r\n");
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    EXPECT_FALSE(fs::exists(fs::symlink_status(sim.comLink(1)))) << "the link is removed at exit";
}

TEST(Faults, AKillWhileSavingLeavesTheOldFileOrTheNewOneWhole)
{
    // The old file lacks most keys, so every save changes it.
    const std::string old = "; the rig's own note\n[Environment]\nPanelPos_top=77\n";
    std::mt19937 random(11);
    int newFiles = 0;
    // The last round lets the save finish: it must see the new file whole.
    for (int round = 0; round <= 20; round++) {
        SimulatorProcess sim;
        sim.writeFile(sim.iniPath(), old);
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        if (round < 20) {
            kill(sim.pid(), SIGTERM);
            Delay(std::uniform_real_distribution<double>(0.0, 0.04)(random));
            sim.stop(SIGKILL);
        } else {
            EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
        }

        std::string now = sim.readFile(sim.iniPath());
        if (round == 20) {
            EXPECT_NE(now, old) << "the save on SIGTERM wrote nothing";
        }
        if (now == old)
            continue;
        newFiles++;
        EXPECT_EQ(now.rfind("; the rig's own note", 0), 0u) << now;
        EXPECT_EQ(IniSection(now, "Environment")["PanelPos_top"], "77") << now;
        EXPECT_EQ(IniSection(now, "Communication").size(), 6u) << now;
        EXPECT_EQ(IniSection(now, "Section").size(), 5u) << now;
    }
    // How often the kills came after the save, for the record.
    RecordProperty("rounds_with_the_new_file", newFiles);
}

TEST(Faults, ASettingsDirectoryItCannotWriteIsNoObstacle)
{
    SimulatorProcess sim;
    const std::string before = "[Section]\nPress value=2.5\n";
    sim.writeFile(sim.iniPath(), before);
    // Root writes anywhere: it plays another user. Anyone else is refused
    // by the modes alone.
    if (geteuid() == 0)
        sim.runAs(65534, 65534);
    chmod(sim.iniPath().c_str(), 0444);
    chmod(sim.binDir().c_str(), 0555);
    sim.start();
    ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
    SerialClient client;
    ASSERT_TRUE(client.open(sim.comLink(1))) << sim.stderrText();
    EXPECT_EQ(client.ask(":FUNC PRESS\n"), "OK\r\n");
    EXPECT_EQ(client.ask(":DATA?\n"), "2.5\r\n");
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    EXPECT_EQ(sim.readFile(sim.iniPath()), before);
    auto files = std::distance(fs::directory_iterator(sim.binDir()), fs::directory_iterator());
    EXPECT_EQ(files, 3) << "nothing but the program, its control client and its settings";
    chmod(sim.binDir().c_str(), 0755);
}

// Installed where the user cannot write (/usr/bin), the program saves in the
// user's configuration directory, making it; it reads the file beside the
// program until it has one of its own there.
TEST(Faults, AProgramDirectoryItCannotWriteSendsTheSettingsToTheUsersConfig)
{
    SimulatorProcess sim;
    sim.writeFile(sim.iniPath(), "[Section]\nPress value=2.5\n");
    sim.runAs(65534, 65534);
    fs::create_directories(sim.root() + "/config");
    chown((sim.root() + "/config").c_str(), 65534, 65534);
    chmod(sim.binDir().c_str(), 0555);
    const std::string saved = sim.root() + "/config/Orvo_Daskel/Orvo_Daskel.ini";
    for (const char *press : {"2.5", "2.5"}) {
        sim.start();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        SerialClient client;
        ASSERT_TRUE(client.open(sim.comLink(1))) << sim.stderrText();
        EXPECT_EQ(client.ask(":FUNC PRESS\n"), "OK\r\n");
        EXPECT_EQ(client.ask(":DATA?\n"), std::string(press) + "\r\n");
        EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
        EXPECT_EQ(IniSection(sim.readFile(saved), "Section")["Press value"], "2.5");
        // The second run reads its own file.
        sim.writeFile(sim.iniPath(), "[Section]\nPress value=7\n");
    }
    struct stat st{};
    ASSERT_EQ(stat((sim.root() + "/config/Orvo_Daskel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod(sim.binDir().c_str(), 0755);
}

// A port that cannot be opened says so on standard error, port, device and
// reason, with the usual cure for a device the user may not open; the
// program runs on with the port closed.
TEST(Faults, APortItMayNotOpenIsNamedWithTheReasonAndTheCure)
{
    SimulatorProcess sim;
    char device[] = "/dev/shm/orvo-tty-XXXXXX";
    int fd = mkstemp(device);
    ASSERT_GE(fd, 0);
    close(fd);
    chmod(device, 0600);
    sim.runAs(65534, 65534);
    sim.setEnv("ORVO_COM1", device);
    sim.start();
    EXPECT_TRUE(sim.waitForStderr(std::string("COM1: cannot open ") + device +
                                  ": Permission denied (add the user to the device's group, "
                                  "usually dialout"))
        << sim.stderrText();
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    unlink(device);
}
