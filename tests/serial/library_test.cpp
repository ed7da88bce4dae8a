// The library's calls on a real terminal line: a pseudo-terminal pair whose
// far end the library opens by device path, the test playing the peer.
#include "Orvo_RS232.h"
#include "c_caller.h"
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

constexpr int kPort = 7;

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        assignPort(kPort, line.devicePath());
        std::memset(&rec, 0, sizeof rec);
    }
    void TearDown() override { Orvo_rs232Finish(&rec); }

    int open(double timeout = 0.3, int termChar = 0)
    {
        return Orvo_rs232Init(&rec, kPort, 9600, ORVO_PARITY_NONE, 8, 1, timeout, termChar);
    }

    PtyLine line;
    Rs232Port rec;
};

TEST_F(SerialLine, OpenStoresParametersAndFinishClosesOnce)
{
    ASSERT_EQ(open(0.25, '\n'), 1);
    EXPECT_EQ(rec.state, 1);
    EXPECT_EQ(rec.port, kPort);
    EXPECT_EQ(rec.baudRate, 9600);
    EXPECT_EQ(rec.timeout, 0.25);
    EXPECT_EQ(rec.termChar, '\n');
    Orvo_rs232Finish(&rec);
    EXPECT_EQ(rec.state, 0);
    Orvo_rs232Finish(&rec);
    EXPECT_EQ(rec.state, 0);
    // Closed means closed: the device is free for the next open.
    EXPECT_EQ(open(), 1);
}

struct BadOpen {
    const char *what;
    int port, baud, parity, dataBits, stopBits;
};

TEST_F(SerialLine, RefusedOpenKeepsParametersAndLeavesRecordClosed)
{
    const BadOpen cases[] = {
        {"rate not offered", kPort, 12345, 0, 8, 1},
        {"rate zero", kPort, 0, 0, 8, 1},
        {"parity code", kPort, 9600, 5, 8, 1},
        {"negative parity", kPort, 9600, -1, 8, 1},
        {"four data bits", kPort, 9600, 0, 4, 1},
        {"nine data bits", kPort, 9600, 0, 9, 1},
        {"three stop bits", kPort, 9600, 0, 8, 3},
        {"port 0", 0, 9600, 0, 8, 1},
        {"port 256", 256, 9600, 0, 8, 1},
        {"no such device", kPort + 1, 9600, 0, 8, 1},
    };
    assignPort(kPort + 1, "/dev/orvo-no-such-device");
    for (const BadOpen &c : cases) {
        SCOPED_TRACE(c.what);
        rec.state = 1;
        EXPECT_EQ(Orvo_rs232Init(&rec, c.port, c.baud, c.parity, c.dataBits, c.stopBits, 2.0, 13),
                  0);
        EXPECT_EQ(rec.state, 0);
        EXPECT_EQ(rec.port, c.port);
        EXPECT_EQ(rec.baudRate, c.baud);
        EXPECT_EQ(rec.parity, c.parity);
        EXPECT_EQ(rec.dataBits, c.dataBits);
        EXPECT_EQ(rec.stopBits, c.stopBits);
        EXPECT_EQ(rec.timeout, 2.0);
        EXPECT_EQ(rec.termChar, 13);
        // A closed record does no I/O: no wait for the 2 s time-out.
        double start = wallSeconds();
        EXPECT_EQ(Orvo_rs232Wrt(&rec, "*IDN?"), 0);
        EXPECT_EQ(Orvo_rs232Rd(&rec, 0), 0);
        EXPECT_EQ(Orvo_rs232WrtRd(&rec, "*IDN?", 0, 2.0), 0);
        EXPECT_LT(wallSeconds() - start, 1.0);
    }
    EXPECT_EQ(line.receive(0.05), "");
}

TEST_F(SerialLine, EveryOfferedFramingOpens)
{
    // Rates the terminal interface lacks (14400, 28800, ...) go through the
    // arbitrary-rate interface; the open checks what the device runs at.
    for (int baud : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 56000,
                     57600, 115200, 128000, 256000}) {
        SCOPED_TRACE(baud);
        EXPECT_EQ(Orvo_rs232Init(&rec, kPort, baud, ORVO_PARITY_NONE, 8, 1, 0.3, 0), 1);
    }
    for (int parity = ORVO_PARITY_NONE; parity <= ORVO_PARITY_SPACE; ++parity)
        for (int dataBits = 5; dataBits <= 8; ++dataBits)
            for (int stopBits = 1; stopBits <= 2; ++stopBits) {
                SCOPED_TRACE(testing::Message() << parity << dataBits << stopBits);
                // Twice: reopening with the settings the device already has.
                for (int again = 0; again < 2; ++again)
                    EXPECT_EQ(
                        Orvo_rs232Init(&rec, kPort, 19200, parity, dataBits, stopBits, 0.3, 0), 1);
            }
}

