// A controller on the serial library reaching the real program over the
// network, with no serial port at all: socket:// and rfc2217:// device
// names against the program's tcp: and rfc2217: ports, in both reply modes;
// the line settings an RFC 2217 controller sets, as a strict instrument
// takes them; and the port's failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Orvo_RS232.h"
#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

const std::string kIdentity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

// The library's messages, kept for the test to read.
std::vector<std::string> g_messages;

void keepMessage(const char *line, void *)
{
    g_messages.push_back(line);
}

std::string messages()
{
    std::string all;
    for (const std::string &m : g_messages)
        all += m + "\n";
    return all;
}

// Starts the program with COM1 listening on `address` ("tcp:127.0.0.1:0"
// and the like) and `args`; the TCP port it announced, or 0.
int startInstrument(SimulatorProcess &sim, const std::string &address,
                    std::vector<std::string> args = {})
{
    args.insert(args.end(), {"--port", "1=" + address});
    sim.start(args);
    const std::string ready = "port ready, connect a controller to ";
    if (!sim.waitForStderr(ready))
        return 0;
    std::string err = sim.stderrText();
    std::string where = err.substr(err.find(ready) + ready.size());
    where = where.substr(0, where.find('\n'));
    return std::stoi(where.substr(where.rfind(':') + 1)); // [::1]:PORT too
}

// Points COM `com` of this process at `device`, as a program that reads its
// own configuration does.
void useDevice(int com, const std::string &device)
{
    static std::string kept;
    kept = device;
    Orvo_rs232PortOptions options{kept.c_str(), ORVO_RS232_UNSET, ORVO_RS232_UNSET,
                                  ORVO_RS232_UNSET, nullptr};
    ASSERT_EQ(Orvo_rs232SetPortOptions(com, &options), 1);
}

// One command and its reply line (empty when none came).
std::string ask(Rs232Port &port, const std::string &command)
{
    if (!Orvo_rs232Wrt(&port, command.c_str()))
        return "(write failed)";
    return Orvo_rs232Rd(&port, 0) ? std::string(port.recvBuf, port.recvLen) : std::string();
}

// Whether the instrument records errors in what came from a controller
// whose line it names `sender`, after event `since`, within 10 s.
bool heardFrom(ControlClient &channel, json since, const std::string &sender)
{
    Deadline deadline(10.0);
    while (!deadline.expired()) {
        json found = channel.result("events.wait", {{"type", "line_error"},
                                                    {"since", since},
                                                    {"timeout", deadline.remaining()}});
        for (const json &e : found["events"])
            if (e["direction"] == "from_controller" && e["sender"] == sender)
                return true;
        since = found["next"];
    }
    return false;
}

class NetworkClient : public testing::Test {
protected:
    void SetUp() override
    {
        g_messages.clear();
        Orvo_rs232SetMessageHandler(keepMessage, nullptr);
    }
    void TearDown() override
    {
        Orvo_rs232Finish(&port);
        Orvo_rs232SetMessageHandler(nullptr, nullptr);
        Orvo_rs232SetPortOptions(1, nullptr);
    }

    Rs232Port port{};
};

struct Reach {
    const char *name;
    const char *listen;  // the program's port kind and host
    const char *url;     // the controller's scheme and host
    const char *replies; // the program's reply mode
};

void PrintTo(const Reach &r, std::ostream *out)
{
    *out << r.name;
}

const Reach kReaches[] = {
    {"socket_line", "tcp:127.0.0.1", "socket://127.0.0.1", "line"},
    {"socket_tick", "tcp:127.0.0.1", "socket://127.0.0.1", "tick"},
    {"rfc2217_line", "rfc2217:127.0.0.1", "rfc2217://127.0.0.1", "line"},
    {"rfc2217_tick", "rfc2217:127.0.0.1", "rfc2217://127.0.0.1", "tick"},
    {"socket_ipv6", "tcp:[::1]", "socket://[::1]", "line"},
    {"rfc2217_ipv6", "rfc2217:[::1]", "rfc2217://[::1]", "tick"},
};

