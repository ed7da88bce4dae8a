#include "engine_state.h"
#include "panel_views.h"

#include <cstdio>

using namespace orvo::engine;

int MessagePopup(const char *title, const char *message)
{
    if (!started())
        return ENGINE_ERR_NOT_STARTED;
    const char *t = title ? title : "";
    const char *m = message ? message : "";
    // Nobody could dismiss a box headless: report it and go on.
    if (engine().headless || !engine().views) {
        std::fprintf(stderr, "%s: %s\n", t, m);
        return 0;
    }
    // Nothing else runs while the box waits: ticks are dropped, user events
    // wait until it is dismissed.
    ++engine().popupDepth;
    engine().views->messageBox(t, m);
    --engine().popupDepth;
    drainPending();
    return 0;
}
