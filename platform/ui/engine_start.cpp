// Starting the engine: the application object, the platform (a window where
// a display answers, headless otherwise) and the fonts.
#include "display_probe.h"
#include "engine_state.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QStringList>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace orvo::engine;

namespace {

// Whether Qt has the plugin for `platform` (as QT_QPA_PLATFORM names it,
// options after a colon), where it looks for one. Qt aborts the process when the
// plugin it is asked for is missing; the engine reports that as a failed
// start instead.
bool platformPluginExists(const QByteArray &platform)
{
    const int colon = platform.indexOf(':');
    const QString name = QString::fromLocal8Bit(colon < 0 ? platform : platform.left(colon));
    QStringList dirs;
    const QByteArray pluginPath = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!pluginPath.isEmpty())
        dirs << QString::fromLocal8Bit(pluginPath);
    for (const QString &dir : QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(':'))
        if (!dir.isEmpty())
            dirs << dir + QStringLiteral("/platforms");
    dirs << QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const QString &dir : dirs)
        if (QFileInfo::exists(dir + QStringLiteral("/libq") + name + QStringLiteral(".so")))
            return true;
    return false;
}

// The platform to ask Qt for when the user has named none: X where an X
// display answers, Wayland where only a compositor is there and Qt has its
// plugin, otherwise none (headless).
QByteArray displayPlatform()
{
    const char *display = std::getenv("DISPLAY");
    if (display && *display && xDisplayAnswers(display))
        return "xcb";
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland && platformPluginExists("wayland"))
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

// A Latin family first, with a Hangul family behind it for the Korean texts.
void chooseFonts(QApplication &app)
{
    const QString latin = QStringLiteral("DejaVu Sans");
    QFont::insertSubstitutions(latin, {QStringLiteral("NanumGothic"),
                                       QStringLiteral("NanumSquareRound")});
    QFont f(latin);
    f.setPointSizeF(9.0);
    f.setStyleHint(QFont::SansSerif);
    app.setFont(f);
}

} // namespace

int InitEngine(int argc, char *argv[])
{
    Engine &e = engine();
    if (e.app)
        return 1;
    if (headlessRequested())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    bool headless = false;
    if (platform.isEmpty()) {
        platform = displayPlatform();
        if (platform.isEmpty()) {
            platform = "offscreen";
            headless = true;
        }
        qputenv("QT_QPA_PLATFORM", platform);
    }
    if (!platformPluginExists(platform)) {
        std::fprintf(stderr, "cannot start: Qt has no platform plugin \"%s\"\n",
                     platform.constData());
        return 0;
    }
    // QApplication keeps references to argc and argv for its whole life.
    e.argc = argc > 0 && argv ? argc : 1;
    static char defaultName[] = "orvo";
    e.argv.clear();
    for (int i = 0; i < e.argc; ++i)
        e.argv.push_back(argc > 0 && argv ? argv[i] : defaultName);
    e.argv.push_back(nullptr);
    e.app = new QApplication(e.argc, e.argv.data());
    if (!e.app)
        return 0;
    // Qt adopts the user's locale; numbers in the panel resource, the
    // settings file and the serial protocol are written with a decimal point
    // whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    e.app->setQuitOnLastWindowClosed(false);
    e.headless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                 QGuiApplication::platformName() == QLatin1String("minimal");
    if (headless)
        std::fprintf(stderr, "no display available: running headless (offscreen)\n");
    chooseFonts(*e.app);
    return 1;
}