class NetworkClientReach : public NetworkClient, public testing::WithParamInterface<Reach> {};

} // namespace

// The identity and a reading, as over a serial line; a 0xFF in a command
// reaches the instrument as a data byte (escaped on RFC 2217), so the line
// it ends is still answered.
TEST_P(NetworkClientReach, AsksTheInstrument)
{
    const Reach &r = GetParam();
    SimulatorProcess sim;
    int tcp = startInstrument(sim, std::string(r.listen) + ":0", {"--replies", r.replies});
    ASSERT_GT(tcp, 0) << sim.stderrText();
    useDevice(1, std::string(r.url) + ":" + std::to_string(tcp));
    ASSERT_EQ(Orvo_rs232Init(&port, 1, 9600, ORVO_PARITY_NONE, 8, 2, 5.0, '\n'), 1)
        << messages() << sim.stderrText();
    EXPECT_NE(messages().find("COM1: connected to "), std::string::npos) << messages();
    EXPECT_TRUE(sim.waitForStderr("controller ")) << sim.stderrText();

    EXPECT_EQ(ask(port, "*IDN?\n"), kIdentity);
    EXPECT_EQ(ask(port, ":PRESS 4.5\n"), "OK\r\n");
    EXPECT_EQ(ask(port, ":FUNC PRESS\n"), "OK\r\n");
    EXPECT_EQ(ask(port, ":DATA?\n"), "4.5\r\n");
    EXPECT_EQ(ask(port, "*IDN?\xff\n"), kIdentity);
    EXPECT_EQ(Orvo_rs232GetLine(&port, nullptr), ORVO_LINE_PEER);

    // Cut, the connection ends; restored, it is made anew, and an event
    // loop keeps watching the same descriptor.
    const int watched = Orvo_rs232ReadableFd(&port);
    EXPECT_GE(watched, 0);
    ASSERT_EQ(Orvo_rs232SetLine(&port, 0), 1);
    EXPECT_EQ(Orvo_rs232GetLine(&port, nullptr), ORVO_LINE_CUT);
    ASSERT_EQ(Orvo_rs232SetLine(&port, 1), 1) << messages();
    EXPECT_EQ(ask(port, "*IDN?\n"), kIdentity);
    EXPECT_TRUE(sim.waitForStderr(" left")) << sim.stderrText(); // the first connection
    EXPECT_EQ(Orvo_rs232ReadableFd(&port), watched);
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Urls, NetworkClientReach, testing::ValuesIn(kReaches),
                         [](const auto &info) { return std::string(info.param.name); });

// A strict instrument hears the controller at the settings the controller
// opened its port with: rate, data size, parity and stop size each reach
// it, and a reopen of the same port sends the new ones on the same
// connection.
TEST_F(NetworkClient, Rfc2217SetsTheInstrumentsView)
{
    SimulatorProcess sim;
    const std::string control = "unix:" + sim.root() + "/control";
    sim.setEnv("ORVO_CONTROL", control);
    int tcp = startInstrument(sim, "rfc2217:127.0.0.1:0", {"--strict-line", "--replies", "line"});
    ASSERT_GT(tcp, 0) << sim.stderrText();
    ASSERT_TRUE(sim.waitForStderr("control: listening")) << sim.stderrText();
    ControlClient channel;
    ASSERT_TRUE(channel.connect(control));
    useDevice(1, "rfc2217://127.0.0.1:" + std::to_string(tcp));

    struct Row {
        int baud, parity, dataBits, stopBits;
        const char *sender; // the controller's line as the instrument names it; null: heard
    };
    const Row rows[] = {
        {19200, ORVO_PARITY_NONE, 8, 1, "19200 8N1"},
        {9600, ORVO_PARITY_EVEN, 8, 1, "9600 8E1"},
        {9600, ORVO_PARITY_NONE, 7, 1, "9600 7N1"},
        {9600, ORVO_PARITY_NONE, 8, 2, nullptr}, // the instrument's own settings
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sender ? r.sender : "9600 8N2");
        ASSERT_EQ(Orvo_rs232Init(&port, 1, r.baud, r.parity, r.dataBits, r.stopBits, 1.0, '\n'),
                  1)
            << messages();
        const json since = channel.result("events.get")["next"];
        // A line end first: one garbled on its way left a line open.
        std::string reply = ask(port, "\r\n*IDN?\r\n");
        if (r.sender) {
            EXPECT_NE(reply, kIdentity);
            EXPECT_TRUE(heardFrom(channel, since, r.sender)) << sim.stderrText();
        } else {
            EXPECT_EQ(reply, kIdentity);
        }
    }
    // One connection throughout: each open set the line on it.
    EXPECT_EQ(std::count(g_messages.begin(), g_messages.end(),
                         "COM1: connected to 127.0.0.1:" + std::to_string(tcp)),
              1)
        << messages();
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}

