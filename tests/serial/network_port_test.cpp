// Network ports: the library listens on TCP and serves one controller at a
// time; the test plays both the instrument (through the library) and the
// controllers (plain sockets).
#include "Orvo_RS232.h"
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

constexpr int kPort = 6;

void collectMessage(const char *line, void *context)
{
    static_cast<std::vector<std::string> *>(context)->push_back(line);
}

// A controller: a TCP connection to the port.
class Controller {
public:
    explicit Controller(int port, int receiveBuffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Controller() { close(); }
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string &bytes) { sendAll(fd_, bytes); }
    // Sends all of `bytes`, waiting as long as it takes; false once the
    // connection has ended.
    bool sendSome(const std::string &bytes)
    {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    std::string receive(double seconds, size_t max = 1 << 20)
    {
        return receiveFor(fd_, seconds, max);
    }
    // True when the port ends the connection within `seconds` (what was
    // sent before is read and dropped on the way).
    bool endedWithin(double seconds)
    {
        double until = wallSeconds() + seconds;
        while (wallSeconds() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[65536];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return true;
        }
        return false;
    }
    // Done sending, still reading.
    void shutdownSending() { shutdown(fd_, SHUT_WR); }
    // Gone at once, with a reset, as a crashing program's socket.
    void abort()
    {
        linger reset{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close();
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

class NetworkPort : public ::testing::Test {
protected:
    void TearDown() override
    {
        Orvo_rs232Finish(&rec);
        Orvo_rs232SetMessageHandler(nullptr, nullptr);
    }

    // Opens COM kPort on `device`; the TCP port it listens on, or 0.
    int open(const std::string &device, double timeout = 0.3)
    {
        assignPort(kPort, device);
        Orvo_rs232SetMessageHandler(collectMessage, &messages);
        if (Orvo_rs232Init(&rec, kPort, 9600, ORVO_PARITY_NONE, 8, 1, timeout, 0) != 1)
            return 0;
        return announcedPort();
    }

    // Opens COM kPort on `device` timed as `wire` and `latency` ask
    // (ORVO_WIRE_TIMING, ORVO_LATENCY_TIMER), at 9600 baud 8N1. Messages
    // are kept only from the open: a timed port tells of its controllers on
    // its pacer's thread.
    int openTimed(const std::string &device, const char *wire, const char *latency)
    {
        messages.clear();
        setenv("ORVO_WIRE_TIMING", wire, 1);
        setenv("ORVO_LATENCY_TIMER", latency, 1);
        int port = open(device);
        unsetenv("ORVO_WIRE_TIMING");
        unsetenv("ORVO_LATENCY_TIMER");
        Orvo_rs232SetMessageHandler(nullptr, nullptr);
        return port;
    }

    int announcedPort() const
    {
        const std::string ready = "port ready, connect a controller to 127.0.0.1:";
        for (const std::string &m : messages)
            if (m.find(ready) != std::string::npos)
                return std::stoi(m.substr(m.find(ready) + ready.size()));
        return 0;
    }

    // Reads as the instrument does until `text` has come, or 5 s passed.
    std::string readUntil(const std::string &text)
    {
        std::string got;
        double until = wallSeconds() + 5.0;
        while (got.find(text) == std::string::npos && wallSeconds() < until)
            if (Orvo_rs232Rd(&rec, 0) == 1)
                got.append(rec.recvBuf, static_cast<size_t>(rec.recvLen));
        return got;
    }

    // The instrument keeps reading (as each tick does) until `done`; what it
    // hears goes to `heard`.
    template <class Done>
    bool serveUntil(Done done)
    {
        double until = wallSeconds() + 10.0;
        while (!done()) {
            if (wallSeconds() > until)
                return false;
            if (Orvo_rs232Rd(&rec, 0) == 1)
                heard.append(rec.recvBuf, static_cast<size_t>(rec.recvLen));
        }
        return true;
    }

    bool told(const std::string &text) const
    {
        for (const std::string &m : messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

    Rs232Port rec{};
    std::vector<std::string> messages;
    std::string heard;
};

} // namespace

TEST_F(NetworkPort, ServesOneControllerAndRefusesASecond)
{
    int port = open("tcp:0", 0.1);
    ASSERT_GT(port, 0) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages.front(), "COM6: TCP port ready, connect a controller to 127.0.0.1:" +
                                    std::to_string(port));

    Controller first(port);
    ASSERT_TRUE(first.connected());
    first.send("*IDN?\n");
    EXPECT_EQ(readUntil("\n"), "*IDN?\n");
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "Orvo\r\n"), 1);
    EXPECT_EQ(first.receive(2.0, 6), "Orvo\r\n");
    EXPECT_TRUE(told("controller 127.0.0.1:")) << ::testing::PrintToString(messages);

    Controller second(port);
    ASSERT_TRUE(second.connected()); // the kernel takes it; the port ends it
    second.send(":DATA?\n");
    EXPECT_TRUE(serveUntil([&] { return second.endedWithin(0.05); }));
    EXPECT_EQ(heard, "");
    EXPECT_TRUE(told("refused 127.0.0.1:")) << ::testing::PrintToString(messages);

    // The first never noticed, and its commands alone reach the instrument.
    first.send(":FUNC?\n");
    EXPECT_EQ(readUntil("\n"), ":FUNC?\n");
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "VOLT\r\n"), 1);
    EXPECT_EQ(first.receive(2.0, 6), "VOLT\r\n");
}

