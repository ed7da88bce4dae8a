// The event loop where windows are shown: Qt's own, so widgets, timers and
// descriptors share one loop. Lives in the widget module with the rest of Qt.
#include "event_loop_qt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <vector>

namespace orvo::engine {

namespace {

class QtLoop final : public EventLoop {
public:
    int startTimer(int ms, Call onTick) override
    {
        auto *timer = new QTimer();
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, [onTick = std::move(onTick)] {
            Call call = onTick; // the call may stop this timer
            call();
        });
        timer->start(ms < 1 ? 1 : ms);
        const int id = nextId_++;
        timers_[id] = timer;
        return id;
    }

    void stopTimer(int id) override
    {
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        // The timer may be the one whose tick is being handled.
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
    }

    int watch(int fd, Direction direction, Call onReady) override
    {
        auto *notifier = new QSocketNotifier(
            fd, direction == Direction::Readable ? QSocketNotifier::Read : QSocketNotifier::Write);
        QObject::connect(notifier, &QSocketNotifier::activated, [onReady = std::move(onReady)] {
            Call call = onReady; // the call may end this watch
            call();
        });
        const int id = nextId_++;
        watches_[id] = notifier;
        return id;
    }

    void enableWatch(int id, bool enabled) override
    {
        auto it = watches_.find(id);
        if (it != watches_.end())
            it->second->setEnabled(enabled);
    }

    void unwatch(int id) override
    {
        auto it = watches_.find(id);
        if (it == watches_.end())
            return;
        // The notifier may be the one whose signal is being handled.
        it->second->setEnabled(false);
        it->second->deleteLater();
        watches_.erase(it);
    }

    int run() override
    {
        QEventLoop loop;
        runs_.push_back(&loop);
        const int code = loop.exec();
        runs_.pop_back();
        return code;
    }

    void quit(int code, bool all) override
    {
        for (size_t i = runs_.size(); i-- > 0;) {
            runs_[i]->exit(code);
            if (!all)
                break;
        }
    }

    void processFor(int ms) override
    {
        QElapsedTimer t;
        t.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } while (t.elapsed() < ms);
    }

    const char *name() const override { return "qt"; }

private:
    std::map<int, QTimer *> timers_;
    std::map<int, QSocketNotifier *> watches_;
    std::vector<QEventLoop *> runs_; // innermost last
    int nextId_ = 1;
};

} // namespace

EventLoop *makeQtLoop()
{
    return new QtLoop;
}

} // namespace orvo::engine
