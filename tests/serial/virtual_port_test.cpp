// Virtual ports: the library creates a pseudo-terminal and publishes its far
// end as a link; clients come and go as a controller program would.
#include "Orvo_RS232.h"
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kPort = 4;

bool exists(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

class VirtualPort : public ::testing::Test {
protected:
    void SetUp() override { assignPort(kPort, "pty:" + link); }
    void TearDown() override { Orvo_rs232Finish(&rec); }

    int open(double timeout = 0.3)
    {
        return Orvo_rs232Init(&rec, kPort, 9600, ORVO_PARITY_NONE, 8, 1, timeout, 0);
    }

    TempDir dir;
    std::string link = dir.path() + "/COM4";
    Rs232Port rec{};
};

void collectMessage(const char *line, void *context)
{
    static_cast<std::vector<std::string> *>(context)->push_back(line);
}

TEST_F(VirtualPort, PublishesItsLinkAnnouncesItAndRemovesIt)
{
    // Silent unless the caller asks for the messages.
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Orvo_rs232Finish(&rec);

    std::vector<std::string> messages;
    Orvo_rs232SetMessageHandler(collectMessage, &messages);
    ASSERT_EQ(open(), 1);
    Orvo_rs232SetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(messages,
              std::vector<std::string>{"COM4: virtual port ready, connect a controller to " + link});
    EXPECT_EQ(linkTarget(link).rfind("/dev/pts/", 0), 0u) << linkTarget(link);
    Orvo_rs232Finish(&rec);
    EXPECT_FALSE(exists(link));
}

TEST_F(VirtualPort, DefaultLinkLivesInTheRuntimeDirectory)
{
    TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    assignPort(kPort, "pty");
    EXPECT_EQ(open(), 1);
    EXPECT_TRUE(exists(runtime.path() + "/Orvo_COM4"));
    Orvo_rs232Finish(&rec);
    EXPECT_FALSE(exists(runtime.path() + "/Orvo_COM4"));
}

TEST_F(VirtualPort, ReplacesAStaleLinkButNeverAUsersFile)
{
    ASSERT_EQ(symlink("/dev/pts/orvo-gone", link.c_str()), 0);
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(linkTarget(link).rfind("/dev/pts/", 0), 0u);
    EXPECT_NE(linkTarget(link), "/dev/pts/orvo-gone");
    Orvo_rs232Finish(&rec);

    std::ofstream(link) << "user data\n";
    EXPECT_EQ(open(), 0);
    std::ifstream kept(link);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "user data");
}

TEST_F(VirtualPort, ServesAControllerOnTheLink)
{
    ASSERT_EQ(open(), 1);
    PortClient controller(link);
    ASSERT_TRUE(controller.connected());
    for (const char *value : {"1.5", "-0.25", "1e+06"}) {
        controller.send(":DATA?\n");
        ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
        // Raw far end: the line feed arrives as sent, nothing is echoed.
        EXPECT_STREQ(rec.recvBuf, ":DATA?\n");
        ASSERT_EQ(Orvo_rs232Wrt(&rec, (std::string(value) + "\r\n").c_str()), 1);
        EXPECT_EQ(controller.receive(0.5, std::strlen(value) + 2), std::string(value) + "\r\n");
    }
}

TEST_F(VirtualPort, ReopeningKeepsTheClientConnected)
{
    ASSERT_EQ(open(), 1);
    PortClient controller(link);
    ASSERT_EQ(Orvo_rs232Init(&rec, kPort, 57600, ORVO_PARITY_EVEN, 7, 2, 0.3, 0), 1);
    controller.send("*IDN?\n");
    ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
    EXPECT_STREQ(rec.recvBuf, "*IDN?\n");
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "ok\r\n"), 1);
    EXPECT_EQ(controller.receive(0.5, 4), "ok\r\n");
    // Refused parameters close it, link and all.
    EXPECT_EQ(Orvo_rs232Init(&rec, kPort, 1234, ORVO_PARITY_NONE, 8, 1, 0.3, 0), 0);
    EXPECT_FALSE(exists(link));
}

