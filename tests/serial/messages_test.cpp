// The lines the library has for a user: why a port did not open, and where
// a virtual port can be reached, each time it is (re)published.
#include "Orvo_RS232.h"
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kPort = 6;

void collect(const char *line, void *context)
{
    static_cast<std::vector<std::string> *>(context)->push_back(line);
}

class PortMessages : public ::testing::Test {
protected:
    // The handler keeps a raw pointer to messages, so TearDown clears it before the fixture's
    // vector is destroyed; otherwise a later line would be pushed into freed memory.
    void SetUp() override { Orvo_rs232SetMessageHandler(collect, &messages); }
    void TearDown() override
    {
        Orvo_rs232Finish(&rec);
        Orvo_rs232SetMessageHandler(nullptr, nullptr);
    }
    int open(int baud = 9600)
    {
        return Orvo_rs232Init(&rec, kPort, baud, ORVO_PARITY_NONE, 8, 1, 0.3, 0);
    }

    TempDir dir;
    Rs232Port rec{};
    std::vector<std::string> messages;
};

} // namespace

TEST_F(PortMessages, AFailedOpenSaysWhichPortWhichDeviceAndWhy)
{
    std::string plainFile = dir.path() + "/not-a-tty";
    // The temporary stream is destroyed at the end of this statement, which closes the file, so it
    // exists before the library tries it.
    std::ofstream(plainFile) << "x";
    // A real terminal gets past the "not a serial device" check, so the 12345 baud case fails on
    // its settings alone.
    PtyLine line;
    struct Case {
        std::string device;
        int baud;
        std::string message;
    };
    const Case cases[] = {
        {dir.path() + "/missing", 9600,
         "COM6: cannot open " + dir.path() + "/missing: No such file or directory"},
        {plainFile, 9600, "COM6: cannot open " + plainFile + ": not a serial device"},
        {line.devicePath(), 12345,
         "COM6: cannot open " + line.devicePath() +
             ": 12345 baud, parity 0, 8 data bits, 1 stop bits not supported"},
        {"pty:" + dir.path() + "/no-such-dir/COM6", 9600,
         "COM6: cannot publish the virtual port at " + dir.path() +
             "/no-such-dir/COM6: No such file or directory"},
    };
    for (const Case &c : cases) {
        messages.clear();
        assignPort(kPort, c.device);
        EXPECT_EQ(open(c.baud), 0) << c.device;
        // Compares the whole list, so a second line for one failure breaks the test as surely as a
        // wrong one; this relies on the clear at the top of each pass.
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
}

TEST_F(PortMessages, AVirtualPortReopenedOnAnotherPathAnnouncesTheNewOne)
{
    std::string first = dir.path() + "/first", second = dir.path() + "/second";
    assignPort(kPort, "pty:" + first);
    ASSERT_EQ(open(), 1);
    assignPort(kPort, "pty:" + second);
    // Opens the same record again with no finish in between. The messages are not cleared either,
    // so the check below covers both announcements and their order.
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "COM6: virtual port ready, connect a controller to " + first,
                            "COM6: virtual port ready, connect a controller to " + second}));
}
