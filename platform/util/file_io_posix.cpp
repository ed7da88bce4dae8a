/*
 * Reads a settings file through one open descriptor and saves it by renaming a finished temporary
 * file over the old one. A save takes two calls: prepareSave checks the old file and records its
 * path, text, mode and group, and replaceFile then relies on that record without checking the
 * owner or type again. System errors become text in `why` at the step that failed. Descriptors
 * belong to a small owner class, so early returns close them too.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::ini {

namespace {

// Owns one descriptor; copying is barred because two owners would close the same number twice. A
// negative value means the open failed, and nothing is closed.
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
        // Forgotten before the call, so the destructor cannot close the number again after another
        // thread has been given it.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, std::string_view data)
{
    // write() may take less than it was offered: of 10000 bytes it may accept 4096, and the loop
    // goes on with the other 5904. Empty data succeeds without a call.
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
    // Used when the status file cannot be opened or has no Umask line; a new file then gets 0666 &
    // ~022 = 0644.
    mode_t mask = 022;
    if (FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value;
            // The value is octal, and the blank in the format also matches a tab: "Umask:\t0022"
            // gives 022.
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value) & 0777;
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

// Reads all of `fd`, a regular file, up to kMaxFileSize. The size may
// change while we read; the cap holds regardless.
bool readAll(int fd, std::string &data)
{
    // Appends to `data`, so callers must pass it in empty. After a failure it may hold the part
    // read so far.
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        // Tested before the append, so `data` never grows past the cap; a file of exactly
        // kMaxFileSize bytes still passes.
        if (data.size() + static_cast<size_t>(n) > kMaxFileSize)
            return false;
        data.append(buf, static_cast<size_t>(n));
    }
}

bool memberOf(gid_t group)
{
    if (group == getegid())
        return true;
    gid_t groups[256];
    // On failure n is -1, the loop does not run, and the group counts as not ours.
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == group)
            return true;
    return false;
}

// Opens an existing file without hanging on a FIFO or taking a terminal.
int openForReading(const char *path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

} // namespace

ReadStatus readFile(const char *path, std::string &data)
{
    data.clear();
    Fd fd(openForReading(path));
    if (fd.get() < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat st;
    // Type and size are asked of the open descriptor, not of the path, so they describe the very
    // file that readAll reads, even if the path is renamed meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > kMaxFileSize || !readAll(fd.get(), data))
        return ReadStatus::Failed;
    return ReadStatus::Ok;
}

bool prepareSave(const char *path, SaveTarget &target, std::string &why)
{
    target = SaveTarget{};
    if (!path || !*path) {
        why = "no file name";
        return false;
    }
    Fd fd(openForReading(path));
    if (fd.get() < 0) {
        // Kept at once, because the lstat() below may overwrite errno.
        const int err = errno;
        struct stat link;
        // open() follows links, so ENOENT can also mean that a link exists but its target does
        // not. lstat() looks at the link itself and tells the two apart; a rename onto that path
        // would replace the link.
        if (err == ENOENT && ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            why = "it is a symbolic link to a file that does not exist";
            return false;
        }
        if (err != ENOENT) {
            why = std::string("cannot read it: ") + std::strerror(err);
            return false;
        }
        // A new file is no error: `exists` stays false, `text` empty and `group` -1, and the mode
        // is what an ordinary create would give.
        target.path = path;
        target.mode = 0666 & ~currentUmask();
        return true;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        why = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileSize) {
        why = "it is larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
        return false;
    }
    if (!readAll(fd.get(), target.text)) {
        why = "cannot read it whole";
        return false;
    }

    // Through a symbolic link, the file itself is replaced and the link
    // stays: the path of what we opened, not a second look-up that could
    // land elsewhere.
    struct stat link;
    target.path = path;
    if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        // The kernel's name for the open descriptor gives the target's full path. readlink() adds
        // no terminator, hence the assignment by length.
        char self[64], real[PATH_MAX];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
        const ssize_t n = ::readlink(self, real, sizeof real - 1);
        if (n <= 0) {
            why = "cannot tell where its symbolic link leads";
            return false;
        }
        target.path.assign(real, static_cast<size_t>(n));
    }
    target.exists = true;
    // Masking with 0777 drops the set-ID and sticky bits: 04755 becomes 0755.
    target.mode = st.st_mode & 0777;
    if (memberOf(st.st_gid))
        target.group = st.st_gid;
    return true;
}

bool replaceFile(const SaveTarget &target, std::string_view data, std::string &why)
{
    const std::string &path = target.path;
    const size_t slash = path.rfind('/');
    // "a.ini" gives ".", "/a.ini" gives "/", and "/etc/a.ini" gives "/etc". The temporary file
    // must be in the target's directory, since rename() cannot cross file systems.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        why = "no file name";
        return false;
    }

    std::string tmp = dir + "/." + base + ".XXXXXX";
    // Replaces the X's in `tmp` with the name it chose, which the rename and the clean-up need.
    // The file starts out private to the user (0600).
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        why = "cannot create a file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    // The group is set before fchmod() widens the mode, so the group bits are not opened to
    // another group in between.
    if (target.group != -1) {
        // Ours to choose among our own groups; failing, the file keeps ours.
        const int kept = ::fchown(fd.get(), static_cast<uid_t>(-1), static_cast<gid_t>(target.group));
        static_cast<void>(kept);
    }
    // The order matters: the data is flushed and the file closed before the rename, so a write
    // error shows up while the old file is still in place, and a crash cannot leave the new name
    // on unwritten data. The first failing step skips the rest.
    const bool ok = ::fchmod(fd.get(), static_cast<mode_t>(target.mode & 0777)) == 0 && writeAll(fd.get(), data) &&
                    ::fsync(fd.get()) == 0 && fd.close() && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        // The message is built before unlink(), which could change errno.
        why = std::string("cannot write it: ") + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself reaches the disk only with the directory.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0)
        ::fsync(dirFd.get());
    // The new file is already in place here, so trouble with flushing the directory does not
    // change the result.
    return true;
}

bool fileReadable(const char *path)
{
    return ::access(path, R_OK) == 0;
}

bool directoryWritable(const char *dir)
{
    return ::access(dir, W_OK) == 0;
}

std::string userConfigDir(const char *program)
{
    // A relative value is passed over as if unset, so the result does not depend on the current
    // directory.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/" + program;
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/" + program;
    return std::string();
}

void makePrivateDirectories(const std::string &dir)
{
    // Works from the top down, since mkdir() makes one level at a time: "/home/a/.config" tries
    // "/home", "/home/a", then the whole path. Results are ignored because existing parents make
    // mkdir() fail as a matter of course.
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = dir.find('/', slash + 1);
        ::mkdir(dir.substr(0, slash).c_str(), 0700);
    }
}

} // namespace orvo::ini
