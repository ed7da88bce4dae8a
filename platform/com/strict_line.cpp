/*
 * Carries bytes from a sender's line settings to a receiver's, and tells the installed handler
 * which errors that caused. carryAcross collects counts per kind of error, and reportLineErrors
 * later turns each into one handler call, so the conversion itself never calls out.
 */
#include "strict_line.h"

#include "handler_slot.h"
#include "orvo_comport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Calls come only from the threads that read and write ports.
HandlerSlot<ComLineErrorFn> lineErrors;

} // namespace

void SetComLineErrorHandler(ComLineErrorFn fn, void *context)
{
    lineErrors.set(fn, context);
}

std::string lineText(const LineFormat &line)
{
    static const char parities[] = "NOEMS";
    char text[48];
    // Counted in half bits: 2 is "1", 3 is "1.5", any other value "2". So 1200 baud, 7 data bits,
    // parity 2 and 4 half bits give "1200 7E2".
    const char *stop = line.stopHalfBits == 2 ? "1" : line.stopHalfBits == 3 ? "1.5" : "2";
    std::snprintf(text, sizeof text, "%d %d%c%s", line.baud, line.dataBits,
                  line.parity >= 0 && line.parity <= 4 ? parities[line.parity] : '?', stop);
    return text;
}

void reportLineErrors(int port, const std::vector<LineErrorCount> &errors)
{
    const auto *h = lineErrors.get();
    if (!h)
        return;
    for (const LineErrorCount &c : errors) {
        // The event holds bare pointers into these two strings, so its texts last only until the
        // handler returns.
        std::string sender = lineText(c.from), receiver = lineText(c.to);
        ComLineError e{port, c.outgoing ? 1 : 0, lineErrorName(c.error), c.count, sender.c_str(),
                       receiver.c_str()};
        h->fn(&e, h->context);
    }
}

void carryAcross(bool outgoing, const LineFormat &from, const LineFormat &to,
                 const InputErrorFlags &flags, const char *bytes, int count, std::string &out,
                 std::vector<LineErrorCount> &errors)
{
    std::vector<ReceivedChar> chars = receiveAcross(from, to, bytes, count);
    presentReceived(chars, flags, out);
    int counts[5] = {};
    for (const ReceivedChar &c : chars)
        counts[static_cast<int>(c.error)]++;
    for (LineError e : {LineError::Framing, LineError::Parity, LineError::Break})
        if (counts[static_cast<int>(e)] > 0)
            errors.push_back({outgoing, e, counts[static_cast<int>(e)], from, to});
}
