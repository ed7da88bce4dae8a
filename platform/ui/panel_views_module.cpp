// Loading the widget module. It sits in the program's library directory,
// which the program's RUNPATH ($ORIGIN/../lib) names, so dlopen finds it by
// its file name wherever the bin/ and lib/ pair was copied.
#include "panel_views.h"

#include <dlfcn.h>

#include <cstdio>

namespace orvo::engine {

PanelViews *startPanelViews(int &argc, char **argv)
{
    // Never unloaded: the application object and every widget live in it.
    void *module = dlopen(ORVO_PANEL_WINDOWS_MODULE, RTLD_NOW | RTLD_LOCAL);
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
