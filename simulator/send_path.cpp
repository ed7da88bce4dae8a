#include "send_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>

#include "events.h"
#include "faults.h"
#include "line_replies.h"
#include "orvo_clock.h"
#include "orvo_one_shot.h"
#include "timing_model.h"

namespace {

struct Held_Line {
    Rs232Driver *drv;
    double due; // on Timer()
    std::string bytes;
    int kind;
    int lineError;
};

std::deque<Held_Line> held;
// Sends the front line when it is due. Made on first use and ended by
// Send_Path_Finish: a timer left to static destruction would reach for a
// loop that may be gone.
orvo::engine::OneShot *dueTimer = nullptr;

const char *Why_Not_Delivered(int fate)
{
    switch (fate) {
    case ORVO_SENT_NO_CONTROLLER: return "no controller";
    case ORVO_SENT_LINE_CUT: return "line cut";
    case ORVO_SENT_SLOW_READER: return "slow reader";
    case ORVO_SENT_QUEUE_FULL: return "queue full";
    case ORVO_SENT_HELD: return "held by flow control";
    default: return "write failed";
    }
}

// Bytes that may hold NULs go out through the record's send buffer. A held
// line leaves between the tick's reads, so it keeps the input: what the
// controller sent meanwhile is read after it.
void Write_Bytes(Rs232Driver *drv, const std::string &bytes, int kind, int lineError,
                 bool keepInput)
{
    int length = static_cast<int>(std::min(bytes.size(), sizeof drv->rs232.sendBuf));
    std::memcpy(drv->rs232.sendBuf, bytes.data(), static_cast<size_t>(length));
    drv->rs232.sendLen = length;
    if (lineError != 0 && length > 0)
        Orvo_rs232MarkLineError(&drv->rs232, lineError);
    // At the tick as the library's write does (first throwing away unread and
    // unsent bytes); answering at the line's end, throwing nothing away, since
    // the input may already hold the next command and the output a line.
    int sent = Orvo_Replies_Mode() == REPLIES_LINE || keepInput
                   ? Orvo_rs232WrtNoFlush(&drv->rs232, "")
                   : Orvo_rs232Wrt(&drv->rs232, "");
    drv->rs232.sendLen = 0;
    if (drv->rs232.state == 0) {
        Record_Dropped(drv->rs232.sendBuf, length, kind, "port closed");
        return;
    }
    if (drv->rs232.state != 1)
        return;
    // Counted as sent only once it reached a controller.
    long long lost = 0;
    int fate = Orvo_rs232Sent(&drv->rs232, &lost);
    if (sent == 1 && fate == ORVO_SENT_DELIVERED) {
        if (lost > 0)
            Record_Unread_Lost(lost);
        Record_Sent(drv->rs232.sendBuf, length, kind);
    } else {
        const char *why = Why_Not_Delivered(fate == ORVO_SENT_DELIVERED ? -1 : fate);
        Record_Dropped(drv->rs232.sendBuf, length, kind, why);
    }
}

// Sends the held lines whose time has come, in the order they were held:
// one held longer keeps the ones behind it waiting.
void Send_Held(void)
{
    if (Faults_Suspended())
        return;
    while (!held.empty() && held.front().due <= Timer()) {
        Held_Line line = std::move(held.front());
        held.pop_front();
        Write_Bytes(line.drv, line.bytes, line.kind, line.lineError, true);
    }
}

void On_Due(void);

// Sets the timer for the front line: its due time, or the end of the hang
// under way if that is later.
void Arm_Due_Timer(void)
{
    if (held.empty()) {
        if (dueTimer != nullptr)
            dueTimer->stop();
        return;
    }
    const double wait = std::max(held.front().due, Faults_Hang_Ends()) - Timer();
    // Rounded up: a timer that rang a little early finds the line not due
    // yet and is set again for the rest.
    const int ms = wait > 0.0 ? static_cast<int>(std::ceil(wait * 1000.0)) : 0;
    if (dueTimer == nullptr)
        dueTimer = new orvo::engine::OneShot;
    dueTimer->start(ms, On_Due);
}

void On_Due(void)
{
    Send_Held();
    Arm_Due_Timer();
}

} // namespace

void Send_Path_Send(Rs232Driver *drv, const char *text, int kind)
{
    Fault_Outcome out = Faults_Apply(text, kind);
    if (out.hangUp) {
        Orvo_rs232SetLine(&drv->rs232, 0);
        Orvo_rs232SetLine(&drv->rs232, 1);
        Line_Replies_Rewatch(drv);
        return;
    }
    if (out.delay + out.suspend > 0.0 && !out.bytes.empty()) {
        held.push_back({drv, Timer() + out.suspend + out.delay, out.bytes, kind, out.lineError});
        Arm_Due_Timer();
        return;
    }
    // A held line whose time has come goes first, though its timer has not
    // had its turn yet.
    Send_Path_Send_Due();
    Write_Bytes(drv, out.bytes, kind, out.lineError, false);
}

void Send_Path_Send_Due(void)
{
    if (held.empty() || held.front().due > Timer())
        return;
    Send_Held();
    Arm_Due_Timer();
}

void Send_Path_Drop_Held(void)
{
    held.clear();
    Arm_Due_Timer();
}

void Send_Path_Port_Closed(void)
{
    for (const Held_Line &line : held)
        Record_Dropped(line.bytes.data(), static_cast<int>(line.bytes.size()), line.kind,
                       "port closed");
    Send_Path_Drop_Held();
}

void Send_Path_Finish(void)
{
    held.clear();
    delete dueTimer; // stops it
    dueTimer = nullptr;
}
