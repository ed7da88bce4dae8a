// The program on network ports, with real controllers on the far end:
// pyserial (socket://, rfc2217://) and PyVISA (TCPIP::...::SOCKET), run as
// a user runs them, by network_controller.py.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "orvo_clock.h"
#include "simulator_process.h"

extern char **environ;

namespace {

const std::string kReady = "port ready, connect a controller to 127.0.0.1:";

// Starts the program with COM1 on `address`, given in ORVO_COM1 or on the
// command line; the TCP port it announced, or 0.
int startOn(SimulatorProcess &sim, const std::string &address, bool onCommandLine = false)
{
    if (onCommandLine) {
        sim.start({"--port", "1=" + address});
    } else {
        sim.setEnv("ORVO_COM1", address);
        sim.start();
    }
    if (!sim.waitForStderr(kReady))
        return 0;
    std::string err = sim.stderrText();
    return std::stoi(err.substr(err.find(kReady) + kReady.size()));
}

struct Outcome {
    int status;
    std::string output;
};

// Runs one check of network_controller.py against `port`.
Outcome runController(const SimulatorProcess &sim, const std::string &client, int port,
                      const std::string &check)
{
    std::string log = sim.root() + "/controller-" + client + "-" + check + ".txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    std::string portText = std::to_string(port);
    // -I: the source tree's serial/ directory must not pass for pyserial.
    const char *argv[] = {ORVO_PYTHON, "-I", ORVO_NETWORK_CONTROLLER, client.c_str(),
                          portText.c_str(), check.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, ORVO_PYTHON, &files, nullptr, const_cast<char **>(argv),
                         environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0)
        return {-1, "cannot run " ORVO_PYTHON};
    int status = 0;
    Deadline deadline(100.0);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.expired()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        Delay(0.05);
    }
    return {ExitStatusOf(status), sim.readFile(log)};
}

// A client and one of its checks.
using ClientCheck = std::tuple<std::string, std::string>;

class RealController : public ::testing::TestWithParam<ClientCheck> {};

} // namespace

TEST_P(RealController, Passes)
{
    const std::string client = std::get<0>(GetParam());
    const std::string check = std::get<1>(GetParam());
    SimulatorProcess sim;
    int port = startOn(sim, (client == "rfc2217" ? "rfc2217:" : "tcp:") + std::string("0"));
    ASSERT_GT(port, 0) << sim.stderrText();
    Outcome out = runController(sim, client, port, check);
    EXPECT_EQ(out.status, 0) << out.output << "\n--- simulator:\n" << sim.stderrText();
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    NetworkPorts, RealController,
    ::testing::Values(ClientCheck{"socket", "session"}, ClientCheck{"rfc2217", "session"},
                      ClientCheck{"visa", "session"}, ClientCheck{"socket", "refused"},
                      ClientCheck{"rfc2217", "refused"}, ClientCheck{"visa", "refused"},
                      ClientCheck{"rfc2217", "every-framing"}),
    [](const auto &info) {
        std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
        for (char &c : name)
            if (c == '-')
                c = '_';
        return name;
    });

// Wire timing on network ports, with the replies at the line's end so the
// line's time is what shows: pyserial's socket:// at the port's framing,
// rfc2217:// at the slower one it asks for.
TEST(NetworkPorts, WireTimingPacesEachControllerAtItsLine)
{
    for (const std::string client : {"socket", "rfc2217"}) {
        SCOPED_TRACE(client);
        SimulatorProcess sim;
        sim.setEnv("ORVO_WIRE_TIMING", "1");
        sim.setEnv("ORVO_REPLIES", "line");
        int port = startOn(sim, (client == "rfc2217" ? "rfc2217" : "tcp") + std::string(":0"));
        ASSERT_GT(port, 0) << sim.stderrText();
        Outcome out = runController(sim, client, port, "wire-timing");
        EXPECT_EQ(out.status, 0) << out.output << "\n--- simulator:\n" << sim.stderrText();
        EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
    }
}

// The port is free again the moment the program ends, whichever way it is
// ended, even with a controller connected: the next run takes it at once.
TEST(NetworkPorts, ReleasedOnEverySignalTheProgramHandles)
{
    SimulatorProcess first;
    int port = startOn(first, "tcp:0");
    ASSERT_GT(port, 0) << first.stderrText();
    EXPECT_EQ(first.stop(SIGTERM), 0);
    const std::string fixed = "tcp:" + std::to_string(port);

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        SimulatorProcess sim;
        ASSERT_EQ(startOn(sim, fixed, true), port) << sim.stderrText();
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        ASSERT_TRUE(sim.waitForStderr("controller 127.0.0.1:")) << sim.stderrText();
        int status = sim.stop(sig);
        // A hang-up ends the program as TERM does.
        EXPECT_EQ(status, 0) << sim.stderrText();
        close(fd);
    }
    SimulatorProcess last;
    EXPECT_EQ(startOn(last, fixed), port) << last.stderrText();
    EXPECT_EQ(last.stop(SIGTERM), 0);
}
