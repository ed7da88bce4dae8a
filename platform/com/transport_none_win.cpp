// What the Windows build has not: pseudo-terminals do not exist there.
// Asked for one, the port says so in one line.
#include "transport.h"

namespace {

// Holds nothing but its reason, so a refused open leaves nothing to undo and close() has no work.
class RefusedTransport final : public Transport {
public:
    explicit RefusedTransport(const char *reason) : reason_(reason) {}

    // Device and line format are ignored; for port 3 the message reads "COM3: virtual ports
    // (pseudo-terminals) do not exist on Windows: name a COM port".
    int open(int port, const char *, const LineFormat &) override
    {
        ComMessage("COM%d: %s: name a COM port", port, reason_);
        return COM_ERR_OPEN;
    }
    bool serves(const char *) const override { return false; }
    void close() override {}
    int read(char *, int, const Deadline &) override { return COM_ERR_NOT_OPEN; }
    WriteOutcome write(const char *, int, const Deadline &) override
    {
        return {COM_ERR_NOT_OPEN, 0, 0};
    }
    int drain(const Deadline &) override { return COM_ERR_NOT_OPEN; }
    int discardInput(const Deadline &) override { return COM_ERR_NOT_OPEN; }
    int discardOutput() override { return COM_ERR_NOT_OPEN; }
    int setConnected(bool) override { return COM_ERR_NOT_OPEN; }
    PeerState peerState() override { return {}; }
    PortHandle readableHandle() const override { return {}; }

private:
    // Only the pointer is kept, so the text must outlive the object, as a string literal does.
    const char *reason_;
};

} // namespace

// Making the transport succeeds; the refusal comes only when open() is called.
std::unique_ptr<Transport> makeVirtualTransport()
{
    return std::make_unique<RefusedTransport>(
        "virtual ports (pseudo-terminals) do not exist on Windows");
}
