/*
 * Loads a DLL by its path in the program's own directory and looks up its entry points.
 */
#include "private_module.h"

#include "program_path.h"
#include "utf8_win.h"

#include <windows.h>

void *LoadPrivateModule(const char *file, std::string *error)
{
    std::string dir = ProgramPath();
    dir.erase(dir.find_last_of("\\/") + 1);
    // Beside the program, as Windows puts a program's own DLLs.
    const std::string path = dir + file;
    // Given a full path, this flag starts the search for the module's own dependencies in the
    // module's directory.
    if (HMODULE module = LoadLibraryExW(orvo::win::Widen(path).c_str(), nullptr,
                                        LOAD_WITH_ALTERED_SEARCH_PATH))
        return reinterpret_cast<void *>(module);
    *error = path + ": " + orvo::win::ErrorText(GetLastError());
    return nullptr;
}

void *PrivateModuleEntry(void *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}
