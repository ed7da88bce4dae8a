#include "interpreter.h"

#include <cstdio>
#include <cstring>

#include "Orvo_Daskel_uir.h"
#include "ascii_case.h"
#include "orvo_engine.h"
#include "orvo_manips.h"
#include "signal_generator.h"
#include "startup.h"
#include "trace.h"

namespace {

// Room for an argument word of up to 99 characters and its NUL.
constexpr int ARGUMENT_SIZE = 100;
char funcArgument[ARGUMENT_SIZE];
char contDataArgument[ARGUMENT_SIZE];

const char *const functionNames[] = {"VOLT", "CURR", "TEMP", "PRESS", "ALL"};

// The first word after a command. The width keeps a longer word inside the
// argument text; cut to 99 characters it still equals none of the names.
void Scan_Argument_Word(const char *text, char *word)
{
    word[0] = '\0';
    std::sscanf(text, "%99s", word);
    Zet_Trim(word);
}

void Reply(Rs232Driver *drv, const char *text)
{
    std::snprintf(drv->rs232.sendBuf, sizeof drv->rs232.sendBuf, "%s\r\n", text);
}

void DATA_Query(Rs232Driver *drv, const char *)
{
    Format_Value_Line(drv->rs232.sendBuf, sizeof drv->rs232.sendBuf, drv->funcSelect);
}

void FUNC_Select(Rs232Driver *drv, const char *argument)
{
    Scan_Argument_Word(argument, funcArgument);
    drv->funcSelect = FUNC_NONE;
    for (int i = 0; i < 5; i++) {
        if (Ascii_Same_Word(funcArgument, functionNames[i])) {
            drv->funcSelect = FUNC_VOLT + i;
            break;
        }
    }
    Reply(drv, drv->funcSelect != FUNC_NONE ? "OK" : "ERROR");
}

void PRESS_Set(Rs232Driver *drv, const char *argument)
{
    // Nothing scanned leaves Press as it was.
    std::sscanf(argument, "%lf", &Press);
    SetCtrlVal(panelHandle, PANEL_ndPress, Press);
    Orvo_SetStringVal(panelHandle, PANEL_strPress, Press, 0);
    Reply(drv, "OK");
}

void FUNC_Query(Rs232Driver *drv, const char *)
{
    if (drv->funcSelect == FUNC_NONE)
        Reply(drv, "None");
    else if (drv->funcSelect >= FUNC_VOLT && drv->funcSelect <= FUNC_ALL)
        Reply(drv, functionNames[drv->funcSelect - FUNC_VOLT]);
}

void CONTDATA_Set(Rs232Driver *drv, const char *argument)
{
    Scan_Argument_Word(argument, contDataArgument);
    drv->contData = 0;
    if (Ascii_Same_Word(contDataArgument, "START") || Ascii_Same_Word(contDataArgument, "ON"))
        drv->contData = 1;
    SetCtrlVal(panelHandle, PANEL_bsDataCont, drv->contData);
}

void IDN_Query(Rs232Driver *drv, const char *)
{
    Reply(drv, ORVO_IDENTITY);
}

struct Command {
    const char *text;
    void (*handle)(Rs232Driver *drv, const char *argument);
};

// Compared in this order; the first match is the only one handled.
const Command commands[] = {
    {":DATA?", DATA_Query},      {":FUNC ", FUNC_Select},         {":PRESS ", PRESS_Set},
    {":FUNC?", FUNC_Query},      {":CONTDATA ", CONTDATA_Set},    {"*IDN?", IDN_Query},
};

} // namespace

void Format_Value_Line(char *line, size_t size, int funcSelect)
{
    switch (funcSelect) {
    case FUNC_VOLT:
        std::snprintf(line, size, "%lg\r\n", Volt);
        break;
    case FUNC_CURR:
        std::snprintf(line, size, "%lg\r\n", Curr);
        break;
    case FUNC_TEMP:
        std::snprintf(line, size, "%lg\r\n", Temp);
        break;
    case FUNC_PRESS:
        std::snprintf(line, size, "%lg\r\n", Press);
        break;
    case FUNC_ALL:
        std::snprintf(line, size, "%lg %lg %lg %lg\r\n", Volt, Curr, Temp, Press);
        break;
    default:
        line[0] = '\0';
        break;
    }
}

void Orvo_Simulator_RS232_DecodeRecvString(Rs232Driver *drv)
{
    drv->rs232.sendBuf[0] = '\0';

    const Command *matched = nullptr;
    for (const Command &command : commands) {
        if (Ascii_Starts_With(drv->rs232.recvBuf, command.text)) {
            matched = &command;
            matched->handle(drv, drv->rs232.recvBuf + std::strlen(command.text));
            break;
        }
    }

    if (matched != nullptr)
        SetCtrlVal(panelHandle, PANEL_LED_ComBusy, 1);

    Trace_Command(drv->rs232.recvBuf, drv->rs232.recvLen, matched ? matched->text : nullptr,
                  drv->rs232.sendBuf);

    Orvo_Simulator_RS232_Send(drv, drv->rs232.sendBuf);

    drv->rs232.recvBuf[0] = '\0';
    drv->rs232.recvLen = 0;
}
