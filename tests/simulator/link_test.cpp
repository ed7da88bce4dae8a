// The controller side of the link against a scripted instrument on the far
// end of a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "link.h"
#include "orvo_clock.h"
#include "panels_fixture.h"
#include "serial_client.h"

namespace {

// Both ends meet through this number: the instrument publishes its terminal's path as ORVO_COM7
// and the driver is told to open port 7.
constexpr int COM = 7;

// An instrument that answers every "*IDN?" with a scripted line.
class ScriptedInstrument {
public:
    // The path has to be in the environment before the driver opens the port, so each test builds
    // its instrument ahead of Orvo_Simulator_RS232_Initialize.
    explicit ScriptedInstrument(std::string answer) : answer_(std::move(answer))
    {
        std::string farEnd;
        master_ = OpenRawPty(farEnd);
        setenv(("ORVO_COM" + std::to_string(COM)).c_str(), farEnd.c_str(), 1);
        worker_ = std::thread([this] { Serve(); });
    }
    ~ScriptedInstrument()
    {
        // The worker is joined before the descriptor is closed, as it may still be inside poll or
        // read on it.
        stop_ = true;
        worker_.join();
        close(master_);
    }
    int queries() const { return queries_; }

private:
    void Serve()
    {
        std::string received;
        char buf[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ even when the line is silent, which
            // bounds the wait in the destructor.
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                continue;
            // Bytes are gathered across reads because a query may arrive in pieces, such as "*ID"
            // and then "N?".
            received.append(buf, static_cast<size_t>(n));
            size_t at;
            while ((at = received.find("*IDN?")) != std::string::npos) {
                // Erasing through the match (5 is the length of "*IDN?") counts each query once
                // and answers two that came in one read separately.
                received.erase(0, at + 5);
                queries_++;
                // An empty answer still counts the query but stays silent, which is how the tests
                // provoke a time-out.
                if (!answer_.empty())
                    write(master_, answer_.data(), answer_.size());
            }
        }
    }

    std::string answer_;
    int master_ = -1;
    // This flag and the counter below are written on one thread and read on the other, hence
    // atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread worker_;
};

using ControllerLink = PanelsFixture;

} // namespace

TEST_F(ControllerLink, ConnectsToTheInstrumentAndQueriesIt)
{
    ScriptedInstrument instrument(std::string(ORVO_IDENTITY) + "\r\n");
    Rs232Driver drv{};
    ASSERT_EQ(Orvo_Simulator_RS232_Initialize(&drv, COM, 9600, 0, 8, 1), 1);
    EXPECT_EQ(drv.rs232.timeout, 0.3);
    EXPECT_EQ(drv.rs232.termChar, 0);

    ASSERT_EQ(Orvo_Simulator_RS232_Connect(&drv), 1);
    EXPECT_EQ(drv.connected, 1);

    // The line end left over from the handshake is flushed by the next write;
    // the reply is read up to its line feed.
    EXPECT_EQ(Orvo_Simulator_RS232_WrtRd(&drv, CMD_IDN, 0.1), 1);
    EXPECT_EQ(drv.rs232.termChar, '\n');
    EXPECT_EQ(drv.rs232.timeout, 0.2);
    EXPECT_EQ(std::string(drv.rs232.recvBuf), std::string(ORVO_IDENTITY) + "\r\n");

    // Any other kind sends nothing and succeeds.
    EXPECT_EQ(Orvo_Simulator_RS232_Write(&drv, 2), 1);
    EXPECT_EQ(drv.rs232.sendLen, 0);
    EXPECT_EQ(drv.rs232.sendBuf[0], '\0');

    Orvo_Simulator_RS232_Finish(&drv);
    EXPECT_EQ(drv.connected, 0);
    EXPECT_EQ(drv.rs232.state, 0);
    // One query came from the handshake in Connect and one from WrtRd; the Write of kind 2 added
    // none.
    EXPECT_EQ(instrument.queries(), 2);
}

TEST_F(ControllerLink, RefusesAWrongOrMissingIdentity)
{
    for (std::string answer : {std::string("Other Instrument v2.0 (Someone Else Ltd.)     \r\n"),
                               std::string()}) {
        ScriptedInstrument instrument(answer);
        Rs232Driver drv{};
        ASSERT_EQ(Orvo_Simulator_RS232_Initialize(&drv, COM, 9600, 0, 8, 1), 1);
        testing::internal::CaptureStderr();
        double started = Timer();
        EXPECT_EQ(Orvo_Simulator_RS232_Connect(&drv), 0);
        double took = Timer() - started;
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(drv.connected, 0);
        // Headless, the pop-up goes to standard error instead of waiting.
        EXPECT_NE(said.find("Communication Error"), std::string::npos) << said;
        EXPECT_NE(said.find("Turn on the device"), std::string::npos) << said;
        if (answer.empty()) {
            EXPECT_GE(took, 0.45) << "the delay and the whole time-out";
        }

        // Not connected: no I/O, results 0, the wait still taken.
        EXPECT_EQ(Orvo_Simulator_RS232_Write(&drv, CMD_IDN), 0);
        EXPECT_EQ(Orvo_Simulator_RS232_Read(&drv), 0);
        started = Timer();
        EXPECT_EQ(Orvo_Simulator_RS232_WrtRd(&drv, CMD_IDN, 0.15), 0);
        // The bound sits just under the 0.15 s asked for, leaving room for timer rounding.
        EXPECT_GE(Timer() - started, 0.14);
        // Only the handshake reached the instrument; the refused Write and WrtRd sent nothing.
        EXPECT_EQ(instrument.queries(), 1);
        Orvo_rs232Finish(&drv.rs232);
    }
}

TEST_F(ControllerLink, ReopeningReleasesTheOldPortAndEndsContinuousData)
{
    ScriptedInstrument instrument("");
    Rs232Driver drv{};
    drv.funcSelect = FUNC_TEMP;
    ASSERT_EQ(Orvo_Simulator_RS232_Initialize(&drv, COM, 9600, 0, 8, 1), 1);
    // Open descriptors are counted by probing each number with F_GETFD, which fails on a closed
    // one. If the reopenings left their old ports open, the second count would be higher.
    int before = 0;
    for (int fd = 0; fd < 1024; fd++)
        before += fcntl(fd, F_GETFD) != -1;
    for (int i = 0; i < 50; i++) {
        // Set again on each pass, since the reopening is expected to reset it while funcSelect
        // survives.
        drv.contData = 1;
        ASSERT_EQ(Orvo_Simulator_RS232_Initialize(&drv, COM, 19200, 2, 7, 2), 1);
        EXPECT_EQ(drv.contData, 0);
        EXPECT_EQ(drv.funcSelect, FUNC_TEMP);
    }
    int after = 0;
    for (int fd = 0; fd < 1024; fd++)
        after += fcntl(fd, F_GETFD) != -1;
    EXPECT_EQ(after, before);

    // A port that cannot be opened keeps the new parameters, closed.
    EXPECT_EQ(Orvo_Simulator_RS232_Initialize(&drv, 99, 4800, 1, 6, 1), 0);
    EXPECT_EQ(drv.rs232.state, 0);
    EXPECT_EQ(drv.rs232.port, 99);
    EXPECT_EQ(drv.rs232.baudRate, 4800);
}
