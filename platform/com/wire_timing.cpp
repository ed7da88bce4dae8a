// Design. The driver reads and writes one end of a socket pair as it would
// the line; a thread per timed port holds the other end and the line, and
// moves each byte across when it is due:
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
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bytes taken ahead of the wire each way: enough that a thread woken late
// on a busy machine still finds the next bytes scheduled, so the line keeps
// its pace.
constexpr size_t kInAhead = 4096;
constexpr size_t kOutAhead = 1024;
constexpr int kDriverQueue = 4096; // what the driver may write ahead, as a UART's queue

timespec toTimespec(double seconds)
{
    timespec ts{};
    double whole = 0.0;
    double frac = std::modf(seconds, &whole);
    ts.tv_sec = whole >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<time_t>(whole);
    ts.tv_nsec = static_cast<long>(frac * 1e9);
    return ts;
}

// Reads `fd` empty, without waiting.
void drain(int fd)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        break;
    }
}

} // namespace

int WireTiming::start(PacedLine *line)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return COM_ERR_OPEN;
    inside_ = pair[0];
    pacer_ = pair[1];
    int size = kDriverQueue;
    setsockopt(inside_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    line_ = line;
    line_->setPaced(true);
    running_ = true;
    if (stop_ < 0 || resume() != 0) {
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
    for (int *fd : {&stop_, &pacer_, &inside_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    line_->setPaced(false);
    line_ = nullptr;
    running_ = false;
}

void WireTiming::pause()
{
    if (!threadRuns_)
        return;
    const eventfd_t one = 1;
    while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    pthread_join(thread_, nullptr);
    threadRuns_ = false;
    eventfd_t count;
    while (read(stop_, &count, sizeof count) < 0 && errno == EINTR) {
    }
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
    // Signals belong to the program's threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    threadRuns_ = pthread_create(&thread_, nullptr, run, this) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
    drain(pacer_);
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
        drain(pacer_);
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
    drain(inside_);
}

void *WireTiming::run(void *self)
{
    // Due times are met to the microsecond, not the default 50 us slack.
    prctl(PR_SET_TIMERSLACK, 1UL);
    static_cast<WireTiming *>(self)->loop();
    return nullptr;
}

void WireTiming::loop()
{
    bool lineReadable = true; // false once the line failed: never poll it again
    for (;;) {
        double now = Timer();
        pollfd fds[4] = {{stop_, POLLIN, 0}, {pacer_, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
        double due = -1.0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            followLine();
            deliverToDriver(now);
            passThroughAdapter(now);
            bool clientFull = writeToClient();

            pollfd line[2];
            line_->pollFor(line, lineReadable && toDriver_.size() < kInAhead, clientFull);
            fds[2] = line[0];
            fds[3] = line[1];
            if (toClient_.size() + adapter_.size() + delivered_.size() < kOutAhead)
                fds[1].events |= POLLIN;
            // A due byte still here found the driver's queue full.
            if (!toDriver_.empty() && toDriver_.front().due <= now)
                fds[1].events |= POLLOUT;
            else if (!toDriver_.empty())
                due = toDriver_.front().due;
            double next = nextDue();
            if (next >= 0.0 && (due < 0.0 || next < due))
                due = next;
        }
        // Nothing asked of a descriptor: leave it out, so an error on it
        // cannot wake the loop again and again.
        for (pollfd &p : fds)
            if (p.events == 0)
                p.fd = -1;
        timespec wait{};
        if (due >= 0.0)
            wait = toTimespec(std::max(0.0, due - Timer()));
        int r = ppoll(fds, 4, due >= 0.0 ? &wait : nullptr, nullptr);
        if (r < 0 && errno != EINTR)
            return;
        if (r <= 0)
            continue;
        if (fds[0].revents)
            return;
        if ((fds[2].revents & POLLIN) && !readFromClient(Timer()))
            lineReadable = false;
        if (fds[1].revents & POLLIN)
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
    ssize_t got = read(pacer_, buf, kOutAhead - held);
    if (got <= 0)
        return;
    std::string filtered;
    const char *out = buf;
    int n = static_cast<int>(got);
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
    ssize_t done = send(pacer_, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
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
