// Settings files on Windows: the same rules as on POSIX where Windows has
// them (no modes or groups to keep: a replaced file takes its directory's
// access list, as files made there do).
#include "file_io.h"

#include "utf8_win.h"

#include <windows.h>

namespace orvo::ini {

namespace {

// Owns one file handle. The empty state is INVALID_HANDLE_VALUE, which CreateFileW returns on
// failure, and not null.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    bool close()
    {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        // Closing an empty handle counts as success, so replaceFile can close early and the
        // destructor can call this again without harm.
        return h == INVALID_HANDLE_VALUE || CloseHandle(h);
    }

private:
    HANDLE h_;
};

HANDLE openForReading(const std::string &path)
{
    // Sharing all three kinds of access lets other programs read, write, rename or delete the file
    // while we hold it, and lets us open one they already have open for writing.
    return CreateFileW(orvo::win::Widen(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool missing(DWORD error)
{
    // The first code means that the last name is absent, the second that a directory on the way to
    // it is.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The whole regular file, at most kMaxFileSize bytes.
bool readAll(HANDLE h, std::string &data)
{
    LARGE_INTEGER size{};
    // Consoles and pipes are turned away before any read, which could block on them. The size
    // check refuses big files early; the check in the loop covers a file that grows afterwards.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) ||
        static_cast<unsigned long long>(size.QuadPart) > kMaxFileSize)
        return false;
    data.clear();
    char buf[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr))
            return false;
        if (n == 0)
            return true;
        if (data.size() + n > kMaxFileSize)
            return false;
        data.append(buf, n);
    }
}

} // namespace

ReadStatus readFile(const char *path, std::string &data)
{
    data.clear();
    Handle h(openForReading(path));
    if (!h.valid())
        return missing(GetLastError()) ? ReadStatus::Missing : ReadStatus::Failed;
    return readAll(h.get(), data) ? ReadStatus::Ok : ReadStatus::Failed;
}

bool prepareSave(const char *path, SaveTarget &target, std::string &why)
{
    target = SaveTarget{};
    if (!path || !*path) {
        why = "no file name";
        return false;
    }
    target.path = path;
    const DWORD attributes = GetFileAttributesW(orvo::win::Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Nothing there means a new file: success, with `exists` false and `text` empty.
        if (missing(GetLastError()))
            return true;
        why = "cannot read it: " + orvo::win::ErrorText(GetLastError());
        return false;
    }
    // Asked before opening, because CreateFileW with these flags refuses a directory with a mere
    // access error, which would make a poor message.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = "it is a directory";
        return false;
    }
    Handle h(openForReading(path));
    if (!h.valid()) {
        why = "cannot read it: " + orvo::win::ErrorText(GetLastError());
        return false;
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
        why = "it is not a regular file";
        return false;
    }
    if (!readAll(h.get(), target.text)) {
        // readAll returns a plain false for either cause, so the message names both.
        why = "cannot read it, or it is larger than " + std::to_string(kMaxFileSize) + " bytes";
        return false;
    }
    target.exists = true;
    return true;
}

bool replaceFile(const SaveTarget &target, std::string_view data, std::string &why)
{
    const std::string &path = target.path;
    const size_t slash = path.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        why = "no file name";
        return false;
    }
    wchar_t tmp[MAX_PATH];
    // With 0 as its number the call picks an unused name and also creates the empty file, which
    // reserves it. It lies in the target's directory, so the final move stays on one volume.
    if (GetTempFileNameW(orvo::win::Widen(dir).c_str(), L"ini", 0, tmp) == 0) {
        why = "cannot create a file in " + dir + ": " + orvo::win::ErrorText(GetLastError());
        return false;
    }
    // Opens the file just created, hence TRUNCATE_EXISTING; share mode 0 keeps others out until it
    // is complete.
    Handle h(CreateFileW(tmp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    bool ok = h.valid();
    for (size_t done = 0; ok && done < data.size();) {
        const size_t left = data.size() - done;
        DWORD n = 0;
        // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls. Zero bytes written counts as failure, or the loop would
        // never end.
        ok = WriteFile(h.get(), data.data() + done, left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left),
                       &n, nullptr) && n > 0;
        done += n;
    }
    // The handle must be closed before the move, since its share mode of 0 would block the rename.
    // Flushing first puts the data on disk before the name changes hands.
    ok = ok && FlushFileBuffers(h.get()) && h.close() &&
         MoveFileExW(tmp, orvo::win::Widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        // The error text is taken first, as closing and deleting may change the last error. The
        // handle is then closed so that the delete can succeed.
        why = "cannot write it: " + orvo::win::ErrorText(GetLastError());
        h.close();
        DeleteFileW(tmp);
        return false;
    }
    return true;
}

bool fileReadable(const char *path)
{
    // Really opens the file, so access lists and locks held by others count too; the handle closes
    // on return.
    Handle h(openForReading(path));
    return h.valid();
}

bool directoryWritable(const char *dir)
{
    // Windows' access lists say more than the read-only attribute: a file
    // made and removed at once is the sure test.
    wchar_t probe[MAX_PATH];
    if (GetTempFileNameW(orvo::win::Widen(dir).c_str(), L"orv", 0, probe) == 0)
        return false;
    DeleteFileW(probe);
    return true;
}

std::string userConfigDir(const char *program)
{
    // An empty folder is passed on as empty, rather than yielding a path at the root of the drive.
    const std::string appData = orvo::win::FolderFromEnvironment(L"APPDATA");
    return appData.empty() ? std::string() : appData + "\\" + program;
}

void makePrivateDirectories(const std::string &dir)
{
    // The search starts at index 3 to step over a drive root such as "C:\". "C:\Users\a" makes
    // "C:\Users" and then, when no separator is left, the whole path. Failures are ignored, as
    // existing levels fail too.
    for (size_t sep = dir.find_first_of("\\/", 3); ; sep = dir.find_first_of("\\/", sep + 1)) {
        CreateDirectoryW(orvo::win::Widen(dir.substr(0, sep)).c_str(), nullptr);
        if (sep == std::string::npos)
            break;
    }
}

} // namespace orvo::ini
