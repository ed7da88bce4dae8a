// The serial library on Windows, through a COM port whose far end is a
// Linux program (com_peer.py) on a pseudo-terminal pair (with_com_peer.sh):
// open and its line settings, time-outs, counted and terminated reads, the
// input a write throws away, a cut line, and what Windows lacks.
#include "Orvo_RS232.h"
#include "c_caller.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int mappedPort()
{
    const char *n = std::getenv("ORVO_TEST_COM");
    return n ? std::atoi(n) : 0;
}

std::vector<std::string> &messages()
{
    static std::vector<std::string> lines;
    return lines;
}

void keepMessage(const char *line, void *)
{
    messages().push_back(line);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ComPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = mappedPort();
        ASSERT_GT(port_, 0) << "run through with_com_peer.sh";
        messages().clear();
        Orvo_rs232SetMessageHandler(keepMessage, nullptr);
    }

    void TearDown() override
    {
        Orvo_rs232Finish(&p_);
        Orvo_rs232SetMessageHandler(nullptr, nullptr);
    }

    bool open(double timeout = 5.0, int baud = 9600, int parity = ORVO_PARITY_NONE,
              int dataBits = 8, int stopBits = 1)
    {
        return Orvo_rs232Init(&p_, port_, baud, parity, dataBits, stopBits, timeout, '\n') == 1;
    }

    std::string readLine()
    {
        return Orvo_rs232Rd(&p_, 0) ? std::string(p_.recvBuf, p_.recvLen) : std::string();
    }

    std::string lastMessage() const
    {
        return messages().empty() ? std::string() : messages().back();
    }

    int port_ = 0;
    Rs232Port p_{};
};

// What a pseudo-terminal cannot hold (parity, fewer data bits) reads back
// changed through Wine, and the read-back check refuses it rather than
// run the line at settings nobody asked for.
TEST_F(ComPort, OpenTakesTheLineSettingsTheDeviceReadsBack)
{
    struct Case {
        int baud, parity, dataBits, stopBits;
        bool opens;
    } cases[] = {
        {9600, ORVO_PARITY_NONE, 8, 1, true},   {115200, ORVO_PARITY_NONE, 8, 2, true},
        {1200, ORVO_PARITY_NONE, 8, 1, true},   {19200, ORVO_PARITY_EVEN, 7, 1, false},
        {9600, ORVO_PARITY_ODD, 8, 1, false},   {1234, ORVO_PARITY_NONE, 8, 1, false},
        {9600, 5, 8, 1, false},                 {9600, ORVO_PARITY_NONE, 9, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " parity " + std::to_string(c.parity) + " " +
                     std::to_string(c.dataBits) + " bits " + std::to_string(c.stopBits));
        EXPECT_EQ(open(1.0, c.baud, c.parity, c.dataBits, c.stopBits), c.opens) << lastMessage();
        EXPECT_EQ(p_.state, c.opens ? 1 : 0);
        EXPECT_EQ(p_.baudRate, c.baud);
        if (!c.opens) {
            EXPECT_NE(lastMessage().find("COM" + std::to_string(port_) + ": cannot open"),
                      std::string::npos)
                << lastMessage();
        }
        if (c.opens) {
            ASSERT_EQ(Orvo_rs232Wrt(&p_, "echo ok\n"), 1);
            EXPECT_EQ(readLine(), "ok\n");
        }
        Orvo_rs232Finish(&p_);
    }
}

TEST_F(ComPort, TerminatedReadsStopAtTheTerminatorAndKeepTheRest)
{
    ASSERT_TRUE(open()) << lastMessage();
    ASSERT_EQ(Orvo_rs232Wrt(&p_, "two\n"), 1);
    EXPECT_EQ(readLine(), "first\n");
    EXPECT_EQ(readLine(), "second\n");
    EXPECT_STREQ(p_.recvBuf, "second\n");
    EXPECT_EQ(p_.recvLen, 7);
}

