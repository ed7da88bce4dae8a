// Metadata only: a platform plugin for the key "wayland" in a file not named
// libqwayland.so, as Debian ships Qt's Wayland plugin. Never loaded.
#include <QObject>

class FakePlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                      "fake_platform_plugin.json")
};

#include "fake_platform_plugin.moc"
