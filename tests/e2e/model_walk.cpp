/*
 * Draws a random but repeatable list of steps from a seed, plays it against the real simulator and
 * compares what a controller sees with a small model of the instrument. DrawWalk picks steps that
 * suit the model's state and moves the model on with Advance. Walk then plays them on a fresh
 * process, with a model of its own, checking replies, stream lines, hang-ups and counters after
 * each step. A mismatch is thrown as StepFailure and caught in RunSteps. RunWalk then looks for
 * the shortest failing prefix and writes a report from which the walk can be replayed.
 */
#include "model_walk.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "control_client.h"
#include "orvo_clock.h"
#include "serial_client.h"
#include "simulator_process.h"

using nlohmann::json;

namespace {

const std::string kIdentity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)";
// The index is the selection number used throughout the model: 0 selects nothing, 1 to 4 one
// reading, 5 all four. ValueLine, ValueFormMatches and its range tables rely on this order.
const char *const kFunctions[] = {"None", "VOLT", "CURR", "TEMP", "PRESS", "ALL"};

// How long the instrument may take, on a loaded machine, to read a command
// (tick mode: the next read window) and to send what it owes.
constexpr double kReadWithin = 5.0;
// A fault's delay is added to this where a reply is awaited, so a held line has its full time and
// the ordinary allowance.
constexpr double kReplyWithin = 5.0;
// How long to watch for bytes that must not come.
constexpr double kQuietFor = 0.3;
// A stream that was stopped may still have a line on its way.
constexpr double kStreamSettle = 0.6;

