#include "tcp_port.h"

#include "orvo_comport.h"

#include <cstring>
#include <string>

namespace {

// Pending connections the kernel holds for us: one becomes the controller,
// the others are refused at the next call; more only load the machine.
constexpr int kBacklog = 8;

// A controller gone without a word (cable, crash of its host) shows after
// this much silence plus kKeepCount unanswered probes kKeepInterval apart;
// data it never acknowledges ends the connection after kUserTimeoutMs.
constexpr int kKeepIdle = 10;
constexpr int kKeepInterval = 5;
constexpr int kKeepCount = 3;
constexpr int kUserTimeoutMs = 30000;

// Paced, what a controller's socket has not taken yet; more than this is a
// controller that asks (telnet polls) and never reads.
constexpr size_t kHeldBackMax = 65536;

// The controller's output queue in the kernel (which doubles it): writes
// never wait for it, and a controller that lets it fill is disconnected.
constexpr int kSendQueue = 65536;

// Splits "[HOST:]PORT" or "[V6]:PORT"; false when it is neither.
bool splitAddress(const char *address, std::string &host, std::string &port)
{
    std::string text(address);
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        host = "127.0.0.1";
        port = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string::npos)
            return false; // an IPv6 address needs its brackets
    }
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(port) <= 65535;
}

// How a controller's connection is kept (net_socket.h).
constexpr net::ConnectionTuning kControllerTuning{kKeepIdle, kKeepInterval, kKeepCount,
                                                  kUserTimeoutMs, kSendQueue};

} // namespace

int TcpPort::open(int port, Kind kind, const char *address, const LineFormat &line)
{
    const char *kindName = kind == kRaw ? "TCP" : "RFC 2217";
    std::string host;
    std::string service;
    if (std::strlen(address) >= sizeof address_ || !splitAddress(address, host, service)) {
        ComMessage("COM%d: \"%s\" is no %s address; give [HOST:]PORT", port, address,
                   kindName);
        return COM_ERR_OPEN;
    }
    net::Failure failure;
    std::string why;
    net::Socket s = net::listenOn(host, service, kBacklog, failure, why);
    if (s == net::kNoSocket) {
        ComMessage("COM%d: cannot listen on %s: %s", port, address, why.c_str());
        return failure == net::Failure::AddressInUse ? COM_ERR_BUSY : COM_ERR_OPEN;
    }
    if (!waiter_.open() || !waiter_.add(s)) {
        waiter_.close();
        net::closeSocket(s);
        return COM_ERR_OPEN;
    }

    active_ = true;
    kind_ = kind;
    port_ = port;
    listen_ = s;
    conn_ = net::kNoSocket;
    listenPaused_ = false;
    heldBack_.clear();
    portLine_ = line;
    std::memcpy(address_, address, std::strlen(address) + 1);

    ComMessage("COM%d: %s port ready, connect a controller to %s", port, kindName,
               net::describe(s, false).c_str());
    return 0;
}

void TcpPort::close()
{
    if (!active_)
        return;
    // The waiter first: it lets go of sockets still open.
    waiter_.close();
    for (net::Socket *s : {&conn_, &listen_}) {
        net::closeSocket(*s);
        *s = net::kNoSocket;
    }
    heldBack_.clear();
    active_ = false;
}

bool TcpPort::serves(Kind kind, const char *address) const
{
    return active_ && kind_ == kind && std::strcmp(address_, address) == 0;
}

void TcpPort::setPortLine(const LineFormat &line)
{
    std::lock_guard<std::mutex> hold(lock_);
    portLine_ = line;
    codec_.setPortLine(line);
}

LineFormat TcpPort::line() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return lineLocked();
}

LineFormat TcpPort::lineLocked() const
{
    return kind_ == kRfc2217 && conn_ != net::kNoSocket ? codec_.line() : portLine_;
}

void TcpPort::setPaced(bool paced)
{
    std::lock_guard<std::mutex> hold(lock_);
    paced_ = paced;
}

bool TcpPort::hasController() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return conn_ != net::kNoSocket && !controllerGone();
}

bool TcpPort::controllerReads() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return conn_ != net::kNoSocket;
}

void TcpPort::dropController()
{
    std::lock_guard<std::mutex> hold(lock_);
    // A controller whose connection the system has taken but the port not
    // yet is on the cable too: it is cut off with the one served.
    resumeListening();
    acceptWaiting();
    endConnection("disconnected");
}

int TcpPort::read(char *buf, int max, const Deadline &deadline)
{
    if (max <= 0)
        return 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            int n = readNow(buf, max, deadline);
            waiter_.settle();
            if (n > 0)
                return n;
        }
        // Telnet commands alone never end the wait, but never extend it.
        if (deadline.expired())
            return 0;
        if (!waiter_.wait(deadline.remainingMs()))
            return 0;
    }
}

