// Soak, run by hand: the program streams every value for a long time to a
// controller that reads every line; checks each line and watches the
// program's memory and descriptors.
//
//   soak [SECONDS]            (default 3600)
//
// Prints a line a minute and a summary; exits 1 when a line was malformed
// or missing, or memory or descriptors grew.
#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace {

int DescriptorCount(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (readdir(dir) != nullptr)
        count++;
    closedir(dir);
    return count - 2;
}

} // namespace

int main(int argc, char *argv[])
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    const std::regex valueLine(
        R"([-+]?[0-9.]+(e[-+]?[0-9]+)? [-+]?[0-9.]+(e[-+]?[0-9]+)? [-+]?[0-9.]+(e[-+]?[0-9]+)? [-+]?[0-9.]+(e[-+]?[0-9]+)?\r\n)");

    SimulatorProcess sim;
    sim.start();
    if (!sim.waitForLink(1)) {
        std::fprintf(stderr, "the program did not start:\n%s", sim.stderrText().c_str());
        return 2;
    }
    SerialClient client;
    if (!client.open(sim.comLink(1)) || client.ask(":FUNC ALL\n", 5) != "OK\r\n") {
        std::fprintf(stderr, "no controller session\n");
        return 2;
    }
    client.write(":CONTDATA ON\n");
    client.readLine(3.0);

    long lines = 0, malformed = 0, gaps = 0;
    double worstGap = 0.0;
    long rssStart = sim.residentKb(), rssMax = rssStart;
    int fdStart = DescriptorCount(sim.pid()), fdMax = fdStart;
    double start = Timer(), last = start, nextReport = start + 60.0;
    while (Timer() - start < seconds) {
        std::string line = client.readLine(5.0);
        double now = Timer();
        if (line.empty()) {
            gaps++;
            std::printf("no line for 5 s at %.0f s\n", now - start);
            continue;
        }
        lines++;
        if (!std::regex_match(line, valueLine)) {
            malformed++;
            std::printf("malformed line at %.0f s: %s\n", now - start, line.c_str());
        }
        // A tick lasts about 0.3 s: a gap of two ticks means a lost line.
        double gap = now - last;
        if (lines > 1 && gap > worstGap)
            worstGap = gap;
        if (lines > 1 && gap > 0.75)
            gaps++;
        last = now;
        if (now >= nextReport) {
            long rss = sim.residentKb();
            int fds = DescriptorCount(sim.pid());
            rssMax = std::max(rssMax, rss);
            fdMax = std::max(fdMax, fds);
            std::printf("%6.0f s  %7ld lines  %ld malformed  %ld gaps  rss %ld KiB  fds %d\n",
                        now - start, lines, malformed, gaps, rss, fds);
            std::fflush(stdout);
            nextReport += 60.0;
        }
    }
    long rssEnd = sim.residentKb();
    int fdEnd = DescriptorCount(sim.pid());
    int status = sim.stop(SIGTERM);
    double elapsed = Timer() - start;

    std::printf("soak %.0f s: %ld lines (%.3f per second), %ld malformed, %ld gaps, worst gap "
                "%.3f s\n",
                elapsed, lines, lines / elapsed, malformed, gaps, worstGap);
    std::printf("resident memory %ld KiB at start, %ld at end, %ld at most\n", rssStart, rssEnd,
                rssMax);
    std::printf("descriptors %d at start, %d at end, %d at most; exit status %d\n", fdStart,
                fdEnd, fdMax, status);
    bool flat = rssEnd - rssStart < 4096 && fdEnd == fdStart;
    return malformed == 0 && gaps == 0 && flat && status == 0 ? 0 : 1;
}
