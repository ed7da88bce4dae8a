// Stand-ins for the engine, the program's output and record, and its
// globals, so the interpreter runs without a window system or a port.
#include "interpreter_stubs.h"

#include "Orvo_RS232.h"
#include "events.h"
#include "link.h"
#include "send_path.h"
#include "trace.h"
#include "orvo_engine.h"

// The fuzz target replaces it with an empty log before each input, so its checks see one tick's
// calls only.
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
    // Counted as well as failed: the target requires this count to be zero after the tick.
    stubLog.otherCalls++;
    return ENGINE_ERR_NOT_STARTED;
}

int SetCtrlAttribute(int, int, int, int)
{
    stubLog.otherCalls++;
    return ENGINE_ERR_NOT_STARTED;
}

void Send_Path_Send(Rs232Driver *drv, const char *text, int)
{
    // Both pointers are kept so the target can tell that the text came from the record's own send
    // buffer; the copy preserves what it held at the call, with null stored as empty.
    stubLog.writes.push_back({&drv->rs232, text, text ? text : ""});
}

void Record_Command(const char *received, int length, const char *command, const char *reply)
{
    Trace_Command(received, length, command, reply);
}
