// Orvo_Daskel: a measuring instrument on a serial line, simulated.
#include "orvo_engine.h"
#include "startup.h"

int main(int argc, char *argv[])
{
    if (Start_Orvo_Daskel(argc, argv) != 0)
        return -1;

    RunUserInterface();

    Finish_Orvo_Daskel();
    DiscardPanel(pRs232dev);
    DiscardPanel(panelHandle);
    return 0;
}
