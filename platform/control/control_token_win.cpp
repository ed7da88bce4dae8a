// The token file on Windows: under %LOCALAPPDATA%\Orvo_Daskel (the user's
// own profile, which other accounts cannot read), created with an access
// list that lets only its owner (and the system) in.
// rand_s, the system's secure random numbers, only with this before <stdlib.h>.
#define _CRT_RAND_S
#include <stdlib.h>

#include "control_token_file.h"
#include "orvo_control.h"
#include "utf8_win.h"

#include <windows.h>
#include <sddl.h>

namespace {

constexpr DWORD TOKEN_FILE_MAX = 4096;

// Takes the message from the thread's last error, so it has to run before another system call can
// replace that value.
std::string Reason(const std::string &what)
{
    return what + ": " + orvo::win::ErrorText(GetLastError());
}

} // namespace

// Returns an empty string with `error` set on every failure. The unnamed bool is ignored here, so
// the value ControlLoadToken passes changes nothing.
std::string ReadTokenFile(const std::string &file, bool, std::string *error)
{
    HANDLE h = CreateFileW(orvo::win::Widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = Reason(file);
        return {};
    }
    std::string text(TOKEN_FILE_MAX, '\0');
    DWORD n = 0;
    // CreateFileW can also open devices and pipes, so the type is checked before anything is read.
    // At most TOKEN_FILE_MAX bytes are taken.
    bool read = GetFileType(h) == FILE_TYPE_DISK &&
                ReadFile(h, text.data(), TOKEN_FILE_MAX, &n, nullptr);
    if (!read)
        *error = GetFileType(h) == FILE_TYPE_DISK ? Reason(file) : file + " is not a regular file";
    // Closed only after the message is built, since closing may change the last error.
    CloseHandle(h);
    if (!read)
        return {};
    text.resize(n);
    // Without a line end find_first_of gives npos and the whole text stays; "ab12\r\nxy" gives
    // "ab12".
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty())
        *error = file + " holds no token on its first line";
    return text;
}

bool RandomBytes(unsigned char *bytes, size_t size, std::string *error)
{
    // Each round draws one 4-byte value. For a size of 6 the second round stores only two of its
    // bytes, as the inner loop also stops at `size`.
    for (size_t i = 0; i < size; i += sizeof(unsigned int)) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            *error = "rand_s failed";
            return false;
        }
        for (size_t j = 0; j < sizeof value && i + j < size; ++j)
            bytes[i + j] = static_cast<unsigned char>(value >> (8 * j));
    }
    return true;
}

std::string ControlRuntimeDir()
{
    std::string base = orvo::win::FolderFromEnvironment(L"LOCALAPPDATA");
    if (base.empty())
        base = orvo::win::FolderFromEnvironment(L"TEMP");
    return base + "\\Orvo_Daskel";
}

std::string ControlLoadToken(const std::string &file, std::string *error)
{
    const size_t slash = file.find_last_of("\\/");
    // Only the runtime directory is created on demand; a file named elsewhere needs its directory
    // to exist. The result is ignored because the directory usually exists already.
    if (slash != std::string::npos && file.substr(0, slash) == ControlRuntimeDir())
        CreateDirectoryW(orvo::win::Widen(file.substr(0, slash)).c_str(), nullptr);
    // Only a missing file leads to a new token. After any other failure, such as denied access,
    // ReadTokenFile tries the file and reports the reason.
    if (GetFileAttributesW(orvo::win::Widen(file).c_str()) != INVALID_FILE_ATTRIBUTES ||
        GetLastError() != ERROR_FILE_NOT_FOUND)
        return ReadTokenFile(file, true, error);
    std::string token = NewControlToken(error);
    if (token.empty())
        return {};
    // The owner and the system only; no rights inherited from the directory.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;FA;;;OW)(A;;FA;;;SY)", SDDL_REVISION_1, &sa.lpSecurityDescriptor, nullptr)) {
        *error = Reason("the token file's access list");
        return {};
    }
    // CREATE_NEW fails if the file has appeared since the check above, so another process's token
    // is never overwritten. Share mode 0 keeps others from opening it half written.
    HANDLE h = CreateFileW(orvo::win::Widen(file).c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(sa.lpSecurityDescriptor);
    if (h == INVALID_HANDLE_VALUE) {
        *error = Reason(file);
        return {};
    }
    const std::string line = token + "\n";
    DWORD n = 0;
    bool written = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr) &&
                   n == line.size();
    if (!written)
        *error = Reason(file);
    CloseHandle(h);
    if (!written) {
        // Deleted after the handle is closed, because share mode 0 would block the deletion. A
        // partial file left behind would be read as the token next time.
        DeleteFileW(orvo::win::Widen(file).c_str());
        return {};
    }
    return token;
}
