// Descriptors and waitable objects the event loop watches for the program.
#include "engine_state.h"

#include <map>

using namespace orvo::engine;

namespace {

struct FdWatch {
    int fd;
    FdCallbackPtr callback;
    void *data;
};

// By the loop's watch id.
std::map<int, FdWatch> watches;

void onReadable(int id)
{
    // Quiet until the call has run: a readable descriptor would otherwise
    // wake the loop again and again while the call waits.
    engine().loop->enableWatch(id, false);
    runCallback(
        [id] {
            auto it = watches.find(id);
            if (it == watches.end())
                return;
            FdWatch w = it->second;
            w.callback(w.fd, w.data);
            // The call may have ended its own watch.
            if (watches.count(id))
                engine().loop->enableWatch(id, true);
        },
        false);
}

} // namespace

int WatchReadable(int fd, FdCallbackPtr callback, void *callbackData)
{
    if (!started())
        return ENGINE_ERR_NOT_STARTED;
    if (fd < 0 || !callback)
        return ENGINE_ERR_BAD_TYPE;
    EventLoop *loop = engine().loop;
    // The id is known only once the watch exists: the call looks it up.
    auto id = std::make_shared<int>(0);
    *id = loop->watch(fd, EventLoop::Direction::Readable, [id] { onReadable(*id); });
    watches[*id] = {fd, callback, callbackData};
    return *id;
}

int WatchSignaled(void *handle, FdCallbackPtr callback, void *callbackData)
{
    if (!started())
        return ENGINE_ERR_NOT_STARTED;
    if (!handle || !callback)
        return ENGINE_ERR_BAD_TYPE;
    EventLoop *loop = engine().loop;
    auto id = std::make_shared<int>(0);
    *id = loop->watchSignaled(handle, [id] { onReadable(*id); });
    if (*id <= 0)
        return ENGINE_ERR_BAD_TYPE;
    watches[*id] = {-1, callback, callbackData};
    return *id;
}

int UnwatchReadable(int watchId)
{
    auto it = watches.find(watchId);
    if (it == watches.end())
        return ENGINE_ERR_BAD_TYPE;
    engine().loop->unwatch(watchId);
    watches.erase(it);
    return 0;
}
