// What the interpreter did to the panel and the port during one input, as
// the stand-ins for the engine and the serial library recorded it.
#pragma once

#include <string>
#include <vector>

struct ControlWrite {
    int panel;
    int control;
    enum Kind { Int, Double, Text } kind;
    int intValue;
    double doubleValue;
    std::string text;
};

struct PortWrite {
    const void *record;
    const char *text;     // the pointer passed
    std::string contents; // what it pointed to at the call
};

struct StubLog {
    std::vector<ControlWrite> controls;
    std::vector<PortWrite> writes;
    int otherCalls = 0; // engine calls the interpreter has no business making
};

extern StubLog stubLog;
