// Stand-ins for the engine, the serial library and the program's globals,
// so the interpreter runs without a window system or a port.
#include "interpreter_stubs.h"

#include "Orvo_RS232.h"
#include "link.h"
#include "orvo_engine.h"

StubLog stubLog;

double Volt = 0.0;
double Curr = 0.0;
double Temp = 0.0;
double Press = 0.0;
int panelHandle = 1;

int SetCtrlVal(int panel, int control, int value)
{
    stubLog.controls.push_back({panel, control, ControlWrite::Int, value, 0.0, {}});
    return 0;
}

int SetCtrlVal(int panel, int control, double value)
{
    stubLog.controls.push_back({panel, control, ControlWrite::Double, 0, value, {}});
    return 0;
}

int SetCtrlVal(int panel, int control, const char *text)
{
    stubLog.controls.push_back({panel, control, ControlWrite::Text, 0, 0.0, text});
    return 0;
}

int GetCtrlAttribute(int, int, int, int *)
{
    stubLog.otherCalls++;
    return ENGINE_ERR_NOT_STARTED;
}

int SetCtrlAttribute(int, int, int, int)
{
    stubLog.otherCalls++;
    return ENGINE_ERR_NOT_STARTED;
}

int Orvo_rs232Wrt(Rs232Port *p, const char *text)
{
    stubLog.writes.push_back({p, text, text ? text : ""});
    return 1;
}

// The program's one way out for the instrument's lines, at the tick.
int Orvo_Simulator_RS232_Send(Rs232Driver *drv, const char *text)
{
    return Orvo_rs232Wrt(&drv->rs232, text);
}
