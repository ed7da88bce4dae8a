// Wire timing and the latency timer, measured in process on a virtual port
// and on a TCP port of the serial library with a client on its far end:
// - a line's duration, from the write to its last byte at the far end, both
//   ways, against its wire time (start bit, data bits, parity, stop bits per
//   character at the baud rate);
// - a short reply's delay through the latency timer, alone and with wire
//   timing.
//
//   wire_timing [--rounds N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Orvo_RS232.h"
#include "figures.h"
#include "orvo_clock.h"

namespace {

constexpr int COM = 3;

// The port's far end: its virtual port's link, or its TCP port.
struct Client {
    int fd = -1;
    explicit Client(const std::string &path)
    {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    explicit Client(int tcpPort)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(tcpPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~Client() { close(fd); }
    // When the `count`th byte came, or a negative value after 30 s.
    double receive(size_t count)
    {
        size_t got = 0;
        char buf[4096];
        Deadline deadline(30.0);
        while (got < count && !deadline.expired()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, deadline.remainingMs()) <= 0)
                continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                got += static_cast<size_t>(n);
        }
        return got == count ? Timer() : -1.0;
    }
};

struct Line {
    int baud;
    int parity, dataBits, stopBits;
    size_t length;
    const char *name;
};

double WireSeconds(const Line &l)
{
    int bits = 1 + l.dataBits + (l.parity ? 1 : 0) + l.stopBits;
    return static_cast<double>(l.length) * bits / l.baud;
}

std::string linkPath;
Rs232Port rec;
bool onTcp = false; // the port is a TCP port, not the virtual one
int tcpPort = 0;

void TakeTcpPort(const char *line, void *)
{
    const char *at = std::strstr(line, "controller to 127.0.0.1:");
    if (at)
        tcpPort = std::atoi(at + std::strlen("controller to 127.0.0.1:"));
}

bool Open(const Line &l, const char *wire, const char *latency)
{
    Orvo_rs232Finish(&rec);
    setenv("ORVO_COM3", onTcp ? "tcp:0" : ("pty:" + linkPath).c_str(), 1);
    setenv("ORVO_WIRE_TIMING", wire, 1);
    setenv("ORVO_LATENCY_TIMER", latency, 1);
    Orvo_rs232SetMessageHandler(TakeTcpPort, nullptr);
    bool opened =
        Orvo_rs232Init(&rec, COM, l.baud, l.parity, l.dataBits, l.stopBits, 60.0, '\n') == 1;
    Orvo_rs232SetMessageHandler(nullptr, nullptr);
    return opened;
}

Client Connect()
{
    return onTcp ? Client(tcpPort) : Client(linkPath);
}

std::string Kind()
{
    return onTcp ? "tcp." : "";
}

void MeasureLine(const Line &l, int rounds)
{
    if (!Open(l, "1", "0"))
        return;
    Client client = Connect();
    std::string text(l.length - 2, 'x');
    text += "\r\n";
    std::vector<double> out, in;
    for (int i = 0; i < rounds; i++) {
        double start = Timer();
        Orvo_rs232Wrt(&rec, text.c_str());
        double end = client.receive(l.length);
        if (end > 0)
            out.push_back(end - start);
        start = Timer();
        write(client.fd, text.data(), text.size());
        if (Orvo_rs232Rd(&rec, static_cast<int>(l.length)) == 1 &&
            rec.recvLen == static_cast<int>(l.length))
            in.push_back(Timer() - start);
    }
    const double wire = WireSeconds(l);
    std::string key = "wire." + Kind() + l.name;
    PrintFigure(key + ".wire_time", wire * 1e3, "ms");
    for (auto &[dir, samples] : {std::pair{"to_client", out}, std::pair{"from_client", in}}) {
        Summary s = Summarize(samples);
        PrintFigure(key + "." + dir + ".median", s.median * 1e3, "ms");
        PrintFigure(key + "." + dir + ".error", (s.median - wire) / wire * 100.0,
                    "% (median against the wire time)");
        PrintFigure(key + "." + dir + ".worst_error", (s.worst - wire) / wire * 100.0, "%");
    }
}

void MeasureLatency(const char *name, const char *wire, const char *latency, int rounds)
{
    const Line l{9600, 0, 8, 2, 5, ""};
    if (!Open(l, wire, latency))
        return;
    Client client = Connect();
    std::vector<double> delays;
    for (int i = 0; i < rounds; i++) {
        double start = Timer();
        Orvo_rs232Wrt(&rec, "1.5\r\n");
        double end = client.receive(5);
        if (end > 0)
            delays.push_back(end - start);
        Delay(0.02);
    }
    PrintSummary("latency." + Kind() + name, Summarize(delays), 1e3, "ms");
}

} // namespace

int main(int argc, char *argv[])
{
    int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    linkPath = std::string(runtime && *runtime ? runtime : "/tmp") + "/orvo_wire_bench_COM3";

    const Line lines[] = {
        {9600, 0, 8, 2, 100, "9600_8N2_100B"},
        {115200, 0, 8, 1, 1024, "115200_8N1_1024B"},
        {110, 0, 8, 2, 8, "110_8N2_8B"},
    };
    for (bool tcp : {false, true}) {
        onTcp = tcp;
        for (const Line &l : lines)
            MeasureLine(l, l.baud == 110 ? 3 : rounds);
        MeasureLatency("timer_16ms.short_reply", "0", "16", rounds);
        MeasureLatency("timer_1ms.short_reply", "0", "1", rounds);
        MeasureLatency("timer_16ms_wire_9600.short_reply", "1", "16", rounds);
        MeasureLatency("none.short_reply", "0", "0", rounds);
        Orvo_rs232Finish(&rec);
    }
    return 0;
}
