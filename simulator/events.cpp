/*
 * Keeps a bounded history of traffic events as JSON objects, with running totals that outlive it.
 * The Record_ functions adjust the totals, in some cases write a trace line, and pass the event to
 * Add, which numbers and stamps it, stores it and then tells the listener and the watcher.
 * Events_Since reads the history back by sequence number and relies on the numbers held being
 * consecutive. Nothing here locks, so calls must not overlap between threads.
 */
#include "events.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include <nlohmann/json.hpp>

#include "modem_lines.h"
#include "orvo_engine.h"
#include "trace.h"

using nlohmann::json;

namespace {

std::deque<json> ring;
// Starts at 1, so a reader that passes 0 as `since` asks for everything.
unsigned long long nextSeq = 1;
void (*eventListener)(const json &event) = nullptr;
void (*recordWatcher)(void) = nullptr;
const double started = Timer();

struct {
    unsigned long long commands, replies, unmatched, streamed, bytesIn, bytesOut, connects,
        faults, linesDropped, bytesDropped;
} counters;

// Controllers seen on the port's line.
int watchedPort = 0;
// Arrivals already turned into connect events; the port's own count is compared with it.
unsigned lastArrivals = 0;
// True while the last connect event has no disconnect yet, which keeps the two paired.
bool holding = false;

// The one way into the ring: taking a number anywhere else would break the seq-to-index sum in
// Events_Since. The oldest event goes before the new one is added, so event 10001 pushes out
// number 1 and the size stays at EVENT_RING.
void Add(json event)
{
    event["seq"] = nextSeq++;
    event["at"] = Timer() - started;
    if (ring.size() >= EVENT_RING)
        ring.pop_front();
    ring.push_back(std::move(event));
    if (eventListener != nullptr)
        eventListener(ring.back());
    if (recordWatcher != nullptr)
        recordWatcher();
}

// An event's copy of some bytes: escaped, the first EVENT_BYTES only.
void Put_Bytes(json &event, const char *name, const char *bytes, int length)
{
    event[name] = Trace_Escape(bytes, std::min(length, EVENT_BYTES));
    // The full length, even when the copy is cut: a 300-byte text shows its first 256 bytes and
    // length 300.
    event["length"] = length;
}

} // namespace

void Record_Command(const char *received, int length, const char *command, const char *reply)
{
    // Traced before the length test, so a tick that read nothing still reaches the trace but makes
    // no event. The reply is only traced here; Record_Sent or Record_Dropped counts it.
    Trace_Command(received, length, command, reply);
    if (length <= 0)
        return;
    counters.bytesIn += static_cast<unsigned long long>(length);
    json event = {{"type", "received"}};
    Put_Bytes(event, "bytes", received, length);
    Add(std::move(event));
    if (command != nullptr) {
        counters.commands++;
        Add({{"type", "matched"}, {"command", command}});
    } else {
        counters.unmatched++;
        Add({{"type", "unmatched"}, {"reason", Trace_Why_No_Match(received)}});
    }
}

void Record_Sent(const char *bytes, int length, int kind)
{
    if (length <= 0)
        return;
    counters.bytesOut += static_cast<unsigned long long>(length);
    (kind == LINE_STREAM ? counters.streamed : counters.replies)++;
    json event = {{"type", "sent"}, {"kind", kind == LINE_STREAM ? "stream" : "reply"}};
    Put_Bytes(event, "line", bytes, length);
    Add(std::move(event));
}

// Leaves bytesOut alone: a line goes through here instead of Record_Sent, not after it.
void Record_Dropped(const char *bytes, int length, int kind, const char *reason)
{
    if (length <= 0)
        return;
    counters.linesDropped++;
    counters.bytesDropped += static_cast<unsigned long long>(length);
    json event = {{"type", "dropped"},
                  {"kind", kind == LINE_STREAM ? "stream" : "reply"},
                  {"reason", reason}};
    Put_Bytes(event, "line", bytes, length);
    Add(std::move(event));
}

void Record_Unread_Lost(long long bytes)
{
    // Counted as out when they were queued; they never got there.
    unsigned long long lost = std::min(static_cast<unsigned long long>(bytes), counters.bytesOut);
    // `lost` was capped at bytesOut, so this unsigned subtraction cannot wrap: with 100 bytes out
    // and 150 reported, 100 move over and bytesOut ends at 0.
    counters.bytesOut -= lost;
    counters.bytesDropped += lost;
    Add({{"type", "discarded"}, {"length", lost}, {"reason", "slow reader"}});
}

