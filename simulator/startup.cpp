/*
 * Brings the simulator up in a fixed order and takes it down again after the event loop. The
 * engine comes first, then both panels, since applying the settings writes to the main panel's
 * controls. The settings also fill the port fields of vexaDrv and the port is opened from those,
 * so Initialize_Orvo_Daskel_Before_DisplayPanel has to run before Initialize_Orvo_Daskel.
 */
#include "startup.h"

#include <cstdio>

#include "Orvo_Daskel_uir.h"
#include "configuration.h"
#include "control_methods.h"
#include "events.h"
#include "link.h"
#include "metrics.h"
#include "send_path.h"
#include "orvo_engine.h"
#include "settings.h"
#include "signal_generator.h"
#include "stderr_lines.h"
#include "timing_model.h"

int panelHandle = 0;
int pRs232dev = 0;
char g_OrvoBuffer[1024];

const char ORVO_DASKEL_TITLE[] =
    "Velmar Technology (https://velmar.example) - Orvo_Daskel v" ORVO_DASKEL_VERSION;

int Start_Orvo_Daskel(int argc, char *argv[])
{
    if (Orvo_Configuration().headless)
        EngineRunHeadless();
    if (InitEngine(argc, argv) == 0)
        return -1;
    // Set before the port is opened further down, so a message from the opening already has its
    // handler.
    Orvo_rs232SetMessageHandler(Orvo_Simulator_RS232_Message, nullptr);
    Orvo_rs232SetLineErrorHandler(Record_Line_Error, nullptr);
    if ((pRs232dev = LoadPanel(0, "Orvo_Daskel.uir", P_RS232Dev)) < 0 ||
        (panelHandle = LoadPanel(0, "Orvo_Daskel.uir", PANEL)) < 0) {
        std::fprintf(stderr, "Orvo_Daskel: cannot load the panels: %s\n", GetLoadPanelError());
        return -1;
    }

    Initialize_Orvo_Daskel_Before_DisplayPanel();
    DisplayPanel(panelHandle);
    Initialize_Orvo_Daskel();
    // When control fails to start, metrics is not tried; either failure returns -1 with the panel
    // already shown.
    if (Orvo_Daskel_Control_Start() != 0 || Orvo_Daskel_Metrics_Start() != 0)
        return -1;
    return 0;
}

void Initialize_Orvo_Daskel_Before_DisplayPanel(void)
{
    SetPanelAttribute(panelHandle, ATTR_TITLE, ORVO_DASKEL_TITLE);
    Orvo_Daskel_Initialize_INI(&vexa_ini_setting);
    // Proc_Generate_Signal does not compute Press, so the stored value is its starting point.
    Press = vexa_ini_setting.pressValue;
    Orvo_Daskel_Show_Timing();
}

void Initialize_Orvo_Daskel(void)
{
    int opened = Orvo_Simulator_RS232_Initialize(&vexaDrv, vexaDrv.rs232.port,
                                                 vexaDrv.rs232.baudRate, vexaDrv.rs232.parity,
                                                 vexaDrv.rs232.dataBits, vexaDrv.rs232.stopBits);
    SetCtrlVal(panelHandle, PANEL_LED_Comm, opened);
    std::snprintf(g_OrvoBuffer, sizeof g_OrvoBuffer, "COM%d", vexaDrv.rs232.port);
    SetCtrlAttribute(panelHandle, PANEL_LED_Comm, ATTR_LABEL_TEXT, g_OrvoBuffer);
    vexaDrv.funcSelect = FUNC_VOLT;
}

void Finish_Orvo_Daskel(void)
{
    Orvo_Daskel_Metrics_Finish();
    Orvo_Daskel_Control_Finish();
    Send_Path_Finish();
    // Reads the panel's position and vexaDrv's port fields back, so both must still be intact
    // here.
    Orvo_Daskel_Finish_INI(&vexa_ini_setting);
    // Last, so lines queued during the steps above can still go out.
    Stderr_Lines_Finish(STDERR_LINES_EXIT_WAIT);
}

int PanelCB(int, int event, void *, int, int)
{
    if (event == EVENT_CLOSE)
        QuitUserInterface(0);
    return 0;
}