// Arrivals count from the port number's first opening: a caller that
// watches them never sees the count go back when the port is opened anew.
TEST_F(VirtualPort, ArrivalsCountOnAcrossReopens)
{
    // Arrivals since the first look (earlier tests in the same process may
    // have used the port number) and whether a client is there, once the
    // driver sees `held`.
    unsigned before = 0;
    auto line = [&](bool held) {
        unsigned arrivals = 0;
        int state = 0;
        for (double end = wallSeconds() + 5.0; wallSeconds() < end;) {
            state = Orvo_rs232GetLine(&rec, &arrivals);
            if (((state & ORVO_LINE_PEER) != 0) == held)
                break;
        }
        return std::make_pair(state, arrivals - before);
    };
    ASSERT_EQ(open(), 1);
    before = line(false).second;
    {
        PortClient client(link);
        EXPECT_EQ(line(true), std::make_pair(int{ORVO_LINE_PEER}, 1u));
    }
    EXPECT_EQ(line(false), std::make_pair(0, 1u));
    Orvo_rs232Finish(&rec);
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(line(false), std::make_pair(0, 1u));
    PortClient client(link);
    EXPECT_EQ(line(true), std::make_pair(int{ORVO_LINE_PEER}, 2u));
}

TEST_F(VirtualPort, IdleWithoutClientWaitsQuietlyAndDropsWrites)
{
    ASSERT_EQ(open(0.5), 1);
    double wall = wallSeconds();
    double cpu = cpuSeconds();
    EXPECT_EQ(Orvo_rs232Rd(&rec, 0), 0);
    EXPECT_GE(wallSeconds() - wall, 0.45);
    EXPECT_LT(cpuSeconds() - cpu, 0.2);
    // Far more than the kernel would queue, without blocking.
    wall = wallSeconds();
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(Orvo_rs232Wrt(&rec, std::string(200, 'z').c_str()), 1);
    EXPECT_LT(wallSeconds() - wall, 1.0);
}

TEST_F(VirtualPort, ClientsComeAndGoAndSeeOnlyFreshData)
{
    ASSERT_EQ(open(0.2), 1);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "before anyone\r\n"), 1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The driver clears what the last client left unread when it sees it
        // leave. A write with nobody connected makes it look (and goes
        // nowhere), so the next client cannot come before that.
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "to nobody\r\n"), 1);
        PortClient client(link);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.receive(0.1), "");
        // The first write after a connect may race the driver noticing it;
        // a controller writes a command first, so answer one.
        client.send("*IDN?\n");
        ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "fresh\r\n"), 1);
        EXPECT_EQ(client.receive(0.5, 7), "fresh\r\n");
        // Left unread when the client goes: never seen by the next one.
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "unread\r\n"), 1);
    }
}

TEST_F(VirtualPort, OpensByOthersAtTheSameTimeNeverLoseTheController)
{
    ASSERT_EQ(open(0.2), 1);
    PortClient controller(link);
    ASSERT_TRUE(controller.connected());
    controller.send("*IDN?\n");
    ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
    // Two programs open and close the far end at once, over and over: the
    // system merges opens queued back to back into one event, so counting
    // events alone comes to nobody while the controller is still there.
    auto openAndClose = [this] {
        for (int i = 0; i < 2000; ++i) {
            int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    };
    std::thread first(openAndClose), second(openAndClose);
    first.join();
    second.join();
    int answered = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "answer\r\n"), 1);
        long long lost = 0;
        if (Orvo_rs232Sent(&rec, &lost) == ORVO_SENT_DELIVERED &&
            controller.receive(1.0, 8) == "answer\r\n")
            answered++;
    }
    EXPECT_EQ(answered, 10);
}

TEST_F(VirtualPort, AControllerThatAsksAtOnceAfterConnectingIsAnswered)
{
    ASSERT_EQ(open(1.0), 1);
    // The command is read and answered within microseconds of the connect,
    // before the driver's watcher can have woken: the reply must still reach
    // the client, neither dropped as unheard nor discarded as stale.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        PortClient client(link);
        ASSERT_TRUE(client.connected());
        client.send("*IDN?\n");
        ASSERT_EQ(Orvo_rs232Rd(&rec, 6), 1);
        ASSERT_EQ(Orvo_rs232Wrt(&rec, "id\r\n"), 1);
        EXPECT_EQ(client.receive(1.0, 4), "id\r\n");
    }
}

TEST_F(VirtualPort, SlowClientLosesNothingAWireWouldDeliver)
{
    ASSERT_EQ(open(0.3), 1);
    PortClient client(link);
    client.send("go\n");
    ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
    // Every write empties the queues first; bytes already sent stay sent.
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        std::string lineText = std::to_string(i) + " 1.5 0.02 25 101.3\r\n";
        expected += lineText;
        ASSERT_EQ(Orvo_rs232Wrt(&rec, lineText.c_str()), 1);
    }
    EXPECT_EQ(client.receive(1.0, expected.size()), expected);
}

// The inotify instances this process holds.
int inotifyInstances()
{
    int count = 0;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        count += std::filesystem::read_symlink(fd.path(), ignored) == "anon_inode:inotify";
    }
    return count;
}

