// A network COM port: the driver listens on a TCP address and serves one
// controller at a time, as a serial line has one far end. Raw TCP carries
// the bytes as they are; RFC 2217 wraps them in telnet with the
// COM-PORT-OPTION, for clients such as pyserial's rfc2217://.
//
// Everything runs on the caller's thread, inside the driver's calls: a
// read waits on the listening socket and the controller's connection (an
// epoll descriptor on POSIX) and takes connections, telnet commands and
// data as they come. The sockets are the system's (net_socket.h); the
// rest is the same everywhere.
// - A connection while a controller is served is closed at once, unless
//   the one served has gone (closed, reset, or done sending): then the
//   newcomer takes its place.
// - No controller: what the instrument writes goes nowhere, as on a line
//   nobody listens to. A new controller gets only what is written after it
//   connected.
// - Written bytes reach the controller in full, or the connection ends:
//   one that takes nothing within the write's time-out is disconnected.
//   Sends never raise SIGPIPE; a controller that vanishes without a word is
//   found by TCP keepalive within about half a minute (Linux; Windows 10
//   on).
// - A controller that shuts down its sending side still gets the replies
//   to what it sent, until it closes or another controller comes.
//
// Paced (wire timing), the pacer's thread moves the data
// through the PacedLine calls; then no send waits: what the controller's
// socket does not take waits in the port, telnet answers included, for the
// socket to take more.
//
// Connections are taken where data is read (read, takeIn), on a write and
// on a discard, never by a query: an event loop watching readableHandle()
// reads when a controller connects, so it is taken at once.
//
// Locking: every call that touches the connection takes `lock_`, from the
// driver's thread and the pacer's alike; a read waits outside it. The
// pacer calls in holding its own lock (WireTiming::lock_), so that one
// comes first; `lock_` is taken last, and nothing is called holding it that
// takes another. open, close, isOpen, isKind and serves run on the driver's
// thread while no pacer runs (or, serves and isKind, read what only those
// change).
#pragma once

#include "line_format.h"
#include "net_socket.h"
#include "orvo_clock.h"
#include "telnet_codec.h"
#include "wire_timing.h"

#include <atomic>
#include <mutex>
#include <string>

class TcpPort : public PacedLine {
public:
    enum Kind { kRaw, kRfc2217 };

    TcpPort() = default;
    ~TcpPort() { close(); }
    TcpPort(const TcpPort &) = delete;
    TcpPort &operator=(const TcpPort &) = delete;

    // Listens for COM `port` on `address`, "[HOST:]PORT" (HOST defaults to
    // 127.0.0.1; an IPv6 address in brackets; PORT 0 takes a free one), and
    // tells the user where, in one line. 0, or a negative COM_ERR_* code
    // (also told, with the reason).
    int open(int port, Kind kind, const char *address, const LineFormat &line);

    // Closes the controller's connection and the listening socket.
    void close();

    bool isOpen() const { return active_; }
    bool isKind(Kind kind) const { return active_ && kind_ == kind; }
    // Whether this port listens as `kind` on `address` as given to open.
    bool serves(Kind kind, const char *address) const;

    // Whether a pacer drives the port (see above); set while no pacer runs.
    void setPaced(bool paced) override;

    // The line the port was opened again with; see TelnetCodec::setPortLine.
    // Takes the lock.
    void setPortLine(const LineFormat &line);

    // The line now in force: what an RFC 2217 controller asked for, field
    // by field, else the one the port was opened with.
    LineFormat line() const;

    // Ready when a read could make progress: a connection is waiting or
    // the controller sent something. Stable from open to close: an epoll
    // descriptor, a Windows event (net_socket.h).
    PortHandle readableHandle() const { return waiter_.handle(); }

    // Up to `max` data bytes from the controller, waiting until `deadline`;
    // 0 when none came by then (with no controller, too).
    int read(char *buf, int max, const Deadline &deadline);

    // Sends `count` bytes to the controller, waiting for room at most until
    // `deadline`; a controller that takes them no faster is disconnected.
    // Returns `count` when the bytes reached the controller's queue, 0 when
    // there is no controller, -1 when it was disconnected (they are lost).
    int write(const char *buf, int count, const Deadline &deadline);

    // Throws away the data the controller sent and nobody read; telnet
    // commands among them are still answered (by `deadline`). Takes the
    // lock.
    void discardInput(const Deadline &deadline);

    // Whether a controller is connected and still talking: one that closed,
    // or shut down its sending side, is not (it may still read replies).
    // A query: it takes no connection. Takes the lock.
    bool hasController() const;
    // Whether what is written now reaches a controller (one done sending
    // included). Takes the lock.
    bool controllerReads() const;
    // How many controllers have been taken since the port opened.
    unsigned arrivals() const { return arrivals_.load(); }

    // Ends the controller's connection, as when the cable is pulled; the
    // port goes on listening for the next one. Takes the lock.
    void dropController();

    // RFC 2217's modem lines (see TelnetCodec): the instrument's outputs,
    // told to the controller when they change, and the controller's DTR
    // and RTS (off with no controller) and breaks. Take the lock.
    void setModemState(unsigned char lines);
    unsigned char modemState() const;
    bool controllerLines(bool &dtr, bool &rts, unsigned &breaks) const;
    // A controller that asked for RTS/CTS flow control and holds RTS off.
    bool controllerHolds() const;

    // For a pacer: connections are taken and telnet answered as data comes
    // in; a session per controller, and one for none between two.
    void watchFor(LineWatch &watch, bool in, bool out) override;
    int takeIn(char *buf, int max) override;
    bool flushOut() override;
    int giveOut(const char *buf, int count, unsigned session) override;
    unsigned session() const override { return sessions_.load(); }
    bool farEndFormat(LineFormat &line) const override;

private:
    int readNow(char *buf, int max, const Deadline &deadline);
    void acceptWaiting();
    void takeController(net::Socket s);
    void refuse(net::Socket s);
    bool controllerGone() const;
    void endConnection(const char *why);
    int receive(char *buf, int max, const Deadline &deadline);
    bool sendAll(const char *buf, int count, const Deadline &deadline);
    void sendLater(const char *buf, int count);
    bool sendHeldBack();
    void resumeListening();
    LineFormat lineLocked() const;

    bool active_ = false;
    Kind kind_ = kRaw;
    int port_ = 0;
    net::Socket listen_ = net::kNoSocket;
    net::Waiter waiter_; // watches listen_ and conn_
    net::Socket conn_ = net::kNoSocket; // kNoSocket: no controller
    bool doneSending_ = false; // the controller shut down its side
    bool listenPaused_ = false;
    bool refusalTold_ = false;
    bool paced_ = false;
    std::atomic<unsigned> sessions_{0};
    std::atomic<unsigned> arrivals_{0};
    std::string heldBack_; // paced: bytes the controller's socket has not taken yet
    mutable std::mutex lock_; // the connection and everything below; see above
    LineFormat portLine_ = {};
    TelnetCodec codec_;
    char address_[300] = {};
    std::string peer_;
};
