// Start-up, memory and idle CPU of the simulator and of the floor program,
// seen from outside as a user sees them.
//
//   perf_probe simulator [--platform P] [--runs R] [--ticks N] [--tree DIR]
//   perf_probe floor FLOOR_PANEL [--platform P] [--runs R] [--ticks N]
//   perf_probe idle FLOOR_PANEL [--seconds S] [--platform P] [--tree DIR]
//   perf_probe first_answer PTY_FLOOR [--runs R] [--tree DIR]
//   perf_probe resident [--tree DIR]
//
// --tree runs the program of another build (DIR/bin, DIR/lib), a baseline.
// simulator: the built program in a copied tree on a virtual port. Its first
// tick shows from outside as the first answer to "*IDN?", which a client
// keeps sending from the moment the port exists: the first tick's read takes
// it in and the reply leaves when that read's 0.3 s window ends, so the tick
// began 0.3 s (plus microseconds of work) before the reply. Then continuous
// data counts N ticks, and VmRSS is read at the N-th line.
// floor: floor_panel prints its first tick and its N-th; VmRSS is read then.
// Start-up is the median of R starts, from fork to the first tick.
// idle: the simulator with no client, the simulator with a connected client
// that sends nothing, and the floor, all at the built-in interval (0.2 s),
// side by side; utime + stime over S seconds, as a share of one core.
// first_answer: start-up to the first answer in line mode (--replies line),
// headless on a virtual port, against pty_floor, a bare C program that opens
// a pseudo-terminal and answers each line: both started R times, in turns,
// from fork until the answer to "*IDN?" (sent every 2 ms from the moment the
// port's link exists) is read; medians, and VmRSS at the answer.
// resident: where the resident memory of the headless program in line mode
// goes at its first answer, from /proc/PID/smaps: resident kB by mapping (the
// program, each library, the heap, the stacks, anonymous memory, the
// locale's files), largest first, and VmRSS.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "figures.h"
#include "link_measures.h"
#include "orvo_clock.h"
#include "proc_status.h"
#include "serial_client.h"
#include "simulator_process.h"

namespace {

constexpr double READ_WINDOW = 0.3;
constexpr double BUILT_IN_INTERVAL = 0.2;

struct Options {
    std::string mode;
    std::string floor;
    std::string platform;
    std::string tree;
    int runs = 3;
    int ticks = 100;
    double seconds = 30.0;
};

// floor_panel as a child whose standard output comes through a pipe.
class FloorProcess {
public:
    ~FloorProcess() { stop(); }

    bool start(const std::string &program, const std::vector<std::string> &args,
               const std::string &platform)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            if (!platform.empty())
                setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(fds[1], 1);
            dup2(null, 2);
            close(fds[0]);
            std::vector<char *> argv{const_cast<char *>(program.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        return true;
    }

    std::string readLine(double seconds)
    {
        Deadline deadline(seconds);
        char buf[256];
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            if (deadline.expired())
                return std::string();
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, deadline.remainingMs()) <= 0)
                continue;
            ssize_t n = read(out_, buf, sizeof buf);
            if (n > 0)
                pending_.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                return std::string();
        }
    }

    pid_t pid() const { return pid_; }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0)
            close(out_);
        out_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

void PrintStartup(const std::vector<double> &seconds, const char *key)
{
    Summary s = Summarize(seconds);
    double best = seconds.empty() ? 0.0 : seconds.front();
    for (double v : seconds)
        best = std::min(best, v);
    PrintCount(std::string(key) + ".runs", static_cast<long long>(s.count), "starts");
    PrintFigure(std::string(key) + ".median", s.median * 1e3, "ms");
    PrintFigure(std::string(key) + ".best", best * 1e3, "ms");
    PrintFigure(std::string(key) + ".worst", s.worst * 1e3, "ms");
}

