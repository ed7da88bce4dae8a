// A network port's readable event on Windows (Orvo_rs232ReadableEvent), with
// a Winsock client (or server) of the test's own on the far end: reset while
// nothing happens, set when a controller comes, bytes arrive or the far end
// leaves, reset by the read that took it all (telnet commands alone too),
// and the same handle through controllers that come and go, cuts and
// reconnects; listening ports paced and not, and a connecting one.
#include "Orvo_RS232.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Generous: Wine on a loaded machine.
constexpr DWORD kEventMs = 20000;

std::vector<std::string> &messages()
{
    static std::vector<std::string> lines;
    return lines;
}

void keepMessage(const char *line, void *)
{
    messages().push_back(line);
}

bool isSet(void *event, DWORD ms = 0)
{
    return WaitForSingleObject(static_cast<HANDLE>(event), ms) == WAIT_OBJECT_0;
}

// A blocking loopback TCP socket of the test's own.
class Peer {
public:
    Peer() = default;
    explicit Peer(SOCKET s) : s_(s) {}
    ~Peer() { close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool connectTo(int port)
    {
        close();
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<u_short>(port));
        return s_ != INVALID_SOCKET &&
               connect(s_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    }
    bool send(const std::string &bytes)
    {
        return ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0) ==
               static_cast<int>(bytes.size());
    }
    void close()
    {
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
        s_ = INVALID_SOCKET;
    }
    SOCKET socket_() const { return s_; }

private:
    SOCKET s_ = INVALID_SOCKET;
};

// A listening socket on a free loopback port, for the connecting kind.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    int port = 0;
    Listener()
    {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof at;
        if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && listen(s, 4) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr *>(&at), &len) == 0)
            port = ntohs(at.sin_port);
    }
    ~Listener() { closesocket(s); }
    SOCKET take() { return accept(s, nullptr, nullptr); }
};

class ReadableEvent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }

    void SetUp() override
    {
        messages().clear();
        Orvo_rs232SetMessageHandler(keepMessage, nullptr);
    }

    void TearDown() override
    {
        Orvo_rs232Finish(&p_);
        Orvo_rs232SetPortOptions(kPort, nullptr);
        Orvo_rs232SetMessageHandler(nullptr, nullptr);
    }

    // Opens the port on `device`, wire-timed or not; for a listening port,
    // the TCP port it took.
    int open(const char *device, bool paced)
    {
        Orvo_rs232PortOptions options = {device, paced ? 1 : 0, ORVO_RS232_UNSET,
                                         ORVO_RS232_UNSET, nullptr};
        if (Orvo_rs232SetPortOptions(kPort, &options) != 1 ||
            Orvo_rs232Init(&p_, kPort, 9600, ORVO_PARITY_NONE, 8, 1, 1.0, '\n') != 1)
            return -1;
        for (const std::string &line : messages()) {
            const std::string at = "connect a controller to 127.0.0.1:";
            auto found = line.find(at);
            if (found != std::string::npos)
                return std::stoi(line.substr(found + at.size()));
        }
        return 0;
    }

    // Reads (RdAvail) whenever the event is set until `want` data bytes
    // came; the event must be reset after the read that took the last.
    std::string readAll(void *event, size_t want)
    {
        std::string got;
        // A set event whose reads take nothing, again and again, is a loop
        // that spins.
        for (int empty = 0; got.size() < want; ) {
            if (!isSet(event, kEventMs)) {
                ADD_FAILURE() << "no event with " << got.size() << " of " << want << " bytes";
                break;
            }
            if (Orvo_rs232RdAvail(&p_) > 0)
                got.append(p_.recvBuf, static_cast<size_t>(p_.recvLen));
            else if (++empty == 100) {
                ADD_FAILURE() << "set, with nothing to read";
                break;
            }
        }
        EXPECT_FALSE(isSet(event)) << "still set once everything was read";
        return got;
    }

    // A read after the event: it takes what set it (a connection, a far
    // end gone), no data, and resets it.
    void takeNoData(void *event, const char *what)
    {
        ASSERT_TRUE(isSet(event, kEventMs)) << what;
        EXPECT_EQ(Orvo_rs232RdAvail(&p_), 0) << what;
        EXPECT_FALSE(isSet(event)) << what << ": still set after the read";
    }

    static constexpr int kPort = 7;
    Rs232Port p_{};
};

struct Listening {
    const char *device;
    bool paced;
};

class ListeningPortEvent : public ReadableEvent,
                           public ::testing::WithParamInterface<Listening> {};

