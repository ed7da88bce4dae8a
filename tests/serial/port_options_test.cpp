// A caller's per-port options, through the library's header: each one set
// wins over its environment variable, each one unset falls back to it.
#include "Orvo_RS232.h"
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kPort = 11;

class PortOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        assignPort(kPort, "pty:" + fromVariable);
        // Each would show if the variable were read: a port that opens
        // untimed, a group that does not exist.
        setenv("ORVO_WIRE_TIMING", "0", 1);
        setenv("ORVO_PORT_GROUP", "no-such-group-of-orvo", 1);
        Orvo_rs232SetMessageHandler(
            [](const char *line, void *context) {
                static_cast<std::vector<std::string> *>(context)->push_back(line);
            },
            &messages);
    }
    void TearDown() override
    {
        Orvo_rs232Finish(&rec);
        Orvo_rs232SetPortOptions(kPort, nullptr);
        Orvo_rs232SetMessageHandler(nullptr, nullptr);
        unsetenv(("ORVO_COM" + std::to_string(kPort)).c_str());
        unsetenv("ORVO_WIRE_TIMING");
        unsetenv("ORVO_PORT_GROUP");
    }

    // Seconds a 40-byte line written to the port takes to reach a client
    // of `link`; negative when the port or the client cannot open.
    double lineTime(const std::string &link)
    {
        if (Orvo_rs232Init(&rec, kPort, 1200, ORVO_PARITY_NONE, 8, 2, 5.0, '\n') != 1)
            return -1.0;
        PortClient client(link);
        if (!client.connected())
            return -1.0;
        const std::string line = std::string(38, 'x') + "\r\n";
        double start = wallSeconds();
        Orvo_rs232Wrt(&rec, line.c_str());
        double took = client.receive(10.0, 40) == line ? wallSeconds() - start : -1.0;
        Orvo_rs232Finish(&rec);
        return took;
    }

    bool exists(const std::string &path)
    {
        struct stat st{};
        return lstat(path.c_str(), &st) == 0;
    }

    TempDir dir;
    std::string fromVariable = dir.path() + "/from-variable";
    std::string fromOption = dir.path() + "/from-option";
    std::vector<std::string> messages;
    Rs232Port rec{};
};

// 40 characters of 11 bits at 1200 baud.
constexpr double kWireTime = 40 * 11 / 1200.0;

} // namespace

TEST_F(PortOptions, EachOptionSetWinsOverItsVariable)
{
    const std::string device = "pty:" + fromOption;
    Orvo_rs232PortOptions options{device.c_str(), 1, ORVO_RS232_UNSET, 0, ""};
    ASSERT_EQ(Orvo_rs232SetPortOptions(kPort, &options), 1);
    EXPECT_GE(lineTime(fromOption), kWireTime * 0.999);
    EXPECT_FALSE(exists(fromVariable));
}

TEST_F(PortOptions, OptionsLeftUnsetFallBackToTheVariables)
{
    Orvo_rs232PortOptions options{nullptr, ORVO_RS232_UNSET, ORVO_RS232_UNSET,
                                  ORVO_RS232_UNSET, nullptr};
    ASSERT_EQ(Orvo_rs232SetPortOptions(kPort, &options), 1);
    // The variable's group does not exist: the port is refused, saying so.
    EXPECT_LT(lineTime(fromVariable), 0.0);
    bool told = false;
    for (const std::string &m : messages)
        told = told || m.find("ORVO_PORT_GROUP=no-such-group-of-orvo") != std::string::npos;
    EXPECT_TRUE(told);

    unsetenv("ORVO_PORT_GROUP");
    double took = lineTime(fromVariable);
    EXPECT_GE(took, 0.0);
    EXPECT_LT(took, kWireTime) << "untimed, as ORVO_WIRE_TIMING=0 says";
}

TEST_F(PortOptions, AWrongPortOrLatencyIsRefusedAndChangesNothing)
{
    const std::string device = "pty:" + fromOption;
    Orvo_rs232PortOptions options{device.c_str(), ORVO_RS232_UNSET, ORVO_RS232_UNSET,
                                  ORVO_RS232_UNSET, ""};
    ASSERT_EQ(Orvo_rs232SetPortOptions(kPort, &options), 1);
    for (int port : {0, 256})
        EXPECT_EQ(Orvo_rs232SetPortOptions(port, &options), 0) << port;
    Orvo_rs232PortOptions tooLong{"pty", ORVO_RS232_UNSET, 256, ORVO_RS232_UNSET, ""};
    EXPECT_EQ(Orvo_rs232SetPortOptions(kPort, &tooLong), 0);
    // The options set before still hold.
    EXPECT_GE(lineTime(fromOption), 0.0);
}