// Takes waiting connections and the data there now: the data bytes, or 0.
int TcpPort::readNow(char *buf, int max, const Deadline &deadline)
{
    resumeListening();
    acceptWaiting();
    if (conn_ == net::kNoSocket || doneSending_)
        return 0;
    int n = receive(buf, max, deadline);
    return n > 0 ? n : 0;
}

int TcpPort::write(const char *buf, int count, const Deadline &deadline)
{
    std::lock_guard<std::mutex> hold(lock_);
    resumeListening();
    acceptWaiting();
    if (conn_ == net::kNoSocket)
        return 0;
    if (kind_ == kRaw)
        return sendAll(buf, count, deadline) ? count : -1;
    // Telnet: every 0xFF of the data goes out doubled.
    const char *end = buf + count;
    for (const char *p = buf; p < end;) {
        const void *ff = std::memchr(p, TelnetCodec::kIac, static_cast<size_t>(end - p));
        const char *upTo = ff ? static_cast<const char *>(ff) + 1 : end;
        if (!sendAll(p, static_cast<int>(upTo - p), deadline) ||
            (ff && !sendAll(upTo - 1, 1, deadline)))
            return -1;
        p = upTo;
    }
    return count;
}

void TcpPort::discardInput(const Deadline &deadline)
{
    std::lock_guard<std::mutex> hold(lock_);
    resumeListening();
    acceptWaiting();
    // Only what is queued now: a controller that keeps sending must not
    // hold the call.
    long queued = conn_ == net::kNoSocket || doneSending_ ? 0 : net::queuedIn(conn_);
    char buf[4096];
    while (queued > 0 && conn_ != net::kNoSocket) {
        int chunk = queued < static_cast<long>(sizeof buf) ? static_cast<int>(queued)
                                                           : static_cast<int>(sizeof buf);
        if (receive(buf, chunk, deadline) < 0)
            break;
        queued -= chunk;
    }
    waiter_.settle();
}

void TcpPort::acceptWaiting()
{
    if (listenPaused_)
        return;
    for (;;) {
        net::Failure failure;
        net::Socket s = net::acceptOne(listen_, failure);
        if (s == net::kNoSocket) {
            if (failure == net::Failure::WouldBlock)
                return;
            if (failure == net::Failure::Exhausted) {
                // The connection stays waiting and the socket readable: stop
                // watching it until the next call, or every wait would spin.
                waiter_.remove(listen_);
                listenPaused_ = true;
                return;
            }
            continue; // that connection failed on its way in; try the next
        }
        if (conn_ != net::kNoSocket && controllerGone())
            endConnection("left");
        if (conn_ == net::kNoSocket)
            takeController(s);
        else
            refuse(s);
    }
}

void TcpPort::resumeListening()
{
    if (!listenPaused_)
        return;
    if (waiter_.add(listen_))
        listenPaused_ = false;
}

void TcpPort::takeController(net::Socket s)
{
    // Replies are single short lines: each goes out at once, not held back
    // for the acknowledgement of the one before.
    net::tune(s, kControllerTuning);
    if (!waiter_.add(s)) {
        net::closeSocket(s);
        return;
    }
    conn_ = s;
    sessions_++;
    arrivals_++;
    heldBack_.clear();
    doneSending_ = false;
    refusalTold_ = false;
    codec_.reset(portLine_);
    peer_ = net::describe(s, true);
    ComMessage("COM%d: controller %s connected", port_, peer_.c_str());
}

void TcpPort::refuse(net::Socket s)
{
    if (!refusalTold_) {
        ComMessage("COM%d: refused %s: controller %s is served", port_,
                   net::describe(s, true).c_str(), peer_.c_str());
        refusalTold_ = true;
    }
    // A reset rather than a close: a flood of refused connections leaves
    // nothing behind in TIME_WAIT.
    net::resetAndClose(s);
}

bool TcpPort::controllerGone() const
{
    if (doneSending_)
        return true;
    return net::hungUp(conn_);
}

void TcpPort::endConnection(const char *why)
{
    if (conn_ == net::kNoSocket)
        return;
    waiter_.remove(conn_);
    net::closeSocket(conn_);
    conn_ = net::kNoSocket;
    sessions_++;
    heldBack_.clear();
    ComMessage("COM%d: controller %s %s", port_, peer_.c_str(), why);
}

