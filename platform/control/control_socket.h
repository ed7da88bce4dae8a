// The control channel's sockets as each system gives them, behind calls
// that read alike everywhere (control_socket_posix.cpp, _win.cpp). A socket
// is an int, as the event loop watches it; -1 is none.
#pragma once

#include <cstddef>
#include <string>

enum {
    SOCKET_WOULD_BLOCK = -1, // nothing can be read or written now
    SOCKET_FAILED = -2,      // the peer has gone, or the socket failed
};

// Sends what the socket takes of `size` bytes (all of them on a blocking
// socket); never raises SIGPIPE. Bytes taken (> 0), or SOCKET_WOULD_BLOCK,
// or SOCKET_FAILED. An interrupted call is retried.
long SocketSend(int fd, const char *data, size_t size);
// Reads what waits, up to `size` bytes: the bytes read, 0 at the peer's end,
// SOCKET_WOULD_BLOCK or SOCKET_FAILED.
long SocketRecv(int fd, char *data, size_t size);
// A connection waiting on the listening socket `fd`, made non-blocking,
// or -1 when none waits.
int SocketAccept(int fd);
// Waits up to `ms` for `fd` to become readable; false at the time-out.
bool SocketWaitReadable(int fd, int ms);
// Whether the peer of a Unix socket connection runs as this account or as
// root (Windows has no Unix sockets: false).
bool SocketPeerSameAccount(int fd);
void SocketClose(int fd);
// The reason of the last failed call, for a message.
std::string SocketError();
// Starts the system's sockets (Winsock) once; false when they cannot be used.
bool SocketsReady();
