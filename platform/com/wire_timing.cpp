// Design. The driver reads and writes one end of a channel (a socket pair,
// wire_timing_channel.h) as it would the line; a thread per timed port
// holds the other end and the line, and moves each byte across when it is
// due:
// - From the client: a byte the client wrote is due once it would have
//   arrived, one character time after the wire was free (or after it was
//   read, when the wire was idle).
// - To the client: the same on the way out; then, with a latency timer, the
//   adapter holds what arrived until the timer runs out or a packet fills.
//   The timer starts when a byte finds the adapter empty: the worst phase of
//   a real chip's free-running timer, so every short reply meets the full
//   latency and a test sees it every time.
// The thread takes in only a little ahead of the wire, so a writer that
// outruns the line meets a full queue (the socket's on the driver's side, the
// pseudo-terminal's, or the network's, on the client's) as it would on a
// UART.
// - A client that comes or goes (a new session of the line) never gets what
//   was on its way to the one before: those bytes are dropped.
#include "wire_timing.h"

#include "orvo_latency_timer.h"

#include "orvo_clock.h"
#include "orvo_comport.h"

#include <algorithm>
#include <system_error>

namespace {

// Bytes taken ahead of the wire each way: enough that a thread woken late
// on a busy machine still finds the next bytes scheduled, so the line keeps
// its pace.
constexpr size_t kInAhead = 4096;
constexpr size_t kOutAhead = 1024;
constexpr int kDriverQueue = 4096; // what the driver may write ahead, as a UART's queue

} // namespace

int WireTiming::start(PacedLine *line)
{
    if (!channel_.open(kDriverQueue))
        return COM_ERR_OPEN;
    line_ = line;
    line_->setPaced(true);
    running_ = true;
    if (resume() != 0) {
        stop();
        return COM_ERR_OPEN;
    }
    return 0;
}

void WireTiming::stop()
{
    if (!running_)
        return;
    pause();
    channel_.close();
    line_->setPaced(false);
    line_ = nullptr;
    running_ = false;
}

void WireTiming::pause()
{
    if (!threadRuns_)
        return;
    channel_.requestStop();
    thread_.join();
    threadRuns_ = false;
    channel_.clearStop();
}

int WireTiming::resume()
{
    if (threadRuns_)
        return 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        toDriver_.clear();
        inLineFree_ = 0.0;
        clearOutput();
        session_ = line_->session();
    }
    try {
        thread_ = PacerChannel::startThread([this] { loop(); });
        threadRuns_ = true;
    } catch (const std::system_error &) {
        threadRuns_ = false;
    }
    return threadRuns_ ? 0 : COM_ERR_OPEN;
}

void WireTiming::configure(const WireTimingModel &model, const LineFormat &line)
{
    std::lock_guard<std::mutex> hold(lock_);
    wire_ = model.wire;
    charTime_ = wire_ ? characterTime(line) : 0.0;
    latencyMs_ = model.latencyMs;
}

void WireTiming::setFilter(LineFilter *filter)
{
    filter_.store(filter);
}

void WireTiming::discardOutput(unsigned session)
{
    std::lock_guard<std::mutex> hold(lock_);
    clearOutput();
    // The thread reads from the driver only under the lock, so nothing
    // written before is left behind what is drained here.
    channel_.discardAtPacer();
    session_ = session;
}

void WireTiming::clearOutput()
{
    toClient_.clear();
    adapter_.clear();
    delivered_.clear();
    outLineFree_ = 0.0;
}

// A new client drops what was on its way to the last one at once, whether
// the driver writes again or not; a far end that asked for another framing
// gets it from the next byte on.
void WireTiming::followLine()
{
    unsigned session = line_->session();
    if (session != session_) {
        // The driver has not written for this session yet (it calls
        // discardOutput first), so all it wrote is for the one before.
        session_ = session;
        clearOutput();
        channel_.discardAtPacer();
    }
    LineFormat far;
    if (wire_ && line_->farEndFormat(far))
        charTime_ = characterTime(far);
}

void WireTiming::discardInput()
{
    std::lock_guard<std::mutex> hold(lock_);
    toDriver_.clear();
    // The thread writes to the driver only under the lock, so nothing older
    // follows what is drained here.
    channel_.discardAtDriver();
}

void WireTiming::loop()
{
    bool lineReadable = true; // false once the line failed: never wait on it again
    for (;;) {
        double now = Timer();
        LineWatch watch;
        bool fromDriver = false;
        bool toDriver = false;
        double due = -1.0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            followLine();
            deliverToDriver(now);
            passThroughAdapter(now);
            bool clientFull = writeToClient();

            line_->watchFor(watch, lineReadable && toDriver_.size() < kInAhead, clientFull);
            fromDriver = toClient_.size() + adapter_.size() + delivered_.size() < kOutAhead;
            // A due byte still here found the driver's queue full.
            if (!toDriver_.empty() && toDriver_.front().due <= now)
                toDriver = true;
            else if (!toDriver_.empty())
                due = toDriver_.front().due;
            double next = nextDue();
            if (next >= 0.0 && (due < 0.0 || next < due))
                due = next;
        }
        PacerChannel::Woken woken = channel_.wait(watch, fromDriver, toDriver, due);
        if (woken.failed || woken.stop)
            return;
        if (woken.lineIn && lineReadable && !readFromClient(Timer()))
            lineReadable = false;
        if (woken.fromDriver)
            readFromDriver(Timer());
    }
}

