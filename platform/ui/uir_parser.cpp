/*
 * Reads a panel resource into a Resource, one line at a time, and stops at the first error. parse
 * cuts out a line, tokenize splits it into words, and the first word decides what happens: a panel
 * or control line opens a new entry, and other keys go to the entry last opened. What one line can
 * settle is checked as it is read; what depends on several lines waits in finishControl until the
 * control is complete. The helpers throw ParseError, which parse catches and turns into a false
 * result and a message with the line number.
 */
#include "uir_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

namespace orvo::uir {

namespace {

const char kHeader[] = "ORVO-UIR 1";

// Ends of a range: any span between them is a finite number.
constexpr double kRangeLimit = 1e15;

struct KindEntry {
    Kind kind;
    const char *name;
};

// Serves both directions, kindName and kindFromName. A Kind without a row here could not be
// written in a resource, and its name would read "?".
const KindEntry kKinds[] = {
    {Kind::Meter, "meter"},
    {Kind::Thermometer, "thermometer"},
    {Kind::Knob, "knob"},
    {Kind::StripChart, "strip-chart"},
    {Kind::Numeric, "numeric"},
    {Kind::String, "string"},
    {Kind::LedSquare, "led-square"},
    {Kind::LedRound, "led-round"},
    {Kind::CheckBox, "check-box"},
    {Kind::ToggleSwitch, "toggle-switch"},
    {Kind::Ring, "ring"},
    {Kind::Button, "button"},
    {Kind::Text, "text"},
    {Kind::Decoration, "decoration"},
    {Kind::Canvas, "canvas"},
    {Kind::Picture, "picture"},
    {Kind::Timer, "timer"},
    {Kind::TextBox, "text-box"},
};

// One word of a line: a bare token or a quoted text (escapes resolved).
struct Token {
    std::string text;
    bool quoted = false;
};

// Carries the message alone, as the helpers that throw it do not know the line; parse puts the
// number in front.
class ParseError {
public:
    explicit ParseError(std::string message) : message_(std::move(message)) {}
    const std::string &message() const { return message_; }

private:
    std::string message_;
};

// Blanks separate tokens, and so does a quote: label"Gain" gives a bare token and a quoted one. A
// carriage return counts as a blank, so CRLF files read the same.
std::vector<Token> tokenize(const std::string &line)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Reached only where a token would start, so a # inside a quoted text or within a bare
        // word such as a#b is kept.
        if (c == '#')
            break;
        Token token;
        if (c == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char q = line[i++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q != '\\') {
                    token.text += q;
                    continue;
                }
                // A backslash at the end of the line leaves closed false, which is reported as an
                // unterminated text.
                if (i >= line.size())
                    break;
                char e = line[i++];
                switch (e) {
                case 'n': token.text += '\n'; break;
                case 't': token.text += '\t'; break;
                case '"': token.text += '"'; break;
                case '\\': token.text += '\\'; break;
                default: throw ParseError(std::string("unknown escape \\") + e);
                }
            }
            if (!closed)
                throw ParseError("unterminated text");
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '"')
                token.text += line[i++];
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

double toNumber(const Token &t)
{
    if (t.quoted || t.text.empty())
        throw ParseError("expected a number, got \"" + t.text + "\"");
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    double v = std::strtod(t.text.c_str(), &end);
    // The whole token must be used up, so "12px" fails. strtod also accepts "inf" and "nan";
    // isfinite refuses them, and the range checks of the callers need not consider them.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v))
        throw ParseError("expected a number, got \"" + t.text + "\"");
    return v;
}

// Goes through double, which holds every 32-bit integer exactly, so "1e3" passes as 1000 and "2.5"
// fails. The bounds are tested before the cast because converting a double beyond int is
// undefined.
int toInt(const Token &t)
{
    double v = toNumber(t);
    if (v != std::floor(v) || v < -2147483648.0 || v > 2147483647.0)
        throw ParseError("expected an integer, got \"" + t.text + "\"");
    return static_cast<int>(v);
}

// Gives the colour as one number with red in the high byte: FF8000 becomes 0xFF8000, or 16744448.
// A token with another letter, such as 12G400, stops strtol early and fails the end test.
int toColor(const Token &t)
{
    if (t.quoted || t.text.size() != 6)
        throw ParseError("expected a colour RRGGBB, got \"" + t.text + "\"");
    char *end = nullptr;
    long v = std::strtol(t.text.c_str(), &end, 16);
    if (*end != '\0')
        throw ParseError("expected a colour RRGGBB, got \"" + t.text + "\"");
    return static_cast<int>(v);
}

// Constants and callback names end up in generated C code, so they must be valid there. The casts
// to unsigned char are needed because isalpha and isalnum are undefined for negative char values,
// which UTF-8 bytes can be.
bool isIdentifier(const Token &t)
{
    if (t.quoted || t.text.empty())
        return false;
    if (!(std::isalpha(static_cast<unsigned char>(t.text[0])) || t.text[0] == '_'))
        return false;
    for (char c : t.text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// The result refers to the text inside the token, so it lasts no longer than the line's token
// vector; callers copy it.
const std::string &identifier(const Token &t, const char *what)
{
    if (!isIdentifier(t))
        throw ParseError(std::string("expected ") + what + " (a C identifier), got \"" + t.text +
                         "\"");
    return t.text;
}

const std::string &quoted(const Token &t)
{
    if (!t.quoted)
        throw ParseError("expected a quoted text, got " + t.text);
    return t.text;
}

// The key itself is not counted. Callers run this before they index tk[1] and beyond, and must
// pass at least the key: an empty vector would wrap the unsigned subtraction.
void expectArgs(const std::vector<Token> &tokens, size_t n)
{
    if (tokens.size() - 1 != n)
        throw ParseError(tokens[0].text + " takes " + std::to_string(n) + " argument" +
                         (n == 1 ? "" : "s"));
}

// Takes the lines between a panel line and its first control. A key given twice replaces the
// earlier value.
void panelKey(Panel &panel, const std::vector<Token> &tk)
{
    const std::string &key = tk[0].text;
    if (key == "title") {
        expectArgs(tk, 1);
        panel.title = quoted(tk[1]);
    } else if (key == "callback") {
        expectArgs(tk, 1);
        panel.callback = identifier(tk[1], "a callback name");
    } else if (key == "size") {
        expectArgs(tk, 2);
        panel.width = toInt(tk[1]);
        panel.height = toInt(tk[2]);
        if (panel.width <= 0 || panel.height <= 0)
            throw ParseError("panel size must be positive");
    } else if (key == "background") {
        expectArgs(tk, 1);
        panel.background = toColor(tk[1]);
    } else {
        throw ParseError("unknown panel key " + key);
    }
}

// Keys may come in any order, so a branch checks only its own arguments and leaves combinations to
// finishControl. A repeated key replaces the earlier value, except item, which adds to the list.
void controlKey(Control &c, const std::vector<Token> &tk)
{
    const std::string &key = tk[0].text;
    if (key == "indicator") {
        expectArgs(tk, 0);
        c.indicator = true;
    } else if (key == "label") {
        expectArgs(tk, 1);
        c.label = quoted(tk[1]);
    } else if (key == "label-at") {
        expectArgs(tk, 1);
        const std::string &v = tk[1].text;
        if (v == "above") c.labelAt = LabelAt::Above;
        else if (v == "below") c.labelAt = LabelAt::Below;
        else if (v == "left") c.labelAt = LabelAt::Left;
        else if (v == "right") c.labelAt = LabelAt::Right;
        else throw ParseError("label-at is above, below, left or right");
    } else if (key == "callback") {
        expectArgs(tk, 1);
        c.callback = identifier(tk[1], "a callback name");
    } else if (key == "type") {
        expectArgs(tk, 1);
        const std::string &v = tk[1].text;
        if (v == "int") c.type = ValueType::Int;
        else if (v == "double") c.type = ValueType::Double;
        else if (v == "text") c.type = ValueType::Text;
        else throw ParseError("type is int, double or text");
    } else if (key == "range") {
        expectArgs(tk, 2);
        c.min = toNumber(tk[1]);
        c.max = toNumber(tk[2]);
        if (!(c.min < c.max))
            throw ParseError("range needs min < max");
        // As min < max is already known, testing the outer side of each end is enough.
        if (c.min < -kRangeLimit || c.max > kRangeLimit)
            throw ParseError("range must lie within -1e15 to 1e15");
        // Makes finishControl count the increments in the range. With the default increment of 1,
        // a range of 0 to 2e9 is refused unless a larger increment is given.
        c.hasRange = true;
    } else if (key == "increment") {
        expectArgs(tk, 1);
        c.increment = toNumber(tk[1]);
        if (!(c.increment > 0))
            throw ParseError("increment must be positive");
    } else if (key == "value") {
        expectArgs(tk, 1);
        // The quotes decide which field is set, not the control's type, because a type line may
        // still follow.
        if (tk[1].quoted)
            c.text = tk[1].text;
        else
            c.number = toNumber(tk[1]);
    } else if (key == "item") {
        expectArgs(tk, 2);
        c.items.push_back({quoted(tk[1]), toInt(tk[2])});
    } else if (key == "color") {
        expectArgs(tk, 1);
        c.color = toColor(tk[1]);
    } else if (key == "trace-color") {
        expectArgs(tk, 1);
        c.traceColor = toColor(tk[1]);
    } else if (key == "plot-color") {
        expectArgs(tk, 1);
        c.plotColor = toColor(tk[1]);
    } else if (key == "grid-color") {
        expectArgs(tk, 1);
        c.gridColor = toColor(tk[1]);
    } else if (key == "text-color") {
        expectArgs(tk, 1);
        c.textColor = toColor(tk[1]);
    } else if (key == "points") {
        expectArgs(tk, 1);
        c.points = toInt(tk[1]);
        if (c.points < 2 || c.points > 100000)
            throw ParseError("points must be 2 to 100000");
    } else if (key == "interval") {
        expectArgs(tk, 1);
        // The upper limit of 2000000 seconds is 2000000000 milliseconds, just below the largest
        // int, 2147483647; the lower limit is a single millisecond.
        c.interval = toNumber(tk[1]);
        // The engine counts whole milliseconds in an int.
        if (!(c.interval >= 0.001 && c.interval <= 2e6))
            throw ParseError("interval must be 0.001 to 2000000 seconds");
    } else if (key == "enabled") {
        expectArgs(tk, 1);
        int v = toInt(tk[1]);
        if (v != 0 && v != 1)
            throw ParseError("enabled is 0 or 1");
        c.enabled = v == 1;
    } else if (key == "states") {
        expectArgs(tk, 2);
        c.onText = quoted(tk[1]);
        c.offText = quoted(tk[2]);
    } else if (key == "image") {
        expectArgs(tk, 1);
        if (tk[1].text != "logo" && tk[1].text != "emblem")
            throw ParseError("image is logo or emblem");
        c.image = tk[1].text;
    } else if (key == "shortcut") {
        expectArgs(tk, 1);
        // The length is counted in bytes. A byte of a non-ASCII character fails one of the two
        // comparisons whether char is signed or not.
        c.shortcut = quoted(tk[1]);
        // Qt reads the sequence; here only its shape: a few printable characters.
        if (c.shortcut.empty() || c.shortcut.size() > 32 ||
            !std::all_of(c.shortcut.begin(), c.shortcut.end(),
                         [](char ch) { return ch > ' ' && ch < 127; }))
            throw ParseError("shortcut is 1 to 32 printable characters without blanks");
    } else if (key == "rect") {
        expectArgs(tk, 4);
        // Top comes before left, but width before height. Top and left may be negative; the size
        // may not.
        c.top = toInt(tk[1]);
        c.left = toInt(tk[2]);
        c.width = toInt(tk[3]);
        c.height = toInt(tk[4]);
        if (c.width <= 0 || c.height <= 0)
            throw ParseError("rect needs a positive width and height");
        c.hasRect = true;
    } else if (key == "font-size") {
        expectArgs(tk, 1);
        c.fontSize = toNumber(tk[1]);
        // Zero is refused because a fontSize of 0 stands for the panel's default.
        if (!(c.fontSize > 0 && c.fontSize < 200))
            throw ParseError("font-size must be 0 to 200");
    } else if (key == "bold") {
        expectArgs(tk, 0);
        c.bold = true;
    } else if (key == "align") {
        expectArgs(tk, 1);
        const std::string &v = tk[1].text;
        if (v == "left") c.align = Align::Left;
        else if (v == "center") c.align = Align::Center;
        else if (v == "right") c.align = Align::Right;
        else throw ParseError("align is left, center or right");
    } else {
        throw ParseError("unknown control key " + key);
    }
}

// Whole-control checks, once all its lines are read.
void finishControl(const Control &c)
{
    // A timer takes up no place in the panel, so it may go without a rect.
    if (c.kind != Kind::Timer && !c.hasRect)
        throw ParseError("control " + c.constant + " has no rect");
    if (c.kind == Kind::Ring && c.items.empty())
        throw ParseError("ring " + c.constant + " has no items");
    if (c.type == ValueType::Text && c.kind != Kind::String && c.kind != Kind::Text &&
        c.kind != Kind::TextBox)
        throw ParseError("control " + c.constant + " cannot hold text");
    // A knob's scale has 100 steps an increment, counted in integers.
    if (c.hasRange && (c.max - c.min) / c.increment > 1e9)
        throw ParseError("control " + c.constant + " has more than 1e9 increments in its range");
    // Waits until here because type may follow value: 3e9 is fine for a double but not once the
    // control is an int.
    if (c.type == ValueType::Int && !(c.number >= -2147483648.0 && c.number <= 2147483647.0))
        throw ParseError("control " + c.constant + " has a value beyond an int");
}

} // namespace

// The pointer leads into panels, so it is valid only until that vector changes. Null when no panel
// has the id.
const Panel *Resource::findPanel(int id) const
{
    for (const Panel &p : panels)
        if (p.id == id)
            return &p;
    return nullptr;
}

const char *kindName(Kind kind)
{
    for (const KindEntry &e : kKinds)
        if (e.kind == kind)
            return e.name;
    return "?";
}

// On false, *kind keeps what it held.
bool kindFromName(const std::string &name, Kind *kind)
{
    for (const KindEntry &e : kKinds)
        if (name == e.name) {
            *kind = e.kind;
            return true;
        }
    return false;
}

// The kinds not listed, such as the strip chart and the timer, hold no value of their own. The
// default branch also takes a Kind added later, so a new one with a value needs its case here.
ValueType defaultType(Kind kind)
{
    switch (kind) {
    case Kind::Meter:
    case Kind::Thermometer:
    case Kind::Knob:
    case Kind::Numeric:
        return ValueType::Double;
    case Kind::String:
    case Kind::Text:
    case Kind::TextBox:
        return ValueType::Text;
    case Kind::LedSquare:
    case Kind::LedRound:
    case Kind::CheckBox:
    case Kind::ToggleSwitch:
    case Kind::Ring:
    case Kind::Button:
        return ValueType::Int;
    default:
        return ValueType::None;
    }
}

// Clears `out` first, so nothing of an earlier resource remains; `error` is written only on
// failure. Both must point to an object.
bool parse(const std::string &text, Resource *out, std::string *error)
{
    *out = Resource{};
    int lineNo = 0;
    bool headerSeen = false;
    std::set<int> panelIds;
    std::set<std::string> constants; // of the current panel
    // These point into vectors that move their elements as they grow. That is sound because each
    // growth is followed at once by a new pointer, and the previous control is checked before it.
    Panel *panel = nullptr;
    Control *control = nullptr;
    try {
        size_t pos = 0;
        // With <=, an empty text still gives one empty line, which fails the header test. A text
        // ending in a newline gives one more empty line, which is skipped later but counted in
        // lineNo.
        while (pos <= text.size()) {
            size_t eol = text.find('\n', pos);
            if (eol == std::string::npos)
                eol = text.size();
            std::string line = text.substr(pos, eol - pos);
            pos = eol + 1;
            ++lineNo;
            // strtod and strtol stop at a NUL, so a number with one inside would pass their end
            // tests with the rest of the token unread.
            if (line.find('\0') != std::string::npos)
                throw ParseError("NUL byte in the text");
            if (!headerSeen) {
                // A UTF-8 byte order mark may stand before the header.
                if (lineNo == 1 && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                    line.erase(0, 3);
                // The header is compared whole, without tokenize, so the carriage return of a CRLF
                // file has to go here. A trailing space or comment is an error.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line != kHeader)
                    throw ParseError(std::string("not a panel resource (first line must be \"") +
                                     kHeader + "\")");
                headerSeen = true;
                continue;
            }
            std::vector<Token> tk = tokenize(line);
            if (tk.empty())
                continue;
            if (tk[0].quoted)
                throw ParseError("a line starts with a key, not a text");
            const std::string &key = tk[0].text;
            if (key == "panel") {
                if (control)
                    finishControl(*control);
                expectArgs(tk, 2);
                int id = toInt(tk[1]);
                if (id <= 0)
                    throw ParseError("panel id must be positive");
                if (!panelIds.insert(id).second)
                    throw ParseError("panel id " + std::to_string(id) + " used twice");
                out->panels.emplace_back();
                panel = &out->panels.back();
                panel->id = id;
                panel->constant = identifier(tk[2], "a panel constant");
                // Back to none, so that the lines that follow describe the panel until its first
                // control. With constants cleared too, two panels may use the same control name.
                control = nullptr;
                constants.clear();
            } else if (key == "control") {
                if (!panel)
                    throw ParseError("control before any panel");
                // The previous control is complete only now, so an error in it carries the number
                // of this line; the message names the control.
                if (control)
                    finishControl(*control);
                expectArgs(tk, 2);
                Control c;
                c.line = lineNo;
                c.constant = identifier(tk[1], "a control constant");
                if (!constants.insert(c.constant).second)
                    throw ParseError("control " + c.constant + " named twice in panel " +
                                     panel->constant);
                if (!kindFromName(tk[2].text, &c.kind))
                    throw ParseError("unknown control kind " + tk[2].text);
                // Set before the control's own lines are read, so that a type line can override
                // it.
                c.type = defaultType(c.kind);
                // Taken before the control is added: the first gets 0 + 2 = 2, the third 4.
                // Inserting a control in the file shifts the ids after it.
                c.id = static_cast<int>(panel->controls.size()) + 2;
                panel->controls.push_back(std::move(c));
                control = &panel->controls.back();
            } else if (control) {
                // Once a control has started, the panel's keys are out of reach: a title line here
                // is an unknown control key, and a callback line sets the control's callback.
                controlKey(*control, tk);
            } else if (panel) {
                panelKey(*panel, tk);
            } else {
                throw ParseError("key " + key + " before any panel");
            }
        }
        if (!headerSeen)
            throw ParseError("empty resource");
        // No further line follows the last control to set off its check.
        if (control)
            finishControl(*control);
        // A file with just the header and comments ends here.
        if (out->panels.empty())
            throw ParseError("no panel in the resource");
    } catch (const ParseError &e) {
        *error = "line " + std::to_string(lineNo) + ": " + e.message();
        return false;
    }
    return true;
}

} // namespace orvo::uir
