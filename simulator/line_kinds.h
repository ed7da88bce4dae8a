// Kinds of line the instrument sends: the faults choose by them, the record
// counts by them.
#pragma once

enum {
    LINE_REPLY = 0,    // a command's answer: "OK", "ERROR", a function name
    LINE_IDENTITY = 1, // the identity line
    LINE_VALUES = 2,   // ":DATA?" answered with readings
    LINE_STREAM = 3,   // a continuous-data line
};