TEST_F(ComPort, CountedReadsTakeThatManyOrWhatCameByTheTimeOut)
{
    ASSERT_TRUE(open(1.0)) << lastMessage();
    ASSERT_EQ(Orvo_rs232Wrt(&p_, "bytes 10\n"), 1);
    ASSERT_EQ(Orvo_rs232Rd(&p_, 4), 1);
    EXPECT_STREQ(p_.recvBuf, "xxxx");
    ASSERT_EQ(Orvo_rs232Rd(&p_, 6), 1);
    EXPECT_STREQ(p_.recvBuf, "xxxxxx");
    ASSERT_EQ(Orvo_rs232Wrt(&p_, "bytes 3\n"), 1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Orvo_rs232Rd(&p_, 20), 1);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_STREQ(p_.recvBuf, "xxx");
    EXPECT_EQ(p_.recvLen, 3);
}

// A read ends when its bytes come, not at the time-out; with nothing
// coming it waits the time-out, and then keeps the last count.
TEST_F(ComPort, ReadsWaitForTheirBytesAtMostTheTimeOut)
{
    ASSERT_TRUE(open(10.0)) << lastMessage();
    ASSERT_EQ(Orvo_rs232Wrt(&p_, "late 300 slow\n"), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readLine(), "slow\n");
    EXPECT_GE(secondsSince(start), 0.25);
    EXPECT_LT(secondsSince(start), 8.0);

    p_.timeout = 0.5;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvo_rs232Rd(&p_, 0), 0);
    double waited = secondsSince(start);
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, 5.0);
    EXPECT_STREQ(p_.recvBuf, "");
    EXPECT_EQ(p_.recvLen, 5);
}

TEST_F(ComPort, WriteThrowsAwayUnreadInputUnlessAskedNotTo)
{
    ASSERT_TRUE(open()) << lastMessage();
    struct Case {
        int (*write)(Rs232Port *, const char *);
        std::vector<std::string> lines;
    } cases[] = {{Orvo_rs232Wrt, {"after\n"}},
                 {Orvo_rs232WrtNoFlush, {"second\n", "after\n"}}};
    for (const Case &c : cases) {
        ASSERT_EQ(Orvo_rs232Wrt(&p_, "two\n"), 1);
        ASSERT_EQ(readLine(), "first\n"); // "second\n" has come too
        ASSERT_EQ(c.write(&p_, "echo after\n"), 1);
        for (const std::string &line : c.lines)
            EXPECT_EQ(readLine(), line);
    }
}

TEST_F(ComPort, CutLineSendsNothingAndHearsNothing)
{
    ASSERT_TRUE(open(0.5)) << lastMessage();
    ASSERT_EQ(Orvo_rs232SetLine(&p_, 0), 1);
    EXPECT_EQ(Orvo_rs232GetLine(&p_, nullptr), ORVO_LINE_CUT);
    EXPECT_EQ(Orvo_rs232Wrt(&p_, "echo lost\n"), 1);
    EXPECT_EQ(Orvo_rs232Sent(&p_, nullptr), ORVO_SENT_LINE_CUT);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvo_rs232Rd(&p_, 0), 0);
    EXPECT_GE(secondsSince(start), 0.45); // a silent line, waited out
    ASSERT_EQ(Orvo_rs232SetLine(&p_, 1), 1);
    EXPECT_EQ(Orvo_rs232GetLine(&p_, nullptr), 0);
    ASSERT_EQ(Orvo_rs232WrtNoFlush(&p_, "echo heard\n"), 1);
    EXPECT_EQ(Orvo_rs232Sent(&p_, nullptr), ORVO_SENT_DELIVERED);
    p_.timeout = 5.0;
    EXPECT_EQ(readLine(), "heard\n");
}

// An event loop's read takes what has come, at once; a query's write and
// read go as one call.
TEST_F(ComPort, AvailableReadsNeverWaitAndWriteReadAnswers)
{
    ASSERT_TRUE(open(5.0)) << lastMessage();
    ASSERT_EQ(Orvo_rs232WrtRd(&p_, "two\n", 0, 0.0), 1);
    EXPECT_STREQ(p_.recvBuf, "first\n");
    ASSERT_EQ(Orvo_rs232RdAvail(&p_), 1); // what came past the terminator
    EXPECT_STREQ(p_.recvBuf, "second\n");

    ASSERT_EQ(Orvo_rs232Wrt(&p_, "late 500 slow\n"), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvo_rs232RdAvail(&p_), 0);
    EXPECT_LT(secondsSince(start), 0.4);
    EXPECT_EQ(readLine(), "slow\n"); // the record's time-out is still its own
}

