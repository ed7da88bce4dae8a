#include "link.h"

#include <cstdio>
#include <cstring>

#include "line_replies.h"
#include "orvo_engine.h"
#include "timing_model.h"

Rs232Driver vexaDrv;

void Orvo_Simulator_RS232_Message(const char *line, void *)
{
    std::fprintf(stderr, "%s\n", line);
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

    int opened = Orvo_rs232Init(&drv->rs232, drv->rs232.port, drv->rs232.baudRate,
                                drv->rs232.parity, drv->rs232.dataBits, drv->rs232.stopBits,
                                drv->rs232.timeout, drv->rs232.termChar);
    Line_Replies_Watch(drv);
    return opened != 0 ? 1 : 0;
}

int Orvo_Simulator_RS232_Send(Rs232Driver *drv, const char *text)
{
    if (Orvo_Replies_Mode() == REPLIES_LINE)
        return Orvo_rs232WrtNoFlush(&drv->rs232, text);
    return Orvo_rs232Wrt(&drv->rs232, text);
}

void Orvo_Simulator_RS232_Finish(Rs232Driver *drv)
{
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
