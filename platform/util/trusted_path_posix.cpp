/*
 * Checks a directory, then its parents one by one up to the root, and stops at the first that
 * fails, with the reason in why.
 */
#include "trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool TrustedDirectoryChain(const std::string &dir, std::string *why)
{
    char resolved[PATH_MAX];
    // Links are resolved first, so the walk climbs the real parents of an absolute path and ends
    // at "/".
    if (realpath(dir.c_str(), resolved) == nullptr) {
        *why = dir + ": " + std::strerror(errno);
        return false;
    }
    std::string path = resolved;
    bool last = true;
    for (;;) {
        struct stat st{};
        if (stat(path.c_str(), &st) != 0) {
            *why = path + ": " + std::strerror(errno);
            return false;
        }
        if (st.st_uid != geteuid() && st.st_uid != 0) {
            *why = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
            return false;
        }
        // A /tmp of mode 1777 passes as a parent but fails as the directory asked about; mode 0775
        // fails in both places.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (last || !(st.st_mode & S_ISVTX))) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            *why = path + " can be written by others (mode " + mode + ")";
            return false;
        }
        if (path == "/")
            return true;
        size_t slash = path.rfind('/');
        // For "/home" the slash is at 0, and substr would give an empty path instead of the root.
        path = slash == 0 ? "/" : path.substr(0, slash);
        last = false;
    }
}