// A device's far end is not known: a marked character goes as sent, and
// the handler hears of the error once.
TEST_F(ComPort, MarkedLineErrorIsToldAndTheByteGoesAsSent)
{
    struct Told {
        int calls = 0;
        std::string error, sender, receiver;
        int outgoing = -1, count = 0;
    } told;
    Orvo_rs232SetLineErrorHandler(
        [](const Orvo_rs232LineError *e, void *context) {
            auto *t = static_cast<Told *>(context);
            ++t->calls;
            t->error = e->error;
            t->sender = e->sender;
            t->receiver = e->receiver;
            t->outgoing = e->outgoing;
            t->count = e->count;
        },
        &told);
    ASSERT_TRUE(open()) << lastMessage();
    ASSERT_EQ(Orvo_rs232MarkLineError(&p_, ORVO_LINE_ERROR_FRAMING), 1);
    ASSERT_EQ(Orvo_rs232Wrt(&p_, "echo marked\n"), 1);
    EXPECT_EQ(readLine(), "marked\n");
    ASSERT_EQ(Orvo_rs232Wrt(&p_, "echo plain\n"), 1);
    EXPECT_EQ(readLine(), "plain\n");
    Orvo_rs232SetLineErrorHandler(nullptr, nullptr);
    EXPECT_EQ(told.calls, 1);
    EXPECT_EQ(told.error, "framing");
    EXPECT_EQ(told.outgoing, 1);
    EXPECT_EQ(told.count, 1);
    EXPECT_EQ(told.sender, "9600 8N1");
    EXPECT_EQ(told.receiver, "9600 8N1");
    EXPECT_EQ(Orvo_rs232MarkLineError(&p_, 3), 0);
}

// What a COM port on Windows has not: a descriptor to poll, an event to
// wait on unless wire-timed (its pacer's), and (through Wine on a
// pseudo-terminal) modem lines.
TEST_F(ComPort, NoDescriptorAndNoModemLinesHere)
{
    ASSERT_TRUE(open()) << lastMessage();
    EXPECT_EQ(Orvo_rs232ReadableFd(&p_), -1);
    const char *timed = std::getenv("ORVO_WIRE_TIMING");
    const bool paced = timed && std::string(timed) == "1";
    EXPECT_EQ(Orvo_rs232ReadableEvent(&p_) != nullptr, paced);
    unsigned breaks = 7;
    EXPECT_EQ(Orvo_rs232GetModemLines(&p_, &breaks), ORVO_MODEM_NONE);
    EXPECT_EQ(Orvo_rs232SetModemLines(&p_, ORVO_MODEM_CTS), 0);
}

// Paced like a wire (wire timing, given through the port's options): the
// bytes take the line's time both ways, measured on the way out by the far
// end (from the first byte's arrival to the last's), on the way in by the
// read. Checked from below only: a loaded machine may be slower.
class PacedComPort : public ComPort {
protected:
    void SetUp() override
    {
        ComPort::SetUp();
        Orvo_rs232PortOptions options = {nullptr, 1, ORVO_RS232_UNSET, ORVO_RS232_UNSET,
                                         nullptr};
        ASSERT_EQ(Orvo_rs232SetPortOptions(port_, &options), 1);
    }
    void TearDown() override
    {
        ComPort::TearDown();
        Orvo_rs232SetPortOptions(port_, nullptr);
    }
};

