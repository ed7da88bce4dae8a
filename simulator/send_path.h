// The way out of every line the instrument sends: the armed faults act on
// it, a line a delay or a hang holds waits for its moment, and each line is
// counted as sent once it reached a controller, else as dropped with why.
//
// Held lines leave from a timer of their own on the engine's loop the moment
// they are due, between ticks, in the order they were held; a line nothing
// holds leaves at once, after the held ones whose time has come. While a
// hang lasts nothing leaves.
#pragma once

#include "line_kinds.h"
#include "link.h"

// Sends a line of the given LINE_* kind. An empty text sends nothing, but at
// the tick the write still empties the input queue, as each write of the
// instrument does; answering at the line's end, nothing is thrown away (the
// input may hold the next command).
void Send_Path_Send(Rs232Driver *drv, const char *text, int kind);

// Sends the held lines whose time has come: the tick calls it before it
// reads, so the line a hang held leaves before what waited is read.
void Send_Path_Send_Due(void);

// Forgets the held lines (the simulation starts over).
void Send_Path_Drop_Held(void);

// The port closes for another: the held lines reach nobody, and are counted
// as dropped ("port closed").
void Send_Path_Port_Closed(void);

// At exit, before the loop and the port go: stops the timer and forgets the
// held lines, so nothing is sent after.
void Send_Path_Finish(void);
