// A network client port ("socket://HOST:PORT", "rfc2217://HOST:PORT", as
// pyserial spells them): the driver connects to an instrument, or to a
// serial device server, that listens there, so a controller reaches it with
// no COM driver. Raw TCP carries the bytes as they are; RFC 2217 wraps them
// in telnet and sets the far end's line as the port is opened (TelnetClient).
//
// To its caller the port is a device: writes wait for room until their
// time-out, its far end has its own timing (it is never paced) and settings
// the driver does not model. A far end that closes the connection is a
// device that went away: reads return what came before, then COM_ERR_IO,
// until the port is opened again, which connects anew. Cutting the line
// closes the connection; restoring it connects again.
#include "transport.h"

#include "net_socket.h"
#include "telnet_codec.h"

#include <cstring>
#include <string>

namespace {

// How long a connection may take to come up, and an RFC 2217 far end to
// answer the options and the line settings: pyserial's own time-outs.
constexpr double kConnectSeconds = 5.0;
constexpr double kAnswerSeconds = 5.0;

// An instrument gone without a word (its host crashed, the network went
// down) shows after this much silence plus kKeepCount unanswered probes
// kKeepInterval apart; data it never acknowledges ends the connection
// after kUserTimeoutMs; the kernel's send queue holds kSendQueue.
constexpr net::ConnectionTuning kInstrumentTuning{10, 5, 3, 30000, 65536};

struct Url {
    bool rfc2217 = false;
    std::string host;
    std::string port;
};

// "socket://HOST:PORT" or "rfc2217://HOST:PORT" (an IPv6 HOST in
// brackets); false when `device` is neither.
bool parseUrl(const char *device, Url &url)
{
    std::string text(device);
    if (text.rfind("socket://", 0) == 0) {
        text.erase(0, 9);
    } else if (text.rfind("rfc2217://", 0) == 0) {
        url.rfc2217 = true;
        text.erase(0, 10);
    } else {
        return false;
    }
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    url.host = text.substr(0, colon);
    url.port = text.substr(colon + 1);
    if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']')
        url.host = url.host.substr(1, url.host.size() - 2);
    else if (url.host.find_first_of(":[]/") != std::string::npos)
        return false; // an IPv6 address needs its brackets
    if (url.host.empty() || url.port.empty() || url.port.size() > 5 ||
        url.port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int number = std::stoi(url.port);
    return number > 0 && number <= 65535;
}

class NetworkClientTransport final : public Transport {
public:
    ~NetworkClientTransport() override { close(); }

    // Opened again on the same URL while connected, the connection stays
    // and an RFC 2217 far end is given the new line settings.
    int open(int port, const char *device, const LineFormat &line) override
    {
        if (serves(device)) {
            line_ = line;
            return url_.rfc2217 ? setLine() : 0;
        }
        close();
        port_ = port;
        device_ = device;
        line_ = line;
        if (!parseUrl(device, url_)) {
            ComMessage("COM%d: \"%s\" is no network address; give socket://HOST:PORT or "
                       "rfc2217://HOST:PORT",
                       port, device);
            return COM_ERR_OPEN;
        }
        int rc = connect();
        if (rc != 0)
            close();
        return rc;
    }

    bool serves(const char *device) const override
    {
        return conn_ != net::kNoSocket && !gone_ && device_ == device;
    }

    void close() override
    {
        disconnect();
        waiter_.close();
        watching_ = false;
    }

    int read(char *buf, int max, const Deadline &deadline) override
    {
        for (;;) {
            if (conn_ == net::kNoSocket || gone_) {
                waiter_.settle(); // a connection gone leaves nothing to wait for
                return COM_ERR_IO;
            }
            int n = receive(buf, max, deadline);
            waiter_.settle();
            if (n != 0)
                return n;
            // Telnet commands alone never end the wait, but never extend it.
            if (deadline.expired())
                return 0;
            waiter_.wait(deadline.remainingMs());
        }
    }

