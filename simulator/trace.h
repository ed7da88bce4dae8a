// A trace of the serial traffic on standard error, for people debugging the
// program that controls the instrument. ORVO_TRACE=1 turns it on; off, each
// call costs one test of a flag.
#pragma once

// One tick's command: what the read delivered (`length` bytes, which may
// include NULs), the command text that matched (null: none), and the reply
// about to be written (empty: none). Silent when nothing was received.
void Trace_Command(const char *received, int length, const char *command, const char *reply);

// A received line longer than the line-mode limit, dropped unread.
void Trace_Dropped_Line(long long length);

// A continuous-data line about to be written.
void Trace_Stream(const char *line);