int ProbeSimulator(const Options &o)
{
    std::vector<double> replies;
    for (int run = 0; run < o.runs; run++) {
        SimulatorProcess sim(o.tree);
        if (!o.platform.empty()) {
            // The platform decides: a window on xcb, the lean mode offscreen.
            sim.setEnv("QT_QPA_PLATFORM", o.platform);
            sim.unsetEnv("ORVO_HEADLESS");
        }
        const double start = Timer();
        sim.start();
        SerialClient client;
        if (!sim.waitForLink(1, 30.0) || !client.open(sim.comLink(1))) {
            std::fprintf(stderr, "the simulator published no virtual port\n%s", sim.stderrText().c_str());
            return 1;
        }
        if (AwaitIdentity(client, 30.0) < 0.0) {
            std::fprintf(stderr, "no answer to *IDN?\n%s", sim.stderrText().c_str());
            return 1;
        }
        const double replied = Timer();
        replies.push_back(replied - start);
        if (run + 1 < o.runs) {
            client.close();
            sim.stop(SIGTERM);
            continue;
        }

        PrintStartup(replies, "sim.first_reply");
        PrintFigure("sim.first_tick.median", (Summarize(replies).median - READ_WINDOW) * 1e3,
                    "ms (first reply - 0.3 s read window)");
        long rss = -1, hwm = -1;
        double lastLine = 0.0;
        StreamRun st = MeasureStream(client, 0.0, o.ticks, 1, [&] {
            rss = StatusKb(sim.pid(), "VmRSS");
            hwm = StatusKb(sim.pid(), "VmHWM");
            lastLine = Timer();
        });
        if (!st.started) {
            std::fprintf(stderr, "continuous data never started\n");
            return 1;
        }
        // The tick that answered "*IDN?", the one that turned the stream on,
        // any in between, and the streamed ones.
        const double period = Summarize(st.gaps).median;
        const long ticks = period > 0.0 ? 1 + std::lround((lastLine - replied) / period) : st.lines;
        PrintCount("sim.rss.after_ticks", ticks, "ticks (about)");
        PrintCount("sim.rss.vmrss", rss, "kB");
        PrintCount("sim.rss.vmhwm", hwm, "kB (peak)");
        PrintFigure("sim.stream.lines_per_s", st.seconds > 0.0 ? (st.lines - 1) / st.seconds : 0.0,
                    "lines/s");
        PrintCount("sim.stream.malformed", st.malformed, "lines");
        client.close();
        PrintCount("sim.exit_status", sim.stop(SIGTERM), "(0: a normal end on SIGTERM)");
    }
    return 0;
}

int ProbeFloor(const Options &o)
{
    std::vector<double> firsts;
    const std::vector<std::string> args{"--first", std::to_string(BUILT_IN_INTERVAL), "--interval",
                                        "0.01", "--ticks", std::to_string(o.ticks)};
    for (int run = 0; run < o.runs; run++) {
        FloorProcess floor;
        const double start = Timer();
        if (!floor.start(o.floor, args, o.platform) || floor.readLine(30.0) != "tick 1") {
            std::fprintf(stderr, "%s did not tick\n", o.floor.c_str());
            return 1;
        }
        firsts.push_back(Timer() - start);
        if (run + 1 < o.runs)
            continue;

        PrintStartup(firsts, "floor.first_tick");
        std::string last = floor.readLine(60.0);
        long rss = StatusKb(floor.pid(), "VmRSS");
        long hwm = StatusKb(floor.pid(), "VmHWM");
        int ticks = 0;
        double median = 0.0, p99 = 0.0;
        if (std::sscanf(last.c_str(), "ticks %d work_median_us %lf work_p99_us %lf", &ticks, &median,
                        &p99) != 3) {
            std::fprintf(stderr, "%s did not report its ticks\n", o.floor.c_str());
            return 1;
        }
        PrintCount("floor.rss.after_ticks", ticks, "ticks");
        PrintCount("floor.rss.vmrss", rss, "kB");
        PrintCount("floor.rss.vmhwm", hwm, "kB (peak)");
        PrintFigure("floor.tick.work.median", median, "us");
        PrintFigure("floor.tick.work.p99", p99, "us");
    }
    return 0;
}

