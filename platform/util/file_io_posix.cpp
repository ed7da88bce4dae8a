#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::ini {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes now, so a late write error (NFS, quota) is seen.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The process umask, read without changing it: umask() itself would open a
// window in which another thread creates files with the wrong mode.
mode_t currentUmask()
{
    mode_t mask = 022;
    if (FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value) & 0777;
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

} // namespace

ReadStatus readFile(const char *path, std::string &data)
{
    data.clear();
    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > kMaxFileSize)
        return ReadStatus::Failed;

    // The size may change while we read; the cap holds regardless.
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadStatus::Failed;
        }
        if (n == 0)
            break;
        if (data.size() + static_cast<size_t>(n) > kMaxFileSize)
            return ReadStatus::Failed;
        data.append(buf, static_cast<size_t>(n));
    }
    return ReadStatus::Ok;
}

bool replaceFile(const char *path, std::string_view data)
{
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty())
        return false;

    std::string tmp = dir + "/." + base + ".XXXXXX";
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;

    struct stat st;
    mode_t mode;
    if (::stat(path, &st) == 0) {
        mode = st.st_mode & 07777;
        // Only root can give the file back to its owner; for anyone else it
        // stays theirs, so the result does not matter.
        const int chowned = ::fchown(fd.get(), st.st_uid, st.st_gid);
        static_cast<void>(chowned);
    } else {
        mode = 0666 & ~currentUmask();
    }

    const bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), data) &&
                    ::fsync(fd.get()) == 0 && fd.close() && ::rename(tmp.c_str(), path) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself reaches the disk only with the directory.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0)
        ::fsync(dirFd.get());
    return true;
}

} // namespace orvo::ini
