// Virtual ports on a machine shared with other users: where links are
// published, who may take them over, who may open the far end.
#include "Orvo_RS232.h"
#include "serial_test_support.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each test names a pty device for a COM number, opens it through the library and then looks at
// the file system: where the link points, and the owner and mode of what is there. The driver's
// messages are gathered in a vector, so a refusal is checked by its text as well as by a return of
// 0 instead of 1. Steps that need another user, other mounts or a rival instance run in a child
// process, which leaves the test process as it was. The tests share one port record, finished
// after each of them.
extern char **environ;

namespace {

// The expected message in the refusal table spells this number out, so the two change together.
constexpr uid_t kNobody = 65534;

// `context` must be the vector given to SetMessageHandler; the line is copied into it.
void collect(const char *line, void *context)
{
    static_cast<std::vector<std::string> *>(context)->push_back(line);
}

// The process's environment for one test, put back afterwards.
class EnvVar {
public:
    // A null `value` removes the variable for the test.
    EnvVar(const char *name, const char *value) : name_(name)
    {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        // Copied before the change, since setenv and unsetenv may invalidate what getenv returned;
        // `had_` tells an unset variable from an empty one.
        if (had_)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

class SharedMachine : public ::testing::Test {
protected:
    // Runs after the test body's locals are destroyed, so any EnvVar has already put its variable
    // back. The record may be unopened, refused or already finished by then.
    void TearDown() override
    {
        Orvo_rs232Finish(&rec);
        // A test may leave its handler set, and that handler points at `messages`, which dies with
        // the fixture.
        Orvo_rs232SetMessageHandler(nullptr, nullptr);
    }

    // Opens COM `port` on `device`, collecting the driver's messages.
    int open(int port, const std::string &device)
    {
        assignPort(port, device);
        // Only the latest open's messages are kept, so a test that opens twice cannot match text
        // from the first.
        messages.clear();
        Orvo_rs232SetMessageHandler(collect, &messages);
        int rc = Orvo_rs232Init(&rec, port, 9600, ORVO_PARITY_NONE, 8, 1, 0.3, 0);
        Orvo_rs232SetMessageHandler(nullptr, nullptr);
        return rc;
    }

    std::string allMessages() const
    {
        std::string all;
        for (const std::string &m : messages)
            all += m + "\n";
        return all;
    }

    Rs232Port rec{};
    std::vector<std::string> messages;
};

TEST_F(SharedMachine, WithoutARuntimeDirectoryTheLinkGoesInAPrivateOne)
{
    ReachableDir shared;
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    EnvVar runtime("XDG_RUNTIME_DIR", nullptr);
    EnvVar tmp("TMPDIR", shared.path().c_str());
    // Another user takes the name a fixed scheme would use.
    const std::string planted = shared.path() + "/Orvo_COM5";
    auto plant = [&] { return symlink("/dev/pts/planted", planted.c_str()) == 0 ? 0 : 1; };
    // Only root can act as another user; otherwise the link is planted by this same user and the
    // rest of the test still holds.
    ASSERT_EQ(RunInChild(plant, geteuid() == 0), 0);

    ASSERT_EQ(open(5, "pty"), 1) << allMessages();
    const std::string mine = shared.path() + "/orvo-" + std::to_string(geteuid());
    EXPECT_EQ(linkTarget(mine + "/Orvo_COM5").rfind("/dev/pts/", 0), 0u) << allMessages();
    // lstat does not follow links, so a symlink standing in for the directory would fail the
    // S_ISDIR check.
    struct stat st{};
    ASSERT_EQ(lstat(mine.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(linkTarget(planted), "/dev/pts/planted");
}

TEST_F(SharedMachine, ADirectoryOthersCanWriteInIsRefusedWithTheReason)
{
    const bool root = geteuid() == 0;
    // The sticky row differs from the default link's case: a directory named outright must itself
    // be closed to others, while under TMPDIR a private subdirectory is made. The last row's 0755
    // lets only the owner write, so ownership alone explains that refusal.
    const struct {
        const char *name;
        mode_t mode;
        bool ownedByNobody; // needs root
        const char *why;
    } cases[] = {
        {"world-writable", 0777, false, "others can write in it"},
        {"sticky like /tmp", 01777, false, "others can write in it"},
        {"group-writable", 0770, false, "others can write in it"},
        {"another user's", 0755, true, "belongs to another user (uid 65534)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ownedByNobody && !root)
            continue;
        TempDir parent;
        const std::string dir = parent.path() + "/links";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask (0777 under 022 gives 0755); chmod sets it exactly.
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        if (c.ownedByNobody) {
            ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
        }
        EXPECT_EQ(open(6, "pty:" + dir + "/COM6"), 0);
        EXPECT_NE(allMessages().find(dir), std::string::npos) << allMessages();
        EXPECT_NE(allMessages().find(c.why), std::string::npos) << allMessages();
        struct stat st{};
        EXPECT_NE(lstat((dir + "/COM6").c_str(), &st), 0) << "nothing published";
    }

    // The private directory of the default link, made first by someone else.
    if (!root)
        return;
    ReachableDir shared;
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    EnvVar runtime("XDG_RUNTIME_DIR", nullptr);
    EnvVar tmp("TMPDIR", shared.path().c_str());
    // The name ends in the effective uid, which is 0 here because only root gets this far.
    const std::string taken = shared.path() + "/orvo-0";
    ASSERT_EQ(RunInChild([&] { return mkdir(taken.c_str(), 0700) == 0 ? 0 : 1; }, true), 0);
    EXPECT_EQ(open(6, "pty"), 0);
    EXPECT_NE(allMessages().find(taken + ": it belongs to another user"), std::string::npos)
        << allMessages();
}

TEST_F(SharedMachine, ASecondInstanceIsRefusedUntilTheFirstEndsEvenByKill)
{
    TempDir dir;
    const std::string link = dir.path() + "/COM9";
    assignPort(9, "pty:" + link);
    const char *argv[] = {SERIAL_PORT_HOLDER, "9", "wait", nullptr};
    pid_t holder = 0;
    ASSERT_EQ(posix_spawn(&holder, SERIAL_PORT_HOLDER, nullptr, nullptr,
                          const_cast<char **>(argv), environ),
              0);
    // posix_spawn returns before the holder has opened its port, so the link is polled every 10 ms
    // for up to 20 s.
    const double until = wallSeconds() + 20.0;
    while (linkTarget(link).empty() && wallSeconds() < until)
        usleep(10000);
    const std::string first = linkTarget(link);
    ASSERT_FALSE(first.empty());

    EXPECT_EQ(open(9, "pty:" + link), 0);
    EXPECT_NE(allMessages().find(link + " is held by another instance (process " +
                                 std::to_string(holder) + ")"),
              std::string::npos)
        << allMessages();
    EXPECT_EQ(linkTarget(link), first) << "the first instance keeps its link";

    // SIGKILL cannot be caught, so the holder gets no chance to remove anything; waitpid then
    // makes sure it is gone before the port is opened again.
    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_EQ(open(9, "pty:" + link), 1) << allMessages();
    EXPECT_EQ(linkTarget(link).rfind("/dev/pts/", 0), 0u);
    Orvo_rs232Finish(&rec);
    struct stat st{};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    EXPECT_NE(lstat((link + ".lock").c_str(), &st), 0) << "the lock goes with the link";
}

// Debian mounts /dev/pts with gid=5,mode=620: the tty group may write to
// every new terminal. A private mount of that kind shows the far end is the
// user's alone all the same.
TEST_F(SharedMachine, TheFarEndIsTheUsersAloneWhateverTheMount)
{
    TempDir dir;
    const std::string link = dir.path() + "/COM7";
    assignPort(7, "pty:" + link);
    // Exit codes: 77 the mounts could not be made, 2 the open failed, 1 the mode or owner is
    // wrong, 0 all is well.
    const int rc = RunInChild([&] {
        // The order matters: mounts are made private first so that later ones do not spread
        // outside, then the new devpts is mounted, then its ptmx is bound over /dev/ptmx so that
        // new terminals come from it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620,gid=5") != 0 ||
            mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0)
            return 77;
        Rs232Port port{};
        if (Orvo_rs232Init(&port, 7, 9600, ORVO_PARITY_NONE, 8, 1, 0.3, 0) != 1)
            return 2;
        struct stat st{};
        // stat follows the link to the terminal itself, which must show 0600 and not the mount's
        // 0620; checked before Finish, while the port is open.
        const bool alone = stat(link.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600 &&
                           st.st_uid == geteuid();
        Orvo_rs232Finish(&port);
        return alone ? 0 : 1;
    });
    if (rc == 77)
        GTEST_SKIP() << "cannot mount a private /dev/pts here (needs root in a mount namespace)";
    EXPECT_EQ(rc, 0) << (rc == 1 ? "far end open to others" : "open failed");
}

} // namespace

namespace {

TEST_F(SharedMachine, WritesWithNoControllerAreReportedAsDropped)
{
    TempDir dir;
    const std::string link = dir.path() + "/COM8";
    assignPort(8, "pty:" + link);
    // Set by hand because open() removes the handler on return, and the messages wanted here come
    // from later calls.
    Orvo_rs232SetMessageHandler(collect, &messages);
    ASSERT_EQ(Orvo_rs232Init(&rec, 8, 9600, ORVO_PARITY_NONE, 8, 1, 0.3, 0), 1);
    messages.clear();
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "1.5\r\n"), 1);
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "2.5\r\n"), 1);
    // Two writes, one message: the warning is not repeated for the second.
    EXPECT_EQ(messages, std::vector<std::string>{"COM8: no controller connected to " + link +
                                                 "; what is written is dropped until one connects"});
    PortClient client(link);
    client.send("*IDN?\n");
    ASSERT_EQ(Orvo_rs232Rd(&rec, 0), 1);
    ASSERT_EQ(Orvo_rs232Wrt(&rec, "id\r\n"), 1);
    EXPECT_EQ(client.receive(1.0, 4), "id\r\n");
    ASSERT_EQ(messages.size(), 2u);
    // 10 is the two dropped replies of 5 bytes each, CR and LF included; the delivered "id" line
    // is not counted.
    EXPECT_EQ(messages[1], "COM8: a controller is connected to " + link +
                               "; 10 bytes written before were dropped");
}

} // namespace
