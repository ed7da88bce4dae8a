// The control channel's parts that the end-to-end tests cannot reach in
// seconds: the record's ring overflowing, each fault's effect on a line,
// and how the control socket is made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "control_address.h"
#include "events.h"
#include "faults.h"
#include "test_environment.h"

using nlohmann::json;

// Reads the event log back through sequence cursors, passes single lines through armed faults, and
// makes the control socket again and again while a second thread watches the process's mode mask.
// The event log and the armed faults belong to the process, not to a test, so state carries over
// between tests. This first test expects exact sequence numbers and so needs a log nothing has
// written to yet. The next one takes its start from the log as it finds it, and the fault test
// clears before it arms.
TEST(EventRing, AReaderThatFellBehindIsToldHowManyItMissed)
{
    for (size_t i = 0; i < EVENT_RING + 5; i++)
        Record_Control("device.set");

    // Numbering starts at 1 and 0 means nothing read yet. The five extra records pushed out
    // numbers 1 to 5, so the oldest one left is 6.
    json got = Events_Since(0, EVENT_RING);
    EXPECT_EQ(got["missed"], 5);
    ASSERT_EQ(got["events"].size(), EVENT_RING);
    EXPECT_EQ(got["events"][0]["seq"], 6);
    EXPECT_EQ(got["next"], EVENT_RING + 5);

    // The cursor is the last number already seen, so this page holds EVENT_RING + 1 to EVENT_RING
    // + 3 and two newer events stay for the next call.
    json page = Events_Since(EVENT_RING, 3);
    EXPECT_EQ(page["missed"], 0);
    ASSERT_EQ(page["events"].size(), 3u);
    EXPECT_EQ(page["events"][0]["seq"], EVENT_RING + 1);
    EXPECT_EQ(page["next"], EVENT_RING + 3) << "a page ends where the next begins";

    json none = Events_Since(EVENT_RING + 5, 10);
    EXPECT_TRUE(none["events"].empty());
    EXPECT_EQ(none["next"], EVENT_RING + 5);
}

TEST(EventRing, AReaderOfOneTypeGetsThoseAndMovesPastTheOthers)
{
    // Past the end: `next` is the last event so far.
    const unsigned long long start = Events_Since(~0ULL >> 11, 1)["next"];
    // These four get start + 1 to start + 4 in one shared numbering: control events at 1 and 3,
    // interface events at 2 and 4.
    Record_Control("device.set");
    Record_Interface(0);
    Record_Control("simulation.pause");
    Record_Interface(1);

    json controls = Events_Since(start, EVENT_RING, SIZE_MAX, "control");
    ASSERT_EQ(controls["events"].size(), 2u);
    EXPECT_EQ(controls["events"][1]["method"], "simulation.pause");
    EXPECT_EQ(controls["next"], start + 4) << "the interface event after it was looked at too";

    // With room for one event the scan must stop at start + 2. Moving on to start + 4 would lose
    // the second interface event for this reader.
    json one = Events_Since(start, 1, SIZE_MAX, "interface");
    ASSERT_EQ(one["events"].size(), 1u);
    EXPECT_EQ(one["next"], start + 2) << "a full page ends at its last event";
    EXPECT_TRUE(Events_Since(start, EVENT_RING, SIZE_MAX, "fault")["events"].empty());
    EXPECT_EQ(Events_Since(start, EVENT_RING, SIZE_MAX, "fault")["next"], start + 4);
}

