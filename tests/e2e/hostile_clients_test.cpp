// Careless and hostile clients against the real program: one that never
// reads what it asks for, lines that reach nobody, and the control
// channel's limits.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "faults.h"
#include "orvo_clock.h"
#include "orvo_control.h"
#include "serial_client.h"
#include "simulator_process.h"
#include "test_environment.h"

using nlohmann::json;

namespace {

// Runs the real simulator as a child process and works on it from two sides, a serial controller
// on its virtual port and JSON-RPC clients on its control channel. The Hostile tests share a
// fixture with one process and one client of each kind, and they call Start before using them. The
// token, tool and shared-machine tests set up their own processes, raw sockets and directories,
// because how a connection or a start is refused is what they check. Much of the proof comes from
// comparing counters, event sequence numbers or timings taken before and after the abuse.
const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

// Holds one simulator with a control client and a controller. The process is started by Start and
// not by a SetUp, since the tests pass different arguments. Members are destroyed in reverse
// order, so both clients go before the process they talk to.
class Hostile : public ::testing::Test {
protected:
    void Start(const std::vector<std::string> &args = {})
    {
        // The environment must be set before the start, as the child takes it over then. Each wait
        // below comes before the connection that needs it: the control socket has to be listening
        // and the port's link has to exist.
        address = "unix:" + sim.root() + "/run/control";
        sim.setEnv("ORVO_CONTROL", address);
        sim.start(args);
        ASSERT_TRUE(sim.waitForStderr("control: listening on " + address)) << sim.stderrText();
        ASSERT_TRUE(sim.waitForLink(1)) << sim.stderrText();
        ASSERT_TRUE(control.connect(address));
        ASSERT_TRUE(controller.open(sim.comLink(1)));
        // A full round trip shows that the port is being served, so a later failure belongs to the
        // test's own load and not to a slow start.
        ASSERT_EQ(controller.ask("*IDN?\n"), identity);
    }

    // The first event of `type` after `since` within `seconds`; null if none.
    json EventAfter(unsigned long long since, const std::string &type, double seconds = 20.0)
    {
        // Polls until an event matches or the time is up. Callers test the result with
        // is_object(), which the null returned at the end fails.
        Deadline deadline(seconds);
        while (!deadline.expired()) {
            json got = control.result("events.get", {{"since", since}});
            for (const json &e : got["events"])
                if (e["type"] == type)
                    return e;
            // Moves on to the reply's `next`, so the following poll need not go through the events
            // already looked at.
            since = got["next"].get<unsigned long long>();
            Delay(0.05);
        }
        return nullptr;
    }

