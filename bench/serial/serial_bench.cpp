// Serial library figures, run by hand: build, then run bench-bin/serial_bench.
//  1. How closely a terminated read that meets no terminator ends at its
//     0.3 s time-out (the simulator's every tick), on a device line and on
//     a virtual port with no client.
//  2. How long a counted read of 5120 bytes takes through a pseudo-terminal,
//     from the moment the peer starts sending.
#include "Orvo_RS232.h"
#include "orvo_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 50;

struct Summary {
    double median, worst, best;
};

Summary summarize(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back(), v.front()};
}

void writeAll(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n > 0) {
            buf += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

// The near end of a pseudo-terminal; COM `port` opens the far end.
int makeLine(int port)
{
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    char name[64];
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        std::exit(1);
    }
    setenv(("ORVO_COM" + std::to_string(port)).c_str(), name, 1);
    return fd;
}

void timeoutAccuracy(const char *what, Rs232Port &rec)
{
    std::vector<double> late;
    for (int i = 0; i < kRuns; ++i) {
        double start = Timer();
        Orvo_rs232Rd(&rec, 0);
        late.push_back((Timer() - start - rec.timeout) * 1e3);
    }
    Summary s = summarize(late);
    std::printf("  %-34s median %+7.3f ms  worst %+7.3f ms  best %+7.3f ms\n", what, s.median,
                s.worst, s.best);
}

void countedRead(int peer, Rs232Port &rec)
{
    const std::string block(ORVO_RS232_BUF_SIZE, 'D');
    std::vector<double> took;
    for (int i = 0; i < kRuns; ++i) {
        Orvo_rs232Wrt(&rec, ""); // empties the queues
        double start = Timer();
        std::thread sender([&] { writeAll(peer, block.data(), block.size()); });
        int ok = Orvo_rs232Rd(&rec, ORVO_RS232_BUF_SIZE);
        double elapsed = Timer() - start;
        sender.join();
        if (!ok || rec.recvLen != ORVO_RS232_BUF_SIZE) {
            std::fprintf(stderr, "counted read got %d bytes\n", ok ? rec.recvLen : 0);
            std::exit(1);
        }
        took.push_back(elapsed * 1e3);
    }
    Summary s = summarize(took);
    std::printf("  5120 bytes, counted read           median %7.3f ms  worst %7.3f ms  best %7.3f ms"
                "  (%.1f MB/s at the median)\n",
                s.median, s.worst, s.best, ORVO_RS232_BUF_SIZE / (s.median * 1e-3) / 1e6);
}

} // namespace

int main()
{
    static Rs232Port line, virt;
    int peer = makeLine(1);
    if (!Orvo_rs232Init(&line, 1, 115200, ORVO_PARITY_NONE, 8, 1, 0.3, 0)) {
        std::fprintf(stderr, "cannot open the pseudo-terminal line\n");
        return 1;
    }
    char dir[] = "/tmp/orvo_bench_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string link = std::string(dir) + "/COM2";
    setenv("ORVO_COM2", ("pty:" + link).c_str(), 1);
    if (!Orvo_rs232Init(&virt, 2, 115200, ORVO_PARITY_NONE, 8, 1, 0.3, 0)) {
        std::fprintf(stderr, "cannot open the virtual port\n");
        return 1;
    }

    std::printf("Terminated read ending at its 0.3 s time-out, lateness over %d reads:\n", kRuns);
    timeoutAccuracy("device line, quiet peer", line);
    timeoutAccuracy("virtual port, no client", virt);

    std::printf("Receiving through a pseudo-terminal, %d runs (from starting the sender):\n",
                kRuns);
    // Long enough that no run ends at the time-out.
    line.timeout = 5.0;
    countedRead(peer, line);

    Orvo_rs232Finish(&line);
    Orvo_rs232Finish(&virt);
    close(peer);
    rmdir(dir);
    return 0;
}
