// The acquisition cycle: one tick of the main panel's timer.
#include "Orvo_Daskel_uir.h"
#include "display.h"
#include "interpreter.h"
#include "link.h"
#include "orvo_engine.h"
#include "events.h"
#include "faults.h"
#include "line_replies.h"
#include "metrics.h"
#include "send_path.h"
#include "signal_generator.h"
#include "simulation.h"
#include "startup.h"
#include "stderr_lines.h"
#include "timing_model.h"
#include "trace.h"

namespace {

void Acquire(void)
{
    curr_time = Simulation_Time();
    Stderr_Lines_Flush();
    if (Orvo_Simulator_RS232_Retry(&vexaDrv))
        SetCtrlVal(panelHandle, PANEL_LED_Comm, 1);
    SetCtrlVal(panelHandle, PANEL_LED_ComBusy, 0);

    Proc_Generate_Signal();
    Proc_Apply_Control();
    Show_Steering();

    // A hung instrument reads nothing and sends nothing.
    if (Faults_Suspended()) {
        Record_Line_Watch(&vexaDrv);
        return;
    }
    // What a hang held leaves before what waited is read, though its timer
    // has not had its turn yet.
    Send_Path_Send_Due();
    Line_Replies_Resume(&vexaDrv);

    // Answering at the line's end, commands are read as they arrive, not here.
    if (Orvo_Replies_Mode() == REPLIES_TICK) {
        // Ends at the time-out as a rule: commands carry no NUL.
        Orvo_rs232Rd(&vexaDrv.rs232, 0);
    }
    // A controller that opened the line during the read arrived first.
    Record_Line_Watch(&vexaDrv);
    if (Orvo_Replies_Mode() == REPLIES_TICK)
        Orvo_Simulator_RS232_DecodeRecvString(&vexaDrv);
    if (vexaDrv.contData == 1) {
        Format_Value_Line(vexaDrv.rs232.sendBuf, sizeof vexaDrv.rs232.sendBuf, vexaDrv.funcSelect);
        Trace_Stream(vexaDrv.rs232.sendBuf);
        Send_Path_Send(&vexaDrv, vexaDrv.rs232.sendBuf, LINE_STREAM);
    }
}

} // namespace

int TimerCB(int, int, int event, void *, int, int)
{
    if (event != EVENT_TIMER_TICK)
        return 0;
    Acquire();
    Orvo_Daskel_Metrics_Tick();
    return 0;
}