// Besides making messages readable, this has to write bytes just as the program's `received`
// events do, because command() compares the two texts. A byte of 7 becomes "\x07", with capital
// hex digits.
std::string Escape(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// "%lg" keeps six significant digits, so 123456789 becomes "1.23457e+08". The instrument's
// readings are checked against this form, which makes the rounding part of what is expected.
std::string Lg(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lg", value);
    return text;
}

bool SameWord(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Only the beginning counts: ":data?xyz" starts with ":DATA?". Interpret uses this to recognise
// commands whatever follows them.
bool StartsWithNoCase(const std::string &text, const char *prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// ---------------------------------------------------------------------------
// The steps.

enum class Op {
    Command, DeviceSet, Pause, Resume, StepClock, Seed, Reset, Inject, Clear, Cut, Restore,
    Leave, Return, CheckFaults,
};

// `text` is filled for Command alone and keeps its line end. The other steps use `params`, which
// may be an empty object.
struct Step {
    Op op;
    std::string text; // a command's bytes
    json params;      // a control call's
};

// The steps that act on the controller's port have no control method and give an empty string.
// Describe deals with them before it comes here.
const char *MethodOf(Op op)
{
    switch (op) {
    case Op::DeviceSet: return "device.set";
    case Op::Pause: return "simulation.pause";
    case Op::Resume: return "simulation.resume";
    case Op::StepClock: return "simulation.step";
    case Op::Seed: return "simulation.seed";
    case Op::Reset: return "simulation.reset";
    case Op::Inject: return "faults.inject";
    case Op::Clear: return "faults.clear";
    case Op::Cut: return "interface.disconnect";
    case Op::Restore: return "interface.connect";
    case Op::CheckFaults: return "faults.list";
    default: return "";
    }
}

std::string Describe(const Step &s)
{
    switch (s.op) {
    case Op::Command: return "controller writes \"" + Escape(s.text) + "\"";
    case Op::Leave: return "controller closes the port";
    case Op::Return: return "controller opens the port again";
    default: break;
    }
    std::string text = MethodOf(s.op);
    if (!s.params.empty())
        text += " " + s.params.dump();
    return text;
}

// ---------------------------------------------------------------------------
// The model: what a controller must see.

enum LineKind { REPLY, VALUES, IDENTITY, STREAM };

// `left` counts the lines the fault will still act on. At 0 it is spent and is removed at the end
// of ApplyFaults. The order in the model's list is the order of arming, which decides how faults
// combine.
struct ArmedFault {
    int id;
    std::string kind;
    json params;
    long long left; // -1: until cleared
};

// Expected bytes of one line: literal bytes, some of them random (a fault's
// garbage), or, where the readings cannot be known to the digit (clock
// running, noise on), a value line checked for its form.
struct Expect {
    bool valueForm = false;
    std::string bytes;
    // Must stay as long as `bytes`: Consume and ShowExpect use one index for both. Whatever cuts
    // or extends `bytes` has to do the same here.
    std::vector<bool> random; // per byte of `bytes`
    int function = 0;         // valueForm: the selection
    double pressure = 0.0;    // valueForm: exact
    double offset = 0.0;      // valueForm: an offset fault's
    bool noisy = false;       // valueForm: noise on, no range

    // Used to see whether the stream's expected line has changed. Every field takes part, so a new
    // pressure counts as a change even if the selection is the same.
    bool operator==(const Expect &o) const
    {
        return valueForm == o.valueForm && bytes == o.bytes && random == o.random &&
               function == o.function && pressure == o.pressure && offset == o.offset &&
               noisy == o.noisy;
    }
    // A line known by its form has no `bytes` but is still a line to come, so it does not count as
    // empty.
    bool empty() const { return !valueForm && bytes.empty(); }
};

Expect Literal(const std::string &bytes)
{
    Expect e;
    e.bytes = bytes;
    e.random.assign(bytes.size(), false);
    return e;
}

std::string ShowExpect(const Expect &e)
{
    if (e.valueForm)
        return std::string("a ") + kFunctions[e.function] + " value line (pressure " +
               Lg(e.pressure) + (e.offset != 0 ? ", offset " + Lg(e.offset) : "") + ")";
    std::string out;
    for (size_t i = 0; i < e.bytes.size(); i++)
        out += e.random[i] ? "?" : Escape(e.bytes.substr(i, 1));
    return "\"" + out + "\"";
}

// An empty `line` without `hangUp` means that nothing may come. `delay` then lengthens the time
// for which silence is watched.
struct Outcome {
    Expect line;
    double delay = 0.0; // no sooner than this after the command
    bool hangUp = false;
};

// The defaults are what DrawWalk starts from. Walk::start puts the real program into the same
// state and replaces both pressures with the one it reports. No drawing decision depends on the
// pressure's value.
struct Model {
    int function = 1;
    double pressure = 5.0;
    double startPressure = 5.0;
    bool continuous = false;
    bool noise = false;
    bool paused = false;
    double time = 0.0; // the clock, known while paused
    bool cut = false;
    bool attached = true;
    std::vector<ArmedFault> faults;
    // Ids go on counting after a clear or a reset. Walk::run checks that each new fault gets the
    // next number.
    int lastId = 0;

    // With the clock standing still and no noise, the readings follow from `time` alone and can be
    // foretold digit by digit. In any other state a value line is checked by its form.
    bool exact() const { return paused && !noise; }
    bool streaming() const { return continuous && function != 0; }
};

// sync() compares these doubles with the program's by equality, so even a rearranged formula that
// rounds differently could fail. Voltage and current repeat every 20 s, the temperature every 360
// s: at 5 s the voltage is 10, at 90 s the temperature is 220 * 0.25 - 10 = 45.
void Readings(double t, double &volt, double &curr, double &temp)
{
    volt = 10.0 * std::sin(0.3141592653589793 * t);
    curr = 1.0 * std::sin(0.3141592653589793 * t);
    double phase = t * 0.002777777777777778;
    // Keeps the fraction of the period: 450 s gives 1.25, then 0.25, and so the same 45 degrees as
    // at 90 s. The cast cuts towards zero, which suits a clock that does not go below 0.
    phase -= static_cast<int>(phase);
    if (std::sin(6.283185307179586 * phase) >= 0.0)
        temp = 220.0 * phase - 10.0;
    else
        temp = -220.0 * phase + 220.0 - 10.0;
}

// The value line of the current selection; empty for none.
Expect ValueLine(const Model &m)
{
    // With nothing selected there is no line, not even an empty one with a line end. ApplyFaults
    // then leaves the faults' counts alone.
    if (m.function == 0)
        return Literal("");
    if (!m.exact()) {
        Expect e;
        e.valueForm = true;
        e.function = m.function;
        e.pressure = m.pressure;
        e.noisy = m.noise;
        return e;
    }
    double v, c, t;
    Readings(m.time, v, c, t);
    switch (m.function) {
    case 1: return Literal(Lg(v) + "\r\n");
    case 2: return Literal(Lg(c) + "\r\n");
    case 3: return Literal(Lg(t) + "\r\n");
    case 4: return Literal(Lg(m.pressure) + "\r\n");
    default: return Literal(Lg(v) + " " + Lg(c) + " " + Lg(t) + " " + Lg(m.pressure) + "\r\n");
    }
}

// A value line's readings each moved by `by`, as an offset fault does.
Expect Offset(const Expect &line, double by)
{
    // The instrument's offset is modelled as acting on the printed text. The pressure is therefore
    // rounded to six digits first and moved afterwards: 1.23456789 with 2.5 becomes 1.23457 + 2.5.
    // The sum in `offset` shifts the ranges allowed for the other readings.
    if (line.valueForm) {
        Expect e = line;
        e.pressure = std::strtod(Lg(e.pressure).c_str(), nullptr) + by;
        e.offset += by;
        return e;
    }
    std::string out;
    const char *at = line.bytes.c_str();
    // Walks over the numbers up to the line end: "5 1\r\n" moved by 2.5 becomes "7.5 3.5\r\n". If
    // something is no number, the line is returned as it was. The result gets a CR LF even if an
    // earlier fault had taken it off.
    while (*at != '\0' && *at != '\r' && *at != '\n') {
        char *end = nullptr;
        double value = std::strtod(at, &end);
        if (end == at)
            return line;
        if (!out.empty())
            out += ' ';
        out += Lg(value + by);
        at = end;
        while (*at == ' ')
            at++;
    }
    return Literal(out + "\r\n");
}

// Kinds not named here act on any line, be it "OK", an identity or a stream line.
bool AppliesTo(const std::string &kind, int line)
{
    if (kind == "idn")
        return line == IDENTITY;
    if (kind == "offset" || kind == "noise")
        return line == VALUES || line == STREAM;
    return true;
}

// Each armed fault, in the order armed, acts on the line and counts it.
Outcome ApplyFaults(Model &m, const Expect &line, int kind)
{
    Outcome out;
    out.line = line;
    // A command without a reply, such as :CONTDATA, uses up no fault: the counts go down only for
    // lines that were to be sent.
    if (line.empty())
        return out;
    for (ArmedFault &f : m.faults) {
        if (f.left == 0 || !AppliesTo(f.kind, kind))
            continue;
        // A reference into `out`, so each fault works on what the one before left. A truncate to 3
        // followed by extra_terminator gives three bytes and a CR LF; the other order gives three
        // bytes alone.
        Expect &e = out.line;
        const json &p = f.params;
        if (f.kind == "no_response") {
            e = Literal("");
        } else if (f.kind == "delay") {
            // Delays of several faults add up: 0.3 and 0.6 hold the line for 0.9 s.
            out.delay += p["seconds"].get<double>();
        } else if (f.kind == "suspend") {
            out.delay += p["seconds"].get<double>();
        } else if (f.kind == "truncate") {
            size_t n = p["bytes"].get<size_t>();
            // A line no longer than the limit stays whole, and with a limit of 0 nothing is left,
            // which ends the chain below.
            if (e.bytes.size() > n) {
                e.bytes.resize(n);
                e.random.resize(n);
            }
        } else if (f.kind == "drop_terminator") {
            while (!e.bytes.empty() && (e.bytes.back() == '\r' || e.bytes.back() == '\n')) {
                e.bytes.pop_back();
                e.random.pop_back();
            }
        } else if (f.kind == "extra_terminator") {
            e.bytes += "\r\n";
            e.random.push_back(false);
            e.random.push_back(false);
        } else if (f.kind == "garbage" || f.kind == "corrupt") {
            // With "bytes" the line gets that length, otherwise it keeps its own. The '?' are
            // place holders that are not compared. For `corrupt` it cannot be known which bytes
            // were changed, so the length alone is checked.
            size_t n = p.contains("bytes") ? p["bytes"].get<size_t>() : e.bytes.size();
            e.bytes.assign(n, '?');
            e.random.assign(n, true);
        } else if (f.kind == "idn") {
            e = Literal(p["value"].get<std::string>() + "\r\n");
        } else if (f.kind == "offset") {
            e = Offset(e, p["value"].get<double>());
        } else if (f.kind == "disconnect") {
            e = Literal("");
            out.hangUp = true;
        }
        // The count goes down even if the fault changed nothing, as when truncate meets a line
        // that is short enough. -1 is left as it is and so lasts until cleared.
        if (f.left > 0)
            f.left--;
        // Once no line is left, the faults behind are neither applied nor counted. With
        // no_response first and delay second, the delay keeps its full count and adds no time.
        if (out.line.empty() || out.hangUp)
            break;
    }
    // Spent faults go at once, so that checkFaults can compare the list with the program's, and
    // DrawControl sees how many are really armed.
    std::erase_if(m.faults, [](const ArmedFault &f) { return f.left == 0; });
    return out;
}

struct Reply {
    Expect line;
    int kind = REPLY;
};

// The protocol as the instrument must answer it, on the model.
Reply Interpret(Model &m, const std::string &text)
{
    // `text` comes without its line end. A command that matches nothing leaves the line empty,
    // which stands for no answer. That covers ":FUNC" alone, since the branches want a blank or a
    // '?' after it.
    Reply r;
    auto word = [&](size_t from) {
        // The width of 127 leaves room for the closing NUL in `w`. With no word after the command,
        // `w` stays empty and matches no name.
        char w[128] = "";
        std::sscanf(text.c_str() + from, "%127s", w);
        return std::string(w);
    };
    if (StartsWithNoCase(text, ":DATA?")) {
        r.line = ValueLine(m);
        r.kind = VALUES;
    } else if (StartsWithNoCase(text, ":FUNC ")) {
        std::string w = word(6);
        // The selection is dropped before the word is looked up, so an unknown word leaves none
        // selected and is answered "ERROR". The loop starts at 1, so ":FUNC none" is answered
        // "ERROR" as well.
        m.function = 0;
        for (int i = 1; i <= 5; i++)
            if (SameWord(w, kFunctions[i]))
                m.function = i;
        r.line = Literal(m.function != 0 ? "OK\r\n" : "ERROR\r\n");
    } else if (StartsWithNoCase(text, ":PRESS ")) {
        // If no number follows, sscanf leaves the pressure as it was, and the answer is "OK" all
        // the same: ":PRESS abc" changes nothing.
        std::sscanf(text.c_str() + 7, "%lf", &m.pressure);
        r.line = Literal("OK\r\n");
    } else if (StartsWithNoCase(text, ":FUNC?")) {
        r.line = Literal(std::string(kFunctions[m.function]) + "\r\n");
    } else if (StartsWithNoCase(text, ":CONTDATA ")) {
        std::string w = word(10);
        // Any word other than START and ON turns the stream off, "maybe" included. No reply is
        // set, so the command is met with silence.
        m.continuous = SameWord(w, "START") || SameWord(w, "ON");
    } else if (StartsWithNoCase(text, "*IDN?")) {
        r.line = Literal(kIdentity + "\r\n");
        r.kind = IDENTITY;
    }
    return r;
}

std::optional<Expect> StreamOf(const Model &m)
{
    // Gives a line only if a controller is there to see it. The stream may be running inside the
    // instrument all the while, which is why absenceEnds asks streaming() and not this.
    if (!m.streaming() || m.cut || !m.attached)
        return std::nullopt;
    return ValueLine(m);
}

// Whether `line` (ending in "\n") is the value line `e` describes in form.
bool ValueFormMatches(const Expect &e, const std::string &line, std::string &why)
{
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
        why = "a value line must end in CR LF";
        return false;
    }
    std::vector<std::string> fields;
    std::istringstream in(line.substr(0, line.size() - 2));
    for (std::string f; std::getline(in, f, ' ');)
        fields.push_back(f);
    // ALL brings four readings parted by single blanks. A doubled blank makes an empty field,
    // which fails here or in the check of each field.
    size_t want = e.function == 5 ? 4 : 1;
    if (fields.size() != want) {
        why = "a value line of " + std::to_string(want) + " readings was expected";
        return false;
    }
    // Each reading as "%lg" writes it; the instrument's own ranges.
    static const double low[] = {0, -10, -1, -10}, high[] = {0, 10, 1, 100};
    for (size_t i = 0; i < fields.size(); i++) {
        char *end = nullptr;
        double value = std::strtod(fields[i].c_str(), &end);
        // Printing the parsed value again must give the same text, so "1.50" is refused although
        // it is a number.
        if (fields[i].empty() || *end != '\0' || Lg(value) != fields[i]) {
            why = "\"" + fields[i] + "\" is not a reading as %lg writes it";
            return false;
        }
        // In an ALL line the position gives the reading: field 0 is number 1, the voltage. For a
        // single reading the selection is already that number.
        int which = e.function == 5 ? static_cast<int>(i) + 1 : e.function;
        if (which == 4) {
            // The pressure is set, not simulated, so it can be checked to the digit even while the
            // clock runs. The others are held to their range, moved by the offset: a voltage with
            // 2.5 must lie between -7.5 and 12.5.
            if (fields[i] != Lg(e.pressure)) {
                why = "the pressure must read " + Lg(e.pressure);
                return false;
            }
        } else if (!e.noisy && (value < low[which] + e.offset - 1e-9 ||
                                value > high[which] + e.offset + 1e-9)) {
            why = "reading " + fields[i] + " is out of the signal's range";
            return false;
        }
    }
    return true;
}

enum class Match { Yes, NeedMore, No };

// Takes bytes off `buffer` on Yes alone, so after NeedMore or No the caller can try another
// expectation. An expectation without bytes matches at once and takes nothing.
Match Consume(const Expect &e, std::string &buffer, std::string &why)
{
    if (e.valueForm) {
        // Without a newline the form cannot be judged yet. Past 200 bytes no value line can still
        // be on its way, so waiting ends there.
        size_t end = buffer.find('\n');
        if (end == std::string::npos)
            return buffer.size() > 200 ? Match::No : Match::NeedMore;
        if (!ValueFormMatches(e, buffer.substr(0, end + 1), why))
            return Match::No;
        buffer.erase(0, end + 1);
        return Match::Yes;
    }
    // Compares as much as has come. One wrong byte is a No at once, while a correct beginning asks
    // for more. Bytes marked random are passed over, but they must still arrive.
    size_t n = std::min(buffer.size(), e.bytes.size());
    for (size_t i = 0; i < n; i++)
        if (!e.random[i] && buffer[i] != e.bytes[i])
            return Match::No;
    if (buffer.size() < e.bytes.size())
        return Match::NeedMore;
    buffer.erase(0, e.bytes.size());
    return Match::Yes;
}

// ---------------------------------------------------------------------------
// The walk's steps, drawn from the seed on the model.

class Draw {
public:
    // The C++ standard fixes the numbers this engine gives for a seed, while the library's
    // distributions may differ between implementations. The plain remainder in below() keeps a
    // seed's walk the same everywhere. `n` must not be 0.
    explicit Draw(std::uint64_t seed) : random_(seed) {}
    size_t below(size_t n) { return static_cast<size_t>(random_() % n); }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
    template <typename T, size_t N> const T &pick(const T (&items)[N]) { return items[below(N)]; }

private:
    std::mt19937_64 random_;
};

bool Armed(const Model &m, const char *kind)
{
    return std::any_of(m.faults.begin(), m.faults.end(),
                       [&](const ArmedFault &f) { return f.kind == kind; });
}

// Faults that reshape a line's bytes: with them a value line must be known
// to the digit.
bool ShapingArmed(const Model &m)
{
    // These kinds work on `bytes`, which is empty in a line known by its form, so the model could
    // not say what they make of it.
    for (const char *k : {"truncate", "drop_terminator", "extra_terminator", "garbage", "corrupt"})
        if (Armed(m, k))
            return true;
    return false;
}

json DrawFault(Draw &d, const Model &m)
{
    // A kind listed twice is drawn twice as often: suspend and disconnect each have 2 chances in
    // 13.
    static const char *const kinds[] = {"no_response", "delay", "truncate", "drop_terminator",
                                        "extra_terminator", "garbage", "corrupt", "idn",
                                        "offset", "suspend", "disconnect", "disconnect",
                                        "suspend"};
    bool randomArmed = Armed(m, "garbage") || Armed(m, "corrupt");
    for (;;) {
        std::string kind = d.pick(kinds);
        // What follows random bytes must not depend on what they are.
        if (randomArmed && (kind == "drop_terminator" || kind == "offset"))
            continue;
        // A hang has a line of its own: whether a fault before it that
        // leaves no line to send still hangs is left open.
        if (kind == "suspend" && !m.faults.empty())
            continue;
        json f = {{"kind", kind}};
        if (kind == "delay")
            f["seconds"] = d.chance(50) ? 0.3 : 0.6;
        else if (kind == "suspend")
            f["seconds"] = d.chance(50) ? 0.4 : 0.8;
        else if (kind == "truncate")
            f["bytes"] = d.below(7);
        else if (kind == "garbage" && d.chance(60))
            f["bytes"] = 1 + d.below(8);
        else if (kind == "corrupt")
            f["p"] = 0.5;
        else if (kind == "idn")
            f["value"] = "ACME 42";
        else if (kind == "offset")
            f["value"] = d.chance(50) ? 2.5 : -0.125;
        // Mostly counted; some kinds until cleared, disconnect by default once.
        bool persistent = kind == "truncate" || kind == "extra_terminator" || kind == "idn" ||
                          kind == "offset" || kind == "delay";
        // A disconnect without a count acts once, as Advance models it. On a running stream the
        // count is held to 1, because a second one would hang up the next controller at its first
        // stream line.
        if (kind == "disconnect") {
            if (d.chance(60))
                f["count"] = m.streaming() ? 1 : 1 + d.below(2);
        } else if (!(persistent && d.chance(25))) {
            // below(1) is 0, so a suspend is armed for exactly one line. The other kinds get a
            // count of 1 to 3.
            f["count"] = 1 + d.below(kind == "suspend" ? 1 : 3);
        }
        return f;
    }
}

std::string DrawCommand(Draw &d, const Model &m)
{
    // "\n" stands twice and so ends half of the commands. A lone "\r" and the pair "\r\n" must be
    // taken as line ends too.
    static const char *const ends[] = {"\n", "\n", "\r\n", "\r"};
    static const char *const words[] = {"VOLT", "curr", "Temp", "PRESS", "all", "VOLTAGE",
                                        "none", "TEMP", "ALL"};
    static const char *const numbers[] = {"2.5", "7.25", "0", "1e3", "-3.5", "123456789",
                                          "0.1", "abc"};
    static const char *const onOff[] = {"ON", "start", "OFF", "STOP", "maybe"};
    for (;;) {
        std::string command;
        switch (d.below(10)) {
        case 0: command = "*IDN?"; break;
        case 1: command = ":FUNC?"; break;
        case 2:
        case 3: command = std::string(":FUNC ") + d.pick(words); break;
        case 4: command = std::string(":PRESS ") + d.pick(numbers); break;
        case 5:
        case 6: command = ":DATA?"; break;
        case 7: {
            std::string w = d.pick(onOff);
            bool on = SameWord(w, "ON") || SameWord(w, "START");
            // Stream lines come in a number the model cannot know, and each would use up armed
            // faults. The stream is therefore not started while there are any. `continue` leaves
            // the switch and draws anew.
            if (on && !m.faults.empty())
                continue;
            command = ":CONTDATA " + w;
            break;
        }
        case 8: command = d.chance(50) ? ":FUNC" : "HELLO there"; break;
        default: command = ":DATA?"; break;
        }
        // A shaped value line can be foretold only with the readings known to the digit, so this
        // query is drawn again until the clock is paused without noise or the fault is gone.
        if (command == ":DATA?" && !m.exact() && ShapingArmed(m))
            continue;
        return command + d.pick(ends);
    }
}

Step DrawControl(Draw &d, const Model &m)
{
    for (;;) {
        switch (d.below(13)) {
        case 0:
        case 1: {
            static const double pressures[] = {1.5, 6.0, 9.75, 3.14159};
            static const char *const names[] = {"VOLT", "CURR", "TEMP", "PRESS", "ALL", "None"};
            json p = json::object();
            if (d.chance(50))
                p["pressure"] = d.pick(pressures);
            if (d.chance(50))
                p["function"] = d.pick(names);
            // The stream may be turned on only with no fault armed, as in DrawCommand. Turning it
            // off is open in any state, through the second branch.
            if (d.chance(30) && m.faults.empty())
                p["continuous"] = d.chance(60);
            else if (d.chance(20))
                p["continuous"] = false;
            if (d.chance(20))
                p["add_noise"] = d.chance(40);
            if (d.chance(15))
                p["interval"] = d.chance(50) ? 0.3 : 0.5;
            // Each setting is drawn by itself, so none may have been chosen. An empty call would
            // test nothing, and another step is drawn.
            if (p.empty())
                continue;
            return {Op::DeviceSet, "", p};
        }
        case 2: return {m.paused ? Op::Resume : Op::Pause, "", json::object()};
        case 3: {
            // All these are exact in binary, so the step itself brings no rounding error into the
            // paused clock, which run() compares by equality.
            static const double seconds[] = {0.5, 5.0, 15.0, 90.0, 180.25};
            return {Op::StepClock, "", {{"seconds", d.pick(seconds)}}};
        }
        case 4: return {Op::Seed, "", {{"seed", d.below(1000)}}};
        case 5:
            if (d.chance(50))
                continue;
            return {Op::Reset, "", json::object()};
        case 6:
        case 7: {
            // At most three faults are armed at a time, and nothing joins a suspend. DrawFault
            // keeps the other half of that rule by not adding a suspend to faults already there.
            if (m.faults.size() >= 3 || Armed(m, "suspend"))
                continue;
            json f = DrawFault(d, m);
            // A stream takes only the fault that hangs it up, with someone
            // there to hang up.
            if (m.continuous && (f["kind"] != "disconnect" || !m.attached))
                continue;
            return {Op::Inject, "", f};
        }
        case 8:
            if (m.faults.empty())
                continue;
            if (d.chance(50))
                return {Op::Clear, "", json::object()};
            return {Op::Clear, "", {{"id", m.faults[d.below(m.faults.size())].id}}};
        case 9:
            if (m.cut)
                continue;
            return {Op::Cut, "", json::object()};
        case 10:
            // Leaving needs someone attached, and DrawWalk brings the controller back with Return.
            // While the line is cut nobody is attached, so the cut does not need a Leave before
            // it.
            if (!m.attached || m.cut)
                continue;
            return {Op::Leave, "", json::object()};
        default: return {Op::CheckFaults, "", json::object()};
        }
    }
}

// The model's change for a step, where it does not depend on what the
// program answers (the readings' values do; the drawing needs none).
void Advance(Model &m, const Step &s);

// Each step depends on the seed and the steps before it, not on `length`. The first 12 steps of a
// walk of 40 are therefore the whole walk of 12, which is what makes a shortened replay possible.
std::vector<Step> DrawWalk(std::uint64_t seed, size_t length)
{
    Draw d(seed);
    Model m;
    std::vector<Step> steps;
    while (steps.size() < length) {
        Step s;
        // A cut line comes first: it must be restored before the controller can return. In both
        // states control steps are mixed in and commands are not, since nobody is there to send
        // them.
        if (m.cut)
            s = d.chance(35) ? Step{Op::Restore, "", json::object()} : DrawControl(d, m);
        else if (!m.attached)
            s = d.chance(50) ? Step{Op::Return, "", json::object()} : DrawControl(d, m);
        else
            s = d.chance(55) ? Step{Op::Command, DrawCommand(d, m), json()} : DrawControl(d, m);
        // The model must have taken the step before the next one is drawn. Otherwise steps would
        // be chosen for a state that is already past.
        Advance(m, s);
        steps.push_back(std::move(s));
    }
    return steps;
}

// Knows "None" as 0, unlike the :FUNC command, which refuses it. -1 means no such name, and resync
// turns that into 0.
int FunctionNamed(const std::string &name)
{
    for (int i = 0; i <= 5; i++)
        if (SameWord(name, kFunctions[i]))
            return i;
    return -1;
}

// While playing, Walk::run uses this for the steps whose effect is certain. Commands and the
// pausing, resuming and stepping of the clock are handled there without it, because the program's
// answers take part; their branches here serve the drawing.
void Advance(Model &m, const Step &s)
{
    switch (s.op) {
    case Op::Command: {
        std::string body = s.text;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
            body.pop_back();
        Reply r = Interpret(m, body);
        Outcome out = ApplyFaults(m, r.line, r.kind);
        if (out.hangUp)
            m.attached = false;
        break;
    }
    case Op::DeviceSet:
        if (s.params.contains("pressure"))
            m.pressure = s.params["pressure"];
        if (s.params.contains("function"))
            m.function = FunctionNamed(s.params["function"]);
        if (s.params.contains("continuous"))
            m.continuous = s.params["continuous"];
        if (s.params.contains("add_noise"))
            m.noise = s.params["add_noise"];
        break;
    case Op::Pause: m.paused = true; break;
    case Op::Resume: m.paused = false; break;
    case Op::StepClock: m.time += s.params["seconds"].get<double>(); break;
    // What is not listed here outlives a reset: the pause, the noise, the cut line, whether a
    // controller is attached, and the count of fault ids.
    case Op::Reset:
        m.time = 0.0;
        m.function = 1;
        m.continuous = false;
        m.pressure = m.startPressure;
        m.faults.clear();
        break;
    case Op::Inject: {
        // The id is raised before use, so the first fault is number 1. Without a "count" a fault
        // lasts until cleared, but for disconnect, which then acts once.
        ArmedFault f{++m.lastId, s.params["kind"], s.params, -1};
        if (s.params.contains("count"))
            f.left = s.params["count"];
        else if (f.kind == "disconnect")
            f.left = 1;
        m.faults.push_back(f);
        // On a stream it hangs up at the next line.
        if (f.kind == "disconnect" && m.streaming() && m.attached && !m.cut) {
            // The line is passed through the faults for its side effect: the disconnect is counted
            // down and, once spent, removed. The outcome itself is known and not looked at.
            ApplyFaults(m, ValueLine(m), STREAM);
            m.attached = false;
        }
        break;
    }
    case Op::Clear:
        if (s.params.contains("id"))
            std::erase_if(m.faults, [&](const ArmedFault &f) { return f.id == s.params["id"]; });
        else
            m.faults.clear();
        break;
    case Op::Cut:
        // A cut takes the controller off as well, and Restore does not bring it back. A Return has
        // to follow before commands can be sent.
        m.cut = true;
        m.attached = false;
        break;
    case Op::Restore: m.cut = false; break;
    case Op::Leave: m.attached = false; break;
    case Op::Return: m.attached = true; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// The walk on the real program.

struct StepFailure {
    // Thrown by Walk::fail and caught in RunSteps, so a mismatch found deep in a step ends the
    // whole run with its reason.
    std::string why;
};

// One program and one model for one run: start() first, then run() for each step, and probe() at
// the end. The controller's descriptor is held here and closed by the destructor, also when a
// failure is thrown.
class Walk {
public:
    Walk(const WalkConfig &config) : config_(config) {}
    ~Walk() { closeController(); }

    void start();
    void run(const Step &s);
    // The end of every run: the controller back on an intact line, asking.
    void probe();

private:
    [[noreturn]] void fail(const std::string &why) { throw StepFailure{why}; }

    json call(const std::string &method, const json &params = json::object());
    unsigned long long eventsNext();
    // The first `received` event after `since`, within `seconds`.
    std::optional<json> receivedSince(unsigned long long since, double seconds);
    void waitForEvent(unsigned long long since, const char *type, double seconds);

    void openController();
    void closeController();
    bool sendBytes(const std::string &bytes);
    // Reads what comes within `seconds` into the buffer; false once the far
    // end hung up.
    bool pump(double seconds);
    // Takes complete stream lines off the front of the buffer.
    bool takeStreamLine();
    // Reads until `e` has arrived (stream lines aside); fails when other
    // bytes come or nothing within `seconds`.
    void expectLine(const Expect &e, double seconds);
    // Watches for `seconds`: only stream lines may come.
    void expectQuiet(double seconds);
    void expectHangUp(double seconds);
    void refreshStream();

    void command(const std::string &text);
    void sync();
    // Waits for a tick after the one at `time` (the clock running).
    void nextTick(double time);
    void resync();
    void absenceBegins(unsigned long long since, bool noticeFirst = true);
    void absenceEnds();
    void checkFaults();

    WalkConfig config_;
    SimulatorProcess sim_;
    ControlClient control_;
    int tcpPort_ = 0;
    // -1 while no controller is on the line. pump() then returns at once without waiting.
    int fd_ = -1;
    bool hungUp_ = false;
    // What the controller has read and no expectation has taken yet. For RFC 2217 it holds the
    // data with the Telnet commands already removed.
    std::string buffer_;
    std::string telnetPending_;
    Model m_;
    // Older lines stay allowed for a while because the instrument may have sent them before a
    // change took effect. They are dropped once a line of the current kind has come.
    std::vector<Expect> streams_; // the current stream line first, then stale ones
    bool streamOn_ = false;       // the controller is to see a stream
    // The counters as they stood when the controller went, set for as long as an absence is being
    // watched.
    std::optional<json> absentCounters_;
};

// A missing reply and an error reply both end the run. Callers can therefore use the result
// directly, and a step the program refuses counts as a failure.
json Walk::call(const std::string &method, const json &params)
{
    json reply = control_.call(method, params);
    if (!reply.is_object())
        fail(method + " " + params.dump() + ": no reply on the control channel");
    if (reply.contains("error"))
        fail(method + " " + params.dump() + " -> error " + reply["error"].dump());
    return reply["result"];
}

unsigned long long Walk::eventsNext()
{
    // 2^52 lies far beyond the number of events a run can make, so the call serves for its `next`:
    // a mark from which later events can be asked for.
    return call("events.get", {{"since", 1ULL << 52}})["next"];
}

std::optional<json> Walk::receivedSince(unsigned long long since, double seconds)
{
    Deadline deadline(seconds);
    for (;;) {
        json got = call("events.get", {{"since", since}});
        for (const json &e : got["events"]) {
            // A line end of the command before, read late, is no command.
            if (e["type"] == "received" &&
                e["bytes"].get<std::string>().find_first_not_of("\\rn") != std::string::npos)
                return e;
        }
        since = got["next"];
        if (deadline.expired())
            return std::nullopt;
        // The controller goes on reading while it waits, so a reply that overtakes the event is
        // kept in the buffer.
        pump(0.02);
    }
}

// Running out of time is no failure here. The caller goes on, and whatever is wrong must show in
// its own checks.
void Walk::waitForEvent(unsigned long long since, const char *type, double seconds)
{
    Deadline deadline(seconds);
    while (!deadline.expired()) {
        json got = call("events.get", {{"since", since}});
        for (const json &e : got["events"])
            if (e["type"] == type)
                return;
        since = got["next"];
        Delay(0.02);
    }
}

void Walk::start()
{
    const std::string address = "unix:" + sim_.root() + "/run/control";
    sim_.setEnv("ORVO_CONTROL", address);
    sim_.setEnv("ORVO_REPLIES", config_.lineReplies ? "line" : "tick");
    if (config_.wireTiming)
        sim_.setEnv("ORVO_WIRE_TIMING", "1");
    if (config_.port == WalkPort::Tcp)
        sim_.setEnv("ORVO_COM1", "tcp:0");
    else if (config_.port == WalkPort::Rfc2217)
        sim_.setEnv("ORVO_COM1", "rfc2217:0");
    // The settings file lies under this program's own root, so what one run saves is not read by
    // another, and a shortened replay starts from the same defaults.
    sim_.start({"--settings", sim_.root() + "/walk.ini"});
    if (!sim_.waitForStderr("control: listening on " + address))
        fail("the program did not open its control channel:\n" + sim_.stderrText());
    if (config_.port == WalkPort::Virtual) {
        if (!sim_.waitForLink(1))
            fail("no virtual port:\n" + sim_.stderrText());
    } else {
        const std::string ready = "port ready, connect a controller to 127.0.0.1:";
        if (!sim_.waitForStderr(ready))
            fail("no network port:\n" + sim_.stderrText());
        std::string err = sim_.stderrText();
        tcpPort_ = std::stoi(err.substr(err.find(ready) + ready.size()));
    }
    if (!control_.connect(address))
        fail("cannot connect to the control channel");
    // Puts the program into the state the drawing model starts from. The pressure is taken from
    // the answer and kept as the value a reset must go back to.
    json state = call("device.set", {{"add_noise", false}, {"function", "VOLT"},
                                     {"continuous", false}});
    m_.startPressure = m_.pressure = state["pressure"];
    openController();
}

void Walk::openController()
{
    closeController();
    Deadline deadline(5.0);
    for (;;) {
        SerialClient client;
        bool ok = config_.port == WalkPort::Virtual ? client.open(sim_.comLink(1))
                                                    : client.openTcp(tcpPort_);
        if (ok) {
            // The walk reads raw bytes itself, so it takes a descriptor of its own that does not
            // depend on `client`, which ends with this pass of the loop. Non-blocking mode keeps a
            // read or write from holding up the deadlines.
            fd_ = dup(client.fd());
            fcntl(fd_, F_SETFL, O_NONBLOCK);
            break;
        }
        // A hung-up virtual port publishes its new terminal a moment later.
        if (deadline.expired())
            fail(std::string("the controller cannot open the port: ") + std::strerror(errno));
        Delay(0.05);
    }
    // Nothing read on the old connection may count for the new one, and half a Telnet command from
    // it would spoil the first bytes.
    hungUp_ = false;
    buffer_.clear();
    telnetPending_.clear();
    if (config_.port == WalkPort::Rfc2217) {
        // As pyserial's rfc2217:// starts: binary both ways, COM-PORT-OPTION.
        const unsigned char hello[] = {255, 253, 0, 255, 251, 0, 255, 251, 44};
        sendBytes(std::string(reinterpret_cast<const char *>(hello), sizeof hello));
    }
}

void Walk::closeController()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// A write may take part of the bytes, so the rest is sent from `done` on. A full buffer is waited
// out in steps of 20 ms. False means that the line is broken or five seconds were not enough.
bool Walk::sendBytes(const std::string &bytes)
{
    size_t done = 0;
    Deadline deadline(5.0);
    while (done < bytes.size() && !deadline.expired()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 20);
        } else
            return false;
    }
    return done == bytes.size();
}

// True says that the line is still up, not that something was read. On plain ports it reads until
// the time is over; on RFC 2217 it returns after the first read that brought bytes.
bool Walk::pump(double seconds)
{
    if (fd_ < 0 || hungUp_)
        return false;
    Deadline deadline(seconds);
    do {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, deadline.remainingMs()) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        // A closed TCP connection reads as 0, a virtual terminal whose other side has gone as an
        // error. Both count as a hang-up, and bytes read before stay in the buffer for the checks.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            hungUp_ = true;
            return false;
        }
        if (n < 0)
            continue;
        if (config_.port != WalkPort::Rfc2217) {
            buffer_.append(buf, static_cast<size_t>(n));
            continue;
        }
        // Telnet: commands out, doubled 0xFF back to one.
        telnetPending_.append(buf, static_cast<size_t>(n));
        size_t i = 0;
        const std::string &t = telnetPending_;
        // Stops at a sequence that has not fully arrived and leaves it for the next read. With
        // 'A', 255, 251 pending, 'A' is passed on, the third byte of the command is missing, and
        // the two bytes wait in `telnetPending_`.
        while (i < t.size()) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            if (c != 255) {
                buffer_ += t[i++];
                continue;
            }
            if (i + 1 >= t.size())
                break;
            unsigned char verb = static_cast<unsigned char>(t[i + 1]);
            if (verb == 255) {
                buffer_ += t[i];
                i += 2;
            } else if (verb >= 251 && verb <= 254) {
                if (i + 2 >= t.size())
                    break;
                i += 3;
            } else if (verb == 250) {
                // A subnegotiation has no fixed length. It is skipped as a whole up to its closing
                // 255 240, and until that has come nothing of it is taken.
                size_t end = t.find("\xFF\xF0", i + 2);
                if (end == std::string::npos)
                    break;
                i = end + 2;
            } else {
                i += 2;
            }
        }
        telnetPending_.erase(0, i);
        return true;
    } while (!deadline.expired());
    return true;
}

