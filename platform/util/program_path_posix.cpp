/*
 * Finds the program's file through /proc/self/exe and a module's file through dladdr.
 */
#include "program_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

std::string ProgramPath()
{
    char exe[PATH_MAX];
    // readlink writes no NUL, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

std::string ModulePathOf(const void *address)
{
    Dl_info info{};
    char path[PATH_MAX];
    if (dladdr(address, &info) == 0 || !info.dli_fname || !realpath(info.dli_fname, path))
        return std::string();
    return path;
}