TEST_F(PacedComPort, BytesTakeTheLinesTimeBothWays)
{
    constexpr int kBytes = 960;
    struct Case {
        int baud, stopBits;
    } cases[] = {{9600, 1}, {19200, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.stopBits) +
                     " stop bits");
        ASSERT_TRUE(open(20.0, c.baud, ORVO_PARITY_NONE, 8, c.stopBits)) << lastMessage();
        const double charTime = (1 + 8 + c.stopBits) / static_cast<double>(c.baud);

        std::string out = "time " + std::to_string(kBytes) + "\n" + std::string(kBytes, 'y');
        ASSERT_EQ(Orvo_rs232Wrt(&p_, out.c_str()), 1);
        std::string took = readLine();
        ASSERT_EQ(took.compare(0, 5, "took "), 0) << took;
        double outMs = std::atof(took.c_str() + 5);
        EXPECT_GE(outMs / 1000.0, 0.9 * (kBytes - 1) * charTime);

        ASSERT_EQ(Orvo_rs232Wrt(&p_, ("bytes " + std::to_string(kBytes) + "\n").c_str()), 1);
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Orvo_rs232Rd(&p_, kBytes), 1);
        double in = secondsSince(start);
        EXPECT_EQ(p_.recvLen, kBytes);
        EXPECT_GE(in, 0.9 * kBytes * charTime);
        std::printf("paced COM, %d baud 8N%d, %d bytes: wire %.1f ms; out %.1f ms (first to "
                    "last, far end), in %.1f ms (request to last byte)\n",
                    c.baud, c.stopBits, kBytes, (kBytes - 1) * charTime * 1000.0, outMs,
                    in * 1000.0);
        Orvo_rs232Finish(&p_);
    }
}

// A far end that stopped reading, on a paced port: a write never waits,
// takes what fits and says how much was lost; once the buffers on the way
// are full the line moves no more, and the port still closes at once (the
// pacer's thread is never stuck on the device). Run on a peer of its own.
using PacedStalledComPort = PacedComPort;

TEST_F(PacedStalledComPort, WritesNeverWaitAndThePortStillCloses)
{
    ASSERT_TRUE(open(0.5, 115200)) << lastMessage();
    ASSERT_EQ(Orvo_rs232Wrt(&p_, "stall\n"), 1);
    std::memset(p_.sendBuf, 'x', 1024);
    p_.sendLen = 1024;
    auto start = std::chrono::steady_clock::now();
    auto taken = start;
    double longest = 0.0;
    // Stalled once nothing was taken for a second, 11 kB of line time.
    while (secondsSince(taken) < 1.0 && secondsSince(start) < 120.0) {
        auto one = std::chrono::steady_clock::now();
        if (Orvo_rs232WrtNoFlush(&p_, "")) {
            taken = std::chrono::steady_clock::now();
        } else {
            long long lost = 0;
            EXPECT_EQ(Orvo_rs232Sent(&p_, &lost), ORVO_SENT_QUEUE_FULL);
            EXPECT_GT(lost, 0);
            EXPECT_LE(lost, 1024);
            Sleep(50);
        }
        longest = std::max(longest, secondsSince(one));
    }
    ASSERT_LT(secondsSince(start), 120.0) << "the line never stalled";
    EXPECT_LT(longest, 0.4) << "a paced write waited";
    std::printf("paced at 115200 baud, the far end stalled: writes taken for %.1f s\n",
                std::chrono::duration<double>(taken - start).count());
    start = std::chrono::steady_clock::now();
    Orvo_rs232Finish(&p_);
    EXPECT_LT(secondsSince(start), 2.0);
}

// A far end that stops reading: once the line's buffers are full, a write
// waits the time-out, takes part of its bytes and says how many were lost.
// Run on a peer of its own (it stalls the peer for good).
using StalledComPort = ComPort;

