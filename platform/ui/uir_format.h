// The panel resource format: a UTF-8 text file that describes one or more
// panels and their controls. Read by the engine when it loads a panel and by
// the build-time generator that turns a resource into constants, callback
// prototypes and an embedded copy. No window system here.
//
//   ORVO-UIR 1                      first line: format name and version
//   # comment                       blank lines and comments are ignored
//   panel <id> <Constant>           starts a panel; id > 0, unique in the file
//     title "text"
//     callback <Name>               panel callback
//     size <width> <height>
//     background RRGGBB
//   control <Constant> <kind>       starts a control of the last panel; ids
//                                   run from 2 in the order of the file
//     indicator                     the user cannot operate it
//     label "text"                  label-at above|below|left|right
//     callback <Name>
//     type int|double|text          defaults to the kind's own type
//     range <min> <max>             value range; y range of a strip chart
//     increment <step>
//     value <number> | "text"
//     item "label" <int>            ring items, in order
//     color / trace-color / plot-color / grid-color / text-color RRGGBB
//     points <n>                    strip chart points per screen
//     interval <seconds>            timer
//     enabled 0|1                   timer
//     states "on text" "off text"   toggle switch
//     image logo|emblem             picture
//     shortcut "Ctrl+T"             a key that, pressed in the panel's window,
//                                   raises EVENT_LEFT_CLICK to the control
//     rect <top> <left> <width> <height>
//     font-size <points>            bold   align left|center|right
//
// Quoted texts take the escapes \n, \t, \" and \\. Indentation is cosmetic.
#pragma once

#include <string>
#include <vector>

namespace orvo::uir {

enum class Kind {
    Meter,
    Thermometer,
    Knob,
    StripChart,
    Numeric,
    String,
    LedSquare,
    LedRound,
    CheckBox,
    ToggleSwitch,
    Ring,
    Button,
    Text,
    Decoration,
    Canvas,
    Picture,
    Timer,
    TextBox, // lines of text, read only, scrolling to the last
};

enum class ValueType { None, Int, Double, Text };

enum class LabelAt { Above, Below, Left, Right };

enum class Align { Left, Center, Right };

struct Item {
    std::string label;
    int value = 0;
};

struct Control {
    int id = 0;
    int line = 0; // where it starts in the file, for messages
    std::string constant;
    Kind kind = Kind::Decoration;
    bool indicator = false;
    std::string label;
    LabelAt labelAt = LabelAt::Above;
    std::string callback;
    ValueType type = ValueType::None;
    bool hasRange = false;
    double min = 0.0;
    double max = 0.0;
    double increment = 1.0;
    double number = 0.0; // initial value of a numeric type
    std::string text;    // initial text of a text type
    std::vector<Item> items;
    int color = -1; // -1: not given, the kind's own colour applies
    int traceColor = -1;
    int plotColor = -1;
    int gridColor = -1;
    int textColor = -1;
    int points = 20;
    double interval = 1.0;
    bool enabled = true;
    std::string onText = "On";
    std::string offText = "Off";
    std::string image;
    std::string shortcut; // a key sequence as Qt writes it ("Ctrl+T"); empty: none
    int top = 0;
    int left = 0;
    int width = 0;
    int height = 0;
    bool hasRect = false;
    double fontSize = 0.0; // 0: the panel's default
    bool bold = false;
    Align align = Align::Left;
};

struct Panel {
    int id = 0;
    std::string constant;
    std::string title;
    std::string callback;
    int width = 400;
    int height = 300;
    int background = -1;
    std::vector<Control> controls;
};

struct Resource {
    std::vector<Panel> panels;

    const Panel *findPanel(int id) const;
};

// The kind's name in the file ("knob", "strip-chart", ...), and back.
const char *kindName(Kind kind);
bool kindFromName(const std::string &name, Kind *kind);

// The value type a control of this kind has when the file gives none.
ValueType defaultType(Kind kind);

// Parses a whole resource. On failure returns false and sets `error` to
// "line N: what is wrong"; what `out` then holds is of no use.
bool parse(const std::string &text, Resource *out, std::string *error);

} // namespace orvo::uir
