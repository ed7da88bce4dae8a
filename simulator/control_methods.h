// The control channel's methods: what a test suite may read and change.
#pragma once

#include <string>
#include <string_view>

// Opens the control channel where ORVO_CONTROL says (unix:PATH or
// tcp:[HOST:]PORT); unset or empty, there is none. 0, or -1 when it was
// asked for and cannot listen (the reason is on standard error).
int Orvo_Daskel_Control_Start(void);
void Orvo_Daskel_Control_Finish(void);

// Answers one request line as the channel does (for tests and fuzzing).
std::string Orvo_Daskel_Control_Answer(std::string_view line);
