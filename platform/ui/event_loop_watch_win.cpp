// Sockets only: a COM port's handle has no readiness to wait for (the
// program reads it from its tick). Asio runs on its select() reactor here
// (ASIO_DISABLE_IOCP, set for the engine): its waits are level-triggered
// as on POSIX, where the completion port's would need a read posted.
#include "event_loop_watch.h"

#include <asio/ip/tcp.hpp>

#include <windows.h>
#include <timeapi.h>

namespace orvo::engine {

void preciseLoopTimers()
{
    // Never ended: the process's end ends it.
    timeBeginPeriod(1);
}

struct WatchedHandle::Impl {
    explicit Impl(asio::io_context &io) : socket(io) {}
    // The protocol only names the socket's kind to Asio; waits ignore it.
    asio::ip::tcp::socket socket;
};

WatchedHandle::WatchedHandle(asio::io_context &io, int handle) : impl_(std::make_unique<Impl>(io))
{
    asio::error_code ignored;
    impl_->socket.assign(asio::ip::tcp::v4(), static_cast<asio::ip::tcp::socket::native_handle_type>(handle),
                         ignored);
}

WatchedHandle::~WatchedHandle()
{
    release();
}

void WatchedHandle::asyncWait(bool readable, std::function<void(const asio::error_code &)> done)
{
    impl_->socket.async_wait(readable ? asio::socket_base::wait_read : asio::socket_base::wait_write,
                             std::move(done));
}

void WatchedHandle::release()
{
    if (!impl_->socket.is_open())
        return;
    asio::error_code ignored;
    impl_->socket.cancel(ignored);
    impl_->socket.release(ignored);
}

} // namespace orvo::engine
