// Orvo_Daskel: a measuring instrument on a serial line, simulated.
#include "command_line.h"
#include "orvo_engine.h"
#include "startup.h"

int main(int argc, char *argv[])
{
    ConfigurationValues options;
    int status = Orvo_Daskel_Command_Line(&argc, argv, options);
    // Any other status already is the exit status, so a command line that asks for no run ends
    // here, before its options are applied or anything starts.
    if (status != COMMAND_LINE_RUN)
        return status;
    Orvo_Daskel_Configure(options);
    if (Start_Orvo_Daskel(argc, argv) != 0)
        return -1;

    RunUserInterface();

    Finish_Orvo_Daskel();
    DiscardPanel(pRs232dev);
    DiscardPanel(panelHandle);
    return 0;
}
