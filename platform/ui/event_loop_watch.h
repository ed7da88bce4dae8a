// Each system's part of the Asio loop (event_loop_watch_posix.cpp, _win.cpp):
// its timers' resolution, and one descriptor (POSIX), socket or waitable
// object (Windows) the loop waits on, as the system's Asio object for it
// does. The handle stays its owner's: never closed here.
#pragma once

#include <asio/error_code.hpp>
#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvo::engine {

// Asks the system for timers as fine as the loop's milliseconds, for as
// long as the program runs (Windows' default resolution is 15.6 ms).
void preciseLoopTimers();

// Whether the system has waitable objects (Windows' events) to watch.
bool waitsOnObjects();

class WatchedHandle {
public:
    // `object`: `handle` is a waitable object, ready while signaled (only
    // where waitsOnObjects()); else a descriptor or socket.
    WatchedHandle(asio::io_context &io, std::intptr_t handle, bool object);
    ~WatchedHandle(); // release()s
    WatchedHandle(const WatchedHandle &) = delete;
    WatchedHandle &operator=(const WatchedHandle &) = delete;

    // One wait for readiness to read (or to write); `done` runs from the
    // loop, with operation_aborted after cancel.
    void asyncWait(bool readable, std::function<void(const asio::error_code &)> done);
    // Ends the waits (each completes with operation_aborted) and lets the
    // handle go, still open: from then on its owner may close it.
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvo::engine
