// The utility layer: INI item lists bound to program variables, value
// read-outs with units, strip chart colours, and trimming.
#pragma once

#include <cstddef>

// Item type codes.
enum {
    ORVO_INI_INT = 3,    // int
    ORVO_INI_DOUBLE = 6, // double
    ORVO_INI_PATH = 7,   // text in a char[ORVO_INI_PATH_SIZE], NUL-terminated
    ORVO_INI_YESNO = 9,  // yes/no flag held in an int, 0 or 1
};

enum { ORVO_INI_PATH_SIZE = 260 };

// One registered item: where its value lives and where it goes in the file.
struct Orvo_INIDATA2 {
    void *value;
    char section[64];
    char key[64];
    int type;
};

// The list record: a word the library keeps for itself, the count of
// registered items (the caller advances it), and the item storage.
struct Orvo_INIDATA2_LIST {
    void *priv;
    int count;
    Orvo_INIDATA2 *items;
};

// Makes room for `capacity` items and sets the count to 0. Returns 1, or 0
// when the capacity is not positive or no memory is left.
int Orvo_INIDATA2_LIST_Initialize(Orvo_INIDATA2_LIST *list, int capacity);

// Binds item `index` of `items` to the variable at `value`, under
// [section] key, of the given type code. Returns 1, or 0 for an index
// outside the capacity, an unknown type, a null argument, or a section or
// key too long for the item.
int Orvo_INIDATA2_Add(Orvo_INIDATA2 *items, int index, void *value, const char *section,
                      const char *key, int type);

// The file holds `[Section]` headers and `key=value` lines; section and key
// names compare ignoring ASCII case. Doubles are written in their shortest
// exact form, yes/no flags as 1 or 0 (read also as true/false, yes/no,
// on/off), texts cut to fit their field at a UTF-8 character boundary.

// Reads the file at `path`: every bound key found with a value that parses
// as its type is written through its address; a missing key or an
// unparsable value leaves the variable as it was. Returns 0 when the file
// could not be read (missing, unreadable, not a regular file, over 4 MiB),
// 1 otherwise.
int Orvo_INIDATA2_LIST_Open(const char *path, Orvo_INIDATA2_LIST *list);

// Writes every bound item's current value under its section and key,
// creating the file if missing and keeping whatever else the file holds
// (other sections and keys, comments, order). The file is replaced
// atomically; a symbolic link at `path` is followed and stays. Returns 1 on
// success, 0 when nothing could be written (the file is then as it was):
// no path, a link to nothing, not a regular file, another user's file, over
// 4 MiB, a file that holds more than settings (a line that is no comment,
// section or key under a section, or a NUL byte), no permission.
int Orvo_INIDATA2_LIST_Save(const char *path, Orvo_INIDATA2_LIST *list);

// Why the last Orvo_INIDATA2_LIST_Save on this thread returned 0, a few
// words for a message ("it is a directory"); empty after a success.
const char *Orvo_INIDATA2_LIST_SaveError(void);

// Releases the item storage; the count becomes 0.
int Orvo_INIDATA2_LIST_Finish(Orvo_INIDATA2_LIST *list);

// The read-outs below return the engine's result for setting the text.

// Shows `value` as a decimal number in a string control: up to six
// significant digits, trailing zeros dropped ("5", "-0.0234568"), exponent
// notation below 1e-4 and from 1e15 on. `format` 0 is the only format.
int Orvo_SetStringVal(int panel, int control, double value, int format);

// Shows `value` scaled to a metric prefix with `digits` significant digits,
// then the prefixed unit (UTF-8), e.g. 0.02367 with "A" and 4: "23.67 mA".
// Trailing zeros stay, so the text keeps its width as the value changes
// ("3.860 V", "0.000 V"); prefixes run from p to G; NaN and infinities show
// as "NaN", "Inf", "-Inf" with the bare unit.
int Orvo_SetStringVal_AdjValUnit2(int panel, int control, double value, const char *unit,
                                  int digits, int format);

// The texts of the two read-outs above, without a panel. Each writes the
// text and a NUL into `text` and returns 1, or writes "" and returns 0 when
// the text does not fit in `size` bytes.
int Orvo_FormatDecimal(double value, char *text, size_t size);
int Orvo_FormatValueUnit(double value, const char *unit, int digits, char *text, size_t size);

// Reads and sets the plot-area and grid colours (0xRRGGBB) of a strip chart.
int Orvo_GetGraphColor_PlotGrid(int panel, int control, int *plotColor, int *gridColor);
int Orvo_SetGraphColor_PlotGrid(int panel, int control, int plotColor, int gridColor);

// Removes leading and trailing white space from `text` in place; returns it.
char *Zet_Trim(char *text);