TEST_F(NetworkPort, TheNextControllerSeesOnlyFreshData)
{
    int port = open("tcp:0", 0.1);
    ASSERT_GT(port, 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Nobody connected: written into the void, at once.
        double start = wallSeconds();
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(Orvo_rs232Wrt(&rec, std::string(200, 'z').c_str()), 1);
        EXPECT_LT(wallSeconds() - start, 2.0);

        // Connects right after the last one closed: served, not refused.
        Controller c(port);
        ASSERT_TRUE(c.connected());
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "fresh\r\n"), 1);
        EXPECT_EQ(c.receive(1.0, 7), "fresh\r\n");
        EXPECT_EQ(c.receive(0.05), "");
        // Left unread when it goes: never seen by the next one.
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "unread\r\n"), 1);
    }
}

TEST_F(NetworkPort, AControllerThatHalfClosesStillGetsItsReply)
{
    int port = open("tcp:0", 0.2);
    ASSERT_GT(port, 0);
    Controller c(port);
    c.send("*IDN?\n");
    // What "echo '*IDN?' | nc -N" does: done sending, waiting for output.
    c.shutdownSending();
    EXPECT_EQ(readUntil("\n"), "*IDN?\n");
    ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 0); // sees the end of its sending
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "Orvo\r\n"), 1);
    EXPECT_EQ(c.receive(1.0, 6), "Orvo\r\n");
}

TEST_F(NetworkPort, AControllerVanishingMidWriteCostsNothing)
{
    int port = open("tcp:0", 0.3);
    ASSERT_GT(port, 0);
    Controller c(port, 4096);
    ASSERT_TRUE(c.connected());
    const std::string block(5000, 'v');
    ASSERT_EQ(Orvo_rs232Wrt(&rec, block.c_str()), 1);
    c.abort();
    // No SIGPIPE (it would end this test program), no error, no spin.
    double cpu = cpuSeconds();
    double start = wallSeconds();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Orvo_rs232Wrt(&rec, block.c_str()), 1);
    EXPECT_EQ(Orvo_rs232Rd(&rec, 0), 0);
    EXPECT_GE(wallSeconds() - start, 0.25); // the read waited its time-out
    EXPECT_LT(cpuSeconds() - cpu, 0.25);
    EXPECT_TRUE(told("left")) << ::testing::PrintToString(messages);
}

TEST_F(NetworkPort, WritesArriveWholeOrTheConnectionEnds)
{
    int port = open("tcp:0", 0.3);
    ASSERT_GT(port, 0);
    // A controller that reads nothing: the queues fill, a write cannot
    // finish in its time-out, and the connection ends then, never with a
    // block cut short and the stream going on after it.
    Controller c(port, 4096);
    ASSERT_TRUE(c.connected());
    auto blockOf = [](int i) {
        char head[16];
        std::snprintf(head, sizeof head, "<%06d", i);
        return std::string(head) + std::string(4990, '.') + ">\n";
    };
    const size_t blockSize = blockOf(0).size();
    int written = 0;
    while (written < 20000 && !told("took no output in time"))
        ASSERT_EQ(Orvo_rs232Wrt(&rec, blockOf(written++).c_str()), 1);
    ASSERT_TRUE(told("took no output in time")) << written << " blocks written";

    std::string got;
    for (;;) {
        std::string more = c.receive(2.0);
        if (more.empty())
            break;
        got += more;
    }
    ASSERT_GT(got.size(), blockSize);
    size_t whole = got.size() / blockSize;
    for (size_t i = 0; i < whole; ++i)
        ASSERT_EQ(got.compare(i * blockSize, blockSize, blockOf(static_cast<int>(i))), 0) << i;
    // The rest is the start of the next block, and then the end.
    std::string next = blockOf(static_cast<int>(whole));
    EXPECT_EQ(got.substr(whole * blockSize), next.substr(0, got.size() - whole * blockSize));
    EXPECT_TRUE(c.endedWithin(2.0));
}