    SimulatorProcess sim;
    std::string address;
    ControlClient control;
    SerialClient controller;
};

TEST_F(Hostile, AControllerThatNeverReadsStallsNothing)
{
    Start({"--replies", "line"});
    ASSERT_EQ(controller.query(":FUNC ALL\n"), "OK\r\n");
    // Long replies, never read: the controller's queue fills many times over.
    const int queries = 6000;
    // 6000 queries of 7 bytes make one write of 42,000 bytes; the replies are what pile up.
    std::string burst;
    for (int i = 0; i < queries; i++)
        burst += ":DATA?\n";
    // Read after the set-up's own commands, so the loop below waits for growth by 6000 and not for
    // an absolute count.
    unsigned long long before = control.result("counters.get")["commands"];
    ASSERT_TRUE(controller.write(burst));

    double worst = 0.0;
    Deadline deadline(90.0);
    unsigned long long done = before;
    // The polling is itself the measurement. There is no pause between requests, so the control
    // channel is asked all through the burst and `worst` keeps its slowest answer. The deadline
    // turns a stall into a failed comparison below instead of an endless loop.
    while (done < before + queries && !deadline.expired()) {
        double asked = Timer();
        json counters = control.result("counters.get");
        worst = std::max(worst, Timer() - asked);
        done = counters["commands"];
    }
    // Equality, not a lower bound: a query lost and a query counted twice both fail here.
    EXPECT_EQ(done, before + queries) << "every query answered";
    EXPECT_LT(worst, 1.0) << "the control channel waited on the controller";
    std::printf("worst control answer while the controller read nothing: %.3f s\n", worst);

    // What it never read went to make room and is counted apart; what it
    // reads now is whole lines, and it is answered as before.
    json counters = control.result("counters.get");
    EXPECT_GT(counters["bytes_dropped"].get<long long>(), 0) << counters.dump();
    // Throws away the replies still queued, so that the next line read belongs to the new
    // question.
    controller.drain();
    EXPECT_EQ(controller.query("*IDN?\n"), identity);
    EXPECT_TRUE(sim.running());
}

// Lines that reach nobody are not counted as sent: each is a `dropped`
// event with its reason, counted apart.
TEST_F(Hostile, LinesNobodyReceivedAreCountedApart)
{
    // `how` picks the action and labels the trace; `reason` is the text the event must carry. The
    // two are the same only for the cut line.
    const struct {
        const char *how;
        const char *reason;
    } cases[] = {{"controller leaves", "no controller"}, {"line cut", "line cut"}};
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // Start opened the controller for the first case. Each case ends with it closed, so the
        // second one opens it anew.
        if (!controller.isOpen()) {
            ASSERT_TRUE(controller.open(sim.comLink(1)));
        }
        control.result("device.set", {{"continuous", true}});
        ASSERT_FALSE(controller.readLine(10.0).empty()) << "streaming";
        // Taken once a stream line has arrived and before the break, so a dropped event found
        // after this point comes from the break and not from the start of streaming.
        unsigned long long since = control.result("events.get")["next"];
        if (std::string(c.how) == "line cut")
            control.result("interface.disconnect");
        else
            controller.close();
        json dropped = EventAfter(since, "dropped");
        ASSERT_TRUE(dropped.is_object()) << sim.stderrText();
        EXPECT_EQ(dropped["reason"], c.reason);
        EXPECT_EQ(dropped["kind"], "stream");

        // From now on only the dropped count moves.
        json first = control.result("counters.get");
        // Searching from the first event's own seq asks for a further dropped line and does not
        // find the same event again.
        ASSERT_TRUE(EventAfter(dropped["seq"], "dropped").is_object());
        json later = control.result("counters.get");
        EXPECT_EQ(later["stream_lines"], first["stream_lines"]);
        EXPECT_EQ(later["bytes_out"], first["bytes_out"]);
        EXPECT_GT(later["lines_dropped"], first["lines_dropped"]);
        EXPECT_GT(later["bytes_dropped"], first["bytes_dropped"]);

        // Streaming stops before the line is restored, so each case starts from a silent port and
        // its first line read proves that streaming was switched on again.
        control.result("device.set", {{"continuous", false}});
        if (std::string(c.how) == "line cut")
            control.result("interface.connect");
        controller.close();
    }
}

// A TCP control channel: where it listens and the token file its line names.
struct TcpChannel {
    std::string where, tokenFile;
    // Stays 0 when the start-up text never came. Callers check this or the token path before they
    // go on.
    int port = 0;
};

// Starts the program and reads the channel's details from its standard error. It returns an empty
// channel on failure because gtest's ASSERT macros work only in functions returning void; the
// caller does the asserting.
TcpChannel StartTcp(SimulatorProcess &sim, const std::vector<std::string> &args = {})
{
    sim.start(args);
    TcpChannel channel;
    if (!sim.waitForStderr("control: listening on tcp:127.0.0.1:") ||
        !sim.waitForStderr("token in "))
        return channel;
    std::string text = sim.stderrText();
    size_t at = text.find("tcp:127.0.0.1:");
    // The address runs up to the next space, and the port is what follows its last colon: an
    // address ending in `:40123` gives 40123.
    channel.where = text.substr(at, text.find(' ', at) - at);
    channel.port = std::stoi(channel.where.substr(channel.where.rfind(':') + 1));
    // The 9 skips the length of "token in ". The path ends at a closing bracket followed by a line
    // end, so spaces inside it do no harm.
    size_t file = text.find("token in ", at) + 9;
    channel.tokenFile = text.substr(file, text.find(")\n", file) - file);
    return channel;
}

