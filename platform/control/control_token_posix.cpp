// The token file on POSIX systems: a file of mode 0600 in a directory only
// its user can change.
#include "control_token_file.h"
#include "orvo_control.h"
#include "trusted_path.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t TOKEN_FILE_MAX = 4096;

std::string Reason(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

// `own` (the channel's side): a file of this user's that no other account
// can read or write, or one root provides (a mounted secret: root's,
// perhaps behind a link, with the mode the mount gives) that only root can
// write.
std::string ReadTokenFile(const std::string &file, bool own, std::string *error)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = Reason(file);
        return {};
    }
    struct stat st{};
    std::string text(TOKEN_FILE_MAX, '\0');
    ssize_t n = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        *error = file + " is not a regular file";
    else if (own && st.st_uid != geteuid() && st.st_uid != 0)
        *error = file + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if (own && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)))
        *error = file + " can be read or written by others; make it mode 0600";
    else if (own && (st.st_mode & (S_IWGRP | S_IWOTH)))
        *error = file + " can be written by others than root";
    else if ((n = read(fd, text.data(), text.size())) < 0)
        *error = Reason(file);
    close(fd);
    if (n < 0)
        return {};
    text.resize(static_cast<size_t>(n));
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty())
        *error = file + " holds no token on its first line";
    return text;
}

bool RandomBytes(unsigned char *bytes, size_t size, std::string *error)
{
    if (getrandom(bytes, size, 0) != static_cast<ssize_t>(size)) {
        *error = Reason("getrandom");
        return false;
    }
    return true;
}

std::string ControlRuntimeDir()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
        return runtime;
    const char *tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0')
        tmp = "/tmp";
    return std::string(tmp) + "/orvo-" + std::to_string(geteuid());
}

std::string ControlLoadToken(const std::string &file, std::string *error)
{
    // Whoever could move a directory above it could hand us a token of theirs.
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    if (dir == ControlRuntimeDir() && std::getenv("XDG_RUNTIME_DIR") == nullptr)
        mkdir(dir.c_str(), 0700); // the private one in the temporary directory, when missing
    if (!TrustedDirectoryChain(dir, error))
        return {};
    struct stat st{};
    if (lstat(file.c_str(), &st) == 0 || errno != ENOENT)
        return ReadTokenFile(file, true, error);
    std::string token = NewControlToken(error);
    if (token.empty())
        return {};
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = Reason(file);
        return {};
    }
    std::string line = token + "\n";
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!written)
        *error = Reason(file);
    if (close(fd) != 0 && written) {
        written = false;
        *error = Reason(file);
    }
    if (!written) {
        unlink(file.c_str());
        return {};
    }
    return token;
}