void Record_Fault(int id, const char *kind, const char *what)
{
    counters.faults++;
    std::string text = std::string(kind) + " (" + std::to_string(id) + ") " + what;
    Trace_Fault(text.c_str());
    Add({{"type", "fault"}, {"id", id}, {"kind", kind}, {"what", what}});
}

void Record_Line_Error(const Orvo_rs232LineError *error, void *)
{
    const char *direction = error->outgoing ? "to_controller" : "from_controller";
    std::string text = std::string(error->error) + " errors: " + std::to_string(error->count) +
                       " characters " + (error->outgoing ? "to" : "from") +
                       " the controller, sent at " + error->sender + ", received at " +
                       error->receiver;
    Trace_Line_Event(text.c_str());
    Add({{"type", "line_error"},
         {"error", error->error},
         {"count", error->count},
         {"direction", direction},
         {"sender", error->sender},
         {"receiver", error->receiver}});
}

void Record_Break(void)
{
    Trace_Line_Event("break from the controller");
    Add({{"type", "break"}});
}

void Record_Interface(int connected)
{
    Add({{"type", "interface"}, {"connected", connected != 0}});
}

void Record_Control(const char *method)
{
    Add({{"type", "control"}, {"method", method}});
}

// Compares arrival counts rather than only looking for a peer, so a controller that came and went
// between two looks is still recorded. With 2 arrivals known, 4 now and one held, the events are
// disconnect, connect, disconnect, connect, and a last disconnect if no peer is left.
void Record_Line_Watch(Rs232Driver *drv)
{
    unsigned arrivals = 0;
    int line = Orvo_rs232GetLine(&drv->rs232, &arrivals);
    bool peer = line >= 0 && (line & ORVO_LINE_PEER);
    if (line < 0 || drv->rs232.port != watchedPort) {
        // Another port (or none): its arrivals count from its opening.
        watchedPort = line < 0 ? 0 : drv->rs232.port;
        lastArrivals = 0;
        if (holding)
            Add({{"type", "disconnect"}});
        holding = false;
        if (line < 0)
            return;
    }
    Record_Breaks(drv);
    // Tests for inequality, not less-than, so the loop still ends correctly if the unsigned count
    // wraps to 0.
    for (; lastArrivals != arrivals; lastArrivals++) {
        if (holding)
            Add({{"type", "disconnect"}});
        Add({{"type", "connect"}});
        counters.connects++;
        holding = true;
    }
    if (holding && !peer) {
        Add({{"type", "disconnect"}});
        holding = false;
    }
}

void Events_Listen(void (*listener)(const json &event))
{
    eventListener = listener;
}

void Events_Watch(void (*watcher)(void))
{
    recordWatcher = watcher;
}

json Events_Since(unsigned long long since, size_t max, size_t maxBytes, const char *type)
{
    const unsigned long long last = nextSeq - 1;
    // With an empty ring this is last + 1, so the loop below does not run. After 12000 events,
    // last is 12000 and first is 2001.
    const unsigned long long first = last - ring.size() + 1;
    json events = json::array();
    // Room for the envelope; the first event goes in whatever its size, so
    // a reply too small for it fails rather than standing still.
    size_t bytes = 128;
    unsigned long long seq = std::max(since + 1, first);
    for (; seq <= last && events.size() < max; seq++) {
        const json &event = ring[static_cast<size_t>(seq - first)];
        if (type != nullptr && event["type"] != type)
            continue;
        // Invalid UTF-8 is replaced, since a strict dump would throw on it; the 1 is for the
        // separating comma.
        bytes += event.dump(-1, ' ', false, json::error_handler_t::replace).size() + 1;
        // Stops with seq on the event that did not fit, so `next` stays just before it and the
        // following call starts there.
        if (bytes > maxBytes && !events.empty())
            break;
        events.push_back(event);
    }
    // `next` is what to pass as `since` the next time: the last event looked
    // at, so a reader of one type does not look at the others again.
    unsigned long long next = std::min(std::max(since, seq - 1), last);
    // The test keeps the unsigned subtraction from wrapping. With first at 2001 and since at 500,
    // events 501 to 2000 are gone: 1500 missed, whatever their type.
    unsigned long long missed = since + 1 < first ? first - since - 1 : 0;
    return {{"events", std::move(events)}, {"next", next}, {"missed", missed}};
}

json Counters_Get(void)
{
    return {{"commands", counters.commands},   {"replies", counters.replies},
            {"unmatched", counters.unmatched}, {"stream_lines", counters.streamed},
            {"bytes_in", counters.bytesIn},    {"bytes_out", counters.bytesOut},
            {"connects", counters.connects},   {"faults_applied", counters.faults},
            {"lines_dropped", counters.linesDropped}, {"bytes_dropped", counters.bytesDropped}};
}
