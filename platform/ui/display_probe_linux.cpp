#include "display_probe.h"

#include <dlfcn.h>

namespace orvo::engine {

bool xDisplayAnswers(const char *display)
{
    // libxcb is loaded at run time so that building needs no X headers; a
    // system without it cannot run Qt's xcb platform either.
    void *lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    using Connect = void *(*)(const char *, int *);
    using HasError = int (*)(void *);
    using Disconnect = void (*)(void *);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool ok = false;
    if (connect && hasError && disconnect) {
        void *conn = connect(display, nullptr);
        if (conn) {
            ok = hasError(conn) == 0;
            disconnect(conn);
        }
    }
    dlclose(lib);
    return ok;
}

const char *noDisplayLine()
{
    return "no display available: running headless";
}

} // namespace orvo::engine
