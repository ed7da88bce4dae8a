// What a controller sees of the simulator's timing: it drives the far end of
// the serial line exactly as a user's program would.
#pragma once

#include <functional>
#include <string>
#include <vector>

class SerialClient;

// The identity line the simulator answers "*IDN?" with.
extern const char IDENTITY_REPLY[];

// Sends "*IDN?" every 0.1 s until the identity line comes back; the seconds
// that took, or a negative value after `limit` seconds.
double AwaitIdentity(SerialClient &client, double limit);

// ":FUNC <word>" until "OK" comes back (a few tries); false when it never did.
bool SelectFunction(SerialClient &client, const std::string &word);

// A value line as ":DATA?" answers it and continuous data streams it:
// `values` numbers in "%lg" form separated by single blanks, then CR LF.
bool IsValueLine(const std::string &line, int values);

struct LatencyRun {
    std::vector<double> seconds; // send to reply, answered queries only
    int unanswered = 0;          // queries that got nothing within the give-up time
    int malformed = 0;           // replies that are not one value line
    bool aborted = false;        // the simulator stopped answering altogether
};

// ":DATA?" `queries` times (the selection must give one value), each after a
// random pause of up to 0.35 s so that the queries land at every point of the
// tick; a query with no reply within `giveUp` seconds counts as unanswered
// and is sent again.
LatencyRun MeasureLatency(SerialClient &client, int queries, double giveUp, unsigned seed);

struct StreamRun {
    int lines = 0;             // lines received
    int malformed = 0;         // lines that are not value lines of `values` numbers
    int stalls = 0;            // 2 s without a line while streaming
    double seconds = 0.0;      // first line to last line
    std::vector<double> gaps;  // seconds between consecutive lines
    bool started = false;
    bool stopped = false;      // the stream ended on ":CONTDATA OFF"
};

// Turns continuous data on, takes lines for `seconds` (or until `maxLines`
// when that is above 0), checks each, calls `atLastLine` (when given) as the
// last one is in, and turns continuous data off again.
StreamRun MeasureStream(SerialClient &client, double seconds, int maxLines, int values,
                        const std::function<void()> &atLastLine = {});
