// A fleet of headless instruments on one machine, all from one built tree,
// as one account: N programs, each with its own port (--port: a virtual
// port, or a TCP port the system picks) and its own settings file
// (--settings), and one controller per instrument asking QUERY in a loop.
// Prints, per instrument, the queries answered and lost and its resident
// memory; then the fleet's memory and CPU against the goal (all answered,
// none lost, proportional memory within the limit, one core in all), and
// how many instruments have Qt mapped (none should: headless needs no Qt).
//
//   fleet [--instruments N] [--seconds S] [--program PATH] [--tcp]
//         [--query TEXT] [--pss-limit MB]
//
// N defaults to 50, S to 60; PATH to the build's bin/Orvo_Daskel; QUERY to
// ":DATA?" (a number back; any other query needs a line back); MB to 600.
// A query with no reply within 2 s is lost (the controller then asks the
// next). Many instruments need as many descriptors here (one a controller):
// the soft limit is raised to the hard one. On a shared machine, run it as
// an account of its own (`setpriv --reuid=N --regid=N --clear-groups`): the
// fleet's virtual ports take that account's inotify instances, which other
// programs of the account share.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "orvo_clock.h"
#include "proc_status.h"
#include "serial_client.h"

namespace fs = std::filesystem;

namespace {

constexpr double REPLY_WAIT = 2.0;

struct Instrument {
    std::string dir;
    std::string link; // where a virtual port is published
    int tcpPort = 0;  // a TCP port's, once the instrument said it
    std::string settings;
    pid_t pid = -1;
    long answered = 0;
    long lost = 0;
    long malformed = 0;
    double cpuBefore = 0.0;
    double cpuAfter = 0.0;
    long rssKb = -1;
    long pssKb = -1;
    bool qtMapped = false;
};

// Proportional set size: resident memory with each shared page divided among
// the processes that share it, so a fleet's figures add up. -1 when unreadable.
long PssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0)
            return std::stol(line.substr(4));
    return -1;
}

