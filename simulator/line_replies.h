// Replies at the line's end: with ORVO_REPLIES=line, the port is read as
// soon as it becomes readable, received bytes are gathered across reads, and
// each complete line (ended by CR, LF, or CR LF counted once) is handled as
// one command at once, in order. The tick goes on generating, showing and
// streaming, but no longer reads.
#pragma once

#include "link.h"

// A line longer than this (its line end not counted) is dropped whole.
constexpr int LINE_LIMIT = ORVO_RS232_BUF_SIZE;

// After the port was (re)opened: in line mode, watch it from the event loop
// and start on a fresh line. Does nothing at the tick.
void Line_Replies_Watch(Rs232Driver *drv);

// After the line was cut or restored: the port's descriptor may name a new
// terminal, so the watch is set again, keeping the line begun.
void Line_Replies_Rewatch(Rs232Driver *drv);

// A hung instrument (a suspend fault) reads nothing: the watch stops while
// it lasts, so unread bytes do not wake the loop; the tick calls this to
// watch again once the fault has ended, keeping the line begun.
void Line_Replies_Resume(Rs232Driver *drv);

// Takes `count` received bytes, handling every line they complete.
void Line_Replies_Take(Rs232Driver *drv, const char *bytes, int count);
