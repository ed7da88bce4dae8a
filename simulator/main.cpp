// Orvo_Daskel: a measuring instrument on a serial line, simulated.
#include "Orvo_Daskel_uir.h"
#include "orvo_engine.h"
#include "startup.h"

int main(int argc, char *argv[])
{
    if (InitEngine(argc, argv) == 0)
        return -1;
    if ((pRs232dev = LoadPanel(0, "Orvo_Daskel.uir", P_RS232Dev)) < 0)
        return -1;
    if ((panelHandle = LoadPanel(0, "Orvo_Daskel.uir", PANEL)) < 0)
        return -1;

    Initialize_Orvo_Daskel_Before_DisplayPanel();
    DisplayPanel(panelHandle);
    Initialize_Orvo_Daskel();

    RunUserInterface();

    Finish_Orvo_Daskel();
    DiscardPanel(pRs232dev);
    DiscardPanel(panelHandle);
    return 0;
}
