// The client's side of RFC 2217 against the server's, bytes in and out
// without sockets: what a controller's open asks for arrives as asked, and
// what a server may answer instead is seen; and a port that connects to a
// server, for what comes while it opens.
#include "orvo_comport.h"
#include "serial_client.h"
#include "telnet_codec.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

const LineFormat kPortLine{9600, COM_PARITY_NONE, 8, 4};

// Passes `bytes` to `side`; the data bytes among them.
std::string pass(TelnetStream &side, std::string bytes, std::string &replies)
{
    int n = side.decode(bytes.data(), static_cast<int>(bytes.size()), replies);
    return bytes.substr(0, static_cast<size_t>(n));
}

bool sameLine(const LineFormat &a, const LineFormat &b)
{
    return a.baud == b.baud && a.parity == b.parity && a.dataBits == b.dataBits &&
           a.stopHalfBits == b.stopHalfBits;
}

} // namespace

// Every setting the driver takes reaches the server as asked, and comes
// back in its answers; the data around them, 0xFF included, both ways.
TEST(TelnetClient, AsksAndTheServerKeepsEveryLine)
{
    const LineFormat lines[] = {
        {9600, COM_PARITY_NONE, 8, 2},    {115200, COM_PARITY_EVEN, 7, 4},
        {300, COM_PARITY_ODD, 5, 3},      {256000, COM_PARITY_MARK, 6, 2},
        {16777471, COM_PARITY_SPACE, 8, 4}, // a rate with 0xFF bytes in it, doubled
    };
    for (const LineFormat &line : lines) {
        SCOPED_TRACE(line.baud);
        TelnetClient client;
        TelnetCodec server;
        server.reset(kPortLine);
        std::string request;
        client.start(request);
        client.requestLine(line, request);
        std::string data("A\xff" "B", 3);
        TelnetStream::escape(data.data(), static_cast<int>(data.size()), request);

        std::string answers, none;
        EXPECT_EQ(pass(server, request, answers), data);
        EXPECT_TRUE(sameLine(server.line(), line));
        TelnetStream::escape(data.data(), static_cast<int>(data.size()), answers);
        EXPECT_EQ(pass(client, answers, none), data);
        EXPECT_EQ(none, "") << "an answer answered";
        EXPECT_TRUE(client.comPortAgreed());
        ASSERT_TRUE(client.lineAnswered());
        EXPECT_TRUE(sameLine(client.serverLine(), line));
        EXPECT_EQ(client.modemState(), 0x80 | 0x20 | 0x10); // CD, DSR, CTS
    }
}

// A server that refuses the option, or keeps another rate, is seen as such;
// an option the server offers that the client does not know is refused.
TEST(TelnetClient, SeesWhatTheServerDidNotGrant)
{
    TelnetClient client;
    std::string request, replies;
    client.start(request);
    client.requestLine(kPortLine, request);
    EXPECT_FALSE(client.comPortRefused());
    const std::string refusal = "\xff\xfe\x2c"; // DONT COM-PORT
    const std::string rate("\xff\xfa\x2c\x65\x00\x00\x4b\x00\xff\xf0", 10); // 19200 baud
    const std::string echo = "\xff\xfb\x01"; // WILL ECHO
    EXPECT_EQ(pass(client, refusal + rate + echo, replies), "");
    EXPECT_TRUE(client.comPortRefused());
    EXPECT_FALSE(client.lineAnswered());
    EXPECT_EQ(client.serverLine().baud, 19200);
    EXPECT_EQ(replies, "\xff\xfe\x01"); // DONT ECHO
}

// A server that sends data with its answers, in the same segment: the port
// reads it first, and is readable for an event loop from the moment it is
// open, as if the data were still in the socket; once read, it is not.
TEST(TelnetClient, DataThatCameWithTheAnswersMakesThePortReadable)
{
    int listening = 0;
    const int listener = ListenOnLoopback(listening);
    ASSERT_GE(listener, 0);
    const LineFormat asked{19200, COM_PARITY_NONE, 8, 2};

    std::thread server([&] {
        const int peer = accept(listener, nullptr, nullptr);
        if (peer < 0)
            return;
        TelnetCodec codec;
        codec.reset(kPortLine);
        std::string replies;
        char buf[512];
        while (!(codec.comPortAgreed() && sameLine(codec.line(), asked))) {
            const ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0)
                break;
            codec.decode(buf, static_cast<int>(n), replies);
        }
        replies += "early\n";
        if (write(peer, replies.data(), replies.size()) == static_cast<ssize_t>(replies.size()))
            while (read(peer, buf, sizeof buf) > 0) { // until the port closes
            }
        close(peer);
    });

    const int port = 7;
    const std::string device = "rfc2217://127.0.0.1:" + std::to_string(listening);
    ASSERT_EQ(OpenComConfig(port, device.c_str(), asked.baud, asked.parity, asked.dataBits, 1,
                            512, 512),
              0);
    pollfd ready{ComReadableFd(port), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 1) << "not readable once open";
    SetComTime(port, 5.0);
    char got[16] = {};
    EXPECT_EQ(ComRdTerm(port, got, sizeof got - 1, '\n'), 6);
    EXPECT_STREQ(got, "early\n");
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "readable with nothing left";
    CloseCom(port);
    server.join();
    close(listener);
}
