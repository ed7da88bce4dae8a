// A virtual port for an event loop (a readable descriptor, a read that does
// not wait, a write that throws nothing away), and timed like a line: wire
// timing and an adapter's latency timer, checked only from below (a line
// takes at least its wire time), since the machine may be slow.
#include "Orvo_RS232.h"
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPort = 6;

class TimedPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("ORVO_WIRE_TIMING");
        unsetenv("ORVO_LATENCY_TIMER");
        assignPort(kPort, "pty:" + link);
    }
    void TearDown() override
    {
        Orvo_rs232Finish(&rec);
        unsetenv("ORVO_WIRE_TIMING");
        unsetenv("ORVO_LATENCY_TIMER");
    }

    int open(int baud, int parity, int dataBits, int stopBits)
    {
        return Orvo_rs232Init(&rec, kPort, baud, parity, dataBits, stopBits, 5.0, '\n');
    }

    bool readable(int fd, double seconds)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(seconds * 1000)) == 1 && (p.revents & POLLIN);
    }

    TempDir dir;
    std::string link = dir.path() + "/COM6";
    Rs232Port rec{};
};

const std::string line40 = std::string(38, 'x') + "\r\n";

} // namespace

TEST_F(TimedPort, ReadableDescriptorReadWithoutWaitAndWriteThatKeepsInput)
{
    for (const char *timing : {"", "1"}) {
        SCOPED_TRACE(std::string("wire timing ") + timing);
        setenv("ORVO_WIRE_TIMING", timing, 1);
        EXPECT_EQ(Orvo_rs232ReadableFd(&rec), -1) << "closed";
        ASSERT_EQ(open(115200, ORVO_PARITY_NONE, 8, 1), 1);
        int fd = Orvo_rs232ReadableFd(&rec);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Orvo_rs232ReadableEvent(&rec), nullptr) << "Windows' only";
        PortClient client(link);
        ASSERT_TRUE(client.connected());

        EXPECT_FALSE(readable(fd, 0.05));
        double start = wallSeconds();
        EXPECT_EQ(Orvo_rs232RdAvail(&rec), 0);
        EXPECT_LT(wallSeconds() - start, 2.0) << "a 5 s time-out was waited out";

        client.send(":DATA?\n");
        ASSERT_TRUE(readable(fd, 10.0));
        // A reply written meanwhile throws nothing away: the second command
        // is still there for the next read.
        client.send("*IDN?\n");
        ASSERT_TRUE(Orvo_rs232WrtNoFlush(&rec, "1.5\r\n"));
        EXPECT_EQ(client.receive(5.0, 5), "1.5\r\n");
        std::string got;
        double deadline = wallSeconds() + 10.0;
        while (got.size() < 13 && wallSeconds() < deadline)
            if (readable(fd, 1.0) && Orvo_rs232RdAvail(&rec) == 1)
                got += std::string(rec.recvBuf, static_cast<size_t>(rec.recvLen));
        EXPECT_EQ(got, ":DATA?\n*IDN?\n");
        EXPECT_EQ(Orvo_rs232ReadableFd(&rec), fd) << "the same while open";
        Orvo_rs232Finish(&rec);
    }
}

TEST_F(TimedPort, ALineTakesAtLeastItsWireTimeBothWays)
{
    setenv("ORVO_WIRE_TIMING", "1", 1);
    const struct {
        int baud, parity, dataBits, stopBits;
        double seconds; // 40 characters on the wire
    } lines[] = {
        {9600, ORVO_PARITY_NONE, 8, 2, 40 * 11 / 9600.0},
        {9600, ORVO_PARITY_EVEN, 7, 1, 40 * 10 / 9600.0},
        {4800, ORVO_PARITY_ODD, 8, 2, 40 * 12 / 4800.0},
    };
    for (const auto &l : lines) {
        SCOPED_TRACE(std::to_string(l.baud) + " baud, " + std::to_string(l.dataBits) + " bits");
        ASSERT_EQ(open(l.baud, l.parity, l.dataBits, l.stopBits), 1);
        PortClient client(link);
        ASSERT_TRUE(client.connected());

        double start = wallSeconds();
        ASSERT_EQ(Orvo_rs232Wrt(&rec, line40.c_str()), 1);
        EXPECT_EQ(client.receive(10.0, 40), line40);
        EXPECT_GE(wallSeconds() - start, l.seconds * 0.999) << "to the client";

        start = wallSeconds();
        client.send(line40);
        ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
        EXPECT_EQ(std::string(rec.recvBuf), line40);
        EXPECT_GE(wallSeconds() - start, l.seconds * 0.999) << "from the client";
        Orvo_rs232Finish(&rec);
    }
}

