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

// Reads the file at `path`: every bound key found with a value that parses
// as its type is written through its address; a missing key or an
// unparsable value leaves the variable as it was. Returns 0 when the file
// could not be read (missing, unreadable), 1 otherwise.
int Orvo_INIDATA2_LIST_Open(const char *path, Orvo_INIDATA2_LIST *list);

// Writes every bound item's current value under its section and key,
// creating the file if missing and keeping whatever else the file holds
// (other sections and keys, comments, order). The file is replaced
// atomically. Returns 1 on success, 0 when nothing could be written (the
// file is then as it was).
int Orvo_INIDATA2_LIST_Save(const char *path, Orvo_INIDATA2_LIST *list);

// Releases the item storage; the count becomes 0.
int Orvo_INIDATA2_LIST_Finish(Orvo_INIDATA2_LIST *list);

// Shows `value` as a decimal number in a string control. `format` 0 is the
// only format.
int Orvo_SetStringVal(int panel, int control, double value, int format);

// Shows `value` scaled to a metric prefix with `digits` significant digits,
// then the prefixed unit (UTF-8), e.g. 0.02367 with "A" and 4: "23.67 mA".
int Orvo_SetStringVal_AdjValUnit2(int panel, int control, double value, const char *unit,
                                  int digits, int format);

// Reads and sets the plot-area and grid colours (0xRRGGBB) of a strip chart.
int Orvo_GetGraphColor_PlotGrid(int panel, int control, int *plotColor, int *gridColor);
int Orvo_SetGraphColor_PlotGrid(int panel, int control, int plotColor, int gridColor);

// Removes leading and trailing white space from `text` in place; returns it.
char *Zet_Trim(char *text);