TEST_F(StalledComPort, WriteEndsAtTheTimeOutAndTellsWhatWasLost)
{
    ASSERT_TRUE(open(0.5)) << lastMessage();
    ASSERT_EQ(Orvo_rs232Wrt(&p_, "stall\n"), 1);
    std::memset(p_.sendBuf, 'x', sizeof p_.sendBuf);
    p_.sendLen = ORVO_RS232_BUF_SIZE;
    int writes = 0;
    double took = 0.0;
    // The kernel's, socat's and Wine's buffers fill first.
    for (; writes < 1000; ++writes) {
        auto start = std::chrono::steady_clock::now();
        int ok = Orvo_rs232WrtNoFlush(&p_, "");
        took = secondsSince(start);
        if (!ok)
            break;
        EXPECT_EQ(Orvo_rs232Sent(&p_, nullptr), ORVO_SENT_DELIVERED);
    }
    ASSERT_LT(writes, 1000) << "the far end never filled";
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 5.0);
    long long lost = 0;
    EXPECT_EQ(Orvo_rs232Sent(&p_, &lost), ORVO_SENT_QUEUE_FULL);
    EXPECT_GT(lost, 0);
    EXPECT_LE(lost, ORVO_RS232_BUF_SIZE);
}

// Ports Windows has not, a bad network address and a port nobody mapped:
// refused, with the reason.
TEST(ComPortNames, RefusedWithTheReason)
{
    struct Case {
        const char *device, *reason;
    } cases[] = {
        {"pty", "virtual ports (pseudo-terminals) do not exist on Windows"},
        {"pty:C:\\link", "virtual ports (pseudo-terminals) do not exist on Windows"},
        {"rfc2217:70000", "\"70000\" is no RFC 2217 address"},
        {"tcp:[::1", "\"[::1\" is no TCP address"},
        {"COM250", "cannot open \\\\.\\COM250: no such port"},
    };
    Orvo_rs232SetMessageHandler(keepMessage, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        messages().clear();
        _putenv_s("ORVO_COM7", c.device);
        Rs232Port p{};
        EXPECT_EQ(Orvo_rs232Init(&p, 7, 9600, ORVO_PARITY_NONE, 8, 1, 1.0, '\n'), 0);
        EXPECT_EQ(p.state, 0);
        ASSERT_FALSE(messages().empty());
        EXPECT_NE(messages().back().find(c.reason), std::string::npos) << messages().back();
    }
    _putenv_s("ORVO_COM7", "");
    Orvo_rs232SetMessageHandler(nullptr, nullptr);
}

// A second port on a network port's address fails with the reason, or it
// would take the first one's controllers. (Windows itself would let it
// share the address unless the first takes it for itself; Wine refuses
// either way, so here this checks the refusal and its message.)
TEST(NetworkPortNames, AnAddressInUseIsRefused)
{
    Orvo_rs232SetMessageHandler(keepMessage, nullptr);
    messages().clear();
    Orvo_rs232PortOptions options = {"tcp:127.0.0.1:0", ORVO_RS232_UNSET, ORVO_RS232_UNSET,
                                     ORVO_RS232_UNSET, nullptr};
    ASSERT_EQ(Orvo_rs232SetPortOptions(8, &options), 1);
    Rs232Port first{};
    ASSERT_EQ(Orvo_rs232Init(&first, 8, 9600, ORVO_PARITY_NONE, 8, 1, 1.0, '\n'), 1);
    ASSERT_FALSE(messages().empty());
    const std::string ready = messages().back();
    const std::string at = "connect a controller to ";
    ASSERT_NE(ready.find(at), std::string::npos) << ready;
    const std::string taken = "tcp:" + ready.substr(ready.find(at) + at.size());

    options.device = taken.c_str();
    ASSERT_EQ(Orvo_rs232SetPortOptions(9, &options), 1);
    Rs232Port second{};
    EXPECT_EQ(Orvo_rs232Init(&second, 9, 9600, ORVO_PARITY_NONE, 8, 1, 1.0, '\n'), 0);
    EXPECT_NE(messages().back().find("cannot listen on"), std::string::npos)
        << messages().back();
    Orvo_rs232Finish(&first);
    Orvo_rs232SetPortOptions(8, nullptr);
    Orvo_rs232SetPortOptions(9, nullptr);
    Orvo_rs232SetMessageHandler(nullptr, nullptr);
}

TEST(SerialLibrary, NullArgumentsAreRefusedFromC)
{
    EXPECT_EQ(cNullArgumentsRefused(), 1);
}

} // namespace
