// A network port ("tcp:ADDRESS", "rfc2217:ADDRESS"): the driver listens and
// serves one controller at a time (tcp_port.h). Delivers at once; a pacer
// times it when asked.
#include "transport.h"

#include "tcp_port.h"

#include <cstring>
#include <utility>

namespace {

// "tcp:ADDRESS" or "rfc2217:ADDRESS": the kind and the address.
bool networkAddress(const char *device, TcpPort::Kind &kind, const char *&address)
{
    for (auto [prefix, k] : {std::pair{"tcp:", TcpPort::kRaw}, {"rfc2217:", TcpPort::kRfc2217}}) {
        size_t len = std::strlen(prefix);
        if (std::strncmp(device, prefix, len) == 0) {
            kind = k;
            address = device + len;
            return true;
        }
    }
    return false;
}

class NetworkTransport final : public Transport {
public:
    ~NetworkTransport() override { close(); }

    // Reopened on the same address, the port keeps listening and keeps its
    // controller, as a virtual port keeps its pseudo-terminal.
    int open(int port, const char *device, const LineFormat &line) override
    {
        TcpPort::Kind kind;
        const char *address;
        if (!networkAddress(device, kind, address)) {
            ComMessage("COM%d: cannot open %s: not a network port", port, device);
            close();
            return COM_ERR_OPEN;
        }
        if (net_.serves(kind, address)) {
            net_.setPortLine(line);
            return 0;
        }
        close();
        return net_.open(port, kind, address, line);
    }

    bool serves(const char *device) const override
    {
        TcpPort::Kind kind;
        const char *address;
        return networkAddress(device, kind, address) && net_.serves(kind, address);
    }

    void close() override { net_.close(); }

    int read(char *buf, int max, const Deadline &deadline) override
    {
        return net_.read(buf, max, deadline);
    }

    // Never waits: a controller that takes nothing more is disconnected.
    WriteOutcome write(const char *buf, int count, const Deadline &) override
    {
        WriteOutcome out;
        int n = net_.write(buf, count, Deadline(0.0));
        out.fate = n > 0 ? COM_SENT_DELIVERED : n == 0 ? COM_SENT_NO_PEER : COM_SENT_SLOW_READER;
        out.taken = count;
        return out;
    }

    // Written bytes are on their way to the controller, as on a wire.
    int drain(const Deadline &) override { return 0; }
    int discardOutput() override { return 0; }

    int discardInput(const Deadline &deadline) override
    {
        net_.discardInput(deadline);
        return 0;
    }

    // Cut, the controller is disconnected; the port listens on.
    int setConnected(bool connected) override
    {
        if (!connected)
            net_.dropController();
        return 0;
    }

    PeerState peerState() override
    {
        PeerState state;
        state.peer = net_.hasController();
        state.reads = net_.controllerReads();
        state.arrivals = net_.arrivals();
        return state;
    }

    int modemLines(unsigned *breaks) override
    {
        bool dtr, rts;
        unsigned count = 0;
        if (!net_.controllerLines(dtr, rts, count))
            return COM_ERR_NOT_SUPPORTED;
        if (breaks)
            *breaks = count;
        return net_.modemState() | (dtr ? COM_MODEM_DTR : 0) | (rts ? COM_MODEM_RTS : 0);
    }

    int setModemLines(int lines) override
    {
        if (!net_.isKind(TcpPort::kRfc2217))
            return COM_ERR_NOT_SUPPORTED;
        net_.setModemState(static_cast<unsigned char>(
            lines & (COM_MODEM_CTS | COM_MODEM_DSR | COM_MODEM_RI | COM_MODEM_CD)));
        return 0;
    }

    PortHandle readableHandle() const override { return net_.readableHandle(); }

    // An RFC 2217 controller that asks for parity has it checked, as a
    // serial client that sets parity asks its port to (INPCK): each error
    // reads as a NUL. Raw TCP tells nothing.
    bool farEnd(const LineFormat &, LineFormat &theirs, InputErrorFlags &flags) override
    {
        if (!net_.isKind(TcpPort::kRfc2217))
            return false;
        theirs = net_.line();
        flags = InputErrorFlags{};
        flags.checkErrors = theirs.parity != COM_PARITY_NONE;
        return true;
    }

    bool peerHoldsOff() override { return net_.controllerHolds(); }

    PacedLine *pacedLine() override { return &net_; }

private:
    TcpPort net_;
};

} // namespace

std::unique_ptr<Transport> makeNetworkTransport()
{
    return std::make_unique<NetworkTransport>();
}
