// The headless event loop, on Asio: the program needs nothing of Qt until a
// window is shown. A watch is one wait on the descriptor at a time, started
// again after each call: Asio's reactor re-arms the descriptor for every wait
// it starts, so a descriptor that stays ready completes the next wait at once
// (level-triggered, as the engine's callers expect).
#include "event_loop_watch.h"
#include "orvo_event_loop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace orvo::engine {

namespace {

using Clock = std::chrono::steady_clock;

class AsioLoop final : public EventLoop {
public:
    AsioLoop() : work_(asio::make_work_guard(io_)) { preciseLoopTimers(); }
    ~AsioLoop() override
    {
        // The descriptors belong to the callers; let them go while the
        // context that waits on them is still there.
        for (auto &[fd, d] : descriptors_)
            d->handle.release();
    }

    int startTimer(int ms, Call onTick) override
    {
        auto t = std::make_shared<Timer>(io_);
        t->interval = std::chrono::milliseconds(ms < 1 ? 1 : ms);
        t->onTick = std::move(onTick);
        t->timer.expires_after(t->interval);
        const int id = nextId_++;
        timers_[id] = t;
        arm(t);
        return id;
    }

    void stopTimer(int id) override
    {
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        it->second->alive = false;
        it->second->timer.cancel();
        timers_.erase(it);
    }

    int watch(int fd, Direction direction, Call onReady) override
    {
        return watchHandle(fd, false, direction, std::move(onReady));
    }

    int watchSignaled(void *handle, Call onReady) override
    {
        if (!waitsOnObjects())
            return 0;
        return watchHandle(reinterpret_cast<std::intptr_t>(handle), true, Direction::Readable,
                           std::move(onReady));
    }

    void enableWatch(int id, bool enabled) override
    {
        auto it = watches_.find(id);
        if (it == watches_.end())
            return;
        it->second->enabled = enabled;
        if (enabled)
            arm(it->second);
    }

    void unwatch(int id) override
    {
        auto it = watches_.find(id);
        if (it == watches_.end())
            return;
        std::shared_ptr<FdWatch> w = it->second;
        watches_.erase(it);
        w->alive = false;
        if (--w->descriptor->users == 0) {
            // The descriptor stays the caller's: the waits end, it stays open.
            w->descriptor->handle.release();
            descriptors_.erase(w->fd);
        }
    }

    int run() override
    {
        runs_.push_back({});
        const size_t depth = runs_.size();
        while (!runs_[depth - 1].done)
            io_.run_one();
        const int code = runs_[depth - 1].code;
        runs_.pop_back();
        return code;
    }

    void quit(int code, bool all) override
    {
        for (size_t i = runs_.size(); i-- > 0;) {
            runs_[i] = {true, code};
            if (!all)
                break;
        }
    }

    void processFor(int ms) override
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        // What is ready now, as Qt's processEvents handles it even for 0 ms
        // (bounded: a descriptor that stays ready is ready forever).
        for (int i = 0; i < 1000 && io_.poll_one() > 0; ++i) {
        }
        while (Clock::now() < end)
            io_.run_one_until(end);
    }

    const char *name() const override { return "asio"; }

private:
    struct Timer {
        explicit Timer(asio::io_context &io) : timer(io) {}
        asio::steady_timer timer;
        Clock::duration interval{};
        Call onTick;
        bool alive = true;
    };

    struct Descriptor {
        Descriptor(asio::io_context &io, std::intptr_t h, bool object) : handle(io, h, object) {}
        WatchedHandle handle;
        int users = 0;
    };

    struct FdWatch {
        std::shared_ptr<Descriptor> descriptor;
        std::intptr_t fd = -1; // the descriptor, socket or object
        Direction direction = Direction::Readable;
        Call onReady;
        bool enabled = true;
        bool armed = false; // a wait is outstanding
        bool alive = true;
    };

    struct Run {
        bool done = false;
        int code = 0;
    };

    // One watch of a descriptor or socket, or of a waitable object
    // (`object`), by the handle's value.
    int watchHandle(std::intptr_t handle, bool object, Direction direction, Call onReady)
    {
        auto &d = descriptors_[handle];
        if (!d)
            d = std::make_shared<Descriptor>(io_, handle, object);
        auto w = std::make_shared<FdWatch>();
        w->descriptor = d;
        w->fd = handle;
        w->direction = direction;
        w->onReady = std::move(onReady);
        ++d->users;
        const int id = nextId_++;
        watches_[id] = w;
        arm(w);
        return id;
    }

    void arm(const std::shared_ptr<Timer> &t)
    {
        t->timer.async_wait([this, t](const asio::error_code &error) {
            if (error || !t->alive)
                return;
            // As a precise Qt timer does: the next tick one interval after
            // this one was due, or after now when the loop fell behind.
            auto next = t->timer.expiry() + t->interval;
            if (next < Clock::now())
                next = Clock::now() + t->interval;
            t->timer.expires_at(next);
            arm(t);
            // The call may stop this timer; `t` keeps it alive meanwhile.
            Call call = t->onTick;
            call();
        });
    }

    void arm(const std::shared_ptr<FdWatch> &w)
    {
        if (!w->alive || !w->enabled || w->armed)
            return;
        w->armed = true;
        auto onReady = [this, w](const asio::error_code &error) {
            w->armed = false;
            if (error == asio::error::operation_aborted || !w->alive || !w->enabled)
                return;
            Call call = w->onReady; // the call may end this watch
            call();
            arm(w);
        };
        w->descriptor->handle.asyncWait(w->direction == Direction::Readable, onReady);
    }

    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::map<int, std::shared_ptr<Timer>> timers_;
    std::map<int, std::shared_ptr<FdWatch>> watches_;
    std::map<std::intptr_t, std::shared_ptr<Descriptor>> descriptors_; // by handle
    std::vector<Run> runs_;                                  // innermost last
    int nextId_ = 1;
};

} // namespace

std::unique_ptr<EventLoop> makeAsioLoop()
{
    return std::make_unique<AsioLoop>();
}

} // namespace orvo::engine