    // Waits for room as a device does, at most until `deadline`.
    WriteOutcome write(const char *buf, int count, const Deadline &deadline) override
    {
        WriteOutcome out;
        if (conn_ == net::kNoSocket || gone_) {
            out.taken = COM_ERR_IO;
            return out;
        }
        std::string escaped;
        if (url_.rfc2217)
            TelnetStream::escape(buf, count, escaped);
        const char *bytes = url_.rfc2217 ? escaped.data() : buf;
        const int size = url_.rfc2217 ? static_cast<int>(escaped.size()) : count;
        int sent = sendAll(bytes, size, deadline);
        if (sent < 0) {
            out.taken = COM_ERR_IO;
            return out;
        }
        // The data bytes that went out whole; a doubled 0xFF cut in half
        // still goes out whole, or the telnet stream would be broken.
        int taken = url_.rfc2217 ? dataBytesIn(buf, count, sent) : sent;
        if (url_.rfc2217 && escapedLength(buf, taken) < sent &&
            sendAll(bytes + sent, 1, Deadline(kAnswerSeconds)) == 1)
            taken++;
        if (taken < count) {
            out.fate = COM_SENT_QUEUE_FULL;
            out.lost = count - taken;
        }
        out.taken = taken > 0 ? taken : COM_ERR_TIMEOUT;
        return out;
    }

    // Written bytes are on their way to the far end, as on a wire.
    int drain(const Deadline &) override { return gone_ ? COM_ERR_IO : 0; }
    int discardOutput() override { return 0; }

    // Throws away what the far end sent and was not read; its telnet
    // commands are still taken. No PURGE-DATA: an instrument that serves
    // RFC 2217 would take it for its own receive buffer, the controller's
    // commands not yet read, and its answer would wait for the
    // instrument's next read.
    int discardInput(const Deadline &deadline) override
    {
        if (conn_ == net::kNoSocket || gone_) {
            waiter_.settle();
            return COM_ERR_IO;
        }
        early_.clear();
        waiter_.holdReady(false);
        long queued = net::queuedIn(conn_);
        char buf[4096];
        while (queued > 0 && !gone_) {
            int chunk = queued < static_cast<long>(sizeof buf) ? static_cast<int>(queued)
                                                               : static_cast<int>(sizeof buf);
            net::Failure failure;
            long n = net::receiveNow(conn_, buf, chunk, failure);
            if (n <= 0)
                break;
            if (url_.rfc2217)
                answer(buf, static_cast<int>(n), deadline);
            queued -= n;
        }
        waiter_.settle();
        return 0;
    }

    // Cut, the connection closes, as when the cable is pulled; restored, the
    // port connects again.
    int setConnected(bool connected) override
    {
        if (!connected) {
            disconnect();
            return 0;
        }
        return conn_ != net::kNoSocket && !gone_ ? 0 : connect();
    }

    PeerState peerState() override
    {
        PeerState state;
        state.peer = state.reads = conn_ != net::kNoSocket && !gone_ && !net::hungUp(conn_);
        return state;
    }

    // The server's modem outputs as it told them; our DTR and RTS are on.
    int modemLines(unsigned *breaks) override
    {
        if (!url_.rfc2217 || conn_ == net::kNoSocket)
            return COM_ERR_NOT_SUPPORTED;
        if (breaks)
            *breaks = 0;
        return telnet_.modemState() | COM_MODEM_DTR | COM_MODEM_RTS;
    }

