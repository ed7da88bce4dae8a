#include "private_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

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

} // namespace

void *LoadPrivateModule(const char *file, std::string *error)
{
    const std::string dir = programDir();
    for (const char *place : {"../lib/", ORVO_PRIVATE_MODULES_INSTALLED "/"}) {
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