TEST_P(ListeningPortEvent, SetByWhatComesResetByTheReadsSameThroughControllers)
{
    const Listening kind = GetParam();
    const bool telnet = std::string(kind.device).rfind("rfc2217:", 0) == 0;
    const int port = open(kind.device, kind.paced);
    ASSERT_GT(port, 0) << (messages().empty() ? "" : messages().back());
    void *event = Orvo_rs232ReadableEvent(&p_);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(Orvo_rs232ReadableFd(&p_), -1);
    EXPECT_FALSE(isSet(event)) << "set with nobody there";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("controller " + std::to_string(round + 1));
        Peer controller;
        ASSERT_TRUE(controller.connectTo(port));
        // Paced, the pacer's thread takes the connection: only bytes
        // reach the driver's end.
        if (!kind.paced)
            takeNoData(event, "a controller came");
        ASSERT_TRUE(controller.send("hello\r\n"));
        EXPECT_EQ(readAll(event, 7), "hello\r\n");
        if (!kind.paced) {
            // More than a read takes: set again after each until the last.
            const std::string block(3 * ORVO_RS232_BUF_SIZE, 'b');
            ASSERT_TRUE(controller.send(block));
            EXPECT_EQ(readAll(event, block.size()), block);
        }
        if (telnet) {
            // IAC NOP: the port takes it and the reader gets nothing; the
            // event must not stay set (a loop would spin on it).
            ASSERT_TRUE(controller.send(std::string("\xff\xf1", 2)));
            if (!kind.paced)
                takeNoData(event, "telnet alone");
            ASSERT_TRUE(controller.send("x\n"));
            EXPECT_EQ(readAll(event, 2), "x\n");
        }
        controller.close();
        if (!kind.paced)
            takeNoData(event, "the controller left");
        EXPECT_EQ(Orvo_rs232ReadableEvent(&p_), event);
    }

    // Cut and restored: the same event, and it still tells.
    ASSERT_EQ(Orvo_rs232SetLine(&p_, 0), 1);
    ASSERT_EQ(Orvo_rs232SetLine(&p_, 1), 1);
    EXPECT_EQ(Orvo_rs232ReadableEvent(&p_), event);
    Peer controller;
    ASSERT_TRUE(controller.connectTo(port));
    ASSERT_TRUE(controller.send("after\n"));
    std::string got = readAll(event, 6);
    EXPECT_EQ(got, "after\n");

    Orvo_rs232Finish(&p_);
    EXPECT_EQ(Orvo_rs232ReadableEvent(&p_), nullptr) << "closed";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListeningPortEvent,
                         ::testing::Values(Listening{"tcp:127.0.0.1:0", false},
                                           Listening{"rfc2217:127.0.0.1:0", false},
                                           Listening{"tcp:127.0.0.1:0", true},
                                           Listening{"rfc2217:127.0.0.1:0", true}),
                         [](const ::testing::TestParamInfo<Listening> &info) {
                             std::string name = info.param.device;
                             return name.substr(0, name.find(':')) +
                                    (info.param.paced ? "_paced" : "");
                         });

TEST_F(ReadableEvent, ConnectingPortSetByBytesAndTheEndSameThroughReconnects)
{
    Listener server;
    ASSERT_GT(server.port, 0);
    const std::string url = "socket://127.0.0.1:" + std::to_string(server.port);
    ASSERT_EQ(open(url.c_str(), false), 0) << (messages().empty() ? "" : messages().back());
    void *event = Orvo_rs232ReadableEvent(&p_);
    ASSERT_NE(event, nullptr);
    Peer farEnd(server.take());
    EXPECT_FALSE(isSet(event)) << "set with nothing sent";

    ASSERT_TRUE(farEnd.send("data\n"));
    EXPECT_EQ(readAll(event, 5), "data\n");

    // The far end goes: the event tells, the read fails, and it is reset.
    farEnd.close();
    ASSERT_TRUE(isSet(event, kEventMs)) << "the far end left";
    EXPECT_EQ(Orvo_rs232RdAvail(&p_), 0);
    EXPECT_FALSE(isSet(event)) << "still set once the end was read";

    // A cut and a restore connect again: the same event tells of the new
    // connection's bytes.
    ASSERT_EQ(Orvo_rs232SetLine(&p_, 0), 1);
    ASSERT_EQ(Orvo_rs232SetLine(&p_, 1), 1);
    EXPECT_EQ(Orvo_rs232ReadableEvent(&p_), event);
    Peer again(server.take());
    ASSERT_TRUE(again.send("more\n"));
    EXPECT_EQ(readAll(event, 5), "more\n");
}

// An RFC 2217 server that sends data with its answers, in the same segment:
// the port keeps it for its first read, and its event is set from the
// moment it is open, as if the data were still in the socket.
TEST_F(ReadableEvent, DataThatCameWithTheAnswersSetsTheEventOnceOpen)
{
    Listener server;
    ASSERT_GT(server.port, 0);
    std::thread farEnd([&server] {
        Peer end(server.take());
        // The request ends with the stop size (IAC SB COM-PORT SET-STOPSIZE).
        const std::string last("\xff\xfa\x2c\x04", 4);
        std::string asked;
        char buf[256];
        while (asked.find(last) == std::string::npos) {
            const int n = recv(end.socket_(), buf, sizeof buf, 0);
            if (n <= 0)
                return;
            asked.append(buf, static_cast<size_t>(n));
        }
        // DO COM-PORT, and 9600 baud, 8 data bits, no parity, 1 stop bit
        // kept (the server's codes are the client's plus 100).
        static const char answers[] = "\xff\xfd\x2c"
                                      "\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0"
                                      "\xff\xfa\x2c\x66\x08\xff\xf0"
                                      "\xff\xfa\x2c\x67\x01\xff\xf0"
                                      "\xff\xfa\x2c\x68\x01\xff\xf0";
        if (end.send(std::string(answers, sizeof answers - 1) + "early\n"))
            while (recv(end.socket_(), buf, sizeof buf, 0) > 0) { // until the port closes
            }
    });
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port);
    EXPECT_EQ(open(url.c_str(), false), 0) << (messages().empty() ? "" : messages().back());
    void *event = Orvo_rs232ReadableEvent(&p_);
    if (event != nullptr) {
        EXPECT_TRUE(isSet(event)) << "not set once open";
        EXPECT_EQ(readAll(event, 6), "early\n");
    } else {
        ADD_FAILURE() << "no event";
    }
    Orvo_rs232Finish(&p_);
    farEnd.join();
}

} // namespace