bool Walk::takeStreamLine()
{
    // The current line is tried first, then the stale ones, each on a copy, so a failed try costs
    // no bytes. With no stream expected the list is empty and nothing is taken.
    for (size_t i = 0; i < streams_.size(); i++) {
        std::string why;
        std::string copy = buffer_;
        if (Consume(streams_[i], copy, why) == Match::Yes) {
            buffer_ = copy;
            if (i == 0)
                streams_.resize(1); // the current line came: older ones are past
            return true;
        }
    }
    return false;
}

void Walk::expectLine(const Expect &e, double seconds)
{
    Deadline deadline(seconds);
    for (;;) {
        std::string why;
        std::string copy = buffer_;
        // The expected line is tried before the stream lines. If a reply and a stream line read
        // the same, as with :DATA? on a paused clock, the first counts as the reply and the other
        // is left for the stream.
        Match r = Consume(e, copy, why);
        if (r == Match::Yes) {
            buffer_ = copy;
            return;
        }
        // A stream line that stands in front is taken away and the rest tried again. This happens
        // on a clear mismatch alone, since a partial match may still grow into the reply.
        if (r == Match::No && takeStreamLine())
            continue;
        // A complete line that is neither the reply nor the stream's is wrong for good, so there
        // is no point in waiting. Without a newline the bytes may still be part of a stream line,
        // and time is allowed for more.
        if (r == Match::No && buffer_.find('\n') != std::string::npos)
            fail("expected " + ShowExpect(e) + ", the controller read \"" + Escape(buffer_) +
                 "\"" + (why.empty() ? "" : " (" + why + ")"));
        if (deadline.expired())
            fail("expected " + ShowExpect(e) + " within " + Lg(seconds) +
                 " s, the controller read " +
                 (buffer_.empty() ? std::string("nothing") : "\"" + Escape(buffer_) + "\"") +
                 (hungUp_ ? " and was hung up" : ""));
        if (hungUp_)
            fail("expected " + ShowExpect(e) + ", the controller was hung up" +
                 (buffer_.empty() ? "" : " after \"" + Escape(buffer_) + "\""));
        pump(std::min(0.05, std::max(0.0, deadline.remaining())));
    }
}