bool WireTiming::readFromClient(double now)
{
    char buf[512];
    size_t room;
    {
        std::lock_guard<std::mutex> hold(lock_);
        room = std::min(sizeof buf, kInAhead - toDriver_.size());
    }
    if (room == 0) // a line looked at on a schedule, while the wire is full
        return true;
    int n = line_->takeIn(buf, static_cast<int>(room));
    if (n < 0)
        return false;
    std::string filtered;
    const char *in = buf;
    double span = -1.0;
    if (LineFilter *f = filter_.load(); f && n > 0) {
        span = f->filter(false, buf, n, filtered);
        in = filtered.data();
        n = static_cast<int>(filtered.size());
    }
    std::lock_guard<std::mutex> hold(lock_);
    const double step = wire_ && span >= 0.0 && n > 0 ? span / n : charTime_;
    for (int i = 0; i < n; ++i) {
        inLineFree_ = std::max(inLineFree_, now) + step;
        toDriver_.push_back({inLineFree_, in[i]});
    }
    return true;
}

void WireTiming::readFromDriver(double now)
{
    char buf[kOutAhead];
    std::lock_guard<std::mutex> hold(lock_);
    size_t held = toClient_.size() + adapter_.size() + delivered_.size();
    if (held >= kOutAhead)
        return;
    int got = channel_.pacerRead(buf, static_cast<int>(kOutAhead - held));
    if (got <= 0)
        return;
    std::string filtered;
    const char *out = buf;
    int n = got;
    double span = -1.0;
    if (LineFilter *f = filter_.load()) {
        span = f->filter(true, buf, n, filtered);
        out = filtered.data();
        n = static_cast<int>(filtered.size());
    }
    const double step = wire_ && span >= 0.0 && n > 0 ? span / n : charTime_;
    for (int i = 0; i < n; ++i) {
        outLineFree_ = std::max(outLineFree_, now) + step;
        toClient_.push_back({outLineFree_, out[i]});
    }
}

void WireTiming::deliverToDriver(double now)
{
    char buf[512];
    size_t n = 0;
    while (n < toDriver_.size() && n < sizeof buf && toDriver_[n].due <= now) {
        buf[n] = toDriver_[n].byte;
        ++n;
    }
    if (n == 0)
        return;
    int done = channel_.pacerSend(buf, static_cast<int>(n));
    if (done > 0)
        toDriver_.erase(toDriver_.begin(), toDriver_.begin() + done);
}

void WireTiming::passThroughAdapter(double now)
{
    const double latency = latencyMs_ / 1000.0;
    while (!toClient_.empty() && toClient_.front().due <= now) {
        Timed t = toClient_.front();
        toClient_.pop_front();
        if (latencyMs_ == 0) {
            delivered_.push_back(t.byte);
            continue;
        }
        // The timer may have run out before this byte arrived.
        if (!adapter_.empty() && t.due >= adapterDue_) {
            delivered_.insert(delivered_.end(), adapter_.begin(), adapter_.end());
            adapter_.clear();
        }
        if (adapter_.empty())
            adapterDue_ = t.due + latency;
        adapter_.push_back(t.byte);
        if (adapter_.size() >= static_cast<size_t>(kAdapterPacketBytes)) {
            delivered_.insert(delivered_.end(), adapter_.begin(), adapter_.end());
            adapter_.clear();
        }
    }
    if (!adapter_.empty() && now >= adapterDue_) {
        delivered_.insert(delivered_.end(), adapter_.begin(), adapter_.end());
        adapter_.clear();
    }
}

bool WireTiming::writeToClient()
{
    if (!line_->flushOut())
        return true;
    while (!delivered_.empty()) {
        int n = line_->giveOut(delivered_.data(), static_cast<int>(delivered_.size()), session_);
        if (n > 0) {
            delivered_.erase(delivered_.begin(), delivered_.begin() + n);
            continue;
        }
        if (n == 0)
            return true;
        // The line failed, or its client left: what was due is lost, as on
        // a broken cable.
        delivered_.clear();
    }
    return false;
}

double WireTiming::nextDue() const
{
    double next = -1.0;
    if (!toClient_.empty())
        next = toClient_.front().due;
    if (!adapter_.empty() && (next < 0.0 || adapterDue_ < next))
        next = adapterDue_;
    return next;
}