// More virtual ports in one process than the account has inotify instances
// (for all its programs together), each with a client of its own at once:
// each port serves its own client and counts only its arrival, and the
// process holds one instance at most. Run below as a user of its own, with
// instances to spare and with none: here it would take the account's from
// the tests beside it.
TEST(ManyVirtualPorts, OutnumberTheAccountsInotifyInstances)
{
    if (!std::getenv("ORVO_TEST_OWN_ACCOUNT"))
        GTEST_SKIP() << "run by the tests below, as a user of its own";
    int limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> limit;
    const int count = limit + 12;
    if (limit <= 0 || count > 250)
        GTEST_SKIP() << "fs.inotify.max_user_instances is " << limit;
    const int instancesBefore = inotifyInstances();
    TempDir dir;
    std::vector<Rs232Port> ports(static_cast<size_t>(count));
    std::vector<unsigned> before(static_cast<size_t>(count)); // a port reopened counts on
    std::vector<std::unique_ptr<PortClient>> clients;
    for (int k = 0; k < count; ++k) {
        const std::string link = dir.path() + "/COM" + std::to_string(k + 1);
        assignPort(k + 1, "pty:" + link);
        ASSERT_EQ(Orvo_rs232Init(&ports[k], k + 1, 9600, ORVO_PARITY_NONE, 8, 1, 1.0, '\n'), 1)
            << "port " << k + 1;
        EXPECT_EQ(Orvo_rs232GetLine(&ports[k], &before[k]), 0);
        clients.push_back(std::make_unique<PortClient>(link));
        ASSERT_TRUE(clients.back()->connected()) << "port " << k + 1;
    }
    EXPECT_LE(inotifyInstances() - instancesBefore, 1);
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(k + 1);
        const std::string id = std::to_string(k + 1);
        clients[k]->send("*IDN?" + id + "\n");
        ASSERT_EQ(Orvo_rs232Rd(&ports[k], 0), 1);
        EXPECT_EQ(std::string(ports[k].recvBuf), "*IDN?" + id + "\n");
        ASSERT_EQ(Orvo_rs232Wrt(&ports[k], ("port " + id + "\r\n").c_str()), 1);
        EXPECT_EQ(clients[k]->receive(1.0, id.size() + 7), "port " + id + "\r\n");
        unsigned arrivals = 0;
        EXPECT_EQ(Orvo_rs232GetLine(&ports[k], &arrivals), ORVO_LINE_PEER);
        EXPECT_EQ(arrivals, before[k] + 1);
    }
    clients.clear();
    for (int k = 0; k < count; ++k) {
        unsigned arrivals = 0;
        EXPECT_EQ(Orvo_rs232GetLine(&ports[k], &arrivals), 0);
        EXPECT_EQ(arrivals, before[k] + 1);
        Orvo_rs232Finish(&ports[k]);
    }
    EXPECT_EQ(inotifyInstances(), instancesBefore) << "the last port gives it back";
}