    // The waiter's epoll descriptor or event, the same through reconnects.
    PortHandle readableHandle() const override { return waiter_.handle(); }

private:
    // Connects to the URL, and on RFC 2217 agrees the options and sets the
    // line. 0, or COM_ERR_OPEN, told.
    int connect()
    {
        disconnect();
        // Opened once: a loop watching readableHandle() keeps watching
        // through reconnects.
        if (!watching_ && !(watching_ = waiter_.open())) {
            ComMessage("COM%d: cannot open %s: out of descriptors", port_, device_.c_str());
            return COM_ERR_OPEN;
        }
        net::Failure failure;
        std::string why;
        net::Socket s =
            net::connectTo(url_.host, url_.port, Deadline(kConnectSeconds), failure, why);
        if (s == net::kNoSocket) {
            if (why == "timed out")
                ComMessage("COM%d: cannot open %s: no answer within %g s", port_,
                           device_.c_str(), kConnectSeconds);
            else
                ComMessage("COM%d: cannot open %s: %s", port_, device_.c_str(), why.c_str());
            return COM_ERR_OPEN;
        }
        net::tune(s, kInstrumentTuning);
        if (!waiter_.add(s)) {
            net::closeSocket(s);
            return COM_ERR_OPEN;
        }
        conn_ = s;
        gone_ = false;
        peer_ = net::describe(s, true);
        if (url_.rfc2217) {
            std::string request;
            telnet_.start(request);
            // The line goes with the options, so a server that answers only
            // when it next reads (an instrument between ticks) needs one
            // read for both.
            telnet_.requestLine(line_, request);
            int rc = negotiate(request);
            if (rc != 0)
                return rc;
        }
        ComMessage("COM%d: connected to %s", port_, peer_.c_str());
        return 0;
    }

    int setLine()
    {
        std::string request;
        telnet_.requestLine(line_, request);
        return negotiate(request);
    }

    // Sends `request` and waits for the server to agree to COM-PORT-OPTION
    // and answer the line settings. 0, or COM_ERR_OPEN, told.
    int negotiate(const std::string &request)
    {
        Deadline deadline(kAnswerSeconds);
        waiter_.holdReady(false); // the waits below are for the answers
        if (sendAll(request.data(), static_cast<int>(request.size()), deadline) !=
            static_cast<int>(request.size()))
            return refuse("the connection failed");
        // Data that comes meanwhile is the far end's, and waits for a read
        // in the telnet stream: only commands are taken here.
        while (!(telnet_.comPortAgreed() && telnet_.lineAnswered())) {
            if (telnet_.comPortRefused())
                return refuse("it refused the COM-PORT option (RFC 2217)");
            if (gone_)
                return refuse("it closed the connection");
            if (deadline.expired()) {
                ComMessage("COM%d: cannot open %s: no RFC 2217 answer within %g s", port_,
                           device_.c_str(), kAnswerSeconds);
                return COM_ERR_OPEN;
            }
            if (!takeCommands(deadline))
                waiter_.wait(deadline.remainingMs());
        }
        // Data that came meanwhile makes the port readable, as if it were
        // still in the socket.
        waiter_.holdReady(!early_.empty());
        const LineFormat &held = telnet_.serverLine();
        if (held.baud != line_.baud || held.dataBits != line_.dataBits ||
            held.parity != line_.parity || held.stopHalfBits != line_.stopHalfBits) {
            ComMessage("COM%d: cannot open %s: the far end kept %d baud, parity %d, %d data "
                       "bits, %d stop bits where %d, %d, %d, %d were asked",
                       port_, device_.c_str(), held.baud, held.parity, held.dataBits,
                       held.stopHalfBits / 2, line_.baud, line_.parity, line_.dataBits,
                       line_.stopHalfBits / 2);
            return COM_ERR_OPEN;
        }
        return 0;
    }

    int refuse(const char *why)
    {
        ComMessage("COM%d: cannot open %s: %s", port_, device_.c_str(), why);
        return COM_ERR_OPEN;
    }

    // While negotiating: the commands that came, data bytes kept for the
    // next read. False when nothing could be taken.
    bool takeCommands(const Deadline &deadline)
    {
        char buf[512];
        net::Failure failure;
        long n = net::receiveNow(conn_, buf, static_cast<int>(sizeof buf), failure);
        if (n == 0 || (n < 0 && failure != net::Failure::WouldBlock &&
                       failure != net::Failure::Interrupted)) {
            gone_ = true;
            return true;
        }
        if (n < 0)
            return false;
        int data = answer(buf, static_cast<int>(n), deadline);
        early_.append(buf, static_cast<size_t>(data));
        return true;
    }

