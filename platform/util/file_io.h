// Reading and replacing a small settings file, safely against odd files,
// crashes and full disks.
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

// Replaces the file at `path` with `data` atomically: a temporary file in
// the same directory is written, flushed to disk and renamed over it, with
// the old file's mode and owner where there was one. Returns false, leaving
// the disk as it was, when any step fails.
bool replaceFile(const char *path, std::string_view data);

} // namespace orvo::ini