TEST_F(NetworkPort, AFloodOfConnectionsLeavesTheControllerServed)
{
    int port = open("tcp:0", 0.05);
    ASSERT_GT(port, 0);
    Controller c(port);
    c.send("*IDN?\n");
    EXPECT_EQ(readUntil("\n"), "*IDN?\n");

    std::vector<std::unique_ptr<Controller>> flood;
    for (int i = 0; i < 60; ++i) {
        flood.push_back(std::make_unique<Controller>(port));
        if (i % 2 == 0 && flood.back()->connected())
            flood.back()->send(std::string(1000, '\xff') + ":PRESS 0\n");
        // Half of them say nothing at all, and close nothing.
        if (Orvo_rs232Rd(&rec, 0) == 1)
            heard.append(rec.recvBuf, static_cast<size_t>(rec.recvLen));
    }
    size_t ended = 0;
    for (auto &f : flood)
        if (!f->connected() || serveUntil([&] { return f->endedWithin(0.01); }))
            ++ended;
    EXPECT_EQ(ended, flood.size());
    // Not one byte of the flood reached the instrument.
    EXPECT_EQ(heard, "");

    c.send(":FUNC?\n");
    EXPECT_EQ(readUntil("\n"), ":FUNC?\n");
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "VOLT\r\n"), 1);
    EXPECT_EQ(c.receive(2.0, 6), "VOLT\r\n");
}

TEST_F(NetworkPort, ReopeningOnTheSameAddressKeepsTheController)
{
    int port = open("rfc2217:0");
    ASSERT_GT(port, 0);
    Controller c(port);
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "one\r\n"), 1);
    EXPECT_EQ(c.receive(1.0, 5), "one\r\n");
    ASSERT_EQ(Orvo_rs232Init(&rec, kPort, 57600, ORVO_PARITY_EVEN, 7, 2, 0.3, 0), 1);
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "two\r\n"), 1);
    EXPECT_EQ(c.receive(1.0, 5), "two\r\n");
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string &m) { return m.find("ready") != std::string::npos; }),
              1);
}

TEST_F(NetworkPort, Rfc2217EscapesDataAndAnswersTheOptionOnTheWire)
{
    int port = open("rfc2217:0", 0.1);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(told("COM6: RFC 2217 port ready"));
    Controller c(port);
    // WILL COM-PORT-OPTION, SET-BAUDRATE 0 (which?), data with a doubled 0xFF.
    c.send("\xff\xfb\x2c" "\xff\xfa\x2c\x01\x00\x00\x00\x00\xff\xf0" "a\xff\xff" "b\n"s);
    EXPECT_EQ(readUntil("\n"), "a\xff" "b\n");
    EXPECT_EQ(c.receive(1.0, 20), "\xff\xfd\x2c"                  // DO COM-PORT-OPTION
                                  "\xff\xfa\x2c\x6b\xb0\xff\xf0"  // modem state
                                  "\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0"s); // 9600
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "\xff\xff!"), 1);
    EXPECT_EQ(c.receive(1.0, 5), "\xff\xff\xff\xff!");
}

TEST_F(NetworkPort, BadOrTakenAddressesFailWithTheReason)
{
    struct Case {
        const char *device;
        const char *reason;
    };
    const Case cases[] = {
        {"tcp:", "is no TCP address"},
        {"tcp:port", "is no TCP address"},
        {"tcp:70000", "is no TCP address"},
        {"tcp:::1:0", "is no TCP address"},
        {"rfc2217:127.0.0.1:", "is no RFC 2217 address"},
        {"tcp:192.0.2.1:0", "cannot listen on 192.0.2.1:0"},
        {"tcp:no-such-host.invalid:0", "cannot listen on no-such-host.invalid:0"},
    };
    for (const Case &c : cases) {
        messages.clear();
        EXPECT_EQ(open(c.device), 0) << c.device;
        EXPECT_EQ(rec.state, 0);
        EXPECT_TRUE(told(c.reason)) << c.device << ": " << ::testing::PrintToString(messages);
    }

    int port = open("tcp:0");
    ASSERT_GT(port, 0);
    Rs232Port other{};
    messages.clear();
    assignPort(kPort + 1, "tcp:" + std::to_string(port));
    EXPECT_EQ(Orvo_rs232Init(&other, kPort + 1, 9600, ORVO_PARITY_NONE, 8, 1, 0.3, 0), 0);
    EXPECT_TRUE(told("Address already in use")) << ::testing::PrintToString(messages);
}

