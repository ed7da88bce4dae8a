// Callbacks the real panel resource names, as stubs that record each call,
// so the engine can be tested against the real panels.
#pragma once

#include <string>
#include <vector>

struct RecordedCall {
    std::string name;
    int panel;
    int control; // 0 for a panel callback
    int event;
    bool operator==(const RecordedCall &) const = default;
};

// Every call since the last clear, in order.
std::vector<RecordedCall> &recordedCalls();

// Calls of one callback with one event code.
int countCalls(const std::string &name, int event);

// An action run inside the next calls of a callback (e.g. quit the loop, or
// block like a slow serial read).
void setCallbackAction(const std::string &name, void (*action)(int panel, int control, int event));
void clearCallbackActions();
