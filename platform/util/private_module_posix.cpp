/*
 * Loads shared modules with dlopen, from places relative to the program before the bare name, and
 * finds their entry points with dlsym.
 */
#include "private_module.h"

#include "program_path.h"

#include <dlfcn.h>

namespace {

std::string programDir()
{
    std::string dir = ProgramPath();
    // The slash stays: "/opt/bin/x" becomes "/opt/bin/".
    dir.erase(dir.find_last_of('/') + 1);
    return dir;
}

} // namespace

void *LoadPrivateModule(const char *file, std::string *error)
{
    const std::string dir = programDir();
    for (const char *place : {"../lib/", ORVO_PRIVATE_MODULES_INSTALLED "/"}) {
        // RTLD_NOW makes unresolved functions fail here, not at a later call.
        if (void *module = dlopen((dir + place + file).c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
    }
    if (void *module = dlopen(file, RTLD_NOW | RTLD_LOCAL))
        return module;
    const char *why = dlerror();
    *error = why ? why : file;
    return nullptr;
}

void *PrivateModuleEntry(void *module, const char *name)
{
    return dlsym(module, name);
}
