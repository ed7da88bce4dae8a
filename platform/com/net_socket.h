// The few socket calls a network port (tcp_port.h) makes, each on its
// system's own interface: POSIX sockets and epoll (net_socket_posix.cpp),
// Winsock (net_socket_win.cpp). Every socket is non-blocking and kept from
// child processes; only the calls named waits wait.
//
// No operating-system header here.
#pragma once

#include "transport.h"

#include <cstdint>
#include <string>

namespace net {

// A POSIX descriptor or a Windows SOCKET; kNoSocket: none.
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// Why a call failed, as far as a port cares.
enum class Failure {
    None,
    WouldBlock,   // nothing now: wait and try again
    Interrupted,  // a signal came: try again
    Exhausted,    // out of descriptors or memory: the connection waits
    AddressInUse, // another listener has the address
    Other,        // the socket failed for good
};

// A listening socket on HOST and PORT (numeric, or a name the resolver
// knows), taking connections waiting in a queue of `backlog`; kNoSocket
// with `failure` and the reason in `why` when there is none.
Socket listenOn(const std::string &host, const std::string &port, int backlog, Failure &failure,
                std::string &why);

// A connection to HOST and PORT (numeric, or a name the resolver knows):
// each address the resolver gives is tried in turn until one takes it, all
// by `deadline`. kNoSocket with the reason in `why` when none did ("timed
// out" when the deadline came first); `failure` is Other then.
Socket connectTo(const std::string &host, const std::string &port, const Deadline &deadline,
                 Failure &failure, std::string &why);

// A waiting connection, or kNoSocket with `failure` (WouldBlock when none
// waits).
Socket acceptOne(Socket listener, Failure &failure);

// The socket's own address (or its peer's) as "127.0.0.1:40123" or
// "[::1]:40123"; "?" when unknown.
std::string describe(Socket s, bool peer);

// How a controller's connection is kept: replies go out at once (no Nagle
// delay); a peer gone without a word shows after `keepIdle` seconds of
// silence plus `keepCount` probes `keepInterval` seconds apart, and data it
// never acknowledges ends the connection after `userTimeoutMs`, where the
// system has these settings; the kernel's send queue holds `sendQueue`.
struct ConnectionTuning {
    int keepIdle, keepInterval, keepCount, userTimeoutMs, sendQueue;
};
void tune(Socket s, const ConnectionTuning &tuning);

// `s` as a wait takes it: a descriptor on POSIX, a SOCKET on Windows.
PortHandle handleOf(Socket s);

void closeSocket(Socket s);
// Closes with a reset rather than the usual end: nothing is left behind
// waiting (TIME_WAIT).
void resetAndClose(Socket s);

// Whether the peer ended its sending side or the connection failed;
// waits not at all.
bool hungUp(Socket s);

// Up to `max` bytes without waiting: how many came, 0 when the peer ended
// its sending side, -1 with `failure`.
long receiveNow(Socket s, char *buf, int max, Failure &failure);

// Sends up to `count` bytes without waiting (and without SIGPIPE): how many
// the socket took, or -1 with `failure`.
long sendNow(Socket s, const char *buf, int count, Failure &failure);

// Waits up to `ms` for room to send: true when there is (or the socket
// failed, which the next send tells, or a signal came), false at the
// time-out.
bool waitWritable(Socket s, int ms);

// The bytes waiting to be read now, or -1 when unknown.
long queuedIn(Socket s);

// What a port waits on to read: its listening socket and its controller's
// connection (two at most).
class Waiter {
public:
    Waiter() = default;
    ~Waiter() { close(); }
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    bool open();
    void close();
    // Watches `s` for input, a connection waiting, or its peer's end.
    bool add(Socket s);
    void remove(Socket s);
    // Waits up to `ms` for one of the sockets watched: false when the wait
    // itself failed (a signal is no failure).
    bool wait(int ms);
    // For an event loop: ready while a wait would end at once. One for as
    // long as the waiter is open: the epoll descriptor on POSIX; on Windows
    // a manual-reset event the sockets watched set (WSAEventSelect) when a
    // connection comes, data arrives or the peer ends.
    PortHandle handle() const;
    // Called once a read took what it could: the handle stays ready only
    // while a wait would end at once. On Windows the event is reset, then
    // set again when a socket watched still has something (Winsock sets it
    // once per receive): so a read that took nothing the caller wanted
    // (telnet commands alone) leaves no loop spinning, and nothing that
    // came is missed. Nothing on POSIX, where epoll tells the level.
    void settle();
    // Input the caller keeps for its next read (data that came while it
    // waited for something else): while `held` the handle stays ready, as
    // for input on a socket, and a wait ends at once.
    void holdReady(bool held);
    // For a caller that waits on this waiter among other things (a pacer):
    // what to wait on for input, the epoll descriptor on POSIX, the sockets
    // watched on Windows; the rest none.
    void watched(PortHandle (&out)[2]) const;

private:
    std::intptr_t poller_ = -1;                  // the epoll descriptor, the event
    Socket watched_[2] = {kNoSocket, kNoSocket}; // Windows: the sockets polled
    int kept_ = -1;       // POSIX: an eventfd in the epoll set, readable while held
    bool holding_ = false; // holdReady(true) in force
};

} // namespace net