// One receive without waiting: the data bytes it brought (telnet commands
// taken out and answered), or -1 when nothing was there or the connection
// ended.
int TcpPort::receive(char *buf, int max, const Deadline &deadline)
{
    net::Failure failure;
    long n = net::receiveNow(conn_, buf, max, failure);
    if (n < 0) {
        if (failure != net::Failure::WouldBlock && failure != net::Failure::Interrupted)
            endConnection("left");
        return -1;
    }
    if (n == 0) {
        // Done sending; it may still read. No longer watched: a closed
        // socket polls readable for ever.
        doneSending_ = true;
        waiter_.remove(conn_);
        return -1;
    }
    if (kind_ == kRaw)
        return static_cast<int>(n);
    std::string replies;
    int data = codec_.decode(buf, static_cast<int>(n), replies);
    if (paced_)
        sendLater(replies.data(), static_cast<int>(replies.size()));
    else if (!replies.empty())
        sendAll(replies.data(), static_cast<int>(replies.size()), deadline);
    return data;
}

bool TcpPort::sendAll(const char *buf, int count, const Deadline &deadline)
{
    while (count > 0 && conn_ != net::kNoSocket) {
        net::Failure failure;
        long n = net::sendNow(conn_, buf, count, failure);
        if (n > 0) {
            buf += n;
            count -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && failure == net::Failure::Interrupted)
            continue;
        if (n < 0 && failure == net::Failure::WouldBlock) {
            if (net::waitWritable(conn_, deadline.remainingMs()))
                continue; // room, an error the next send reports, or a signal
            endConnection("took no output in time; disconnected");
            return false;
        }
        endConnection("left");
        return false;
    }
    return conn_ != net::kNoSocket;
}

// Paced: what the socket does not take now waits in `heldBack_`, in order.
void TcpPort::sendLater(const char *buf, int count)
{
    heldBack_.append(buf, static_cast<size_t>(count));
    if (!sendHeldBack() && heldBack_.size() > kHeldBackMax)
        endConnection("took no output in time; disconnected");
}

// Whether nothing is held back any more (a connection that failed holds
// nothing).
bool TcpPort::sendHeldBack()
{
    while (!heldBack_.empty() && conn_ != net::kNoSocket) {
        net::Failure failure;
        long n = net::sendNow(conn_, heldBack_.data(), static_cast<int>(heldBack_.size()),
                              failure);
        if (n > 0) {
            heldBack_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && failure == net::Failure::Interrupted)
            continue;
        if (n < 0 && failure == net::Failure::WouldBlock)
            return false;
        endConnection("left");
    }
    return true;
}

void TcpPort::watchFor(LineWatch &watch, bool in, bool out)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (in)
        waiter_.watched(watch.in);
    if (out)
        watch.out = net::handleOf(conn_);
}

int TcpPort::takeIn(char *buf, int max)
{
    std::lock_guard<std::mutex> hold(lock_);
    return readNow(buf, max, Deadline(0.0));
}

bool TcpPort::flushOut()
{
    std::lock_guard<std::mutex> hold(lock_);
    return sendHeldBack();
}

int TcpPort::giveOut(const char *buf, int count, unsigned session)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (session != sessions_.load())
        return -1; // meant for a controller that has gone
    if (conn_ == net::kNoSocket)
        return count; // nobody listens
    if (!sendHeldBack())
        return 0;
    if (kind_ == kRaw) {
        sendLater(buf, count);
        return count;
    }
    // Telnet: every 0xFF of the data goes out doubled.
    std::string escaped;
    escaped.reserve(static_cast<size_t>(count));
    for (const char *p = buf; p < buf + count; ++p) {
        escaped += *p;
        if (static_cast<unsigned char>(*p) == TelnetCodec::kIac)
            escaped += *p;
    }
    sendLater(escaped.data(), static_cast<int>(escaped.size()));
    return count;
}

bool TcpPort::farEndFormat(LineFormat &line) const
{
    std::lock_guard<std::mutex> hold(lock_);
    line = lineLocked();
    return true;
}

void TcpPort::setModemState(unsigned char lines)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::string notice;
    codec_.setModemState(lines, notice);
    if (notice.empty() || conn_ == net::kNoSocket)
        return;
    if (paced_)
        sendLater(notice.data(), static_cast<int>(notice.size()));
    else
        sendAll(notice.data(), static_cast<int>(notice.size()), Deadline(1.0));
}

unsigned char TcpPort::modemState() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return codec_.modemState();
}

bool TcpPort::controllerLines(bool &dtr, bool &rts, unsigned &breaks) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const bool there = conn_ != net::kNoSocket && kind_ == kRfc2217;
    dtr = there && codec_.dtr();
    rts = there && codec_.rts();
    breaks = codec_.breaks();
    return kind_ == kRfc2217;
}

bool TcpPort::controllerHolds() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return kind_ == kRfc2217 && conn_ != net::kNoSocket && codec_.hardwareFlow() && !codec_.rts();
}
