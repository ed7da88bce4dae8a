/*
 * Turns a parsed ControlAddress into a listening or connected socket with POSIX calls, and returns
 * the descriptor, which the caller then owns, or -1. ListenControl goes either to ListenUnix,
 * which checks the directory and any old socket before it binds, or to ListenTcp, which tries the
 * resolved addresses until one binds and then reads back what was bound. ConnectControlSocket
 * fills and resolves addresses with the same helpers, but without the directory checks. An id
 * taken from ControlSocketId after listening lets UnlinkControlSocket leave a socket with another
 * id alone.
 */
#include "control_address.h"

#include "trusted_path.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Reads errno, so it has to run before close() or another call that may change it.
std::string Reason(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The path must fit with its ending zero byte: where sun_path holds 108 bytes, a path of 107
// passes and one of 108 is refused rather than cut to another name.
bool FillUnixAddress(const std::string &path, sockaddr_un *sa, std::string *error)
{
    if (path.size() >= sizeof sa->sun_path) {
        *error = "the socket path is longer than " + std::to_string(sizeof sa->sun_path - 1) +
                 " bytes";
        return false;
    }
    std::memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a program listens on the Unix socket at `path`.
bool SomeoneListens(const sockaddr_un &sa)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool listens = connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return listens;
}

int ListenUnix(const std::string &path, std::string *where, std::string *error)
{
    sockaddr_un sa;
    if (!FillUnixAddress(path, &sa, error))
        return -1;

    // Only a directory of the user's own, which nobody else can write: there
    // nobody can swap the socket for something else.
    std::string dir = std::filesystem::path(path).parent_path().string();
    // A bare name such as "ctl.sock" has no parent part; it is bound in the current directory, so
    // that is the one to check.
    if (dir.empty())
        dir = ".";
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) {
        *error = Reason(dir.c_str());
        return -1;
    }
    // Write permission on the directory decides who may remove or rename the socket, whatever the
    // socket's own mode: 0755 passes, 0775 and 0777 do not.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        *error = dir + " is not a directory of this user's that only this user can write";
        return -1;
    }
    if (!TrustedDirectoryChain(dir, error))
        return -1;
    // lstat does not follow a symbolic link, so a link at `path` is seen as a link and refused,
    // even if it leads to a socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            *error = path + " exists and is not a socket of this user's; not replacing it";
            return -1;
        }
        // The file alone does not tell whether its program still runs; a connect that succeeds
        // does. This must come before the unlink, or a running program would lose its name.
        if (SomeoneListens(sa)) {
            *error = path + " is in use by another program";
            return -1;
        }
        // bind fails on a name that exists, even when nobody listens there, so the old one has to
        // go first.
        unlink(path.c_str()); // stale: left by a run that ended
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = Reason("socket");
        return -1;
    }
    // Mode 0600 before it listens: until then nobody can connect, so there
    // is no window for others; and no change of the process's file mode
    // mask, which every thread shares. The directory is ours alone, so the
    // name is still our socket.
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 ||
        chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(fd, 16) != 0) {
        *error = Reason(path.c_str());
        close(fd);
        return -1;
    }
    *where = "unix:" + path;
    return fd;
}

bool IsLoopback(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(sa);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// Writes the address in the form ParseControlAddress reads, so the result can be given back to
// connect. IPv6 gets brackets because its own colons would otherwise hide where the port starts.
std::string AddressText(const sockaddr *sa)
{
    char host[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (sa->sa_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return "tcp:[" + std::string(host) + "]:" + std::to_string(port);
    }
    auto *in = reinterpret_cast<const sockaddr_in *>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return "tcp:" + std::string(host) + ":" + std::to_string(port);
}

// On success the caller owns the list and must call freeaddrinfo; on failure the result is null
// and `error` is set.
addrinfo *Resolve(const ControlAddress &address, bool passive, std::string *error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo *found = nullptr;
    // With no host, as in "tcp:8080", both sides use 127.0.0.1. Since a host is thus given in each
    // case, AI_PASSIVE never picks the wildcard address; listening on all interfaces has to be
    // asked for, as with 0.0.0.0.
    const char *host = address.host.empty() ? "127.0.0.1" : address.host.c_str();
    int rc = getaddrinfo(host, address.port.c_str(), &hints, &found);
    if (rc != 0) {
        *error = std::string(host) + ": " + gai_strerror(rc);
        return nullptr;
    }
    return found;
}

int ListenTcp(const ControlAddress &address, std::string *where, bool *exposed,
              std::string *error)
{
    addrinfo *found = Resolve(address, true, error);
    if (found == nullptr)
        return -1;
    int fd = -1;
    // One name can resolve to several addresses; the first that binds and listens ends the loop,
    // and the others are not listened on.
    for (addrinfo *ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        int one = 1;
        // Lets a restarted program bind its port again while old connections on it are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 16) != 0) {
            *error = Reason(("tcp:" + address.host + ":" + address.port).c_str());
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // For port 0 the system picks a free port at bind, so the real number is known only from the
    // bound socket, not from `address`.
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    *where = AddressText(reinterpret_cast<const sockaddr *>(&bound));
    *exposed = !IsLoopback(reinterpret_cast<const sockaddr *>(&bound));
    return fd;
}

} // namespace

int ListenControl(const ControlAddress &address, std::string *where, bool *exposed,
                  std::string *error)
{
    *exposed = false;
    return address.unixSocket ? ListenUnix(address.path, where, error)
                        : ListenTcp(address, where, exposed, error);
}

unsigned long ControlSocketId(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return 0;
    // The inode number tells this socket from another one made later under the same name.
    return static_cast<unsigned long>(st.st_ino);
}

void UnlinkControlSocket(const std::string &path, unsigned long id)
{
    // Without the test for 0, an id of "none" would match a plain file at `path`, for which
    // ControlSocketId also returns 0, and that file would be removed.
    if (id != 0 && ControlSocketId(path) == id)
        unlink(path.c_str());
}

int ConnectControlSocket(const char *where, const ControlAddress &address, std::string *error)
{
    if (address.unixSocket) {
        sockaddr_un sa;
        if (!FillUnixAddress(address.path, &sa, error))
            return -1;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0)
            return fd;
        *error = Reason(address.path.c_str());
        if (fd >= 0)
            close(fd);
        return -1;
    }
    addrinfo *found = Resolve(address, false, error);
    if (found == nullptr)
        return -1;
    int fd = -1;
    // Tries the addresses in the resolver's order and keeps the first that connects; a failed one
    // is closed before the next is opened.
    for (addrinfo *ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            *error = Reason(where);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}