TEST(FaultKinds, EachShapesTheLinesItActsOn)
{
    struct Case {
        json fault;
        int kind;
        std::string line;
        std::string sent;
        double delay;
    };
    // Truncating "ERROR\r\n" to 2 bytes loses its terminator too, while 99 is past the end and
    // leaves the line whole. The idn and offset faults pass over lines of other kinds. Adding 1 to
    // 3e+10 does not show in six digits, and a sigma of 1e-300 is too small to move 0.5, which
    // keeps the noise row repeatable.
    const Case cases[] = {
        {{{"kind", "no_response"}}, LINE_STREAM, "1.5\r\n", "", 0},
        {{{"kind", "delay"}, {"seconds", 0.25}}, LINE_REPLY, "OK\r\n", "OK\r\n", 0.25},
        {{{"kind", "truncate"}, {"bytes", 2}}, LINE_REPLY, "ERROR\r\n", "ER", 0},
        {{{"kind", "truncate"}, {"bytes", 99}}, LINE_REPLY, "OK\r\n", "OK\r\n", 0},
        {{{"kind", "drop_terminator"}}, LINE_VALUES, "1 2\r\n", "1 2", 0},
        {{{"kind", "extra_terminator"}}, LINE_REPLY, "OK\r\n", "OK\r\n\r\n", 0},
        {{{"kind", "idn"}, {"value", "X"}}, LINE_IDENTITY, "Orvo\r\n", "X\r\n", 0},
        {{{"kind", "idn"}, {"value", "X"}}, LINE_REPLY, "OK\r\n", "OK\r\n", 0},
        {{{"kind", "offset"}, {"value", 1}}, LINE_STREAM, "1.5 -2 3e+10 4\r\n",
         "2.5 -1 3e+10 5\r\n", 0},
        {{{"kind", "offset"}, {"value", 1}}, LINE_REPLY, "TEMP\r\n", "TEMP\r\n", 0},
        {{{"kind", "noise"}, {"sigma", 1e-300}}, LINE_VALUES, "0.5\r\n", "0.5\r\n", 0},
    };
    for (const Case &c : cases) {
        // Without this the fault of the row before could still be armed and shape this line as
        // well.
        Faults_Clear(0);
        Faults_Inject(c.fault);
        Fault_Outcome out = Faults_Apply(c.line.c_str(), c.kind);
        EXPECT_EQ(out.bytes, c.sent) << c.fault.dump();
        EXPECT_EQ(out.delay, c.delay) << c.fault.dump();
        EXPECT_FALSE(out.hangUp);
    }

    // Counted faults end by themselves; a disconnect acts once.
    Faults_Clear(0);
    Faults_Inject({{"kind", "no_response"}, {"count", 2}});
    // The fault armed first takes the lines until its count runs out: A and B are swallowed, and
    // only C reaches the disconnect.
    Faults_Inject({{"kind", "disconnect"}});
    EXPECT_EQ(Faults_Apply("A\r\n", LINE_REPLY).bytes, "");
    EXPECT_EQ(Faults_Apply("B\r\n", LINE_REPLY).bytes, "");
    EXPECT_TRUE(Faults_Apply("C\r\n", LINE_REPLY).hangUp);
    EXPECT_EQ(Faults_Armed(), 0);
    EXPECT_EQ(Faults_Apply("D\r\n", LINE_REPLY).bytes, "D\r\n");
}

// The control socket is made the user's alone without changing the
// process's file mode mask, which the port threads share: a thread that
// reads the mask meanwhile never sees it changed.
TEST(ControlSocket, IsMadePrivateWithoutTouchingTheProcessMask)
{
    TempDir dir;
    // umask returns the old mask, kept for the end. Under 022 a plain bind would leave the socket
    // file at 0755, so the 0600 below has to come from ListenControl.
    const mode_t mask = umask(022);
    std::atomic<bool> done{false}, changed{false};
    // The mask is read from /proc because umask() cannot report it without setting it, which would
    // disturb the very thing being watched.
    std::thread reader([&] {
        char want[16];
        std::snprintf(want, sizeof want, "Umask:\t%04o", 022u);
        while (!done) {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("Umask:", 0) == 0 && line != want)
                    changed = true;
        }
    });
    const std::string path = dir.file("control");
    // A short change could fall between two reads of the status file, so the socket is made up to
    // 500 times to give the reader many chances.
    for (int i = 0; i < 500 && !changed; i++) {
        ControlAddress address;
        std::string error, where;
        bool exposed = false;
        ASSERT_TRUE(ParseControlAddress(("unix:" + path).c_str(), &address, &error)) << error;
        int fd = ListenControl(address, &where, &exposed, &error);
        ASSERT_GE(fd, 0) << error;
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        close(fd);
        // Closing a Unix socket leaves its name in the file system, so it is removed for the next
        // round to bind the same path.
        unlink(path.c_str());
    }
    // The reader loops until this is set, so it comes before the join. The mask is put back only
    // after that, or the reader could take the restoring for a change.
    done = true;
    reader.join();
    umask(mask);
    EXPECT_FALSE(changed) << "the process's mask changed while the socket was made";
}
