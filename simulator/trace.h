// A trace of the serial traffic on standard error, for people debugging the
// program that controls the instrument. The configuration's trace (--trace,
// ORVO_TRACE=1) turns it on; off, each call costs one test of a flag.
#pragma once

#include <string>

// One tick's command: what the read delivered (`length` bytes, which may
// include NULs), the command text that matched (null: none), and the reply
// about to be written (empty: none). Silent when nothing was received.
void Trace_Command(const char *received, int length, const char *command, const char *reply);

// A received line longer than the line-mode limit, dropped unread.
void Trace_Dropped_Line(long long length);

// A continuous-data line about to be written.
void Trace_Stream(const char *line);

// A fault that changed what the instrument sends.
void Trace_Fault(const char *what);

// What the line did to the bytes: a strict line's errors, a break.
void Trace_Line_Event(const char *what);

// Bytes made readable: line ends, NULs, quotes, backslashes and other control
// or non-ASCII bytes as escapes ("\r", "\x1B"), without enclosing quotes.
std::string Trace_Escape(const char *bytes, int length);

// Why a received text is no command, in the words of the protocol's pitfalls.
const char *Trace_Why_No_Match(const char *text);
