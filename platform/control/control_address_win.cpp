// The control channel's sockets on Windows: TCP through Winsock. Windows
// has no Unix sockets for it: unix: addresses are refused in one line.
#include "control_address.h"

#include "control_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// Shared by listening and connecting, so both refuse a unix: address with the same words.
const char kNoUnixSockets[] = "unix: sockets are not available on Windows; use tcp:PORT";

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

// The brackets around an IPv6 address keep its colons apart from the port's: ::1 with port 80
// becomes "tcp:[::1]:80", which ParseControlAddress can read again.
std::string AddressText(const sockaddr *sa)
{
    char host[INET6_ADDRSTRLEN] = "";
    if (sa->sa_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return "tcp:[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    auto *in = reinterpret_cast<const sockaddr_in *>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return "tcp:" + std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
}

// Used by both listening and connecting. A list that is returned belongs to the caller, who frees
// it with freeaddrinfo; null means `error` is set.
addrinfo *Resolve(const ControlAddress &address, bool passive, std::string *error)
{
    // Winsock must be started before getaddrinfo or any socket call works, and both ways to a
    // socket here pass through this function first.
    if (!SocketsReady()) {
        *error = "Winsock cannot be started";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo *found = nullptr;
    // An address without a host means this machine only, for listening and for connecting alike.
    const char *host = address.host.empty() ? "127.0.0.1" : address.host.c_str();
    int rc = getaddrinfo(host, address.port.c_str(), &hints, &found);
    if (rc != 0) {
        *error = std::string(host) + ": " + gai_strerrorA(rc);
        return nullptr;
    }
    return found;
}

} // namespace

int ListenControl(const ControlAddress &address, std::string *where, bool *exposed,
                  std::string *error)
{
    *exposed = false;
    // Refused before Resolve, because a unix: address has no host or port to look up.
    if (address.unixSocket) {
        *error = kNoUnixSockets;
        return -1;
    }
    addrinfo *found = Resolve(address, true, error);
    if (found == nullptr)
        return -1;
    SOCKET s = INVALID_SOCKET;
    // Stops at the first address that can be bound, so a name with several addresses still gives
    // one listening socket.
    for (addrinfo *ai = found; ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
        // The handle is not inherited, so a child process cannot keep the port in use after this
        // one has closed it.
        s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                       WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET)
            continue;
        // Windows lets SO_REUSEADDR take a port another socket listens on:
        // exclusive use instead, as a POSIX bind is.
        BOOL one = TRUE;
        // Has to be set before bind, which is where the port is claimed.
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&one),
                   sizeof one);
        // Winsock has no non-blocking flag at creation, so the mode is set by a call of its own;
        // if that fails, the socket is given up like one that could not bind.
        u_long nonBlocking = 1;
        if (bind(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 || listen(s, 16) != 0 ||
            ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
            *error = "tcp:" + address.host + ":" + address.port + ": " + SocketError();
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_storage bound{};
    int length = sizeof bound;
    // Reads back the address in use: for port 0 only the bound socket knows which port the system
    // chose.
    getsockname(s, reinterpret_cast<sockaddr *>(&bound), &length);
    *where = AddressText(reinterpret_cast<const sockaddr *>(&bound));
    *exposed = !IsLoopback(reinterpret_cast<const sockaddr *>(&bound));
    // The shared interface passes sockets as int. INVALID_SOCKET was already turned into -1 above.
    return static_cast<int>(s);
}

// 0 is the answer for "no socket", which holds here because no Unix socket is ever made; removing
// one is likewise nothing to do.
unsigned long ControlSocketId(const std::string &)
{
    return 0;
}

void UnlinkControlSocket(const std::string &, unsigned long) {}

int ConnectControlSocket(const char *where, const ControlAddress &address, std::string *error)
{
    if (address.unixSocket) {
        *error = kNoUnixSockets;
        return -1;
    }
    addrinfo *found = Resolve(address, false, error);
    if (found == nullptr)
        return -1;
    SOCKET s = INVALID_SOCKET;
    for (addrinfo *ai = found; ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
        s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                       WSA_FLAG_NO_HANDLE_INHERIT);
        // A socket that failed to connect is closed and marked invalid, so the loop goes on to the
        // next address.
        if (s != INVALID_SOCKET &&
            connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
            *error = std::string(where) + ": " + SocketError();
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    // The socket stays in blocking mode, unlike the listening one.
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
