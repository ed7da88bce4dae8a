#include "orvo_engine.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t kMaxPath = 260;

} // namespace

int GetProjectDir(char *dir)
{
    if (!dir)
        return -1;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return -1;
    exe[n] = '\0';
    char *slash = std::strrchr(exe, '/');
    if (!slash)
        return -1;
    if (slash == exe)
        slash[1] = '\0';
    else
        *slash = '\0';
    if (std::strlen(exe) >= kMaxPath)
        return -1;
    std::strcpy(dir, exe);
    return 0;
}

int MakePathname(const char *dir, const char *fileName, char *path)
{
    // No directory (a GetProjectDir that failed) would make a path relative
    // to wherever the program was started: never a file somewhere else.
    if (!dir || !*dir || !fileName || !path)
        return -1;
    size_t d = std::strlen(dir), f = std::strlen(fileName);
    bool slash = d > 0 && dir[d - 1] != '/';
    if (d + (slash ? 1 : 0) + f >= kMaxPath)
        return -1;
    std::memcpy(path, dir, d);
    if (slash)
        path[d++] = '/';
    std::memcpy(path + d, fileName, f + 1);
    return 0;
}