// A far end that sends and closes: what it sent is read, then the port
// fails at once as a device that went away, and a write fails too.
TEST_F(NetworkClient, AFarEndThatClosesIsAVanishedDevice)
{
    int listening = 0;
    const int listener = ListenOnLoopback(listening);
    ASSERT_GE(listener, 0);
    useDevice(1, "socket://127.0.0.1:" + std::to_string(listening));
    ASSERT_EQ(Orvo_rs232Init(&port, 1, 9600, ORVO_PARITY_NONE, 8, 2, 5.0, '\n'), 1) << messages();
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(peer, "last\nwords", 10), 10);
    close(peer);
    close(listener);

    ASSERT_EQ(Orvo_rs232Rd(&port, 0), 1);
    EXPECT_STREQ(port.recvBuf, "last\n");
    ASSERT_EQ(Orvo_rs232Rd(&port, 0), 1);
    EXPECT_STREQ(port.recvBuf, "words");
    const double before = Timer();
    EXPECT_EQ(Orvo_rs232Rd(&port, 0), 0);
    EXPECT_LT(Timer() - before, 2.0) << "a read waited its time-out on a closed connection";
    EXPECT_EQ(Orvo_rs232WrtNoFlush(&port, "*IDN?\n"), 0);
    EXPECT_EQ(Orvo_rs232GetLine(&port, nullptr), 0);
    EXPECT_NE(messages().find("closed the connection"), std::string::npos) << messages();
}

// Opens that cannot succeed fail at once, each with one line that says why.
TEST_F(NetworkClient, OpensThatFailSayWhy)
{
    // A port nobody listens on: bound, never listening.
    int unused = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(unused, reinterpret_cast<sockaddr *>(&addr), len), 0);
    ASSERT_EQ(getsockname(unused, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const std::string closed = std::to_string(ntohs(addr.sin_port));
    // A raw TCP instrument, which never answers RFC 2217.
    SimulatorProcess sim;
    int raw = startInstrument(sim, "tcp:127.0.0.1:0", {"--replies", "line"});
    ASSERT_GT(raw, 0) << sim.stderrText();

    struct Row {
        std::string device, why;
    };
    const Row rows[] = {
        {"socket://127.0.0.1:" + closed, "COM1: cannot open socket://127.0.0.1:" + closed +
                                             ": Connection refused"},
        {"rfc2217://127.0.0.1:" + closed, "Connection refused"},
        {"socket://127.0.0.1", "is no network address; give socket://HOST:PORT"},
        {"socket://::1:5025", "is no network address"},
        {"socket://127.0.0.1:0", "is no network address"},
        {"rfc2217://127.0.0.1:" + std::to_string(raw), "no RFC 2217 answer within 5 s"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.device);
        g_messages.clear();
        useDevice(1, r.device);
        EXPECT_EQ(Orvo_rs232Init(&port, 1, 9600, ORVO_PARITY_NONE, 8, 2, 1.0, '\n'), 0);
        EXPECT_EQ(port.state, 0);
        ASSERT_EQ(g_messages.size(), 1u) << messages();
        EXPECT_NE(g_messages[0].find(r.why), std::string::npos) << messages();
    }
    close(unused);
    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.stderrText();
}
