#include "link.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "line_replies.h"
#include "send_path.h"
#include "stderr_lines.h"
#include "orvo_engine.h"

Rs232Driver vexaDrv;

namespace {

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

} // namespace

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
    if (drv->rs232.state != 0 && drv->rs232.port != port) {
        Send_Path_Port_Closed();
        Orvo_rs232Finish(&drv->rs232);
    }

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
