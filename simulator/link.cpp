#include "link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "events.h"
#include "faults.h"
#include "line_replies.h"
#include "stderr_lines.h"
#include "orvo_engine.h"
#include "timing_model.h"

Rs232Driver vexaDrv;

namespace {

struct Held_Line {
    double due; // on Timer()
    std::string bytes;
    int kind;
    int lineError;
    bool afterHang; // held by a suspension: what waited is read after it
};

std::deque<Held_Line> held;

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

// A port that would not open is tried again at each tick (held by another
// instance that is ending, a device not plugged in yet) until it opens or
// the program asks for another. The library's messages of an attempt are
// gathered: a retry that fails for the reason already given says nothing.
bool retryOpen = false;
// Set on the program's thread while it opens the port; the library's
// messages may come from a port's own thread as well, which never sees it.
thread_local bool opening = false;
bool retrying = false; // a retry's messages wait in `attempt`
std::vector<std::string> attempt, lastFailure;

int Open_Port(Rs232Driver *drv)
{
    attempt.clear();
    opening = true;
    int opened = Orvo_rs232Init(&drv->rs232, drv->rs232.port, drv->rs232.baudRate,
                                drv->rs232.parity, drv->rs232.dataBits, drv->rs232.stopBits,
                                drv->rs232.timeout, drv->rs232.termChar);
    opening = false;
    retryOpen = opened == 0;
    if (retryOpen)
        lastFailure = attempt;
    else
        lastFailure.clear();
    Line_Replies_Watch(drv);
    return opened;
}

// Bytes that may hold NULs go out through the record's send buffer. The
// line a hang held keeps the input: what the controller sent meanwhile is
// read after it.
void Write_Bytes(Rs232Driver *drv, const std::string &bytes, int kind, int lineError = 0,
                 bool keepInput = false)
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

} // namespace

void Orvo_Simulator_RS232_Send(Rs232Driver *drv, const char *text, int kind)
{
    Fault_Outcome out = Faults_Apply(text, kind);
    if (out.hangUp) {
        Orvo_rs232SetLine(&drv->rs232, 0);
        Orvo_rs232SetLine(&drv->rs232, 1);
        Line_Replies_Rewatch(drv);
        return;
    }
    if (out.delay + out.suspend > 0.0 && !out.bytes.empty()) {
        held.push_back(
            {Timer() + out.suspend + out.delay, out.bytes, kind, out.lineError, out.suspend > 0.0});
        out.bytes.clear();
    }
    Write_Bytes(drv, out.bytes, kind, out.lineError);
}

namespace {

// Sends the held lines whose time has come, in order; with `hangOnly`,
// up to the first one a delay (not a hang) held.
void Send_Held(Rs232Driver *drv, bool hangOnly)
{
    double now = Timer();
    while (!held.empty() && held.front().due <= now && (!hangOnly || held.front().afterHang)) {
        Held_Line line = std::move(held.front());
        held.pop_front();
        Write_Bytes(drv, line.bytes, line.kind, line.lineError, line.afterHang);
    }
}

} // namespace

void Orvo_Simulator_RS232_Send_Due(Rs232Driver *drv)
{
    Send_Held(drv, false);
}

void Orvo_Simulator_RS232_Send_After_Hang(Rs232Driver *drv)
{
    Send_Held(drv, true);
}

void Orvo_Simulator_RS232_Drop_Held(void)
{
    held.clear();
}

void Orvo_Simulator_RS232_Message(const char *line, void *)
{
    if (!opening) {
        Stderr_Line(line);
        return;
    }
    attempt.emplace_back(line);
    if (!retrying)
        Stderr_Line(line);
}

std::string Orvo_Simulator_RS232_Failure(const Rs232Driver *drv)
{
    std::string why;
    if (retryOpen && drv->rs232.state == 0)
        for (const std::string &line : lastFailure)
            why += (why.empty() ? "" : " ") + line;
    return why;
}

