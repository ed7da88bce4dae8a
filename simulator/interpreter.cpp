/*
 * Matches the received text against a fixed command table and answers it.
 * Orvo_Simulator_RS232_DecodeRecvString runs the first matching handler, which writes a reply into
 * sendBuf or leaves it empty, then records the exchange, hands the reply to the send path and
 * empties the receive buffer. The Apply_ functions change a setting and its panel controls
 * together, so the two stay in step.
 */
#include "interpreter.h"

#include <cstdio>
#include <cstring>

#include "Orvo_Daskel_uir.h"
#include "ascii_case.h"
#include "orvo_engine.h"
#include "orvo_manips.h"
#include "signal_generator.h"
#include "startup.h"
#include "events.h"
#include "send_path.h"

namespace {

// Room for an argument word of up to 99 characters and its NUL.
constexpr int ARGUMENT_SIZE = 100;
char funcArgument[ARGUMENT_SIZE];
char contDataArgument[ARGUMENT_SIZE];

// In the order of the FUNC_ values from FUNC_VOLT to FUNC_ALL: Function_Named and Function_Name
// convert by adding or subtracting FUNC_VOLT.
const char *const functionNames[] = {"VOLT", "CURR", "TEMP", "PRESS", "ALL"};

// The first word after a command. The width keeps a longer word inside the
// argument text; cut to 99 characters it still equals none of the names.
void Scan_Argument_Word(const char *text, char *word)
{
    // sscanf stores nothing when the text is blank, and the buffer would otherwise still hold the
    // previous command's word.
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
    // With no function selected the line comes out empty, so the query gets no answer.
    Format_Value_Line(drv->rs232.sendBuf, sizeof drv->rs232.sendBuf, drv->funcSelect);
}

void FUNC_Select(Rs232Driver *drv, const char *argument)
{
    Scan_Argument_Word(argument, funcArgument);
    // An unknown word also deselects the function chosen before, besides answering ERROR.
    drv->funcSelect = Function_Named(funcArgument);
    Reply(drv, drv->funcSelect != FUNC_NONE ? "OK" : "ERROR");
}

void PRESS_Set(Rs232Driver *drv, const char *argument)
{
    // Nothing scanned leaves Press as it was.
    double value = Press;
    std::sscanf(argument, "%lf", &value);
    Apply_Press(value);
    Reply(drv, "OK");
}

void FUNC_Query(Rs232Driver *drv, const char *)
{
    // A null name leaves sendBuf empty, so nothing is answered.
    if (const char *name = Function_Name(drv->funcSelect))
        Reply(drv, name);
}

void CONTDATA_Set(Rs232Driver *drv, const char *argument)
{
    Scan_Argument_Word(argument, contDataArgument);
    // Any other word, or none, switches continuous data off. Neither case writes a reply.
    Apply_Continuous(drv, Ascii_Same_Word(contDataArgument, "START") ||
                     Ascii_Same_Word(contDataArgument, "ON"));
}

void IDN_Query(Rs232Driver *drv, const char *)
{
    Reply(drv, ORVO_IDENTITY);
}

struct Command {
    // Commands with an argument end in a blank, which tells ":FUNC " from ":FUNC?" and makes the
    // argument start right after the match.
    const char *text;
    void (*handle)(Rs232Driver *drv, const char *argument);
    int line; // the LINE_* kind of its reply
};

// Compared in this order; the first match is the only one handled.
const Command commands[] = {
    {":DATA?", DATA_Query, LINE_VALUES},      {":FUNC ", FUNC_Select, LINE_REPLY},
    {":PRESS ", PRESS_Set, LINE_REPLY},       {":FUNC?", FUNC_Query, LINE_REPLY},
    {":CONTDATA ", CONTDATA_Set, LINE_REPLY}, {"*IDN?", IDN_Query, LINE_IDENTITY},
};

} // namespace

void Apply_Press(double value)
{
    Press = value;
    SetCtrlVal(panelHandle, PANEL_ndPress, Press);
    Orvo_SetStringVal(panelHandle, PANEL_strPress, Press, 0);
}

void Apply_Continuous(Rs232Driver *drv, int on)
{
    drv->contData = on ? 1 : 0;
    SetCtrlVal(panelHandle, PANEL_bsDataCont, drv->contData);
}

int Function_Named(const char *word)
{
    // The 5 is the number of entries in functionNames and has to change with it.
    for (int i = 0; i < 5; i++)
        if (Ascii_Same_Word(word, functionNames[i]))
            return FUNC_VOLT + i;
    return FUNC_NONE;
}

const char *Function_Name(int funcSelect)
{
    if (funcSelect == FUNC_NONE)
        return "None";
    if (funcSelect >= FUNC_VOLT && funcSelect <= FUNC_ALL)
        return functionNames[funcSelect - FUNC_VOLT];
    return nullptr;
}

// Values carry six significant digits. An unknown selection yields an empty string, so `size` must
// be at least 1.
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
    // Cleared first because some handlers write nothing; the previous reply would otherwise go out
    // again.
    drv->rs232.sendBuf[0] = '\0';

    const Command *matched = nullptr;
    for (const Command &command : commands) {
        if (Ascii_Starts_With(drv->rs232.recvBuf, command.text)) {
            matched = &command;
            // Only the start has to match. For ":PRESS 2.5" the handler gets the text after 7
            // characters, "2.5".
            matched->handle(drv, drv->rs232.recvBuf + std::strlen(command.text));
            break;
        }
    }

    if (matched != nullptr)
        SetCtrlVal(panelHandle, PANEL_LED_ComBusy, 1);

    // Recorded before sending, so the command's events come ahead of those for its reply. The
    // trace shows the reply before the send path handles it.
    Record_Command(drv->rs232.recvBuf, drv->rs232.recvLen, matched ? matched->text : nullptr,
                   drv->rs232.sendBuf);

    Send_Path_Send(drv, drv->rs232.sendBuf, matched ? matched->line : LINE_REPLY);

    // Emptied last, since both the handler's argument and the record above read from this buffer.
    drv->rs232.recvBuf[0] = '\0';
    drv->rs232.recvLen = 0;
}