void Walk::expectQuiet(double seconds)
{
    Deadline deadline(seconds);
    for (;;) {
        while (!buffer_.empty() && takeStreamLine()) {
        }
        if (deadline.expired() || hungUp_)
            break;
        pump(std::min(0.05, std::max(0.0, deadline.remaining())));
    }
    // A hang-up during the silence is a failure only if the model still has the controller
    // attached.
    if (hungUp_ && m_.attached)
        fail("the controller was hung up without cause" +
             (buffer_.empty() ? "" : " after \"" + Escape(buffer_) + "\""));
    // A partial stream line may be on its way; anything else may not.
    bool partialStream = false;
    for (const Expect &e : streams_) {
        std::string why, copy = buffer_;
        // The last line may have been caught half way. A beginning that fits one of the allowed
        // stream lines is accepted and stays in the buffer for the next check.
        if (Consume(e, copy, why) == Match::NeedMore)
            partialStream = true;
    }
    if (!buffer_.empty() && !partialStream)
        fail("nothing was to come, the controller read \"" + Escape(buffer_) + "\"");
}

// Stream lines sent before the cut are allowed, anything else left in the buffer is not. On
// success the descriptor is closed, so the caller need not do it.
void Walk::expectHangUp(double seconds)
{
    Deadline deadline(seconds);
    while (!hungUp_ && !deadline.expired()) {
        while (!buffer_.empty() && takeStreamLine()) {
        }
        pump(std::min(0.05, std::max(0.0, deadline.remaining())));
    }
    while (!buffer_.empty() && takeStreamLine()) {
    }
    if (!hungUp_)
        fail("the controller was not hung up within " + Lg(seconds) + " s" +
             (buffer_.empty() ? "" : "; it read \"" + Escape(buffer_) + "\""));
    if (!buffer_.empty())
        fail("before the hang-up the controller read \"" + Escape(buffer_) + "\"");
    closeController();
}

