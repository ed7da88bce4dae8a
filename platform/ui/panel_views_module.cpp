// Loading the widget module, private to the program (private_module.h).
#include "panel_views.h"

#include <cstdio>
#include <string>

#include "private_module.h"

namespace orvo::engine {

namespace {

// The module, loaded once; null, with a line on standard error, when it
// cannot be.
void *panelViewsModule()
{
    // Never unloaded: the application object and every widget live in it.
    static void *module = nullptr;
    if (module)
        return module;
    std::string error;
    module = LoadPrivateModule(ORVO_PANEL_WINDOWS_MODULE, &error);
    if (!module)
        std::fprintf(stderr, "cannot show a window: %s\n", error.c_str());
    return module;
}

// The module's entry point `name`, or null with a line on standard error.
void *entryPoint(const char *name)
{
    void *module = panelViewsModule();
    if (!module)
        return nullptr;
    void *entry = PrivateModuleEntry(module, name);
    if (!entry)
        std::fprintf(stderr, "cannot show a window: %s has no %s\n", ORVO_PANEL_WINDOWS_MODULE,
                     name);
    return entry;
}

} // namespace

bool panelViewsAvailable()
{
    return panelViewsModule() != nullptr;
}

PanelViews *startPanelViews(int &argc, char **argv, EventLoop **loop)
{
    using Start = PanelViews *(*)(int *, char **, EventLoop **);
    auto start = reinterpret_cast<Start>(entryPoint("OrvoStartPanelViews"));
    return start ? start(&argc, argv, loop) : nullptr;
}

bool platformPluginExists(const char *platform)
{
    using Exists = bool (*)(const char *);
    auto exists = reinterpret_cast<Exists>(entryPoint("OrvoPlatformPluginExists"));
    return exists && exists(platform);
}

} // namespace orvo::engine