int ProbeIdle(const Options &o)
{
    SimulatorProcess alone(o.tree), watched(o.tree);
    if (!o.platform.empty()) {
        // The platform decides, as for the start-up figures.
        for (SimulatorProcess *sim : {&alone, &watched}) {
            sim->setEnv("QT_QPA_PLATFORM", o.platform);
            sim->unsetEnv("ORVO_HEADLESS");
        }
    }
    alone.start();
    watched.start();
    FloorProcess floor;
    const std::vector<std::string> args{"--first", std::to_string(BUILT_IN_INTERVAL), "--interval",
                                        std::to_string(BUILT_IN_INTERVAL), "--ticks", "0"};
    SerialClient silent;
    if (!floor.start(o.floor, args, "offscreen") || floor.readLine(30.0) != "tick 1" ||
        !alone.waitForLink(1, 30.0) || !watched.waitForLink(1, 30.0) ||
        !silent.open(watched.comLink(1))) {
        std::fprintf(stderr, "the programs did not come up\n");
        return 1;
    }
    // Past start-up: the first ticks have run.
    Delay(3.0);
    const pid_t pids[3] = {alone.pid(), watched.pid(), floor.pid()};
    double before[3], after[3];
    for (int i = 0; i < 3; i++)
        before[i] = CpuSeconds(pids[i]);
    const double start = Timer();
    Delay(o.seconds);
    const double wall = Timer() - start;
    for (int i = 0; i < 3; i++)
        after[i] = CpuSeconds(pids[i]);

    const char *keys[3] = {"idle.sim_no_client", "idle.sim_silent_client", "idle.floor"};
    // Ticks in the window: the simulator's are as long as their read window,
    // the floor's come every interval.
    const double ticks[3] = {wall / READ_WINDOW, wall / READ_WINDOW, wall / BUILT_IN_INTERVAL};
    PrintFigure("idle.seconds", wall, "s");
    for (int i = 0; i < 3; i++) {
        const double cpu = after[i] - before[i];
        PrintFigure(std::string(keys[i]) + ".cpu", cpu / wall * 100.0, "% of one core");
        PrintFigure(std::string(keys[i]) + ".cpu_per_tick", cpu / ticks[i] * 1e3, "ms per tick");
    }
    silent.close();
    PrintCount("idle.sim_exit_status", alone.stop(SIGTERM) | watched.stop(SIGTERM),
               "(0: both ended normally on SIGTERM)");
    return 0;
}

// Waits for `path` to exist, looking every 0.2 ms: the figures are a few
// milliseconds.
bool WaitForPath(const std::string &path, double seconds)
{
    Deadline deadline(seconds);
    struct stat st;
    while (lstat(path.c_str(), &st) != 0) {
        if (deadline.expired())
            return false;
        usleep(200);
    }
    return true;
}

// Asks "*IDN?" every 2 ms until the identity comes back; false after
// `seconds`.
bool AskUntilAnswered(SerialClient &client, double seconds)
{
    Deadline deadline(seconds);
    while (!deadline.expired()) {
        client.write("*IDN?\n");
        Deadline resend(0.002);
        while (!resend.expired())
            if (client.readLine(resend.remaining()) == IDENTITY_REPLY)
                return true;
    }
    return false;
}

int ProbeFirstAnswer(const Options &o)
{
    char dir[] = "/tmp/orvo-first-answer-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string link = std::string(dir) + "/COM1";
    std::string reply = IDENTITY_REPLY;
    reply.erase(reply.find_last_not_of("\r\n") + 1);
    std::vector<double> sims, floors;
    long simRss = -1, floorRss = -1;
    int failures = 0;
    for (int run = 0; run < o.runs; run++) {
        {
            FloorProcess floor;
            unlink(link.c_str());
            const double start = Timer();
            SerialClient client;
            if (floor.start(o.floor, {link, reply}, "") && WaitForPath(link, 10.0) &&
                client.open(link) && AskUntilAnswered(client, 10.0)) {
                floors.push_back(Timer() - start);
                floorRss = StatusKb(floor.pid(), "VmRSS");
            } else {
                failures++;
            }
        }
        SimulatorProcess sim(o.tree);
        sim.setEnv("ORVO_REPLIES", "line");
        const double start = Timer();
        sim.start();
        SerialClient client;
        if (WaitForPath(sim.comLink(1), 10.0) && client.open(sim.comLink(1)) &&
            AskUntilAnswered(client, 10.0)) {
            sims.push_back(Timer() - start);
            simRss = StatusKb(sim.pid(), "VmRSS");
        } else {
            std::fprintf(stderr, "the simulator did not answer\n%s", sim.stderrText().c_str());
            failures++;
        }
        client.close();
        sim.stop(SIGTERM);
    }
    unlink(link.c_str());
    rmdir(dir);
    PrintStartup(sims, "first_answer.sim");
    PrintStartup(floors, "first_answer.floor");
    PrintFigure("first_answer.sim_minus_floor.median",
                (Summarize(sims).median - Summarize(floors).median) * 1e3, "ms");
    PrintCount("first_answer.sim.vmrss", simRss, "kB (at the answer, last run)");
    PrintCount("first_answer.floor.vmrss", floorRss, "kB (at the answer, last run)");
    PrintCount("first_answer.failures", failures, "starts without an answer");
    return failures == 0 ? 0 : 1;
}

