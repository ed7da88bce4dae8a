// Qt's platform plugins, looked for before Qt is started: Qt aborts the
// process when the plugin it is asked for is missing, and the engine reports
// that as a failed start instead.
#pragma once

#include <QByteArray>

namespace orvo::engine {

// Whether Qt has a plugin for `platform` (as QT_QPA_PLATFORM names it,
// options after a colon) where it looks for one: QT_QPA_PLATFORM_PLUGIN_PATH,
// the platforms/ folders of QT_PLUGIN_PATH, and Qt's own. Like Qt, it knows
// plugins by the keys in their metadata, not by their file names: Debian's
// "wayland" is libqwayland-generic.so.
bool PlatformPluginExists(const QByteArray &platform);

} // namespace orvo::engine
