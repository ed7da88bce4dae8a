// Sockets and waitable objects (a network port's event): a COM port's
// handle has no readiness to wait for (the program reads it on a schedule).
// Asio runs on its select() reactor here (ASIO_DISABLE_IOCP, set for the
// engine): its waits are level-triggered as on POSIX, where the completion
// port's would need a read posted. An object's wait (a thread pool wait
// that posts to the loop) is level-triggered too: a manual-reset event
// still set completes the next wait at once.
#include "event_loop_watch.h"

#include <asio/ip/tcp.hpp>
#include <asio/windows/object_handle.hpp>

#include <windows.h>
#include <timeapi.h>

namespace orvo::engine {

void preciseLoopTimers()
{
    // Never ended: the process's end ends it.
    timeBeginPeriod(1);
}

bool waitsOnObjects()
{
    return true;
}

struct WatchedHandle::Impl {
    explicit Impl(asio::io_context &io) : socket(io), object(io) {}
    // The protocol only names the socket's kind to Asio; waits ignore it.
    asio::ip::tcp::socket socket;
    // Asio closes the handle it holds, which is not ours to close: it holds
    // a duplicate.
    asio::windows::object_handle object;
};

WatchedHandle::WatchedHandle(asio::io_context &io, std::intptr_t handle, bool object)
    : impl_(std::make_unique<Impl>(io))
{
    asio::error_code ignored;
    if (!object) {
        impl_->socket.assign(asio::ip::tcp::v4(),
                             static_cast<asio::ip::tcp::socket::native_handle_type>(handle),
                             ignored);
        return;
    }
    HANDLE own = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(handle),
                        GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
        impl_->object.assign(own, ignored);
}

WatchedHandle::~WatchedHandle()
{
    release();
}

void WatchedHandle::asyncWait(bool readable, std::function<void(const asio::error_code &)> done)
{
    if (impl_->object.is_open()) {
        impl_->object.async_wait(std::move(done));
        return;
    }
    impl_->socket.async_wait(readable ? asio::socket_base::wait_read : asio::socket_base::wait_write,
                             std::move(done));
}

void WatchedHandle::release()
{
    asio::error_code ignored;
    if (impl_->object.is_open()) {
        impl_->object.cancel(ignored);
        impl_->object.close(ignored); // the duplicate
    }
    if (!impl_->socket.is_open())
        return;
    impl_->socket.cancel(ignored);
    impl_->socket.release(ignored);
}

} // namespace orvo::engine
