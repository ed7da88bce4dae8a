/*
 * Turns the results of Linux socket calls into the shared ones: a byte count, or one of two
 * negative codes picked from errno. Sending, receiving and accepting start over when a signal
 * interrupts them, so no caller has to handle EINTR there.
 */
#include "control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

long SocketSend(int fd, const char *data, size_t size)
{
    for (;;) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? SOCKET_WOULD_BLOCK : SOCKET_FAILED;
    }
}

long SocketRecv(int fd, char *data, size_t size)
{
    for (;;) {
        // The flag keeps this read from blocking even on a blocking socket; the send above has
        // none and may wait there.
        ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? SOCKET_WOULD_BLOCK : SOCKET_FAILED;
    }
}

int SocketAccept(int fd)
{
    for (;;) {
        int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client >= 0 || errno != EINTR)
            return client;
    }
}

bool SocketWaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

bool SocketPeerSameAccount(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies the peer's uid; a failed query counts as another account.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == geteuid() || peer.uid == 0;
}

void SocketClose(int fd)
{
    close(fd);
}

std::string SocketError()
{
    return std::strerror(errno);
}

bool SocketsReady()
{
    return true;
}