void Walk::refreshStream()
{
    // run() and command() call this at the end of a step to bring `streams_` and `streamOn_` into
    // line with the model. It waits for lines or for silence only when the stream starts or stops
    // for the controller.
    std::optional<Expect> now = StreamOf(m_);
    bool present = m_.attached && !m_.cut;
    if (!now) {
        if (streamOn_ && present) {
            // Stopped: what was on its way may still come, then nothing.
            expectQuiet(kStreamSettle);
            streams_.clear();
            expectQuiet(kQuietFor);
        }
        if (present)
            streams_.clear();
        streamOn_ = false;
        return;
    }
    // The old line stays behind the new one: after a change from VOLT to CURR, a voltage line
    // already on its way is still accepted until the first current line has come.
    if (streams_.empty() || !(streams_.front() == *now))
        streams_.insert(streams_.begin(), *now);
    if (streamOn_)
        return;
    streamOn_ = true;
    // Started, or a controller back on a stream: a line within a tick or two.
    Deadline deadline(kReplyWithin);
    while (!deadline.expired()) {
        // One line is proof enough that the stream runs. A complete line of another kind fails at
        // once, without using up the time.
        if (takeStreamLine())
            return;
        if (buffer_.find('\n') != std::string::npos)
            fail("the stream was to bring " + ShowExpect(*now) + ", the controller read \"" +
                 Escape(buffer_) + "\"");
        if (hungUp_)
            fail("the controller was hung up without cause");
        pump(0.05);
    }
    fail("the stream did not come: no " + ShowExpect(*now) + " within " + Lg(kReplyWithin) +
         " s");
}