// Runs this program's tests that `filter` names as a user nobody else is
// (from `firstUid` on), whose every inotify instance another process holds
// when `noInstanceLeft`; their exit status.
int runAsUserOfItsOwn(uid_t firstUid, const char *filter, bool noInstanceLeft)
{
    const uid_t user = firstUid + static_cast<uid_t>(getpid() % 10000);
    auto become = [user] {
        return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
    };
    pid_t holder = -1;
    if (noInstanceLeft) {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        holder = fork();
        if (holder == 0) {
            if (!become())
                _exit(1);
            while (inotify_init1(IN_CLOEXEC) >= 0) {
            }
            if (write(ready[1], "x", 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char x;
        const bool held = read(ready[0], &x, 1) == 1;
        close(ready[0]);
        if (!held)
            return -1;
    }
    char self[PATH_MAX] = {};
    int status = -1;
    if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
        const pid_t tests = fork();
        if (tests == 0) {
            setenv("TMPDIR", "/tmp", 1);
            setenv("ORVO_TEST_OWN_ACCOUNT", "1", 1);
            if (!become())
                _exit(1);
            const std::string option = std::string("--gtest_filter=") + filter;
            execl(self, self, option.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        waitpid(tests, &status, 0);
    }
    if (holder > 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    return status;
}

// One instance serves every virtual port of a process.
TEST(SharedWatch, ManyVirtualPortsTakeOneInotifyInstance)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to be a user nobody else is";
    const int status = runAsUserOfItsOwn(20000, "ManyVirtualPorts.*", false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the run above";
}

// Without an inotify instance left for the account, virtual ports open all
// the same and look for their clients instead: the tests of this file run
// again so. All but one: a client that goes while paced bytes are on their
// way, and another that opens at once, are told apart only by a watcher.
TEST(LookingForClients, VirtualPortsBehaveAsWatchedOnes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to be a user nobody else is";
    const int status =
        runAsUserOfItsOwn(30000,
                          "VirtualPort.*:ManyVirtualPorts.*:TimedPort.*"
                          "-TimedPort.PacedBytesNeverReachTheNextClient",
                          true);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the run above";
}

// A separate process holds a virtual port; its end must take the link along,
// whether it returns from main or a signal whose default action ends it
// comes (0 stands for the return).
class LinkAtExit : public ::testing::TestWithParam<int> {};

TEST_P(LinkAtExit, IsRemoved)
{
    const int sig = GetParam();
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore); // SIGQUIT's default dumps one
    TempDir dir;
    std::string link = dir.path() + "/COM9";
    assignPort(9, "pty:" + link);
    const char *argv[] = {SERIAL_PORT_HOLDER, "9", sig == 0 ? "exit" : "wait", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SERIAL_PORT_HOLDER, nullptr, nullptr,
                          const_cast<char **>(argv), environ),
              0);
    if (sig != 0) {
        double until = wallSeconds() + 10.0;
        while (!exists(link) && wallSeconds() < until)
            usleep(10000);
        EXPECT_TRUE(exists(link));
        kill(pid, sig);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (sig == 0)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "ended by that signal";
    EXPECT_FALSE(exists(link));
}

INSTANTIATE_TEST_SUITE_P(Ends, LinkAtExit,
                         testing::Values(0, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGPIPE),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(info.param ? sigabbrev_np(info.param) : "exit");
                         });

// The library's handlers exist only while a virtual port does, and never
// replace or outlive the program's own.
bool atDefault(int sig)
{
    struct sigaction now{};
    sigaction(sig, nullptr, &now);
    return now.sa_handler == SIG_DFL && !(now.sa_flags & SA_SIGINFO);
}

void programHandler(int) {}

TEST(LibrarySignals, AreHandledOnlyWhileAVirtualPortIsOpen)
{
    const int ending[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2,
                          SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
    signal(SIGUSR1, programHandler);
    TempDir dir;
    assignPort(5, "pty:" + dir.file("COM5"));
    assignPort(6, "pty:" + dir.file("COM6"));
    for (int sig : ending)
        EXPECT_TRUE(sig == SIGUSR1 || atDefault(sig)) << sigabbrev_np(sig) << " before any open";

    Rs232Port five{}, six{};
    ASSERT_EQ(Orvo_rs232Init(&five, 5, 9600, ORVO_PARITY_NONE, 8, 1, 0.1, 0), 1);
    ASSERT_EQ(Orvo_rs232Init(&six, 6, 9600, ORVO_PARITY_NONE, 8, 1, 0.1, 0), 1);
    for (int sig : ending)
        EXPECT_TRUE(sig == SIGUSR1 || !atDefault(sig)) << sigabbrev_np(sig) << " while open";
    struct sigaction usr1{};
    sigaction(SIGUSR1, nullptr, &usr1);
    EXPECT_EQ(usr1.sa_handler, programHandler) << "the program's own handler stays";

    Orvo_rs232Finish(&five);
    EXPECT_FALSE(atDefault(SIGTERM)) << "one virtual port is still open";
    signal(SIGUSR2, programHandler); // set by the program meanwhile
    Orvo_rs232Finish(&six);
    for (int sig : ending)
        EXPECT_TRUE(sig == SIGUSR1 || sig == SIGUSR2 || atDefault(sig))
            << sigabbrev_np(sig) << " after the last close";
    struct sigaction usr2{};
    sigaction(SIGUSR2, nullptr, &usr2);
    EXPECT_EQ(usr2.sa_handler, programHandler) << "not undone by the last close";
    signal(SIGUSR1, SIG_DFL);
    signal(SIGUSR2, SIG_DFL);
}

// Unloaded, the library leaves no handler behind that points into it.
TEST(LibrarySignals, AreGivenBackWhenTheLibraryIsUnloaded)
{
    TempDir dir;
    assignPort(7, "pty:" + dir.file("COM7"));
    const char *argv[] = {SERIAL_LIBRARY_UNLOADER, SERIAL_LIBRARY, "7", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SERIAL_LIBRARY_UNLOADER, nullptr, nullptr,
                          const_cast<char **>(argv), environ),
              0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no open, 2: a handler left, 3: the link left";
    EXPECT_FALSE(exists(dir.file("COM7")));
}

} // namespace
