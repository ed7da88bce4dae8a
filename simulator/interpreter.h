// The instrument's side of the command protocol.
#pragma once

#include <cstddef>

#include "link.h"

// Handles at most one command at the start of the record's receive buffer,
// writes its reply (if any) and empties the receive buffer.
void Orvo_Simulator_RS232_DecodeRecvString(Rs232Driver *drv);

// Formats the value line of the given selection, as ":DATA?" answers it and
// continuous data streams it; empty for no (or an unknown) selection.
void Format_Value_Line(char *line, size_t size, int funcSelect);

// The selection a function name stands for (any case), FUNC_NONE for none.
int Function_Named(const char *word);
// The name ":FUNC?" answers for a selection ("None" for none); null for a
// value outside the selections.
const char *Function_Name(int funcSelect);

// Settings applied as the protocol applies them, the panel showing them.
void Apply_Press(double value);
void Apply_Continuous(Rs232Driver *drv, int on);
