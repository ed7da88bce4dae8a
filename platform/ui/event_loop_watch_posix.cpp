#include "event_loop_watch.h"

#include <asio/posix/stream_descriptor.hpp>

namespace orvo::engine {

void preciseLoopTimers() {}

bool waitsOnObjects()
{
    return false;
}

struct WatchedHandle::Impl {
    explicit Impl(asio::io_context &io) : stream(io) {}
    asio::posix::stream_descriptor stream;
};

WatchedHandle::WatchedHandle(asio::io_context &io, std::intptr_t handle, bool)
    : impl_(std::make_unique<Impl>(io))
{
    // One the reactor refuses (a regular file) completes every wait at
    // once, with an error: it is always ready, as poll() says.
    asio::error_code ignored;
    impl_->stream.assign(static_cast<int>(handle), ignored);
}

WatchedHandle::~WatchedHandle()
{
    release();
}

void WatchedHandle::asyncWait(bool readable, std::function<void(const asio::error_code &)> done)
{
    impl_->stream.async_wait(readable ? asio::posix::descriptor_base::wait_read
                                      : asio::posix::descriptor_base::wait_write,
                             std::move(done));
}

void WatchedHandle::release()
{
    if (!impl_->stream.is_open())
        return;
    asio::error_code ignored;
    impl_->stream.cancel(ignored);
    impl_->stream.release();
}

} // namespace orvo::engine