TEST_F(SerialLine, ReopeningAPortNumberReleasesTheOldDevice)
{
    Rs232Port other{};
    ASSERT_EQ(open(), 1);
    // The device is locked: a second port number cannot share it.
    assignPort(kPort + 1, line.devicePath());
    EXPECT_EQ(Orvo_rs232Init(&other, kPort + 1, 9600, 0, 8, 1, 0.3, 0), 0);
    // The same number again closes the old descriptor first, lock and all.
    ASSERT_EQ(Orvo_rs232Init(&other, kPort, 9600, 0, 8, 1, 0.3, 0), 1);
    ASSERT_EQ(Orvo_rs232Wrt(&other, "x"), 1);
    EXPECT_EQ(line.receive(0.5, 1), "x");
    Orvo_rs232Finish(&other);
    rec.state = 0;
}

TEST_F(SerialLine, WriteSendsTheTextOrTheSendBuffer)
{
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(Orvo_rs232Wrt(&rec, "*IDN?"), 1);
    EXPECT_EQ(line.receive(0.3), "*IDN?");

    std::memcpy(rec.sendBuf, "AB\0CD", 5);
    rec.sendLen = 5;
    EXPECT_EQ(Orvo_rs232Wrt(&rec, ""), 1);
    EXPECT_EQ(line.receive(0.3), std::string("AB\0CD", 5));

    rec.sendLen = 0;
    EXPECT_EQ(Orvo_rs232Wrt(&rec, ""), 1);
    // A length that does not fit the send buffer is refused, not sent.
    for (int bad : {-1, ORVO_RS232_BUF_SIZE + 1}) {
        rec.sendLen = bad;
        EXPECT_EQ(Orvo_rs232Wrt(&rec, ""), 0);
    }
    EXPECT_EQ(line.receive(0.1), "");
}

TEST_F(SerialLine, WriteDropsInputThatWasNotRead)
{
    ASSERT_EQ(open(), 1);
    line.send("stale reply\r\n");
    // Give the bytes time to reach the library's side.
    line.receive(0.1);
    ASSERT_EQ(Orvo_rs232Wrt(&rec, ":DATA?\n"), 1);
    line.send("1.25\r\n");
    ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
    EXPECT_STREQ(rec.recvBuf, "1.25\r\n");
}

TEST_F(SerialLine, WritesInQuickSuccessionAllArrive)
{
    // A reply and the value line after it in the same tick: emptying the
    // queues before a write throws away no byte written before it. (On a
    // pseudo-terminal a discarded output queue is whatever the far end has
    // not taken in yet.)
    ASSERT_EQ(open(), 1);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        std::string text = std::to_string(i) + (i % 2 ? " 1.5 0.02 25 101.3\r\n" : " OK\r\n");
        expected += text;
        ASSERT_EQ(Orvo_rs232Wrt(&rec, text.c_str()), 1);
    }
    std::string got = line.receive(5.0, expected.size());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes lost or out of order";
}

TEST_F(SerialLine, TerminatedReadStopsAtTheTerminatorAndKeepsTheRest)
{
    ASSERT_EQ(open(0.3, ';'), 1);
    line.send("A1;B22;C");
    ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
    EXPECT_EQ(rec.recvLen, 3);
    EXPECT_STREQ(rec.recvBuf, "A1;");
    ASSERT_EQ(Orvo_rs232Rd(&rec, -1), 1);
    EXPECT_STREQ(rec.recvBuf, "B22;");
    // No terminator: the time-out ends the read with what came.
    double start = wallSeconds();
    ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
    EXPECT_GE(wallSeconds() - start, 0.25);
    EXPECT_EQ(rec.recvLen, 1);
    EXPECT_STREQ(rec.recvBuf, "C");
}

TEST_F(SerialLine, ReadOfNothingKeepsTheCountAndEmptiesTheBuffer)
{
    ASSERT_EQ(open(0.2), 1);
    std::strcpy(rec.recvBuf, "old");
    rec.recvLen = 42;
    EXPECT_EQ(Orvo_rs232Rd(&rec, 0), 0);
    EXPECT_EQ(rec.recvBuf[0], '\0');
    EXPECT_EQ(rec.recvLen, 42);
    EXPECT_EQ(Orvo_rs232Rd(&rec, 4), 0);
    EXPECT_EQ(rec.recvLen, 42);
}

