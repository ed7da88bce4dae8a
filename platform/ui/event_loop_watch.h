// One descriptor (POSIX) or socket (Windows) the Asio loop waits on, as
// each system's Asio object for it does (event_loop_watch_posix.cpp,
// _win.cpp). The handle stays its owner's: never closed here.
#pragma once

#include <asio/error_code.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <memory>

namespace orvo::engine {

class WatchedHandle {
public:
    WatchedHandle(asio::io_context &io, int handle);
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