    // One receive without waiting: the data bytes it brought (telnet
    // commands taken out and answered), 0 when none, or COM_ERR_IO when
    // the far end closed the connection (told once).
    int receive(char *buf, int max, const Deadline &deadline)
    {
        if (!early_.empty()) {
            int n = static_cast<int>(early_.size()) < max ? static_cast<int>(early_.size()) : max;
            std::memcpy(buf, early_.data(), static_cast<size_t>(n));
            early_.erase(0, static_cast<size_t>(n));
            waiter_.holdReady(!early_.empty());
            return n;
        }
        net::Failure failure;
        long n = net::receiveNow(conn_, buf, max, failure);
        if (n < 0 && (failure == net::Failure::WouldBlock || failure == net::Failure::Interrupted))
            return 0;
        if (n <= 0) {
            // A closed socket polls readable for ever: no longer watched.
            gone_ = true;
            waiter_.remove(conn_);
            ComMessage("COM%d: %s closed the connection", port_, peer_.c_str());
            return COM_ERR_IO;
        }
        return url_.rfc2217 ? answer(buf, static_cast<int>(n), deadline) : static_cast<int>(n);
    }

    // Takes the telnet commands out of `n` bytes and answers them: the data
    // bytes left at the start of `buf`.
    int answer(char *buf, int n, const Deadline &deadline)
    {
        std::string replies;
        int data = telnet_.decode(buf, n, replies);
        if (!replies.empty())
            sendAll(replies.data(), static_cast<int>(replies.size()), deadline);
        return data;
    }

    // Sends until all `count` bytes went or `deadline` came: how many went,
    // or -1 when the connection failed (the far end is gone then).
    int sendAll(const char *buf, int count, const Deadline &deadline)
    {
        int done = 0;
        while (done < count) {
            net::Failure failure;
            long n = net::sendNow(conn_, buf + done, count - done, failure);
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && failure == net::Failure::Interrupted)
                continue;
            if (n < 0 && failure == net::Failure::WouldBlock) {
                if (deadline.expired() || !net::waitWritable(conn_, deadline.remainingMs()))
                    break;
                continue;
            }
            gone_ = true;
            waiter_.remove(conn_);
            return done > 0 ? done : -1;
        }
        return done;
    }

    // How many of the `count` data bytes at `buf` the first `sent` bytes of
    // their escaped form carry whole.
    static int dataBytesIn(const char *buf, int count, int sent)
    {
        int i = 0;
        for (int used = 0; i < count; ++i) {
            used += static_cast<unsigned char>(buf[i]) == TelnetStream::kIac ? 2 : 1;
            if (used > sent)
                break;
        }
        return i;
    }

    static int escapedLength(const char *buf, int count)
    {
        int length = count;
        for (int i = 0; i < count; ++i)
            length += static_cast<unsigned char>(buf[i]) == TelnetStream::kIac;
        return length;
    }

    void disconnect()
    {
        if (conn_ == net::kNoSocket)
            return;
        waiter_.remove(conn_);
        net::closeSocket(conn_);
        conn_ = net::kNoSocket;
        early_.clear();
        waiter_.holdReady(false);
    }

    int port_ = 0;
    std::string device_;
    Url url_;
    LineFormat line_{};
    net::Waiter waiter_; // watches conn_
    bool watching_ = false; // waiter_ is open
    net::Socket conn_ = net::kNoSocket;
    bool gone_ = false; // the far end closed the connection, or it failed
    std::string peer_;
    TelnetClient telnet_;
    std::string early_; // data that came while negotiating
};

} // namespace

std::unique_ptr<Transport> makeNetworkClientTransport()
{
    return std::make_unique<NetworkClientTransport>();
}
