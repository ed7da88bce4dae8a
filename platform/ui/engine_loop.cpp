// The event loop, nested or not, and how a signal ends it.
#include "engine_signals.h"
#include "engine_state.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>

using namespace orvo::engine;

namespace {

int signalsSeen = 0;

// The first signal closes every shown window, most recently shown first, as
// a user would; the second ends every running loop.
void onSignal()
{
    Engine &e = engine();
    if (++signalsSeen >= 2) {
        for (QEventLoop *loop : e.loops)
            loop->exit(0);
        return;
    }
    std::vector<std::pair<long long, int>> shown;
    for (auto &[handle, p] : e.panels)
        if (p->shown)
            shown.emplace_back(p->shownOrder, handle);
    std::sort(shown.rbegin(), shown.rend());
    for (auto &[order, handle] : shown)
        raisePanelEvent(handle, EVENT_CLOSE);
}

} // namespace

void orvo::engine::catchEndingSignals()
{
    installSignalHandlers(onSignal);
}

int RunUserInterface(void)
{
    if (!started())
        return ENGINE_ERR_NOT_STARTED;
    Engine &e = engine();
    QEventLoop loop;
    const bool outermost = e.loops.empty();
    // Callbacks of a loop run from inside a callback are that loop's own.
    const int savedDepth = e.callbackDepth;
    e.callbackDepth = 0;
    e.loops.push_back(&loop);
    if (outermost) {
        signalsSeen = 0;
        installSignalHandlers(onSignal);
        syncTimers();
    }
    int code = loop.exec();
    e.loops.pop_back();
    e.callbackDepth = savedDepth;
    if (outermost) {
        syncTimers();
        removeSignalHandlers();
    }
    return code;
}

int QuitUserInterface(int returnCode)
{
    if (!started())
        return ENGINE_ERR_NOT_STARTED;
    if (!engine().loops.empty())
        engine().loops.back()->exit(returnCode);
    return 0;
}