TEST_F(TimedPort, TheLatencyTimerHoldsAShortReplyButNotTheControllersBytes)
{
    setenv("ORVO_LATENCY_TIMER", "16", 1);
    ASSERT_EQ(open(9600, ORVO_PARITY_NONE, 8, 2), 1);
    PortClient client(link);
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 3; i++) {
        double start = wallSeconds();
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "OK\r\n"), 1);
        EXPECT_EQ(client.receive(10.0, 4), "OK\r\n");
        EXPECT_GE(wallSeconds() - start, 0.016);
    }
    // The controller's bytes are not held.
    client.send("*IDN?\n");
    ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
    EXPECT_STREQ(rec.recvBuf, "*IDN?\n");
}

TEST_F(TimedPort, AWrongSettingIsToldAndLeavesThePortUntimed)
{
    std::vector<std::string> messages;
    Orvo_rs232SetMessageHandler(
        [](const char *line, void *context) {
            static_cast<std::vector<std::string> *>(context)->push_back(line);
        },
        &messages);
    setenv("ORVO_LATENCY_TIMER", "fast", 1);
    ASSERT_EQ(open(110, ORVO_PARITY_NONE, 8, 2), 1);
    Orvo_rs232SetMessageHandler(nullptr, nullptr);
    bool told = false;
    for (const std::string &m : messages)
        told = told || m.find("ORVO_LATENCY_TIMER=fast") != std::string::npos;
    EXPECT_TRUE(told);
    PortClient client(link);
    ASSERT_TRUE(client.connected());
    // Untimed, 40 bytes at 110 baud arrive long before their 4 s.
    double start = wallSeconds();
    ASSERT_EQ(Orvo_rs232Wrt(&rec, line40.c_str()), 1);
    EXPECT_EQ(client.receive(10.0, 40), line40);
    EXPECT_LT(wallSeconds() - start, 3.0);
}

TEST_F(TimedPort, PacedBytesNeverReachTheNextClient)
{
    setenv("ORVO_WIRE_TIMING", "1", 1);
    ASSERT_EQ(open(9600, ORVO_PARITY_NONE, 8, 1), 1);
    const int fd = Orvo_rs232ReadableFd(&rec);
    // Two seconds of line on its way when the client goes, or when the line
    // is cut (the terminal made anew, still paced through the same
    // descriptor).
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "closed");
        auto first = std::make_unique<PortClient>(link);
        ASSERT_TRUE(first->connected());
        ASSERT_EQ(Orvo_rs232Wrt(&rec, std::string(2000, 'o').c_str()), 1);
        EXPECT_EQ(first->receive(5.0, 10), std::string(10, 'o'));
        if (cut) {
            ASSERT_EQ(Orvo_rs232SetLine(&rec, 0), 1);
            ASSERT_EQ(Orvo_rs232SetLine(&rec, 1), 1);
        }
        first.reset();

        PortClient next(link);
        ASSERT_TRUE(next.connected());
        next.send("hi\n");
        ASSERT_TRUE(readable(fd, 10.0));
        ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
        EXPECT_STREQ(rec.recvBuf, "hi\n");
        double start = wallSeconds();
        ASSERT_EQ(Orvo_rs232Wrt(&rec, line40.c_str()), 1);
        EXPECT_EQ(next.receive(5.0, 40), line40);
        EXPECT_GE(wallSeconds() - start, 40 * 10 / 9600.0 * 0.999) << "still paced";
        EXPECT_EQ(next.receive(0.2), "");
        EXPECT_EQ(Orvo_rs232ReadableFd(&rec), fd);
    }
}

// The client a line was for goes while the line is still being paced out:
// the rest goes nowhere, and a client that opens next and reads at once, as
// soon as the port has seen the first go, finds none of it.
TEST_F(TimedPort, TheRestOfALineWhoseClientWentGreetsNobody)
{
    setenv("ORVO_WIRE_TIMING", "1", 1);
    ASSERT_EQ(open(9600, ORVO_PARITY_NONE, 8, 1), 1);
    const double byteSeconds = 10 / 9600.0;
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto first = std::make_unique<PortClient>(link);
        ASSERT_TRUE(first->connected());
        ASSERT_EQ(Orvo_rs232Wrt(&rec, std::string(2000, 'o').c_str()), 1);
        EXPECT_EQ(first->receive(5.0, 10), std::string(10, 'o'));
        first.reset();
        const double until = wallSeconds() + 10.0;
        while ((Orvo_rs232GetLine(&rec, nullptr) & ORVO_LINE_PEER) && wallSeconds() < until)
            usleep(1000);
        ASSERT_FALSE(Orvo_rs232GetLine(&rec, nullptr) & ORVO_LINE_PEER);
        // Some of the line handed over while nobody is there: the wire time
        // of 50 bytes (the line has about 1990 to go).
        const double handed = wallSeconds() + 50 * byteSeconds;
        while (wallSeconds() < handed)
            usleep(1000);

        const int next = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(next, 0);
        char got[256];
        const ssize_t n = ::read(next, got, sizeof got);
        ::close(next);
        EXPECT_LE(n, 0) << "read at once: " << std::string(got, n > 0 ? static_cast<size_t>(n) : 0);
    }
}
