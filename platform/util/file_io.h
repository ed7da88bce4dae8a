// Reading and replacing a small settings file, safely against odd files,
// crashes, full disks and files others have put in its place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::ini {

// Settings files larger than this are refused, whatever they hold.
constexpr size_t kMaxFileSize = 4u << 20;

enum class ReadStatus { Ok, Missing, Failed };

// Reads the whole regular file at `path` into `data`. Missing: no such file
// (or a path through something that is not a directory). Failed: anything
// else that stops a full read: no permission, not a regular file, larger
// than kMaxFileSize.
ReadStatus readFile(const char *path, std::string &data);

// The file a save replaces, as found before the save.
struct SaveTarget {
    std::string path; // the settings path, or the file a symbolic link there names
    std::string text; // what the file holds; empty for a new file
    bool exists = false;
    unsigned mode = 0; // POSIX: permission bits the new file takes
    long long group = -1; // POSIX: the group, kept when we belong to it, else -1
};

// Finds what a save to `path` replaces. A symbolic link is followed to the
// file it names, which is then written in place of the link. Refused, with
// the reason in `why`: a link to nothing, anything but a regular file, a
// file another user owns (a save never gives a file away nor takes one
// over), a file over kMaxFileSize, one that cannot be read.
bool prepareSave(const char *path, SaveTarget &target, std::string &why);

// Replaces `target.path` with `data` atomically: a temporary file in the
// same directory is written, flushed to disk and renamed over it, with the
// target's permission bits (never set-user-ID, set-group-ID or sticky).
// Returns false with the reason in `why`, leaving the disk as it was, when
// any step fails.
bool replaceFile(const SaveTarget &target, std::string_view data, std::string &why);

// Whether this user can read the file at `path`.
bool fileReadable(const char *path);
// Whether this user can make files in the directory `dir`.
bool directoryWritable(const char *dir);
// The user's directory for the settings of `program`: POSIX
// $XDG_CONFIG_HOME/PROGRAM or ~/.config/PROGRAM, Windows
// %APPDATA%\PROGRAM; empty when neither is known.
std::string userConfigDir(const char *program);
// Makes `dir` and its missing parents, private to the user where the
// system has modes (0700).
void makePrivateDirectories(const std::string &dir);

} // namespace orvo::ini