// Readings with the clock paused and no noise are known to the digit once a
// tick has computed them; device.get says when.
void Walk::sync()
{
    if (!m_.exact())
        return;
    double v, c, t;
    Readings(m_.time, v, c, t);
    Deadline deadline(10.0);
    json got;
    while (!deadline.expired()) {
        got = call("device.get");
        // Compared by equality: the control channel must carry the doubles unrounded, and Readings
        // must compute as the program does. Until the next tick the old values are still there,
        // hence the loop.
        if (got["voltage"] == v && got["current"] == c && got["temperature"] == t)
            return;
        pump(0.03);
    }
    fail("with the clock paused at " + Lg(m_.time) + " s the readings never became " + Lg(v) +
         " " + Lg(c) + " " + Lg(t) + "; device.get: " + got.dump());
}

// Any other time counts as a tick, not just a later one.
void Walk::nextTick(double time)
{
    Deadline deadline(10.0);
    while (!deadline.expired()) {
        if (call("device.get")["time"] != time)
            return;
        pump(0.03);
    }
    fail("no tick for 10 s after the clock's " + Lg(time) + " s");
}

// After a command the instrument read in two pieces (tick mode), the model
// takes the state the program reports.
void Walk::resync()
{
    json state = call("device.get");
    // A state without a function name, or with an unknown one, becomes 0, so the index into
    // kFunctions stays valid.
    m_.function = std::max(0, FunctionNamed(state["function"].is_string()
                                               ? state["function"].get<std::string>()
                                               : "None"));
    m_.pressure = state["pressure"];
    m_.continuous = state["continuous"];
    json list = call("faults.list");
    std::vector<ArmedFault> still;
    // Keeps the model's faults that the program still lists, with the program's count of lines
    // left. Those it no longer lists were used up by the pieces and fall away.
    for (const ArmedFault &f : m_.faults)
        for (const json &g : list)
            if (g["id"] == f.id) {
                ArmedFault h = f;
                h.left = g.contains("left") ? g["left"].get<long long>() : -1;
                still.push_back(h);
            }
    m_.faults = still;
    refreshStream();
}

