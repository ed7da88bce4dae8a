// Renders the program's panels to PNG files, headless: the main panel after
// it has run for a number of ticks with noise on, so the pictures show it
// alive, the device dialog as the port lamp opens it, and the traffic window
// with a few ticks' stream in it, one line held back by a fault.
//
//   panel_snapshot MAIN.png DIALOG.png [TICKS [TRAFFIC.png]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Orvo_Daskel_uir.h"
#include "control_methods.h"
#include "engine_testing.h"
#include "link.h"
#include "orvo_engine.h"
#include "settings.h"
#include "startup.h"
#include "traffic_window.h"

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MAIN.png DIALOG.png [TICKS [TRAFFIC.png]]\n", argv[0]);
        return 2;
    }
    int ticks = argc > 3 ? std::atoi(argv[3]) : 40;

    EngineUseWidgets();
    if (Start_Orvo_Daskel(argc, argv) != 0)
        return 1;

    // Some noise, and the whole selection streaming, as a user would show it.
    vexa_ini_setting.addNoise = 1;
    vexa_ini_setting.noiseStdDev = 0.02;
    SetCtrlVal(panelHandle, PANEL_chkRGN, 1);
    SetCtrlVal(panelHandle, PANEL_numRGNStd, 0.02);
    vexaDrv.contData = 1;
    SetCtrlVal(panelHandle, PANEL_bsDataCont, 1);
    vexaDrv.rs232.timeout = 0.0;
    for (int i = 0; i < ticks; i++) {
        TimerCB(panelHandle, PANEL_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        EngineProcessEvents(0.01);
        // Sample the waves over a longer stretch than the ticks take.
        Delay(0.05);
    }
    SetCtrlVal(panelHandle, PANEL_LED_ComBusy, 1);
    EngineProcessEvents(0.1);

    int rc = EngineRenderPanel(panelHandle, argv[1]);
    LED_Comm(panelHandle, PANEL_LED_Comm, EVENT_COMMIT, nullptr, 0, 0);
    SetCtrlVal(panelHandle, PANEL_LED_Comm, 1);
    EngineProcessEvents(0.1);
    rc |= EngineRenderPanel(pRs232dev, argv[2]);

    if (argc > 4) {
        HidePanel(pRs232dev);
        Traffic_Window_Open();
        Orvo_Daskel_Control_Answer(
            R"({"jsonrpc":"2.0","id":1,"method":"faults.inject",)"
            R"("params":{"kind":"no_response","count":1}})");
        for (int i = 0; i < 3; i++)
            TimerCB(panelHandle, PANEL_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        EngineProcessEvents(0.1);
        rc |= EngineRenderPanel(trafficHandle, argv[4]);
    }
    Orvo_rs232Finish(&vexaDrv.rs232);
    return rc == 0 ? 0 : 1;
}
