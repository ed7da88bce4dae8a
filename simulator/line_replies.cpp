#include "line_replies.h"

#include <cstring>
#include <string>

#include "faults.h"
#include "interpreter.h"
#include "orvo_engine.h"
#include "orvo_event_loop.h"
#include "timing_model.h"
#include "trace.h"

namespace {

char lineText[LINE_LIMIT];
int lineLength = 0;
long long overLength = 0; // the length so far of a line over the limit, else 0
bool afterCR = false;     // an LF right after a CR ends nothing more
int watchId = 0;
// A port with nothing the loop can wait on (a Windows COM port) is read
// every LINE_POLL_MS instead; > 0 while it is.
constexpr int LINE_POLL_MS = 2;
int pollTimer = 0;
bool suspendedWatch = false; // the watch stopped for a suspend fault
// Bytes read with a line that hung the instrument, taken once it recovers.
std::string waiting;

void Line_Ended(Rs232Driver *drv)
{
    if (overLength > 0) {
        Trace_Dropped_Line(overLength);
        overLength = 0;
        return;
    }
    if (lineLength == 0) // a blank line is no command
        return;
    std::memcpy(drv->rs232.recvBuf, lineText, static_cast<size_t>(lineLength));
    drv->rs232.recvBuf[lineLength] = '\0';
    drv->rs232.recvLen = lineLength;
    lineLength = 0;
    Orvo_Simulator_RS232_DecodeRecvString(drv);
}

// What a hang left unread comes before anything read later; false when one
// of its lines hung the instrument again.
bool Take_Waiting(Rs232Driver *drv)
{
    if (Faults_Suspended())
        return false;
    if (waiting.empty())
        return true;
    std::string bytes;
    bytes.swap(waiting);
    Line_Replies_Take(drv, bytes.data(), static_cast<int>(bytes.size()));
    return !Faults_Suspended();
}

void Stop_Watch()
{
    if (watchId > 0)
        UnwatchReadable(watchId);
    watchId = 0;
    if (pollTimer > 0)
        orvo::engine::eventLoop()->stopTimer(pollTimer);
    pollTimer = 0;
}

void Port_Readable(int, void *data);

// Watches the port's descriptor (POSIX) or event (a Windows network port),
// or polls a port that has neither.
void Start_Watch(Rs232Driver *drv)
{
    int fd = Orvo_rs232ReadableFd(&drv->rs232);
    void *event = Orvo_rs232ReadableEvent(&drv->rs232);
    if (fd >= 0)
        watchId = WatchReadable(fd, Port_Readable, drv);
    else if (event)
        watchId = WatchSignaled(event, Port_Readable, drv);
    else if (drv->rs232.state == 1)
        pollTimer = orvo::engine::eventLoop()->startTimer(LINE_POLL_MS,
                                                          [drv] { Port_Readable(-1, drv); });
    if (watchId < 0)
        watchId = 0;
}

// One read per call: a controller that floods the line still leaves the
// ticks their turn, and the loop calls again while bytes wait.
void Port_Readable(int, void *data)
{
    Rs232Driver *drv = static_cast<Rs232Driver *>(data);
    if (!Take_Waiting(drv)) {
        Stop_Watch();
        suspendedWatch = true;
        return;
    }
    if (Orvo_rs232RdAvail(&drv->rs232) == 0)
        return;
    // The interpreter reuses the receive buffer for each line.
    static char received[ORVO_RS232_BUF_SIZE];
    int count = drv->rs232.recvLen;
    std::memcpy(received, drv->rs232.recvBuf, static_cast<size_t>(count));
    Line_Replies_Take(drv, received, count);
}

} // namespace

void Line_Replies_Take(Rs232Driver *drv, const char *bytes, int count)
{
    for (int i = 0; i < count; i++) {
        if (Faults_Suspended()) { // a line just hung the instrument
            waiting.append(bytes + i, static_cast<size_t>(count - i));
            return;
        }
        char c = bytes[i];
        if (c == '\n' && afterCR) {
            afterCR = false;
            continue;
        }
        afterCR = c == '\r';
        if (c == '\r' || c == '\n')
            Line_Ended(drv);
        else if (overLength > 0)
            overLength++;
        else if (lineLength < LINE_LIMIT)
            lineText[lineLength++] = c;
        else {
            overLength = lineLength + 1;
            lineLength = 0;
        }
    }
}

void Line_Replies_Resume(Rs232Driver *drv)
{
    if (!Take_Waiting(drv) || !suspendedWatch)
        return;
    suspendedWatch = false;
    Start_Watch(drv);
}

void Line_Replies_Rewatch(Rs232Driver *drv)
{
    if (watchId <= 0 && pollTimer <= 0)
        return;
    Stop_Watch();
    Start_Watch(drv);
}

void Line_Replies_Watch(Rs232Driver *drv)
{
    suspendedWatch = false;
    waiting.clear();
    lineLength = 0;
    overLength = 0;
    afterCR = false;
    Stop_Watch();
    if (Orvo_Replies_Mode() != REPLIES_LINE)
        return;
    Start_Watch(drv);
}
