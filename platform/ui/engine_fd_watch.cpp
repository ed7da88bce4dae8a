// Descriptors the event loop watches for the program.
#include "engine_state.h"

#include <QSocketNotifier>

#include <map>

using namespace orvo::engine;

namespace {

struct Watch {
    QSocketNotifier *notifier; // left at exit: the application outlives no static
    FdCallbackPtr callback;
    void *data;
};

std::map<int, Watch> watches;
int nextWatch = 1;

} // namespace

int WatchReadable(int fd, FdCallbackPtr callback, void *callbackData)
{
    if (!started())
        return ENGINE_ERR_NOT_STARTED;
    if (fd < 0 || !callback)
        return ENGINE_ERR_BAD_TYPE;
    const int id = nextWatch++;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    watches[id] = {notifier, callback, callbackData};
    QObject::connect(notifier, &QSocketNotifier::activated, [id, notifier] {
        // Quiet until the call has run: a readable descriptor would
        // otherwise wake the loop again and again while the call waits.
        notifier->setEnabled(false);
        runCallback(
            [id] {
                auto it = watches.find(id);
                if (it == watches.end())
                    return;
                Watch w = it->second;
                w.callback(static_cast<int>(w.notifier->socket()), w.data);
                // The call may have ended its own watch.
                it = watches.find(id);
                if (it != watches.end())
                    it->second.notifier->setEnabled(true);
            },
            false);
    });
    return id;
}

int UnwatchReadable(int watchId)
{
    auto it = watches.find(watchId);
    if (it == watches.end())
        return ENGINE_ERR_BAD_TYPE;
    it->second.notifier->setEnabled(false);
    it->second.notifier->deleteLater();
    watches.erase(it);
    return 0;
}
