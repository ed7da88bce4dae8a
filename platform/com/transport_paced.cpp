// The pacer in front of a transport that delivers at once: the driver reads
// and writes the pacer's end, and the pacer's thread (wire_timing.h) moves
// the bytes to and from the line when a wire would have.
#include "transport.h"

#include "wire_timing.h"

#include <utility>

namespace {

class PacedTransportImpl final : public PacedTransport {
public:
    explicit PacedTransportImpl(std::unique_ptr<Transport> line)
        : line_(std::move(line)), paced_(*line_->pacedLine()), session_(paced_.session())
    {
    }
    // The thread stops before the line it paces closes.
    ~PacedTransportImpl() override { close(); }

    int start() { return wire_.start(&paced_); }

    // Reopened on the same device, the line keeps its far end and the pacer
    // its descriptor; anything else is a new port, not a pacer's concern.
    int open(int port, const char *device, const LineFormat &line) override
    {
        int rc = line_->open(port, device, line);
        if (rc != 0)
            close();
        return rc;
    }

    bool serves(const char *device) const override { return line_->serves(device); }

    void close() override
    {
        wire_.stop();
        if (line_)
            line_->close();
    }

    int read(char *buf, int max, const Deadline &deadline) override
    {
        return wire_.driverRead(buf, max, deadline);
    }

    // A UART's queue: never waits, and refuses what does not fit.
    WriteOutcome write(const char *buf, int count, const Deadline &) override
    {
        WriteOutcome out;
        int done = 0;
        while (done < count) {
            if (!line_->peerState().reads) {
                line_->noteSent(count - done, true);
                out.fate = COM_SENT_NO_PEER;
                out.taken = count;
                return out;
            }
            if (done == 0)
                line_->noteSent(count, false);
            // A client that came since the last write gets nothing still on
            // its way to the one before.
            unsigned session = paced_.session();
            if (session != session_) {
                wire_.discardOutput(session);
                session_ = session;
            }
            int n = wire_.driverWrite(buf + done, count - done);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0) {
                out.taken = done > 0 ? done : n;
                return out;
            }
            break;
        }
        if (done < count) {
            out.fate = COM_SENT_QUEUE_FULL;
            out.lost = count - done;
        }
        out.taken = done > 0 ? done : COM_ERR_TIMEOUT;
        return out;
    }

    // Bytes written are on the wire, on their way to the far end.
    int drain(const Deadline &) override { return 0; }

    int discardOutput() override
    {
        wire_.discardOutput(paced_.session());
        return 0;
    }

    int discardInput(const Deadline &deadline) override
    {
        int rc = line_->discardInput(deadline);
        wire_.discardInput();
        return rc;
    }

    // The pacer waits while the line is cut (a virtual port's terminal made
    // anew), then paces it through the same descriptor; bytes on their way
    // are lost, as on a cable pulled out.
    int setConnected(bool connected) override
    {
        if (connected)
            return line_->setConnected(true);
        wire_.pause();
        int rc = line_->setConnected(false);
        if (rc == 0)
            rc = wire_.resume();
        if (rc != 0)
            close();
        return rc;
    }

    PeerState peerState() override { return line_->peerState(); }
    int modemLines(unsigned *breaks) override { return line_->modemLines(breaks); }
    int setModemLines(int lines) override { return line_->setModemLines(lines); }
    PortHandle readableHandle() const override { return wire_.driverHandle(); }
    bool farEnd(const LineFormat &ours, LineFormat &theirs, InputErrorFlags &flags) override
    {
        return line_->farEnd(ours, theirs, flags);
    }
    bool peerHoldsOff() override { return line_->peerHoldsOff(); }
    void noteSent(int count, bool unheard) override { line_->noteSent(count, unheard); }

    void configure(const WireTimingModel &model, const LineFormat &line) override
    {
        wire_.configure(model, line);
    }
    void setFilter(LineFilter *filter) override { wire_.setFilter(filter); }
    Transport &line() override { return *line_; }
    std::unique_ptr<Transport> release() override
    {
        wire_.stop();
        return std::move(line_);
    }

private:
    std::unique_ptr<Transport> line_;
    PacedLine &paced_;
    unsigned session_; // the line's session the driver last wrote for
    WireTiming wire_;
};

} // namespace

std::unique_ptr<PacedTransport> makePacedTransport(std::unique_ptr<Transport> line, int &error)
{
    auto pacer = std::make_unique<PacedTransportImpl>(std::move(line));
    error = pacer->start();
    if (error != 0)
        return nullptr; // its destructor closes the line
    return pacer;
}
