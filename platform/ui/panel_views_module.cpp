// Loading the widget module. In a built tree it sits in lib/ beside the
// serial library, which the program's RUNPATH ($ORIGIN/../lib) names, so
// dlopen finds it by its file name wherever the bin/ and lib/ pair was copied;
// installed, it is private to the program, in orvo-daskel/ under the library
// directory, found relative to the program's own place.
#include "panel_views.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace orvo::engine {

namespace {

std::string installedModulePath()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    return dir + ORVO_PANEL_WINDOWS_INSTALLED "/" ORVO_PANEL_WINDOWS_MODULE;
}

} // namespace

PanelViews *startPanelViews(int &argc, char **argv)
{
    // Never unloaded: the application object and every widget live in it.
    void *module = dlopen(ORVO_PANEL_WINDOWS_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        module = dlopen(installedModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "cannot show a window: %s\n", dlerror());
        return nullptr;
    }
    using Start = PanelViews *(*)(int *, char **);
    auto start = reinterpret_cast<Start>(dlsym(module, "OrvoStartPanelViews"));
    if (!start) {
        std::fprintf(stderr, "cannot show a window: %s has no OrvoStartPanelViews\n",
                     ORVO_PANEL_WINDOWS_MODULE);
        return nullptr;
    }
    return start(&argc, argv);
}

} // namespace orvo::engine