int Orvo_Simulator_RS232_Retry(Rs232Driver *drv)
{
    if (!retryOpen || drv->rs232.state != 0)
        return 0;
    const std::vector<std::string> before = lastFailure;
    retrying = true;
    int opened = Open_Port(drv);
    retrying = false;
    if (opened)
        Stderr_Line("COM" + std::to_string(drv->rs232.port) +
                    ": opened at a later try: the port is free now");
    if (opened || attempt != before)
        for (const std::string &line : attempt)
            Stderr_Line(line);
    return opened;
}

int Orvo_Simulator_RS232_Initialize(Rs232Driver *drv, int port, int baudRate, int parity,
                                    int dataBits, int stopBits)
{
    Orvo_Simulator_RS232_Finish(drv);
    // The instrument side never connects, so the close above leaves the port
    // it opened last. Onto another port number, release it here or each
    // reopen would leak it; on the same number the open below replaces it,
    // and a virtual port then keeps its pseudo-terminal, so a connected
    // controller stays connected.
    if (drv->rs232.state != 0 && drv->rs232.port != port)
        Orvo_rs232Finish(&drv->rs232);

    drv->rs232.port = port;
    drv->rs232.baudRate = baudRate;
    drv->rs232.parity = parity;
    drv->rs232.dataBits = dataBits;
    drv->rs232.stopBits = stopBits;

    drv->rs232.timeout = SIMULATOR_READ_TIMEOUT;
    drv->rs232.termChar = SIMULATOR_TERM_CHAR;
    drv->connected = 0;
    drv->contData = 0;

    return Open_Port(drv) != 0 ? 1 : 0;
}

void Orvo_Simulator_RS232_Finish(Rs232Driver *drv)
{
    retryOpen = false;
    if (drv->connected != 0) {
        Orvo_rs232Finish(&drv->rs232);
        drv->connected = 0;
    }
}

int Orvo_Simulator_RS232_Connect(Rs232Driver *drv)
{
    const int idLen = static_cast<int>(sizeof ORVO_IDENTITY - 1);

    drv->connected = 0;
    Delay(0.2);
    Orvo_rs232Wrt(&drv->rs232, "*IDN?");
    // A counted read: the line end after the identity stays queued until the
    // next write flushes it.
    Orvo_rs232Rd(&drv->rs232, idLen);

    if (std::strncmp(drv->rs232.recvBuf, ORVO_IDENTITY, idLen) == 0) {
        drv->connected = 1;
        return 1;
    }
    MessagePopup("Communication Error", "Turn on the device\nand re-run!");
    return 0;
}

void Orvo_Simulator_RS232_GenerateCommand(Rs232Driver *drv, int kind)
{
    drv->rs232.cmdType = kind;
    // Replies are lines: the controller's reads end at each line feed.
    drv->rs232.termChar = '\n';
    drv->rs232.timeout = 0.2;

    if (kind == CMD_IDN)
        std::snprintf(drv->rs232.sendBuf, sizeof drv->rs232.sendBuf, "%s", "*IDN?");
    else
        drv->rs232.sendBuf[0] = '\0';
    drv->rs232.sendLen = static_cast<int>(std::strlen(drv->rs232.sendBuf));
}

int Orvo_Simulator_RS232_Write(Rs232Driver *drv, int kind)
{
    Orvo_Simulator_RS232_GenerateCommand(drv, kind);
    if (drv->connected == 0)
        return 0;
    return Orvo_rs232Wrt(&drv->rs232, "");
}

int Orvo_Simulator_RS232_Read(Rs232Driver *drv)
{
    if (drv->connected == 0)
        return 0;
    return Orvo_rs232Rd(&drv->rs232, -1);
}

int Orvo_Simulator_RS232_WrtRd(Rs232Driver *drv, int kind, double delay)
{
    Orvo_Simulator_RS232_Write(drv, kind);
    Delay(delay);
    return Orvo_Simulator_RS232_Read(drv) != 0 ? 1 : 0;
}
