// Loading the widget module. In a built tree it sits in lib/ beside the
// serial library, next to the program's bin/ wherever the pair was copied;
// installed, it is private to the program, in orvo-daskel/ under the library
// directory. Both are found relative to the program's own place: a search by
// file name alone goes by the RUNPATH of whoever calls dlopen, which is not
// the program when a sanitizer's runtime stands in between.
#include "panel_views.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace orvo::engine {

namespace {

std::string programDir()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    return dir;
}

// The module, loaded once; null, with a line on standard error, when it
// cannot be.
void *panelViewsModule()
{
    // Never unloaded: the application object and every widget live in it.
    static void *module = nullptr;
    if (module)
        return module;
    const std::string dir = programDir();
    for (const char *place : {"../lib/", ORVO_PANEL_WINDOWS_INSTALLED "/"}) {
        module = dlopen((dir + place + ORVO_PANEL_WINDOWS_MODULE).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module)
            break;
    }
    if (!module)
        module = dlopen(ORVO_PANEL_WINDOWS_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        std::fprintf(stderr, "cannot show a window: %s\n", dlerror());
    return module;
}

// The module's entry point `name`, or null with a line on standard error.
void *entryPoint(const char *name)
{
    void *module = panelViewsModule();
    if (!module)
        return nullptr;
    void *entry = dlsym(module, name);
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
