/*
 * Asks Windows for the file of a module, given by handle or by an address inside it, and returns
 * it as UTF-8.
 */
#include "program_path.h"

#include "utf8_win.h"

#include <windows.h>

namespace {

std::string FileOf(HMODULE module)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::string();
        // A result that fills the buffer was cut short, so the buffer doubles and the call
        // repeats.
        if (n < path.size())
            return orvo::win::Narrow(path.substr(0, n));
        path.resize(path.size() * 2);
    }
}

} // namespace

std::string ProgramPath()
{
    return FileOf(nullptr);
}

std::string ModulePathOf(const void *address)
{
    HMODULE module = nullptr;
    // No reference is taken, so there is none to release.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return std::string();
    return FileOf(module);
}
