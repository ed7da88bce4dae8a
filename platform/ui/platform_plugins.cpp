/*
 * Collects the folders Qt would search, then reads the metadata of each library in them until one
 * lists the wanted platform among its keys.
 */
#include "platform_plugins.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QStringList>

namespace orvo::engine {

namespace {

// What every platform plugin implements, whatever its interface version.
const char kPlatformIid[] = "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface";

} // namespace

bool PlatformPluginExists(const QByteArray &platform)
{
    // Drops the options: "xcb:name=value" is looked up as "xcb".
    const int colon = platform.indexOf(':');
    const QString name = QString::fromLocal8Bit(colon < 0 ? platform : platform.left(colon));
    QStringList dirs;
    const QByteArray pluginPath = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!pluginPath.isEmpty())
        dirs << QString::fromLocal8Bit(pluginPath);
    // An unset variable splits into one empty part; skipping it keeps a "/platforms" at the file
    // system's root out of the search.
    for (const QString &dir : QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(':'))
        if (!dir.isEmpty())
            dirs << dir + QStringLiteral("/platforms");
    dirs << QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const QString &dir : dirs) {
        for (const QFileInfo &file : QDir(dir).entryInfoList(QDir::Files)) {
            if (!QLibrary::isLibrary(file.fileName()))
                continue;
            // Reading the metadata does not load the library, so no plugin code runs here.
            const QJsonObject meta = QPluginLoader(file.absoluteFilePath()).metaData();
            // A prefix is enough, since the full identifier goes on with an interface version.
            if (!meta.value(QStringLiteral("IID")).toString().startsWith(QLatin1String(kPlatformIid)))
                continue;
            const QJsonObject data = meta.value(QStringLiteral("MetaData")).toObject();
            for (const QJsonValue &key : data.value(QStringLiteral("Keys")).toArray())
                if (key.toString().compare(name, Qt::CaseInsensitive) == 0)
                    return true;
        }
    }
    return false;
}

} // namespace orvo::engine