TEST_F(SerialLine, ReadsNeverPassTheReceiveBuffer)
{
    // The record sits at the start of a larger one, as in the simulator.
    struct {
        Rs232Port port;
        int guard;
    } wide{};
    wide.guard = 0x5a5a5a5a;
    ASSERT_EQ(Orvo_rs232Init(&wide.port, kPort, 115200, 0, 8, 1, 1.0, 0), 1);

    // Without a terminator a read stops at the buffer's 5120 bytes...
    std::thread feed([&] { line.send(std::string(6000, 'x')); });
    ASSERT_EQ(Orvo_rs232Rd(&wide.port, 0), 1);
    EXPECT_EQ(wide.port.recvLen, ORVO_RS232_BUF_SIZE);
    EXPECT_EQ(wide.port.recvBuf[ORVO_RS232_BUF_SIZE], '\0');
    EXPECT_EQ(wide.port.termChar, 0);
    feed.join();

    // ...and a counted read asking for more reads only as much.
    Orvo_rs232Wrt(&wide.port, "");
    std::thread more([&] { line.send(std::string(7000, 'y')); });
    ASSERT_EQ(Orvo_rs232Rd(&wide.port, 7000), 1);
    EXPECT_EQ(wide.port.recvLen, ORVO_RS232_BUF_SIZE);
    EXPECT_EQ(wide.port.recvBuf[ORVO_RS232_BUF_SIZE], '\0');
    EXPECT_EQ(wide.port.termChar, 0);
    EXPECT_EQ(wide.guard, 0x5a5a5a5a);
    more.join();
    Orvo_rs232Finish(&wide.port);
}

TEST_F(SerialLine, CountedReadReturnsWhatCameByTheTimeOut)
{
    ASSERT_EQ(open(0.2), 1);
    line.send("abc");
    ASSERT_EQ(Orvo_rs232Rd(&rec, 10), 1);
    EXPECT_EQ(rec.recvLen, 3);
    EXPECT_STREQ(rec.recvBuf, "abc");
}

TEST_F(SerialLine, WriteReadAnswersAQuery)
{
    ASSERT_EQ(open(0.5, '\n'), 1);
    std::thread instrument([&] {
        if (line.receive(1.0, 5) == "*IDN?")
            line.send("Orvo RS-232 Simulator\r\n");
    });
    ASSERT_EQ(Orvo_rs232WrtRd(&rec, "*IDN?", 0, 0.05), 1);
    EXPECT_STREQ(rec.recvBuf, "Orvo RS-232 Simulator\r\n");
    instrument.join();
}

TEST_F(SerialLine, PortlessStateSucceedsWithoutIo)
{
    ASSERT_EQ(open(2.0), 1);
    rec.state = 2;
    rec.recvLen = 9;
    line.send("pending");
    double start = wallSeconds();
    EXPECT_EQ(Orvo_rs232Wrt(&rec, "*IDN?"), 1);
    EXPECT_EQ(Orvo_rs232Rd(&rec, 0), 1);
    EXPECT_EQ(rec.recvBuf[0], '\0');
    EXPECT_EQ(rec.recvLen, 9);
    EXPECT_LT(wallSeconds() - start, 1.0);
    EXPECT_EQ(line.receive(0.1), "");
    // Finish still closes the port behind it.
    Orvo_rs232Finish(&rec);
    EXPECT_EQ(rec.state, 0);
    EXPECT_EQ(open(), 1);
}

TEST_F(SerialLine, VanishedPeerFailsAtOnceWithoutSpinning)
{
    ASSERT_EQ(open(2.0), 1);
    line.hangUp();
    double wall = wallSeconds();
    double cpu = cpuSeconds();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Orvo_rs232Rd(&rec, 0), 0);
        EXPECT_EQ(Orvo_rs232Rd(&rec, 8), 0);
        EXPECT_EQ(Orvo_rs232Wrt(&rec, "*IDN?"), 0);
    }
    EXPECT_LT(wallSeconds() - wall, 2.0);
    EXPECT_LT(cpuSeconds() - cpu, 0.5);
}

TEST(SerialLibrary, NullArgumentsAreRefusedFromC)
{
    EXPECT_EQ(cNullArgumentsRefused(), 1);
}

} // namespace
