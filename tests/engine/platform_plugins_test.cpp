// Qt's platform plugins are known by the keys in their metadata, as Qt
// itself knows them, wherever Qt looks and whatever their files are called.
#include "platform_plugins.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(PlatformPlugins, AreFoundByTheKeysInTheirMetadata)
{
    setenv("QT_QPA_PLATFORM_PLUGIN_PATH", FAKE_PLATFORM_PLUGIN_DIR, 1);
    const struct {
        const char *platform;
        bool exists;
    } cases[] = {
        {"wayland", true},          // libqwayland-generic.so
        {"Wayland", true},          // keys match as Qt matches them
        {"wayland-generic", false}, // a file name is no key
        {"offscreen", true},        // in Qt's own folder
        {"xcb:display=:9", true},   // options after the colon
        {"no-such-platform", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvo::engine::PlatformPluginExists(c.platform), c.exists) << c.platform;
    unsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
}
