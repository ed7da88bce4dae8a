// Starting the engine: the platform (a window where a display answers,
// headless otherwise) and the application object. Headless, the engine keeps
// its model only: a core application with timers and the event loop, and no
// widget, font or window-system code loaded at all.
#include "display_probe.h"
#include "engine_signals.h"
#include "engine_state.h"
#include "panel_views.h"
#include "platform_plugins.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace orvo::engine;

namespace {

// The platform to ask Qt for when the user has named none: X where an X
// display answers, Wayland where only a compositor is there and Qt has its
// plugin, otherwise none (headless).
QByteArray displayPlatform()
{
    const char *display = std::getenv("DISPLAY");
    if (display && *display && xDisplayAnswers(display))
        return "xcb";
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland && PlatformPluginExists("wayland"))
        return "wayland";
    return QByteArray();
}

// ORVO_HEADLESS=1 (the program's --headless): no window even where a
// display answers.
bool headlessRequested()
{
    const char *value = std::getenv("ORVO_HEADLESS");
    return value && std::strcmp(value, "1") == 0;
}

// Whether `platform` shows no window: the engine is headless on it.
bool showsNoWindow(const QByteArray &platform)
{
    return platform.startsWith("offscreen") || platform.startsWith("minimal");
}

} // namespace

int InitEngine(int argc, char *argv[])
{
    Engine &e = engine();
    if (e.app)
        return 1;
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    bool fellBack = false;
    if (headlessRequested()) {
        platform = "offscreen";
    } else if (platform.isEmpty()) {
        platform = displayPlatform();
        if (platform.isEmpty()) {
            platform = "offscreen";
            fellBack = true;
        }
    }
    e.headless = showsNoWindow(platform);
    const bool views = !e.headless || e.viewsWanted;
    if (views) {
        qputenv("QT_QPA_PLATFORM", platform);
        if (!PlatformPluginExists(platform)) {
            std::fprintf(stderr, "cannot start: Qt has no platform plugin \"%s\"\n",
                         platform.constData());
            return 0;
        }
    }
    // The application object keeps references to argc and argv for its whole life.
    e.argc = argc > 0 && argv ? argc : 1;
    static char defaultName[] = "orvo";
    e.argv.clear();
    for (int i = 0; i < e.argc; ++i)
        e.argv.push_back(argc > 0 && argv ? argv[i] : defaultName);
    e.argv.push_back(nullptr);
    if (views) {
        e.views = startPanelViews(e.argc, e.argv.data());
        if (!e.views)
            return 0;
        e.app = QCoreApplication::instance();
    } else {
        e.app = new QCoreApplication(e.argc, e.argv.data());
    }
    // Qt adopts the user's locale; numbers in the panel resource, the
    // settings file and the serial protocol are written with a decimal point
    // whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    catchEndingSignals();
    if (fellBack)
        std::fprintf(stderr, "no display available: running headless\n");
    return 1;
}
