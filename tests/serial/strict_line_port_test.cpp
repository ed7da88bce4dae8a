// A strict line through the library: a controller at another rate on a
// virtual port, paced like a wire. What it receives takes the sender's wire
// time, however few characters its receiver makes of it, and the errors are
// told to the handler.
#include "Orvo_RS232.h"
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kPort = 27;

std::vector<std::string> reports;

void Report(const Orvo_rs232LineError *e, void *)
{
    reports.push_back(std::string(e->outgoing ? "out " : "in ") + e->error + " " + e->sender +
                      " -> " + e->receiver);
}

} // namespace

TEST(StrictLinePort, WhatAControllerAtAnotherRateGetsTakesTheSendersWireTime)
{
    TempDir dir;
    const std::string link = dir.path() + "/COM27";
    assignPort(kPort, "pty:" + link);
    setenv("ORVO_WIRE_TIMING", "1", 1);
    setenv("ORVO_STRICT_LINE", "1", 1);
    Orvo_rs232SetLineErrorHandler(Report, nullptr);
    Rs232Port rec{};
    ASSERT_EQ(Orvo_rs232Init(&rec, kPort, 9600, ORVO_PARITY_NONE, 8, 2, 5.0, '\n'), 1);

    int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B1200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);

    // 20 characters at 9600 baud 8N2 take 22.9 ms on the sender's wire; a
    // receiver at 1200 makes about three characters of them.
    const std::string line = "Orvo RS-232 Simulato";
    const double start = wallSeconds();
    ASSERT_EQ(Orvo_rs232Wrt(&rec, line.c_str()), 1);
    std::string got;
    double last = start;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 500) != 1)
            break;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
        last = wallSeconds();
    }
    EXPECT_FALSE(got.empty());
    EXPECT_LT(got.size(), line.size());
    EXPECT_GE(last - start, 20 * 11 / 9600.0 * 0.999);

    // At twice the rate the controller's receiver meets framing errors; found
    // on the pacer's thread, they are told at the library's next call.
    cfsetspeed(&tio, B19200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    ASSERT_EQ(Orvo_rs232Wrt(&rec, line.c_str()), 1);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    Orvo_rs232RdAvail(&rec);
    bool told = false;
    for (const std::string &r : reports)
        told = told || r == "out framing 9600 8N2 -> 19200 8N2";
    EXPECT_TRUE(told) << ::testing::PrintToString(reports);

    close(fd);
    Orvo_rs232Finish(&rec);
    Orvo_rs232SetLineErrorHandler(nullptr, nullptr);
    unsetenv("ORVO_WIRE_TIMING");
    unsetenv("ORVO_STRICT_LINE");
}
