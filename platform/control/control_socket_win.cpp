// Winsock's sockets as control_socket.h gives them. A SOCKET is a handle
// value, which Windows keeps below 2^24: it is carried as an int.
#include "control_socket.h"

#include <winsock2.h>
#include <windows.h>

namespace {

SOCKET S(int fd)
{
    return static_cast<SOCKET>(fd);
}

// SOCKET_ERROR is -1, the value of SOCKET_WOULD_BLOCK too: passed on raw, a dead connection would
// look merely idle. Call it straight after the socket call, before another one replaces the error
// code.
int Classify(int result)
{
    if (result != SOCKET_ERROR)
        return result;
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? SOCKET_WOULD_BLOCK : SOCKET_FAILED;
}

} // namespace

bool SocketsReady()
{
    // Never cleaned up: sockets may be closed until the process ends.
    static const bool ready = [] {
        // Runs on the first call only; a failed start stays false for later callers.
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

long SocketSend(int fd, const char *data, size_t size)
{
    // Winsock takes the length as an int, so 3 GiB is offered as 1 GiB and the returned count
    // shows what is left.
    const int chunk = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    return Classify(send(S(fd), data, chunk, 0));
}

long SocketRecv(int fd, char *data, size_t size)
{
    const int chunk = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    return Classify(recv(S(fd), data, chunk, 0));
}

int SocketAccept(int fd)
{
    SOCKET client = accept(S(fd), nullptr, nullptr);
    if (client == INVALID_SOCKET)
        return -1;
    // SocketRecv passes no flag here, so without this mode a read with nothing waiting would block
    // its caller.
    u_long nonBlocking = 1;
    ioctlsocket(client, FIONBIO, &nonBlocking);
    return static_cast<int>(client);
}

bool SocketWaitReadable(int fd, int ms)
{
    WSAPOLLFD p{S(fd), POLLRDNORM, 0};
    return WSAPoll(&p, 1, ms) > 0;
}

bool SocketPeerSameAccount(int)
{
    return false;
}

void SocketClose(int fd)
{
    closesocket(S(fd));
}

std::string SocketError()
{
    char text[256] = "";
    // Read before FormatMessageA, which can set an error of its own.
    const int error = WSAGetLastError();
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr) == 0)
        return "Winsock error " + std::to_string(error);
    std::string reason(text);
    // System texts end in a full stop and line break: "refused.\r\n" becomes "refused".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}
