// Starting the engine: the platform (a window where a display answers,
// headless otherwise) and the event loop. Headless, the engine keeps its
// model only, on the Asio loop: no Qt library is loaded at all. Where panels
// are shown the widget module brings Qt and its loop.
#include "display_probe.h"
#include "engine_signals.h"
#include "engine_state.h"
#include "panel_views.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace orvo::engine;

namespace {

// The platform to ask Qt for when the user has named none: X where an X
// display answers, Wayland where only a compositor is there and Qt has its
// plugin, otherwise none (headless).
std::string displayPlatform()
{
    const char *display = std::getenv("DISPLAY");
    if (display && *display && xDisplayAnswers(display))
        return "xcb";
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland && platformPluginExists("wayland"))
        return "wayland";
    return std::string();
}

// Whether `platform` shows no window: the engine is headless on it.
bool showsNoWindow(const std::string &platform)
{
    return platform.starts_with("offscreen") || platform.starts_with("minimal");
}

} // namespace

void EngineRunHeadless(void)
{
    engine().headlessWanted = true;
}

int InitEngine(int argc, char *argv[])
{
    Engine &e = engine();
    if (e.loop)
        return 1;
    const char *named = std::getenv("QT_QPA_PLATFORM");
    std::string platform = named ? named : "";
    bool fellBack = false;
    if (e.headlessWanted) {
        platform = "offscreen";
    } else if (platform.empty()) {
        platform = displayPlatform();
        if (platform.empty()) {
            platform = "offscreen";
            fellBack = true;
        }
    }
    e.headless = showsNoWindow(platform);
    const bool views = !e.headless || e.viewsWanted;
    if (views) {
        if (!panelViewsAvailable())
            return 0;
        if (!platformPluginExists(platform.c_str())) {
            std::fprintf(stderr, "cannot start: Qt has no platform plugin \"%s\"\n",
                         platform.c_str());
            return 0;
        }
    }
    // Qt's application object keeps references to argc and argv for its whole life.
    static char defaultName[] = "orvo";
    static char platformOption[] = "-platform";
    e.platform = platform;
    e.argv.clear();
    e.argv.push_back(argc > 0 && argv ? argv[0] : defaultName);
    // Qt is told the platform on its command line, the environment left as
    // it is; first, so that a -platform of the user's still wins, as it
    // would over QT_QPA_PLATFORM.
    if (views) {
        e.argv.push_back(platformOption);
        e.argv.push_back(e.platform.data());
    }
    for (int i = 1; argv && i < argc; ++i)
        e.argv.push_back(argv[i]);
    e.argc = static_cast<int>(e.argv.size());
    e.argv.push_back(nullptr);
    if (views) {
        EventLoop *loop = nullptr;
        e.views = startPanelViews(e.argc, e.argv.data(), &loop);
        if (!e.views)
            return 0;
        e.loop = loop;
    } else {
        // The user's locale, as Qt's application object would adopt it.
        std::setlocale(LC_ALL, "");
        e.loop = makeAsioLoop().release();
    }
    // Qt adopts the user's locale; numbers in the panel resource, the
    // settings file and the serial protocol are written with a decimal point
    // whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    catchEndingSignals();
    if (fellBack)
        std::fprintf(stderr, "%s\n", noDisplayLine());
    return 1;
}