// Timed like a line: the data take their wire time at the port's framing,
// or at the one an RFC 2217 controller asked for; telnet commands are not
// data; the latency timer holds a short reply. Checked from below only.
TEST_F(NetworkPort, WireTimingAndTheLatencyTimerPaceTheData)
{
    const std::string line40 = std::string(38, 'x') + "\r\n";
    const std::string ff40 = "a\xff" + std::string(36, 'x') + "\r\n";
    struct Case {
        const char *device, *wire, *latency;
        std::string ask, answer; // telnet, before the data
        std::string data, onWire;
        double seconds;
        bool bothWays;
    } cases[] = {
        {"tcp:0", "1", "", "", "", line40, line40, 40 * 10 / 9600.0, true},
        // WILL COM-PORT-OPTION, SET-BAUDRATE 1200; answered with DO, the
        // modem state and 1200.
        {"rfc2217:0", "1", "", "\xff\xfb\x2c\xff\xfa\x2c\x01\x00\x00\x04\xb0\xff\xf0"s,
         "\xff\xfd\x2c\xff\xfa\x2c\x6b\xb0\xff\xf0\xff\xfa\x2c\x65\x00\x00\x04\xb0\xff\xf0"s,
         ff40, "a\xff\xff" + std::string(36, 'x') + "\r\n", 40 * 10 / 1200.0, true},
        {"tcp:0", "", "16", "", "", "OK\r\n", "OK\r\n", 0.016, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.device) + " wire " + c.wire + " latency " + c.latency);
        int port = openTimed(c.device, c.wire, c.latency);
        ASSERT_GT(port, 0);
        Controller controller(port);
        ASSERT_TRUE(controller.connected());
        controller.send(c.ask);
        EXPECT_EQ(controller.receive(5.0, c.answer.size()), c.answer);
        for (int round = 0; round < 2; ++round) {
            double start = wallSeconds();
            ASSERT_EQ(Orvo_rs232Wrt(&rec, c.data.c_str()), 1);
            EXPECT_EQ(controller.receive(10.0, c.onWire.size()), c.onWire);
            EXPECT_GE(wallSeconds() - start, c.seconds * 0.999) << "to the controller";
        }
        if (c.bothWays) {
            double start = wallSeconds();
            controller.send(c.onWire);
            EXPECT_EQ(readUntil("\r\n"), c.data);
            EXPECT_GE(wallSeconds() - start, c.seconds * 0.999) << "from the controller";
        }
        Orvo_rs232Finish(&rec);
    }
}

TEST_F(NetworkPort, PacedBytesNeverReachTheNextController)
{
    int port = openTimed("tcp:0", "1", "16");
    ASSERT_GT(port, 0);
    // Two seconds of line on its way when the first controller goes.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Controller first(port);
        ASSERT_TRUE(first.connected());
        ASSERT_EQ(Orvo_rs232Wrt(&rec, std::string(2000, 'o').c_str()), 1);
        EXPECT_EQ(first.receive(5.0, 10), std::string(10, 'o'));
        if (round == 0)
            first.close();
        else
        {
            ASSERT_EQ(Orvo_rs232SetLine(&rec, 0), 1);
            ASSERT_EQ(Orvo_rs232SetLine(&rec, 1), 1);
        }

        Controller next(port);
        ASSERT_TRUE(next.connected());
        next.send("hi\n");
        EXPECT_EQ(readUntil("\n"), "hi\n");
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "fresh\r\n"), 1);
        EXPECT_EQ(next.receive(5.0, 7), "fresh\r\n");
        EXPECT_EQ(next.receive(0.2), "");
    }
}

// Paced, the answers to telnet commands wait in the port for a controller
// that reads nothing: one that asks and asks is disconnected before it
// costs more than a little memory, and the next controller is served.
TEST_F(NetworkPort, ATimedPortEndsAControllerThatAsksAndNeverReads)
{
    int port = openTimed("rfc2217:0", "1", "");
    ASSERT_GT(port, 0);
    Controller asker(port, 4096);
    ASSERT_TRUE(asker.connected());
    ASSERT_TRUE(asker.sendSome("\xff\xfb\x2c"s)); // WILL COM-PORT-OPTION
    // SET-BAUDRATE 0 (which?), a thousand times: each answered with 10 bytes.
    std::string polls;
    for (int i = 0; i < 1000; ++i)
        polls += "\xff\xfa\x2c\x01\x00\x00\x00\x00\xff\xf0"s;
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) // up to 20 MB of answers
        ended = !asker.sendSome(polls) || !(Orvo_rs232GetLine(&rec, nullptr) & ORVO_LINE_PEER);
    EXPECT_TRUE(ended);
    asker.close();

    Controller next(port);
    next.send("hi\n");
    EXPECT_EQ(readUntil("\n"), "hi\n");
}
