// The event loop interface itself, on whichever loop the engine runs (Qt
// with widgets, Asio in the lean run): both directions of one descriptor,
// a watch or timer that ends itself, a one-shot timer, and quit across
// nested runs.
#include "orvo_engine.h"
#include "orvo_event_loop.h"
#include "orvo_one_shot.h"
#include "orvo_clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using orvo::engine::EventLoop;
using orvo::engine::eventLoop;
using orvo::engine::OneShot;

namespace {

// Ends the innermost run after `ms` unless the test ended it; returns the
// timer to stop.
int safetyQuit(int ms)
{
    return eventLoop()->startTimer(ms, [] { eventLoop()->quit(-100, true); });
}

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    }
    ~SocketPair()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

} // namespace

TEST(LoopInterface, BothDirectionsOfOneDescriptorAndAWatchThatEndsItself)
{
    EventLoop *loop = eventLoop();
    ASSERT_NE(loop, nullptr);
    SocketPair pair;
    const int near = pair.fds[0], far = pair.fds[1];
    // The near end cannot write until the far end reads.
    char block[4096] = {};
    while (write(near, block, sizeof block) > 0) {
    }

    static std::string events;
    events.clear();
    static int readId, writeId, farFd;
    farFd = far;
    readId = loop->watch(near, EventLoop::Direction::Readable, [near] {
        char c;
        if (read(near, &c, 1) == 1)
            events += std::string("read ") + c + ";";
        // Ends itself; the writable watch of the same descriptor goes on.
        eventLoop()->unwatch(readId);
        // Now the far end drains, and the near end becomes writable.
        char buf[65536];
        while (read(farFd, buf, sizeof buf) > 0) {
        }
    });
    writeId = loop->watch(near, EventLoop::Direction::Writable, [] {
        events += "writable;";
        eventLoop()->unwatch(writeId);
        eventLoop()->quit(4);
    });
    ASSERT_GT(readId, 0);
    ASSERT_GT(writeId, 0);
    ASSERT_NE(readId, writeId);
    // Not writable yet: nothing to do until the far end speaks.
    loop->processFor(100);
    EXPECT_EQ(events, "");
    ASSERT_EQ(write(far, "x", 1), 1);
    const int safety = safetyQuit(20000);
    EXPECT_EQ(loop->run(), 4);
    loop->stopTimer(safety);
    EXPECT_EQ(events, "read x;writable;");
    // Ended watches stay quiet, and ending one twice is harmless.
    ASSERT_EQ(write(far, "y", 1), 1);
    loop->processFor(100);
    EXPECT_EQ(events, "read x;writable;");
    loop->unwatch(readId);
}

TEST(LoopInterface, ADisabledWatchWaitsAndATimerStopsItself)
{
    EventLoop *loop = eventLoop();
    SocketPair pair;
    static int calls = 0, ticks = 0, timerId = 0;
    calls = ticks = 0;
    const int watchId = loop->watch(pair.fds[0], EventLoop::Direction::Readable,
                                    [] { ++calls; });
    loop->enableWatch(watchId, false);
    ASSERT_EQ(write(pair.fds[1], "z", 1), 1);
    loop->processFor(100);
    EXPECT_EQ(calls, 0) << "a disabled watch is quiet";
    // Enabled again, it is called while the byte stays unread (level).
    loop->enableWatch(watchId, true);
    timerId = loop->startTimer(10, [] {
        if (++ticks == 3) {
            eventLoop()->stopTimer(timerId);
            eventLoop()->quit(0);
        }
    });
    const int safety = safetyQuit(20000);
    EXPECT_EQ(loop->run(), 0);
    loop->stopTimer(safety);
    loop->unwatch(watchId);
    EXPECT_EQ(ticks, 3);
    EXPECT_GE(calls, 2) << "called again while still readable";
    loop->processFor(50);
    EXPECT_EQ(ticks, 3) << "a stopped timer ticks no more";
}

TEST(LoopInterface, QuitAllEndsEveryNestedRunWithItsCode)
{
    EventLoop *loop = eventLoop();
    static int inner = 0;
    inner = 0;
    static int outerTimer = 0;
    outerTimer = loop->startTimer(10, [] {
        eventLoop()->stopTimer(outerTimer);
        const int id = eventLoop()->startTimer(10, [] { eventLoop()->quit(8, true); });
        inner = eventLoop()->run();
        eventLoop()->stopTimer(id);
    });
    const int safety = safetyQuit(20000);
    EXPECT_EQ(loop->run(), 8);
    loop->stopTimer(safety);
    EXPECT_EQ(inner, 8);
}

TEST(LoopInterface, AOneShotCallsOnceWhenDueAndStartsOverWhenStartedAgain)
{
    EventLoop *loop = eventLoop();
    static std::vector<std::string> calls;
    static double began;
    calls.clear();
    auto at = [](const char *name) {
        return [name] {
            calls.push_back(std::string(name) + (Timer() - began >= 0.029 ? "" : " early"));
        };
    };
    began = Timer();
    OneShot once, restarted, stopped, again;
    auto dropped = std::make_unique<OneShot>();
    once.start(30, at("once"));
    restarted.start(20, at("restarted first"));
    restarted.start(40, at("restarted"));
    stopped.start(10, at("stopped"));
    stopped.stop();
    dropped->start(10, at("dropped"));
    dropped.reset();
    // Started again from inside its own call, as a caller with more due does.
    again.start(30, [&again] {
        calls.push_back("again");
        again.start(1, [] {
            calls.push_back("again twice");
            eventLoop()->quit(5);
        });
    });
    const int safety = safetyQuit(20000);
    EXPECT_EQ(loop->run(), 5);
    loop->stopTimer(safety);
    loop->processFor(100);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"again", "again twice", "once", "restarted"}));
    EXPECT_FALSE(once.active() || restarted.active() || again.active()) << "done once called";
    EXPECT_LT(Timer() - began, 5.0) << "called when due, not late";
}
