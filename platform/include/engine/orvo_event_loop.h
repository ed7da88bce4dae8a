// The event loop under the engine: timers, descriptors that became readable
// or writable, a way to run (nested, too) and to quit. Two implementations:
// one on Asio for headless runs (event_loop_asio.cpp), one on Qt inside the
// widget module, used where windows are shown (event_loop_qt.cpp). Everything
// runs on the thread that runs the loop; none of these calls is thread-safe.
#pragma once

#include <functional>
#include <memory>

namespace orvo::engine {

class EventLoop {
public:
    using Call = std::function<void()>;
    enum class Direction { Readable, Writable };

    virtual ~EventLoop() = default;

    // Calls `onTick` every `ms` milliseconds (at least 1) while the loop
    // runs, until stopTimer; a late tick does not make the next one early.
    // Returns the timer's id (> 0).
    virtual int startTimer(int ms, Call onTick) = 0;
    // Safe from inside the timer's own tick; an unknown id is ignored.
    virtual void stopTimer(int id) = 0;

    // Calls `onReady` whenever `fd` is ready in `direction`, again and again
    // while it stays so (level-triggered), until the watch is ended. At most
    // one watch per descriptor and direction. Returns the watch's id (> 0).
    virtual int watch(int fd, Direction direction, Call onReady) = 0;
    // Windows: calls `onReady` whenever the waitable object `handle` (a
    // manual-reset event) is signaled, again while it stays so, as watch
    // does for a descriptor (enableWatch and unwatch alike; the handle stays
    // its owner's). Returns the watch's id (> 0), or 0 where the loop waits
    // on no such objects (POSIX, Qt's loop).
    virtual int watchSignaled(void *handle, Call onReady)
    {
        (void)handle, (void)onReady;
        return 0;
    }
    // A disabled watch is quiet until enabled again.
    virtual void enableWatch(int id, bool enabled) = 0;
    // Ends a watch before its descriptor is closed; safe from inside its
    // own call, whose objects live until that call returns.
    virtual void unwatch(int id) = 0;

    // Runs until quit; may be called from inside a call it runs (a nested
    // loop). Returns the code given to quit.
    virtual int run() = 0;
    // Ends the innermost run with `code`; with `all`, every run (each
    // returns `code` once the ones inside it have).
    virtual void quit(int code, bool all = false) = 0;
    // Handles what falls due for about `ms` milliseconds, outside run (tests).
    virtual void processFor(int ms) = 0;
    // "asio" or "qt".
    virtual const char *name() const = 0;
};

// The engine's loop; null before InitEngine.
EventLoop *eventLoop();

// A loop without Qt, on Asio.
std::unique_ptr<EventLoop> makeAsioLoop();

// One direction of one descriptor, watched for as long as this object lives.
class Watch {
public:
    Watch(int fd, EventLoop::Direction direction, EventLoop::Call onReady)
        : id_(eventLoop()->watch(fd, direction, std::move(onReady))) {}
    ~Watch() { eventLoop()->unwatch(id_); }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    void setEnabled(bool enabled) { eventLoop()->enableWatch(id_, enabled); }

private:
    int id_;
};

} // namespace orvo::engine