// The name a mapping of /proc/PID/smaps is counted under: a file's name
// without its version (libstdc++.so), the kernel's [heap] and [stack],
// "[anonymous]", the locale's files together.
std::string MappingGroup(const std::string &path)
{
    if (path.empty())
        return "[anonymous]";
    if (path.rfind("[stack", 0) == 0)
        return "[stack]";
    if (path[0] == '[')
        return path;
    if (path.find("/locale/") != std::string::npos || path.find("gconv") != std::string::npos)
        return "[locale-files]";
    std::string name = path.substr(path.find_last_of('/') + 1);
    size_t so = name.find(".so");
    return so == std::string::npos ? name : name.substr(0, so + 3);
}

// Resident kB of each group of `pid`'s mappings.
std::map<std::string, long> ResidentByMapping(pid_t pid)
{
    std::map<std::string, long> kb;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, group;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first.back() != ':') { // a mapping's header: range perms offset dev inode [path]
            std::string perms, offset, dev, inode, path;
            fields >> perms >> offset >> dev >> inode;
            std::getline(fields >> std::ws, path);
            group = MappingGroup(path);
        } else if (first == "Rss:") {
            long v = 0;
            fields >> v;
            kb[group] += v;
        }
    }
    return kb;
}

int ProbeResident(const Options &o)
{
    SimulatorProcess sim(o.tree);
    sim.setEnv("ORVO_REPLIES", "line");
    sim.start();
    SerialClient client;
    if (!WaitForPath(sim.comLink(1), 10.0) || !client.open(sim.comLink(1)) ||
        !AskUntilAnswered(client, 10.0)) {
        std::fprintf(stderr, "the simulator did not answer\n%s", sim.stderrText().c_str());
        return 1;
    }
    const std::map<std::string, long> kb = ResidentByMapping(sim.pid());
    const long rss = StatusKb(sim.pid(), "VmRSS");
    std::vector<std::pair<long, std::string>> order;
    for (const auto &[group, v] : kb)
        if (v > 0)
            order.push_back({v, group});
    std::sort(order.rbegin(), order.rend());
    for (const auto &[v, group] : order)
        PrintCount("resident." + group, v, "kB");
    PrintCount("resident.vmrss", rss, "kB (VmRSS)");
    client.close();
    return sim.stop(SIGTERM) == 0 ? 0 : 1;
}

bool Parse(int argc, char *argv[], Options &o)
{
    if (argc < 2)
        return false;
    o.mode = argv[1];
    int i = 2;
    if (o.mode == "floor" || o.mode == "idle" || o.mode == "first_answer") {
        if (argc < 3)
            return false;
        o.floor = argv[i++];
    } else if (o.mode != "simulator" && o.mode != "resident") {
        return false;
    }
    for (; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        const char *v = argv[i + 1];
        if (a == "--platform")
            o.platform = v;
        else if (a == "--tree")
            o.tree = v;
        else if (a == "--runs")
            o.runs = std::atoi(v);
        else if (a == "--ticks")
            o.ticks = std::atoi(v);
        else if (a == "--seconds")
            o.seconds = std::atof(v);
        else
            return false;
    }
    return i == argc && o.runs > 0 && o.ticks > 0 && o.seconds > 0.0;
}

} // namespace

int main(int argc, char *argv[])
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s simulator [--platform P] [--runs R] [--ticks N] [--tree DIR]\n"
                     "       %s floor FLOOR_PANEL [--platform P] [--runs R] [--ticks N]\n"
                     "       %s idle FLOOR_PANEL [--seconds S] [--platform P] [--tree DIR]\n"
                     "       %s first_answer PTY_FLOOR [--runs R] [--tree DIR]\n"
                     "       %s resident [--tree DIR]\n",
                     argv[0], argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    if (o.mode == "simulator")
        return ProbeSimulator(o);
    if (o.mode == "floor")
        return ProbeFloor(o);
    if (o.mode == "first_answer")
        return ProbeFirstAnswer(o);
    if (o.mode == "resident")
        return ProbeResident(o);
    return ProbeIdle(o);
}
