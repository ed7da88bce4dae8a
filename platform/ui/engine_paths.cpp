#include "orvo_engine.h"
#include "program_path.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr size_t kMaxPath = 260;

} // namespace

int GetProjectDir(char *dir)
{
    if (!dir)
        return -1;
    const std::string exe = ProgramPath();
    if (exe.empty())
        return -1;
    const std::string parent = std::filesystem::path(exe).parent_path().string();
    if (parent.empty() || parent.size() >= kMaxPath)
        return -1;
    std::strcpy(dir, parent.c_str());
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
