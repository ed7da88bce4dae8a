// A timer of the engine's loop that calls once, then stops: for work that
// falls due at a moment of its own (a deadline, a held line), not at a tick.
#pragma once

#include <algorithm>

#include "orvo_event_loop.h"

namespace orvo::engine {

class OneShot {
public:
    OneShot() = default;
    // An owner that outlives the loop stops it first (the loop's calls are
    // not for static destruction).
    ~OneShot() { stop(); }
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;

    // Calls `onTime` once, `ms` milliseconds from now (at least 1; never
    // sooner); started again before that, it starts over.
    void start(int ms, EventLoop::Call onTime)
    {
        stop();
        id_ = eventLoop()->startTimer(std::max(ms, 1), [this, onTime = std::move(onTime)] {
            // Stopped first: the call may start it again.
            EventLoop::Call call = onTime;
            stop();
            call();
        });
    }
    // Safe from inside its own call, and when not started.
    void stop()
    {
        if (id_ != 0)
            eventLoop()->stopTimer(id_);
        id_ = 0;
    }
    bool active() const { return id_ != 0; }

private:
    int id_ = 0;
};

} // namespace orvo::engine