pid_t Launch(const std::string &program, const Instrument &in, bool tcp)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setenv("XDG_RUNTIME_DIR", in.dir.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    int err = open((in.dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    const std::string port = tcp ? "1=tcp:0" : "1=pty:" + in.link;
    execl(program.c_str(), program.c_str(), "--headless", "--port", port.c_str(), "--settings",
          in.settings.c_str(), static_cast<char *>(nullptr));
    _exit(127);
}

bool WellFormed(const std::string &query, const std::string &line)
{
    if (line.size() < 3 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return false;
    if (query != ":DATA?")
        return true;
    char *end = nullptr;
    std::strtod(line.c_str(), &end);
    return end && end != line.c_str() && *end == '\r';
}

// The TCP port the instrument said it listens on ("... connect a controller
// to 127.0.0.1:PORT"), 0 while it has not.
int TcpPortSaid(const Instrument &in)
{
    std::ifstream err(in.dir + "/stderr.txt");
    const std::string said = "connect a controller to 127.0.0.1:";
    std::string line;
    while (std::getline(err, line))
        if (size_t at = line.find(said); at != std::string::npos)
            return std::atoi(line.c_str() + at + said.size());
    return 0;
}

bool Up(Instrument &in, bool tcp)
{
    if (tcp && in.tcpPort == 0)
        in.tcpPort = TcpPortSaid(in);
    return tcp ? in.tcpPort > 0 : fs::exists(in.link);
}

void Control(Instrument &in, bool tcp, const std::string &query, double until,
             std::atomic<int> &failedOpen)
{
    SerialClient client;
    if (!(tcp ? client.openTcp(in.tcpPort) : client.open(in.link))) {
        ++failedOpen;
        return;
    }
    while (Timer() < until) {
        std::string reply = client.query(query + "\n", REPLY_WAIT);
        if (reply.empty())
            ++in.lost;
        else if (!WellFormed(query, reply))
            ++in.malformed;
        else
            ++in.answered;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    int count = 50;
    double seconds = 60.0;
    double pssLimitMb = 600.0;
    bool tcp = false;
    std::string query = ":DATA?";
    std::string program = ORVO_PROGRAM_PATH;
    bool usage = false;
    static const option options[] = {{"instruments", required_argument, nullptr, 'n'},
                                     {"seconds", required_argument, nullptr, 's'},
                                     {"program", required_argument, nullptr, 'p'},
                                     {"tcp", no_argument, nullptr, 't'},
                                     {"query", required_argument, nullptr, 'q'},
                                     {"pss-limit", required_argument, nullptr, 'm'},
                                     {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (c) {
        case 'n': count = std::atoi(optarg); break;
        case 's': seconds = std::atof(optarg); break;
        case 'p': program = optarg; break;
        case 't': tcp = true; break;
        case 'q': query = optarg; break;
        case 'm': pssLimitMb = std::atof(optarg); break;
        default: usage = true;
        }
    }
    usage = usage || optind != argc;
    if (usage || count <= 0 || seconds <= 0.0 || query.empty()) {
        std::fprintf(stderr,
                     "usage: %s [--instruments N] [--seconds S] [--program PATH] [--tcp] "
                     "[--query TEXT] [--pss-limit MB]\n",
                     argv[0]);
        return 2;
    }
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    char pattern[] = "/tmp/orvo-fleet-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    // What a run beside the program would have written: nobody may.
    const std::string beside = fs::path(program).parent_path() / "Orvo_Daskel.ini";
    const auto besideBefore = fs::exists(beside) ? fs::last_write_time(beside)
                                                 : fs::file_time_type::min();

    std::vector<Instrument> fleet(static_cast<size_t>(count));
    const double launched = Timer();
    for (int k = 0; k < count; k++) {
        Instrument &in = fleet[static_cast<size_t>(k)];
        in.dir = root + "/" + std::to_string(k + 1);
        fs::create_directories(in.dir);
        chmod(in.dir.c_str(), 0700);
        in.link = in.dir + "/COM1";
        in.settings = in.dir + "/Orvo_Daskel.ini";
        in.pid = Launch(program, in, tcp);
    }
    Deadline up(30.0 + count * 0.1);
    for (Instrument &in : fleet)
        while (!Up(in, tcp) && !up.expired())
            Delay(0.01);
    PrintFigure("fleet.all_ports_up", (Timer() - launched), "s after the first start");
    int missing = 0;
    for (Instrument &in : fleet)
        missing += !Up(in, tcp);
    if (missing) {
        std::fprintf(stderr, "%d instruments published no port\n", missing);
        for (Instrument &in : fleet)
            kill(in.pid, SIGKILL);
        for (Instrument &in : fleet)
            waitpid(in.pid, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(root, ignored);
        return 1;
    }

    for (Instrument &in : fleet)
        in.cpuBefore = CpuSeconds(in.pid);
    const double start = Timer();
    const double until = start + seconds;
    std::atomic<int> failedOpen{0};
    std::vector<std::thread> controllers;
    for (Instrument &in : fleet)
        controllers.emplace_back(Control, std::ref(in), tcp, std::cref(query), until,
                                 std::ref(failedOpen));
    // Memory near the end of the run, while every controller still asks.
    Delay(std::max(0.0, seconds - 2.0));
    for (Instrument &in : fleet) {
        in.rssKb = StatusKb(in.pid, "VmRSS");
        in.pssKb = PssKb(in.pid);
        // Headless, no instrument should carry Qt or what it brings.
        for (const char *library : {"libQt5Core", "libicuuc", "libglib-2.0"})
            in.qtMapped = in.qtMapped || MapsFile(in.pid, library);
    }
    for (std::thread &t : controllers)
        t.join();
    const double wall = Timer() - start;
    for (Instrument &in : fleet)
        in.cpuAfter = CpuSeconds(in.pid);

    long answered = 0, lost = 0, malformed = 0, rssTotal = 0, pssTotal = 0, withQt = 0;
    std::vector<double> rss;
    double cpu = 0.0;
    for (int k = 0; k < count; k++) {
        Instrument &in = fleet[static_cast<size_t>(k)];
        std::printf("instrument %2d  answered %4ld  lost %3ld  malformed %ld  rss %6ld kB\n", k + 1,
                    in.answered, in.lost, in.malformed, in.rssKb);
        answered += in.answered;
        lost += in.lost;
        malformed += in.malformed;
        rssTotal += in.rssKb;
        pssTotal += in.pssKb;
        withQt += in.qtMapped;
        rss.push_back(static_cast<double>(in.rssKb));
        cpu += in.cpuAfter - in.cpuBefore;
    }

    int badExit = 0, sharedSettings = 0;
    for (Instrument &in : fleet)
        kill(in.pid, SIGTERM);
    for (Instrument &in : fleet) {
        int status = 0;
        waitpid(in.pid, &status, 0);
        badExit += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Each saved its settings to its own file on the way out.
        sharedSettings += !fs::exists(in.settings);
    }
    const bool besideTouched =
        fs::exists(beside) && fs::last_write_time(beside) != besideBefore;

    const Summary r = Summarize(rss);
    PrintCount("fleet.instruments", count, tcp ? "on TCP ports" : "on virtual ports");
    PrintFigure("fleet.query", query.c_str());
    PrintFigure("fleet.seconds", wall, "s of queries");
    PrintCount("fleet.answered", answered, "queries");
    PrintCount("fleet.lost", lost, "queries (no reply within 2 s)");
    PrintCount("fleet.malformed", malformed, "replies");
    PrintCount("fleet.controllers_not_connected", failedOpen.load(), "");
    PrintFigure("fleet.queries_per_instrument_per_s",
                static_cast<double>(answered) / count / wall, "");
    PrintFigure("fleet.rss.median", r.median / 1024.0, "MB per instrument");
    PrintFigure("fleet.rss.worst", r.worst / 1024.0, "MB per instrument");
    PrintFigure("fleet.rss.total", static_cast<double>(rssTotal) / 1024.0,
                "MB (shared libraries counted in every instrument)");
    PrintFigure("fleet.pss.total", static_cast<double>(pssTotal) / 1024.0,
                "MB (shared pages divided among the instruments)");
    PrintFigure("fleet.pss.per_instrument", static_cast<double>(pssTotal) / 1024.0 / count,
                "MB");
    PrintCount("fleet.qt_mapped", withQt, "instruments with Qt Core, ICU or GLib mapped");
    PrintFigure("fleet.cpu.total", cpu / wall * 100.0, "% of one core, all instruments");
    PrintCount("fleet.exit_not_zero", badExit, "instruments (SIGTERM ends each with 0)");
    PrintCount("fleet.settings_missing", sharedSettings, "instruments without their own file");
    PrintFigure("fleet.beside_program_written", besideTouched ? "yes" : "no");
    const bool met = failedOpen == 0 && lost == 0 && malformed == 0 &&
                     answered >= count && pssTotal <= pssLimitMb * 1024.0 && cpu / wall <= 1.0 &&
                     badExit == 0 && sharedSettings == 0 && !besideTouched && withQt == 0;
    PrintFigure("fleet.goal", met ? "met" : "missed");
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return met ? 0 : 1;
}
