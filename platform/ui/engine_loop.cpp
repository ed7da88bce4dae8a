// The event loop, nested or not, and how a signal ends it.
#include "engine_signals.h"
#include "engine_state.h"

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
        e.loop->quit(0, true);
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
    const bool outermost = e.runs == 0;
    // Callbacks of a loop run from inside a callback are that loop's own.
    const int savedDepth = e.callbackDepth;
    e.callbackDepth = 0;
    ++e.runs;
    if (outermost) {
        signalsSeen = 0;
        installSignalHandlers(onSignal);
        syncTimers();
    }
    int code = e.loop->run();
    --e.runs;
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
    if (engine().runs > 0)
        engine().loop->quit(returnCode);
    return 0;
}
