// Paths and texts between the program's UTF-8 and Windows' UTF-16, for the
// *_win.cpp files only.
#pragma once

#include <windows.h>

#include <string>

namespace orvo::win {

inline std::wstring Widen(const std::string &text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

inline std::string Narrow(const std::wstring &wide)
{
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                        nullptr, nullptr);
    return text;
}

// The system's message for `error` (GetLastError's), without its line end.
inline std::string ErrorText(DWORD error)
{
    wchar_t text[256] = L"";
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text, 256, nullptr) == 0)
        return "Windows error " + std::to_string(error);
    std::string reason = Narrow(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

// The directory a known-folder variable names (APPDATA, LOCALAPPDATA), or
// empty.
inline std::string FolderFromEnvironment(const wchar_t *variable)
{
    wchar_t value[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(variable, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? Narrow(std::wstring(value, n)) : std::string();
}

} // namespace orvo::win