void Walk::command(const std::string &text)
{
    std::string body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.pop_back();
    for (int attempt = 1;; attempt++) {
        // The mark is set before the write. Set afterwards, it could lie behind the event of a
        // command that was read at once.
        unsigned long long since = eventsNext();
        Model before = m_;
        // The model takes the command before it is known to have been read; `before` undoes that
        // for a retry. The faults are applied only after the event has shown what the instrument
        // read.
        Reply r = Interpret(m_, body);
        if (!sendBytes(text))
            fail("the controller cannot write to the port");
        double sent = Timer();
        std::optional<json> got = receivedSince(since, kReadWithin);
        if (!got) {
            m_ = before;
            // At the tick, a command that lands between a read and the
            // reply is thrown away: a controller asks again.
            if (!config_.lineReplies && attempt < 4)
                continue;
            fail("the instrument never read the command (no `received` event within " +
                 Lg(kReadWithin) + " s" +
                 (attempt > 1 ? ", " + std::to_string(attempt) + " tries" : "") + ")");
        }
        const std::string read = (*got)["bytes"];
        // At the line's end the instrument must read exactly the line written. In tick mode the
        // bytes read may go on after the command, so there only the beginning is compared.
        if (config_.lineReplies && read != Escape(body))
            fail("the controller wrote the line \"" + Escape(body) + "\", the instrument read \"" +
                 read + "\"");
        if (read.compare(0, Escape(body).size(), Escape(body)) != 0 && attempt < 4) {
            // At the tick a read window can end inside a command, or begin
            // with the late line end of the one before: a controller asks
            // again, and the model takes what the program now reports.
            m_ = before;
            pump(0.5);
            // What answered the pieces goes; a line still coming stays whole.
            size_t end = buffer_.rfind('\n');
            if (end != std::string::npos)
                buffer_.erase(0, end + 1);
            // The pieces may have been answered and may have used up faults. The model is set
            // right here, and the repeated command is then judged from that state.
            resync();
            continue;
        }
        Outcome out = ApplyFaults(m_, r.line, r.kind);
        // Stream lines of the new state may come with the reply.
        if (std::optional<Expect> now = StreamOf(m_);
            now && (streams_.empty() || !(streams_.front() == *now)))
            streams_.insert(streams_.begin(), *now);
        if (out.hangUp) {
            expectHangUp(kReplyWithin);
            // expectHangUp has already closed the descriptor. The model follows, so that
            // refreshStream below expects no stream from a line without a controller.
            m_.attached = false;
            absenceBegins(since);
        } else if (!out.line.empty()) {
            expectLine(out.line, kReplyWithin + out.delay);
            // The time runs from the end of the write, and 10 ms are allowed for the clocks. For a
            // delay of 0.3 s, a line after 0.28 s is too early.
            if (Timer() - sent < out.delay - 0.01)
                fail("the line came after " + Lg(Timer() - sent) + " s, before the " +
                     Lg(out.delay) + " s it was to be held");
        } else {
            // A withheld reply may have had a delay before it. The silence is watched for that
            // time as well, or a line sent late would slip into the next step.
            expectQuiet(kQuietFor + out.delay);
        }
        refreshStream();
        return;
    }
}

void Walk::absenceBegins(unsigned long long since, bool noticeFirst)
{
    // Once the program has seen the controller go, nothing it writes
    // reaches anyone until one is back. A network port learns it at its next
    // write at the latest, within a tick.
    if (noticeFirst)
        waitForEvent(since, "disconnect", config_.port == WalkPort::Virtual ? 5.0 : 1.0);
    // Taken after the notice, so a line sent just before the program saw the controller go does
    // not count against it.
    absentCounters_ = call("counters.get");
}

void Walk::absenceEnds()
{
    // Nothing is compared if no absence was noted. The reset below makes sure that one absence is
    // not judged twice.
    if (!absentCounters_)
        return;
    json before = *absentCounters_;
    absentCounters_.reset();
    // TCP cannot tell a controller that left from one that is slow to read
    // until a write fails: the one line before may pass for delivered.
    const bool network = config_.port != WalkPort::Virtual;
    const unsigned long long slackLines = network ? 1 : 0, slackBytes = network ? 128 : 0;
    json after = call("counters.get");
    bool producing = m_.streaming();
    if (producing) {
        // Lines go out while nobody is there: more than the slack.
        Deadline deadline(5.0);
        // Sent and dropped lines together show that the instrument is producing. A counter the
        // reply does not name counts as 0.
        auto lines = [](const json &c) {
            return c.value("stream_lines", 0ULL) + c.value("replies", 0ULL) +
                   c.value("lines_dropped", 0ULL);
        };
        // Waits for one line more than the slack, so that the checks below say something: with a
        // slack of 1, two lines must have been produced, and at most one may pass for sent.
        while (lines(after) <= lines(before) + slackLines && !deadline.expired()) {
            Delay(0.05);
            after = call("counters.get");
        }
    }
    auto grew = [&](const char *name) {
        return after.value(name, 0ULL) - before.value(name, 0ULL);
    };
    if (grew("replies") + grew("stream_lines") > slackLines || grew("bytes_out") > slackBytes)
        fail("with no controller on the line, counters.get counted lines as sent: replies " +
             before["replies"].dump() + " -> " + after["replies"].dump() + ", stream_lines " +
             before["stream_lines"].dump() + " -> " + after["stream_lines"].dump() +
             ", bytes_out " + before["bytes_out"].dump() + " -> " + after["bytes_out"].dump());
    // (On a cut line the instrument may not even try.)
    if (producing && !m_.cut && grew("lines_dropped") == 0)
        fail("with no controller on the line and the stream on, counters.get's lines_dropped "
             "did not grow: " + after.dump());
}

void Walk::checkFaults()
{
    json list = call("faults.list");
    std::string want, have;
    // Writes each fault as its id and, if counted, "x" and the lines left: " 3x2 5" is fault 3 for
    // two more lines and fault 5 until cleared. Comparing the texts checks the order of arming as
    // well.
    for (const ArmedFault &f : m_.faults)
        want += " " + std::to_string(f.id) + (f.left >= 0 ? "x" + std::to_string(f.left) : "");
    for (const json &g : list)
        have += " " + g["id"].dump() + (g.contains("left") ? "x" + g["left"].dump() : "");
    if (want != have)
        fail("faults.list: armed (id x lines left)" + (have.empty() ? " none" : have) +
             ", the model has" + (want.empty() ? " none" : want));
}