// A raw connection that sends `line` first: the reply, and (`refused`)
// whether the channel then closed.
std::pair<json, bool> FirstLine(int port, const std::string &line, bool refused = true)
{
    // A bare socket, because ControlClient finds and gives the token by itself, and here the very
    // first line has to be the test's choice.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return {nullptr, false};
    }
    ControlSend(fd, line + "\n");
    std::string pending;
    // With exceptions turned off, an empty or broken reply becomes a discarded value, and the
    // caller's comparison fails instead of the test being thrown out of.
    json reply = json::parse(ControlReadLine(fd, &pending, 10.0), nullptr, false);
    // The second read is made only when a refusal is expected. After a granted token there is no
    // close to wait for, and the read could use up its 10 seconds.
    bool closed = refused && ControlReadLine(fd, &pending, 10.0).empty();
    close(fd);
    return {reply, closed};
}

// A file that cannot be opened reads as empty, so a missing file shows up in the caller's check of
// size or content.
std::string ReadAll(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

} // namespace

TEST(ControlToken, ATcpChannelServesOnlyWhoGivesTheToken)
{
    SimulatorProcess sim;
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The real
    // number comes from the line the program prints.
    sim.setEnv("ORVO_CONTROL", "tcp:0");
    TcpChannel channel = StartTcp(sim);
    ASSERT_GT(channel.port, 0) << sim.stderrText();
    // Made at start, in the runtime directory, for the owner alone.
    EXPECT_EQ(channel.tokenFile,
              sim.root() + "/run/Orvo_control-" + std::to_string(channel.port) + ".token");
    struct stat st{};
    ASSERT_EQ(stat(channel.tokenFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string token = ReadAll(channel.tokenFile);
    // 32 characters of token and the line end, which is removed before the token goes into a
    // request.
    ASSERT_EQ(token.size(), 33u) << token;
    token.pop_back();

    const std::string auth = R"({"jsonrpc":"2.0","id":1,"method":"auth","params":{"token":")";
    // In order: another method before auth, a wrong token of the right length, the token short of
    // its first character, auth without parameters, the right token wrapped in a batch, and a line
    // that is not JSON. All must get the same answer, so the reply does not tell which part was
    // wrong.
    const std::string refused[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"faults.inject","params":{"kind":"idn","value":"FAKE"}})",
        auth + std::string(token.size(), '0') + R"("}})",
        auth + token.substr(1) + R"("}})",
        R"({"jsonrpc":"2.0","id":1,"method":"auth"})",
        "[" + auth + token + R"("}}])",
        "hello",
    };
    for (const std::string &line : refused) {
        SCOPED_TRACE(line);
        auto [reply, closed] = FirstLine(channel.port, line);
        EXPECT_EQ(reply["error"]["code"], CONTROL_UNAUTHORIZED) << reply.dump();
        EXPECT_EQ(reply["error"]["message"], "unauthorized");
        EXPECT_TRUE(closed);
    }
    json granted = FirstLine(channel.port, auth + token + R"("}})", false).first;
    EXPECT_EQ(granted["result"], true) << granted.dump();
    EXPECT_EQ(granted["id"], 1);

    // The clients find the token themselves: named, by variable, by default.
    ControlClient client;
    ASSERT_TRUE(client.connect(channel.where, channel.tokenFile));
    EXPECT_EQ(client.errorCode("device.get"), 0);
    // The first refused line tried to arm an `idn` fault. An empty list shows that the refusal
    // came before the method ran, not after it.
    EXPECT_EQ(client.result("faults.list"), json::array()) << "nothing was injected";
    const std::string tool = sim.binDir() + "/orvo-control ";
    const std::string ways[] = {
        tool + "--token-file " + channel.tokenFile + " --connect " + channel.where,
        "ORVO_CONTROL_TOKEN_FILE=" + channel.tokenFile + " " + tool + "--connect " + channel.where,
        "XDG_RUNTIME_DIR=" + sim.root() + "/run " + tool + "--connect " + channel.where,
    };
    for (const std::string &way : ways) {
        SCOPED_TRACE(way);
        // popen goes through the shell, so a leading NAME=value applies to that one command.
        // Output is discarded because the exit status, which pclose returns, is all that is
        // judged.
        FILE *out = popen((way + " device.get >/dev/null 2>&1").c_str(), "r");
        int status = pclose(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(ControlToken, AChosenTokenFileIsUsedAndOneOthersCanReadIsRefused)
{
    TempDir dir;
    const std::string file = dir.path() + "/token";
    {
        FILE *f = std::fopen(file.c_str(), "w");
        // The second line shows that only the first is the secret: the token accepted below is
        // "our-own-secret" without what follows.
        std::fputs("our-own-secret\nignored\n", f);
        std::fclose(f);
    }
    // The mode fopen gives depends on the umask, so it is set outright; a file that others can
    // read would be refused at the start.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    SimulatorProcess sim;
    TcpChannel channel = StartTcp(sim, {"--control", "tcp:0", "--control-token", file});
    ASSERT_EQ(channel.tokenFile, file) << sim.stderrText();
    json granted = FirstLine(channel.port,
                             R"({"jsonrpc":"2.0","id":7,"method":"auth",)"
                             R"("params":{"token":"our-own-secret"}})",
                             false)
                       .first;
    EXPECT_EQ(granted["result"], true) << granted.dump();

    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // A second process, since the refusal is made at start: it must end by itself with a status
    // other than 0.
    SimulatorProcess loose;
    loose.start({"--control", "tcp:0", "--control-token", file});
    EXPECT_NE(loose.wait(), 0);
    EXPECT_NE(loose.stderrText().find("can be read or written by others"), std::string::npos)
        << loose.stderrText();
}

TEST(ControlToken, AUnixPeerOfAnotherAccountIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to be another account";
    ReachableDir dir;
    SimulatorProcess sim;
    const std::string path = dir.path() + "/control";
    sim.setEnv("ORVO_CONTROL", "unix:" + path);
    sim.start();
    ASSERT_TRUE(sim.waitForStderr("control: listening on unix:" + path)) << sim.stderrText();
    // Loosened by hand: the socket's mode no longer keeps others out.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // The child's status tells the outcomes apart: 0 for refused as unauthorized, 1 for any other
    // reply, 2 for no connection. A 2 would mean that file permissions stopped it and the peer
    // check was never reached. The child sends nothing; the refusal has to come unasked.
    int status = RunInChild(
        [&] {
            std::string error;
            int fd = ControlConnect(("unix:" + path).c_str(), &error);
            if (fd < 0)
                return 2;
            std::string pending;
            json reply = json::parse(ControlReadLine(fd, &pending, 10.0), nullptr, false);
            return reply.is_object() && reply["error"]["code"] == CONTROL_UNAUTHORIZED ? 0 : 1;
        },
        true);
    EXPECT_EQ(status, 0);
    // The owner is still served on the same socket, so it is the account that was refused and not
    // the loosened mode.
    ControlClient own;
    ASSERT_TRUE(own.connect("unix:" + path));
    EXPECT_EQ(own.errorCode("device.get"), 0);
}

// The control channel's limits come before the work: a line of many costly
// requests, a flood of notifications, clients that hold half a line.
TEST_F(Hostile, TheControlChannelsLimitsComeBeforeTheWork)
{
    Start({"--replies", "line"});
    // A full event ring: three events a query.
    std::string queries;
    // 4000 queries at three events each make 12,000 events, so each events.get below is a costly
    // request.
    for (int i = 0; i < 4000; i++)
        queries += ":FUNC?\n";
    unsigned long long before = control.result("counters.get")["commands"];
    ASSERT_TRUE(controller.write(queries));
    Deadline filled(60.0);
    while (control.result("counters.get")["commands"] < before + 4000 && !filled.expired())
        Delay(0.05);
    controller.drain();

    const std::string eventsGet = R"({"jsonrpc":"2.0","id":1,"method":"events.get"})";
    // Builds one line holding a JSON array of n equal requests. The comma goes before each element
    // but the first: n = 2 gives [a,b] and a line end.
    auto batchOf = [&](int n) {
        std::string line = "[";
        for (int i = 0; i < n; i++)
            line += (i ? "," : "") + eventsGet;
        return line + "]\n";
    };
    long memoryBefore = sim.residentKb();
    double asked = Timer();
    ASSERT_TRUE(control.sendRaw(batchOf(300)));
    json tooMany = json::parse(control.readLine(30.0), nullptr, false);
    double tooManySeconds = Timer() - asked;
    // A batch over the limit is refused as a whole, with a single error object in place of an
    // array of replies.
    EXPECT_EQ(tooMany["error"]["code"], CONTROL_INVALID_REQUEST) << tooMany.dump();
    EXPECT_NE(tooMany["error"]["message"].get<std::string>().find(
                  "at most " + std::to_string(CONTROL_MAX_BATCH)),
              std::string::npos);

    // Within the batch cap, the replies stop at the byte cap: the first
    // requests get what fits, the rest an error naming the cap.
    asked = Timer();
    ASSERT_TRUE(control.sendRaw(batchOf(CONTROL_MAX_BATCH)));
    std::string line = control.readLine(30.0);
    double capSeconds = Timer() - asked;
    EXPECT_LE(line.size(), static_cast<size_t>(CONTROL_MAX_REPLY));
    json replies = json::parse(line, nullptr, false);
    ASSERT_TRUE(replies.is_array());
    // The byte cap shortens no array: each request still has its entry, and those that no longer
    // fit carry an error in place of a result.
    ASSERT_EQ(replies.size(), static_cast<size_t>(CONTROL_MAX_BATCH));
    EXPECT_GT(replies[0]["result"]["events"].size(), 0u);
    EXPECT_NE(replies.back()["error"]["message"].get<std::string>().find(
                  std::to_string(CONTROL_MAX_REPLY) + " bytes"),
              std::string::npos)
        << replies.back().dump();
    long memoryAfter = sim.residentKb();
    std::printf("300 events.get in one line: %.3f s; %d of them: %.3f s, %zu bytes; "
                "resident %ld -> %ld KiB\n",
                tooManySeconds, int(CONTROL_MAX_BATCH), capSeconds, line.size(), memoryBefore,
                memoryAfter);
    // 200 MiB, measured across both batches, the refused one and the one cut at the byte cap.
    EXPECT_LT(memoryAfter - memoryBefore, 200 * 1024) << "KiB";

    // A flood of notifications from one client: another is served between,
    // before the flood's end, whose last notification sets the pressure. The
    // flood takes the program long enough (most of a second unsanitized)
    // that the other request, sent as it begins, comes in while it lasts
    // even on a busy machine.
    ASSERT_EQ(control.errorCode("device.set", {{"pressure", 1.0}}), 0);
    ControlClient flooder;
    ASSERT_TRUE(flooder.connect(address));
    constexpr int FLOOD = 60000;
    std::string flood;
    // Without an id, a JSON-RPC request gets no reply, so the flood costs the program work but
    // gives the flooder nothing to read. The one reply it waits for is that of the request with id
    // "last".
    for (int i = 0; i < FLOOD; i++)
        flood += R"({"jsonrpc":"2.0","method":"events.get"})" "\n";
    flood += R"({"jsonrpc":"2.0","method":"device.set","params":{"pressure":5}})" "\n";
    flood += R"({"jsonrpc":"2.0","id":"last","method":"device.get"})" "\n";
    // The flood is larger than the socket holds, so its writer waits on the
    // program; the other client asks while it does.
    asked = Timer();
    bool flooded = false;
    std::thread writer([&] { flooded = flooder.sendRaw(flood); });
    double otherAsked = Timer();
    json seen = control.result("device.get");
    double other = Timer() - otherAsked;
    // Joined before the assertion, since leaving the test with a running thread object would end
    // the whole test program. The join also makes `flooded` readable here without a lock.
    writer.join();
    ASSERT_TRUE(flooded);
    json last = json::parse(flooder.readLine(60.0), nullptr, false);
    double whole = Timer() - asked;
    std::printf("%d notifications: answered in %.3f s; another client meanwhile in %.3f s\n",
                FLOOD, whole, other);
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last["result"]["pressure"], 5.0) << last.dump();
    EXPECT_EQ(seen["pressure"], 1.0) << "the other client was answered only after the flood";
}

TEST_F(Hostile, ClientsHoldingHalfALineKeepNobodyOut)
{
    Start();
    // Gives up the fixture's own place, so that the clients below can take all CONTROL_MAX_CLIENTS
    // of them.
    control.close();
    std::vector<std::unique_ptr<ControlClient>> holders;
    for (int i = 0; i < CONTROL_MAX_CLIENTS; i++) {
        holders.push_back(std::make_unique<ControlClient>());
        ASSERT_TRUE(holders.back()->connect(address));
        // Cut in the middle of a word and without a line end, so the request never becomes
        // complete.
        ASSERT_TRUE(holders.back()->sendRaw(R"({"jsonrpc":"2.0","id":1,"meth)"));
    }
    // A newcomer asking again, as a client refused would.
    double started = Timer();
    bool served = false;
    Deadline deadline(30.0);
    while (!served && !deadline.expired()) {
        // Made anew in each round, so a refused attempt is closed before the next one begins.
        ControlClient newcomer;
        if (newcomer.connect(address)) {
            json reply = newcomer.call("device.get");
            served = reply.is_object() && reply.contains("result");
        }
        if (!served)
            Delay(0.1);
    }
    double kept = Timer() - started;
    std::printf("eight half-line clients kept a newcomer out for %.3f s\n", kept);
    EXPECT_TRUE(served);
    // The partial-line limit plus 2 seconds for the holders' connecting, the 0.1 s between
    // attempts and a loaded machine.
    EXPECT_LT(kept, CONTROL_PARTIAL_TIMEOUT + 2.0);
    // And each holder is told, then closed, by the time-out at the latest.
    for (auto &holder : holders) {
        json told = json::parse(holder->readLine(CONTROL_PARTIAL_TIMEOUT + 10.0), nullptr, false);
        EXPECT_EQ(told["error"]["code"], CONTROL_NOT_NOW) << told.dump();
        EXPECT_TRUE(holder->waitForClose());
    }
}

TEST_F(Hostile, ArmedFaultsHaveABoundAndStayCheap)
{
    Start({"--replies", "line"});
    for (int i = 0; i < FAULTS_MAX; i++)
        ASSERT_EQ(control.errorCode("faults.inject", {{"kind", "noise"}, {"sigma", 0.001}}), 0) << i;
    // One more than the bound. It must fail with an error of its own and leave the list at
    // FAULTS_MAX, which the count below confirms.
    json refused = control.call("faults.inject", {{"kind", "noise"}, {"sigma", 0.001}});
    EXPECT_EQ(refused["error"]["code"], CONTROL_NOT_NOW) << refused.dump();
    EXPECT_NE(refused["error"]["message"].get<std::string>().find(
                  "at most " + std::to_string(FAULTS_MAX)),
              std::string::npos);
    EXPECT_EQ(control.result("faults.list").size(), static_cast<size_t>(FAULTS_MAX));

    ASSERT_EQ(controller.query(":FUNC VOLT\n"), "OK\r\n");
    double worst = 0.0;
    for (int i = 0; i < 20; i++) {
        double asked = Timer();
        EXPECT_FALSE(controller.query(":DATA?\n").empty());
        // The slowest answer is judged, not the average, so that a single stall is not hidden by
        // 19 quick replies.
        worst = std::max(worst, Timer() - asked);
    }
    std::printf("%d noise faults armed: slowest :DATA? of 20 %.4f s\n", int(FAULTS_MAX), worst);
    EXPECT_LT(worst, 0.5);
    // Clearing reports exactly FAULTS_MAX, so the refused fault took no place.
    EXPECT_EQ(control.result("faults.clear")["cleared"], FAULTS_MAX);
}

TEST(ControlTool, AReplyWithoutEndFailsClearlyWithinItsBound)
{
    // A socket that answers with 64 MiB and no line end.
    SimulatorProcess tree; // for the installed tool
    TempDir dir;
    const std::string path = dir.path() + "/fake";
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // Listening before the tool starts lets its connection wait in the queue even if the thread
    // has not reached accept yet.
    ASSERT_EQ(listen(server, 1), 0);
    std::thread flood([server] {
        int fd = accept(server, nullptr, nullptr);
        std::string chunk(1 << 20, 'x');
        // MSG_NOSIGNAL makes a send to a tool that has hung up fail with an error. Without it
        // SIGPIPE would kill the test program; with it the loop ends and the thread can be joined.
        for (int i = 0; i < 64 && fd >= 0; i++)
            if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                break;
        if (fd >= 0)
            close(fd);
    });
    double started = Timer();
    std::string command = tree.binDir() + "/orvo-control --connect unix:" + path +
                          " device.get 2>" + dir.path() + "/err";
    int status = std::system(command.c_str());
    double seconds = Timer() - started;
    flood.join();
    close(server);
    rusage usage{};
    // For children, ru_maxrss is the peak of the largest one waited for, not a sum, and Linux
    // gives it in KiB. The bound below is 64 MiB, as much as the socket offers, so a tool that
    // kept the whole reply would go over it.
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(ReadAll(dir.path() + "/err").find("bytes without a line end"), std::string::npos)
        << ReadAll(dir.path() + "/err");
    std::printf("orvo-control against 64 MiB without a line end: %.3f s, children's peak "
                "%ld KiB\n", seconds, usage.ru_maxrss);
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's own memory would blur the bound
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KiB";
#endif
}

// Another account that owns a directory above ours could swap our private
// directory for one of its own: every directory up the path is checked.
TEST(SharedMachine, ADirectoryAnotherAccountCouldMoveHoldsNothingOfOurs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a directory of another account";
    ReachableDir shared;
    ASSERT_EQ(chmod(shared.path().c_str(), 0755), 0);
    const std::string theirs = shared.path() + "/theirs";
    const std::string ours = theirs + "/ours";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    // Only the parent changes hands. `ours` stays root's with mode 0700, so a check of the last
    // directory alone would find nothing amiss; the message expected below names the parent.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(mkdir(ours.c_str(), 0700), 0);
    const std::string why = theirs + " belongs to another user (uid 65534)";

    const struct {
        const char *what;
        std::vector<std::string> args;
    } cases[] = {
        {"virtual port", {"--port", "1=pty:" + ours + "/COM1"}},
        {"control socket", {"--control", "unix:" + ours + "/control"}},
        {"token file", {"--control", "tcp:0", "--control-token", ours + "/token"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SimulatorProcess sim;
        sim.start(c.args);
        EXPECT_TRUE(sim.waitForStderr(why)) << sim.stderrText();
        struct stat st{};
        // All three names are checked in each case, so a file made by the wrong path shows too.
        // lstat does not follow links, so even a COM1 link pointing nowhere would count as
        // present.
        EXPECT_NE(lstat((ours + "/COM1").c_str(), &st), 0);
        EXPECT_NE(lstat((ours + "/control").c_str(), &st), 0);
        EXPECT_NE(lstat((ours + "/token").c_str(), &st), 0);
    }
}

// A service's virtual port belongs to its own account: --port-group lets a
// controller of another account in through a group, and only then.
TEST(SharedMachine, APortGroupLetsItsMembersControlAVirtualPort)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to be another account";
    for (bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "--port-group nogroup" : "no group");
        ReachableDir dir;
        // Open for others to pass through, so that the port's own mode decides whether the child
        // gets in.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string link = dir.path() + "/COM1";
        SimulatorProcess sim;
        std::vector<std::string> args = {"--port", "1=pty:" + link};
        if (grouped)
            args.insert(args.end(), {"--port-group", "nogroup"});
        sim.start(args);
        ASSERT_TRUE(sim.waitForStderr("virtual port ready")) << sim.stderrText();
        struct stat st{};
        // stat follows the link, so the mode compared is that of the terminal device behind it:
        // 0600 alone, 0660 with the group.
        ASSERT_EQ(stat(link.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, grouped ? 0660u : 0600u);
        int status = RunInChild(
            [&] {
                SerialClient other;
                if (!other.open(link))
                    return 2;
                return other.ask("*IDN?\n") == identity ? 0 : 1;
            },
            true);
        // Without the group the status must be 2, the open itself refused; a 1 would mean that the
        // port opened and the answer was wrong.
        EXPECT_EQ(status, grouped ? 0 : 2);
    }
}
