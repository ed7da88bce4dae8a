/*
 * Reads a resource file whole through one Win32 handle, checking its type and size first and the
 * running total again while reading.
 */
#include "engine_resources.h"

#include "utf8_win.h"

#include <windows.h>

namespace orvo::engine {

bool readResourceFile(const char *path, std::string *text, std::string *why)
{
    // Sharing only reads makes the open fail while another program has the file open for writing,
    // so a half-written resource is not loaded.
    HANDLE h = CreateFileW(orvo::win::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = orvo::win::ErrorText(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    // The type is tested first, so a pipe or console is never asked for its size.
    bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) &&
              size.QuadPart <= kMaxResourceSize;
    if (!ok)
        *why = GetFileType(h) == FILE_TYPE_DISK ? "larger than 1 MiB" : "not a regular file";
    text->clear();
    char buf[16384];
    while (ok) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            *why = orvo::win::ErrorText(GetLastError());
            ok = false;
        } else if (n == 0) {
            break;
        } else if (static_cast<long long>(text->size()) + n > kMaxResourceSize) {
            *why = "larger than 1 MiB";
            ok = false;
        } else {
            text->append(buf, n);
        }
    }
    CloseHandle(h);
    return ok;
}

} // namespace orvo::engine