void Walk::run(const Step &s)
{
    json r;
    switch (s.op) {
    case Op::Command: command(s.text); return;
    case Op::DeviceSet: {
        bool noiseWasOn = m_.noise;
        r = call("device.set", s.params);
        Advance(m_, s);
        // The answer must show the whole state after the change, so a setting that was not asked
        // for and moved all the same is found too.
        if (r["function"] != kFunctions[m_.function] || r["pressure"] != m_.pressure ||
            r["continuous"] != m_.continuous || r["add_noise"] != m_.noise ||
            (s.params.contains("interval") && r["interval"] != s.params["interval"]))
            fail("device.set answered " + r.dump());
        // Answering at the line's end, the readings are the last tick's: noise
        // turned off leaves them until the next.
        if (noiseWasOn && !m_.noise && !m_.paused)
            nextTick(r["time"]);
        sync();
        break;
    }
    case Op::Pause:
        r = call("simulation.pause");
        m_.paused = true;
        // On a running clock the time is unknown to the model, so it is taken from the answer.
        // From here on the readings can be foretold, and sync() waits until the program shows
        // them.
        m_.time = r["time"];
        if (r["paused"] != true)
            fail("simulation.pause answered " + r.dump());
        sync();
        break;
    case Op::Resume:
        r = call("simulation.resume");
        m_.paused = false;
        if (r["paused"] != false)
            fail("simulation.resume answered " + r.dump());
        break;
    case Op::StepClock: {
        double was = m_.time;
        r = call("simulation.step", s.params);
        // Only a paused clock can be held to the exact sum. On a running one the time goes on
        // between two calls, and `time` in the model means nothing until the next pause.
        if (m_.paused) {
            m_.time = r["time"];
            if (m_.time != was + s.params["seconds"].get<double>())
                fail("a paused clock at " + Lg(was) + " stepped to " + r.dump());
        }
        sync();
        break;
    }
    case Op::Seed: call("simulation.seed", s.params); break;
    case Op::Reset:
        r = call("simulation.reset");
        Advance(m_, s);
        if (m_.paused && r["time"] != 0.0)
            fail("simulation.reset answered " + r.dump());
        sync();
        break;
    case Op::Inject: {
        r = call("faults.inject", s.params);
        // Checked before Advance, which raises `lastId` in the model.
        if (r["id"] != m_.lastId + 1)
            fail("faults.inject gave id " + r["id"].dump() + ", " +
                 std::to_string(m_.lastId + 1) + " was next");
        bool wasAttached = m_.attached;
        unsigned long long since = eventsNext();
        Advance(m_, s);
        // Attached before and not after means that the fault met a running stream. The hang-up
        // then comes with the next stream line, without any command.
        if (wasAttached && !m_.attached) {
            expectHangUp(kReplyWithin);
            absenceBegins(since);
        }
        break;
    }
    case Op::Clear: {
        size_t before = m_.faults.size();
        r = call("faults.clear", s.params);
        Advance(m_, s);
        // The program must report as many faults cleared as the model lost. The drawn id belongs
        // to an armed fault, but in a run whose faults were used up differently the number may be
        // 0.
        if (r["cleared"] != before - m_.faults.size())
            fail("faults.clear answered " + r.dump() + ", " +
                 std::to_string(before - m_.faults.size()) + " were armed");
        break;
    }
    case Op::Cut: {
        unsigned long long since = eventsNext();
        r = call("interface.disconnect");
        bool wasAttached = m_.attached;
        if (wasAttached)
            expectHangUp(kReplyWithin);
        closeController();
        Advance(m_, s);
        // If the controller was away already, the earlier counters stay, so the whole absence is
        // judged as one. The event is awaited only if there was a controller whose going could be
        // noticed.
        if (!absentCounters_)
            absenceBegins(since, wasAttached);
        break;
    }
    case Op::Restore:
        // The absence is judged while the line is still cut, where absenceEnds does not ask for
        // dropped lines. A new count then begins for the time on the restored line.
        absenceEnds();
        r = call("interface.connect");
        if (r != true)
            fail("interface.connect answered " + r.dump());
        Advance(m_, s);
        absenceBegins(0, false); // the controller is still away
        break;
    case Op::Leave: {
        // Takes in what has already arrived, so that an unexpected line is blamed on this step and
        // not lost with the descriptor.
        expectQuiet(0.05);
        unsigned long long since = eventsNext();
        closeController();
        Advance(m_, s);
        absenceBegins(since);
        break;
    }
    case Op::Return:
        // The counters must be compared before the controller is back, because lines sent to it
        // afterwards are rightly counted as sent.
        absenceEnds();
        openController();
        Advance(m_, s);
        break;
    case Op::CheckFaults: checkFaults(); break;
    }
    refreshStream();
}

void Walk::probe()
{
    // The line has to be whole before the controller can open it, and after Restore it is still
    // away, so both steps may be needed. They go through run() and are checked like any drawn
    // step.
    if (m_.cut)
        run({Op::Restore, "", json::object()});
    if (!m_.attached)
        run({Op::Return, "", json::object()});
    run({Op::Command, ":FUNC?\n", json()});
    checkFaults();
    if (!sim_.running())
        fail("the program ended:\n" + sim_.stderrText());
}

struct RunOutcome {
    bool failed = false;
    size_t at = 0; // the failing step; the probe is steps.size()
    std::string why;
};

RunOutcome RunSteps(const WalkConfig &config, const std::vector<Step> &steps)
{
    // Every call starts a program of its own, so runs of different prefixes do not influence each
    // other. `i` stands outside the try block so that the handlers can tell which step failed. A
    // failure in start() is reported at 0, like one in the first step.
    RunOutcome out;
    Walk walk(config);
    size_t i = 0;
    try {
        walk.start();
        for (; i < steps.size(); i++) {
            walk.run(steps[i]);
        }
        walk.probe();
    } catch (const StepFailure &f) {
        out.failed = true;
        out.at = i;
        out.why = f.why;
    } catch (const std::exception &e) {
        out.failed = true;
        out.at = i;
        out.why = std::string("exception: ") + e.what();
    }
    return out;
}

} // namespace

std::string WalkConfigName(const WalkConfig &c)
{
    const char *port = c.port == WalkPort::Virtual ? "virtual"
                       : c.port == WalkPort::Tcp   ? "tcp"
                                                   : "rfc2217";
    return std::string(port) + (c.lineReplies ? "-line" : "-tick") +
           (c.wireTiming ? "-wire" : "-plain");
}

const std::vector<WalkConfig> &AllWalkConfigs()
{
    // Built once, on the first call: three ports, two reply modes and two timings make 12 entries.
    // The reference stays valid to the end of the program.
    static const std::vector<WalkConfig> all = [] {
        std::vector<WalkConfig> v;
        for (WalkPort p : {WalkPort::Virtual, WalkPort::Tcp, WalkPort::Rfc2217})
            for (bool line : {true, false})
                for (bool wire : {false, true})
                    v.push_back({p, line, wire});
        return v;
    }();
    return all;
}

bool WalkConfigNamed(const std::string &name, WalkConfig &config)
{
    // Compares with the names WalkConfigName makes, such as "tcp-line-plain", so the two cannot
    // drift apart. `config` is left untouched if none fits.
    for (const WalkConfig &c : AllWalkConfigs())
        if (WalkConfigName(c) == name) {
            config = c;
            return true;
        }
    return false;
}

// `progress` may be null. Without `shrink` nothing is run a second time, and the report gives the
// steps up to the one that failed first.
WalkReport RunWalk(const WalkConfig &config, std::uint64_t seed, std::size_t length, bool shrink,
                   void (*progress)(const std::string &line))
{
    const std::string name = WalkConfigName(config);
    std::vector<Step> steps = DrawWalk(seed, length);
    RunOutcome first = RunSteps(config, steps);
    WalkReport report;
    if (!first.failed)
        return report;
    report.failed = true;
    auto where = [&](const RunOutcome &o, size_t of) {
        return o.at >= of ? std::string("the final probe") : "step " + std::to_string(o.at + 1);
    };
    std::ostringstream text;
    text << "walk " << name << " seed " << seed << " length " << length << " failed at "
         << where(first, steps.size()) << ": " << first.why << "\n";
    if (progress)
        progress(text.str());

    // The shortest prefix that fails, with the probe at its end: the steps
    // after the one that broke the program only show it later.
    size_t shortest = std::min(first.at + 1, steps.size());
    RunOutcome shortestOutcome = first;
    if (shrink) {
        // Halves the range on the assumption that a prefix longer than a failing one fails too.
        // From 12: 6 passes, 9 fails, 8 passes, and the result is 9. It can go down to 0, when the
        // start or the probe fails by itself.
        size_t lo = 0, hi = shortest; // prefixes of `hi` steps fail
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            std::vector<Step> prefix(steps.begin(), steps.begin() + static_cast<long>(mid));
            RunOutcome o = RunSteps(config, prefix);
            if (progress)
                progress("  prefix of " + std::to_string(mid) + " steps: " +
                         (o.failed ? "fails at " + where(o, mid) + ": " + o.why : "passes"));
            if (o.failed) {
                hi = mid;
                shortestOutcome = o;
            } else {
                lo = mid + 1;
            }
        }
        shortest = hi;
        // True when the search found no shorter failing prefix, so the outcome is still the one of
        // the first run. That length is then played once more.
        if (shortest == std::min(first.at + 1, steps.size()) && shortestOutcome.at == first.at) {
            // Not replayed yet at that length: confirm it is no accident of timing.
            std::vector<Step> prefix(steps.begin(), steps.begin() + static_cast<long>(shortest));
            RunOutcome again = RunSteps(config, prefix);
            if (!again.failed)
                text << "(the failure did not come back on a replay of " << shortest
                     << " steps: it depends on timing)\n";
            else
                shortestOutcome = again;
        }
    }
    // The printed command replays the same steps because the seed gives the same beginning at any
    // length: the shortest length simply takes the place of the original one.
    text << "shortest failing prefix: " << shortest << " steps, failing at "
         << where(shortestOutcome, shortest) << ": " << shortestOutcome.why << "\n"
         << "replay: model_walk " << seed << " " << shortest << " " << name << "\n";
    for (size_t i = 0; i < shortest; i++)
        text << "  " << (i + 1) << ". " << Describe(steps[i]) << "\n";
    text << "  then the probe: the controller back on an intact line asks \":FUNC?\", "
            "faults.list\n";
    report.text = text.str();
    return report;
}
