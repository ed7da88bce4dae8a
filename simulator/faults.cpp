/*
 * Holds an ordered list of armed faults and passes each outgoing line through it. Faults_Inject
 * checks a request against the kinds table and appends a fault; Faults_Apply walks the list, lets
 * Act change the outcome, records what was done and uses up counts. Delays, hang-ups and line
 * errors are only noted in the outcome, for the caller to carry out. A suspension outlasts its
 * line, so its end is kept here for Faults_Suspended to test against the clock.
 */
#include "faults.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "events.h"
#include "line_kinds.h"
#include "link.h"
#include "orvo_control.h"
#include "orvo_engine.h"

using nlohmann::json;

namespace {

constexpr long long MAX_COUNT = 1000000000;
constexpr double MAX_SECONDS = 3600.0;

// The values index kinds[], so the enum and that table must keep the same order. A new kind needs
// an entry in both and a case in Act, and one in Faults_Inject if it takes a param besides count.
enum Kind {
    NO_RESPONSE, DELAY, TRUNCATE, DROP_TERMINATOR, EXTRA_TERMINATOR, GARBAGE, CORRUPT, IDN,
    OFFSET, NOISE, SUSPEND, DISCONNECT, FRAMING, PARITY, OVERRUN,
};

// A 16550's receive FIFO: what a controller that reads too late still gets.
constexpr size_t RECEIVE_FIFO_BYTES = 16;

// Each kind with the lines it acts on and the params it takes.
struct Kind_Info {
    const char *name;
    // Asked for each line; a line it turns down passes unchanged and does not use up the fault's
    // count.
    bool (*appliesTo)(int lineKind);
    const ControlParam *params;
};

bool Any_Line(int) { return true; }
bool Identity_Line(int kind) { return kind == LINE_IDENTITY; }
// Only these lines hold bare numbers that Change_Readings can parse; a text reply such as OK does
// not.
bool Value_Line(int kind) { return kind == LINE_VALUES || kind == LINE_STREAM; }

// The fields run: name, type, required, lowest, highest, summary. END_PARAMS, with its null name,
// closes each list.
#define COUNT_PARAM {"count", CONTROL_INTEGER, false, 1, MAX_COUNT, "lines to act on (absent: until cleared)"}
#define END_PARAMS {nullptr, CONTROL_NUMBER, false, 0, 0, nullptr}
const ControlParam countParams[] = {COUNT_PARAM, END_PARAMS};
const ControlParam delayParams[] = {
    COUNT_PARAM,
    {"seconds", CONTROL_NUMBER, true, 0.0, MAX_SECONDS, "how long each line is held"},
    END_PARAMS};
const ControlParam truncateParams[] = {
    COUNT_PARAM,
    {"bytes", CONTROL_INTEGER, true, 0, ORVO_RS232_BUF_SIZE, "bytes of the line kept"},
    END_PARAMS};
// The lowest count of bytes is 1 because a stored 0 stands for "absent" and makes Act use the
// line's length.
const ControlParam garbageParams[] = {
    COUNT_PARAM,
    {"bytes", CONTROL_INTEGER, false, 1, ORVO_RS232_BUF_SIZE,
     "random bytes sent instead (absent: the line's length)"},
    END_PARAMS};
const ControlParam corruptParams[] = {
    COUNT_PARAM,
    {"p", CONTROL_NUMBER, true, 0.0, 1.0, "the probability each byte is damaged"},
    END_PARAMS};
const ControlParam idnParams[] = {
    COUNT_PARAM, {"value", CONTROL_STRING, true, 0, 1024, "the identity sent instead"},
    END_PARAMS};
const ControlParam offsetParams[] = {
    COUNT_PARAM, {"value", CONTROL_NUMBER, true, -1e300, 1e300, "added to each reading"},
    END_PARAMS};
const ControlParam noiseParams[] = {
    COUNT_PARAM,
    // A normal distribution needs a deviation above 0.
    {"sigma", CONTROL_NUMBER, true, 0.0, 1e300, "the added noise's standard deviation", true},
    END_PARAMS};
const ControlParam suspendParams[] = {
    COUNT_PARAM,
    {"seconds", CONTROL_NUMBER, true, 0.0, MAX_SECONDS,
     "how long the instrument hangs when a line is due"},
    END_PARAMS};
// Has its own count entry because an absent count means one line here, not "until cleared".
const ControlParam disconnectParams[] = {
    {"count", CONTROL_INTEGER, false, 1, MAX_COUNT, "lines that hang up the controller (absent: 1)"},
    END_PARAMS};

const Kind_Info kinds[] = {
    {"no_response", Any_Line, countParams},
    {"delay", Any_Line, delayParams},
    {"truncate", Any_Line, truncateParams},
    {"drop_terminator", Any_Line, countParams},
    {"extra_terminator", Any_Line, countParams},
    {"garbage", Any_Line, garbageParams},
    {"corrupt", Any_Line, corruptParams},
    {"idn", Identity_Line, idnParams},
    {"offset", Value_Line, offsetParams},
    {"noise", Value_Line, noiseParams},
    {"suspend", Any_Line, suspendParams},
    {"disconnect", Any_Line, disconnectParams},
    {"framing", Any_Line, countParams},
    {"parity", Any_Line, countParams},
    {"overrun", Any_Line, countParams},
};

std::string Kind_Names(void)
{
    std::string names;
    for (const Kind_Info &k : kinds)
        names += (names.empty() ? "" : ", ") + std::string(k.name);
    return names;
}

struct Fault {
    int id;
    Kind kind;
    long long left; // lines still to act on; -1: until cleared
    // One slot shared by the kinds, whose meaning depends on `kind`; 0 for kinds that take no
    // number.
    double number;  // seconds, bytes, p, value or sigma
    std::string text; // the identity of an idn fault
    json params;    // as given, for the list
};

std::vector<Fault> armed;
int lastId = 0;
// A suspension under way: its end on Timer(), and the fault that began it.
double suspendedUntil = 0.0;
// Kept after the fault's count runs out, so that clearing by this id can still end the hang.
int suspendedBy = 0;
// Default-constructed, so it begins from the standard's fixed seed and draws the same sequence in
// each run until Faults_Seed is called.
std::mt19937 faultRandom;

std::string Number_Text(double value)
{
    char text[32];
    // Six significant digits, the format the value lines use: 1234567 becomes 1.23457e+06.
    std::snprintf(text, sizeof text, "%lg", value);
    return text;
}

// Readings, blank-separated, as the value lines carry them, each changed.
template <typename Change> std::string Change_Readings(const std::string &line, Change change)
{
    // Built apart from `line`, so text that turns out not to be numeric is returned whole, even
    // after some readings were converted. An offset of 0.5 turns "1.5 2" into "2 2.5".
    std::string out;
    const char *at = line.c_str();
    while (*at != '\0' && *at != '\r' && *at != '\n') {
        char *end = nullptr;
        double value = std::strtod(at, &end);
        // strtod consumed nothing, so the text here is no number; going on would loop forever on
        // the same character.
        if (end == at)
            return line; // not a value line after all
        if (!out.empty())
            out += ' ';
        out += Number_Text(change(value));
        at = end;
        while (*at == ' ')
            at++;
    }
    return out + "\r\n";
}

std::string Strip_Terminator(std::string line)
{
    // Takes off every trailing CR and LF, so a line end doubled by an earlier fault goes
    // completely.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Acts on `out`; a description of what it did, for the record.
std::string Act(const Fault &f, Fault_Outcome &out)
{
    // A reference into the outcome: each fault works on what the ones armed before it left, so
    // arming order matters.
    std::string &bytes = out.bytes;
    switch (f.kind) {
    case NO_RESPONSE:
        bytes.clear();
        return "line not sent";
    case DELAY:
        out.delay += f.number;
        return "line held " + Number_Text(f.number) + " s";
    case TRUNCATE:
        if (bytes.size() > static_cast<size_t>(f.number))
            bytes.resize(static_cast<size_t>(f.number));
        return "line cut to " + std::to_string(bytes.size()) + " bytes";
    case DROP_TERMINATOR:
        bytes = Strip_Terminator(bytes);
        return "line end dropped";
    case EXTRA_TERMINATOR:
        bytes += "\r\n";
        return "line end doubled";
    case GARBAGE: {
        // Without a count, the length is that of the line as it now stands, its line end included.
        size_t n = f.number > 0 ? static_cast<size_t>(f.number) : bytes.size();
        bytes.resize(n);
        for (char &c : bytes)
            c = static_cast<char>(faultRandom() & 0xFF);
        return std::to_string(n) + " random bytes sent instead";
    }
    case CORRUPT: {
        std::bernoulli_distribution hit(f.number);
        int damaged = 0;
        for (char &c : bytes) {
            if (hit(faultRandom)) {
                // Flips exactly one of the eight bits, so a byte that is hit always differs from
                // before: 'A' (0x41) with bit 1 flipped becomes 'C' (0x43).
                c = static_cast<char>(c ^ (1 << (faultRandom() % 8)));
                damaged++;
            }
        }
        return std::to_string(damaged) + " bytes damaged";
    }
    case IDN:
        bytes = f.text + "\r\n";
        return "identity replaced";
    case OFFSET:
        bytes = Change_Readings(bytes, [&](double v) { return v + f.number; });
        return "readings offset by " + Number_Text(f.number);
    case NOISE: {
        // The deviation must be above 0, which the open lower bound in noiseParams ensures. Each
        // reading on the line gets its own draw.
        std::normal_distribution<double> noise(0.0, f.number);
        bytes = Change_Readings(bytes, [&](double v) { return v + noise(faultRandom); });
        return "noise of sigma " + Number_Text(f.number) + " added";
    }
    case DISCONNECT:
        bytes.clear();
        out.hangUp = true;
        return "line hung up";
    case FRAMING:
    case PARITY:
        // The bytes stay as they are. There is one slot for the error, so when framing and parity
        // faults both act, the later one wins.
        out.lineError = f.kind == FRAMING ? ORVO_LINE_ERROR_FRAMING : ORVO_LINE_ERROR_PARITY;
        return std::string("first character sent with a ") + kinds[f.kind].name + " error";
    case OVERRUN:
        // Only the first 16 bytes survive, so a longer line loses its line end as well; a shorter
        // one passes whole.
        if (bytes.size() > RECEIVE_FIFO_BYTES)
            bytes.resize(RECEIVE_FIFO_BYTES);
        return "bytes after the first " + std::to_string(RECEIVE_FIFO_BYTES) +
               " lost to a full receive FIFO";
    case SUSPEND:
        out.suspend += f.number;
        return "instrument hung for " + Number_Text(f.number) + " s before the line";
    }
    return "";
}

} // namespace

// An empty line returns at once and uses up no counts, so a command without a reply does not spend
// a fault.
Fault_Outcome Faults_Apply(const char *line, int kind)
{
    Fault_Outcome out;
    out.bytes = line;
    if (out.bytes.empty())
        return out;
    for (Fault &f : armed) {
        if (f.left == 0 || !kinds[f.kind].appliesTo(kind))
            continue;
        // Acts first and records afterwards, because the description reports the result, such as
        // how many bytes were damaged.
        std::string what = Act(f, out);
        if (f.left > 0)
            f.left--;
        Record_Fault(f.id, kinds[f.kind].name, what.c_str());
        if (f.kind == SUSPEND) {
            // out.suspend is the sum so far for this line: suspends of 2 s and 3 s end the hang 5
            // s from now. The max keeps a longer hang already running from being cut short.
            suspendedUntil = std::max(suspendedUntil, Timer() + out.suspend);
            suspendedBy = f.id;
        }
        // Faults later in the list are not reached, so they keep their counts for the next line.
        if (out.bytes.empty() && !out.hangUp)
            break; // nothing left for the others to act on
        if (out.hangUp)
            break;
    }
    // Spent faults go only after the walk, since erasing inside the loop would invalidate its
    // iterators.
    std::erase_if(armed, [](const Fault &f) { return f.left == 0; });
    return out;
}

bool Faults_Suspended(void)
{
    return suspendedUntil > 0.0 && Timer() < suspendedUntil;
}

double Faults_Hang_Ends(void)
{
    return suspendedUntil;
}

// Everything is checked before the list or lastId changes, so a request that throws leaves both
// untouched.
int Faults_Inject(const json &params)
{
    if (armed.size() >= static_cast<size_t>(FAULTS_MAX))
        throw ControlError{CONTROL_NOT_NOW, "at most " + std::to_string(FAULTS_MAX) +
                                                " faults may be armed at once; clear some first"};
    // `contains` has to come first: operator[] on a const JSON object must not be given a missing
    // key.
    if (!params.contains("kind") || !params["kind"].is_string())
        ControlBadParam("kind", "a string naming the fault is needed");
    const std::string &name = params["kind"].get_ref<const std::string &>();
    int k = -1;
    for (size_t i = 0; i < std::size(kinds); i++)
        if (name == kinds[i].name)
            k = static_cast<int>(i);
    if (k < 0)
        throw ControlError{CONTROL_BAD_PARAMS, "kind: no fault is called '" + name + "'", "kind",
                           "one of " + Kind_Names()};

    json rest = params;
    // The params tables do not list "kind", so it is taken out of the copy before the check.
    rest.erase("kind");
    ControlCheckParams(rest, kinds[k].params);

    Fault f{};
    f.kind = static_cast<Kind>(k);
    // The default's type decides the type returned, so the LL keeps the count in 64 bits. -1 means
    // until cleared.
    f.left = rest.value("count", -1LL);
    // The required params are read without testing for them, relying on the check above.
    switch (f.kind) {
    case DELAY: f.number = rest["seconds"].get<double>(); break;
    case TRUNCATE: f.number = rest["bytes"].get<double>(); break;
    case GARBAGE: f.number = rest.value("bytes", 0.0); break;
    case CORRUPT: f.number = rest["p"].get<double>(); break;
    case IDN: f.text = rest["value"].get<std::string>(); break;
    case OFFSET: f.number = rest["value"].get<double>(); break;
    case NOISE: f.number = rest["sigma"].get<double>(); break;
    case SUSPEND: f.number = rest["seconds"].get<double>(); break;
    case DISCONNECT:
        if (f.left < 0) // a pulled cable, once, unless counted
            f.left = 1;
        break;
    default: break;
    }
    // Ids begin at 1, which leaves 0 free to mean "all" in Faults_Clear.
    f.id = ++lastId;
    f.params = params;
    armed.push_back(std::move(f));
    return armed.back().id;
}

// Turns the table round: from params listed by kind to kinds listed by param. It is built from the
// same tables Faults_Inject checks against, so a change there shows up here too.
json Faults_Describe_Params(void)
{
    json kindSchema = {{"type", "string"}, {"enum", json::array()}};
    // Each other param once, with the kinds that take it and its schema
    // for each.
    json others = json::object();
    for (const Kind_Info &k : kinds) {
        kindSchema["enum"].push_back(k.name);
        for (json &param : ControlDescribeParams(k.params)) {
            // The first use of a name creates a null entry, which the push_backs below turn into
            // arrays.
            json &seen = others[param["name"].get<std::string>()];
            seen["kinds"].push_back(k.name);
            if (param["required"] == true)
                seen["required_by"].push_back(k.name);
            // One summary per kind is gathered, but the finished entry shows only the first, in
            // table order.
            seen["summaries"].push_back(param["summary"]);
            if (!seen["schemas"].is_array() ||
                std::find(seen["schemas"].begin(), seen["schemas"].end(), param["schema"]) ==
                    seen["schemas"].end())
                seen["schemas"].push_back(param["schema"]);
        }
    }
    json list = {{{"name", "kind"},
                  {"summary", "the fault: " + Kind_Names()},
                  {"required", true},
                  {"schema", std::move(kindSchema)}}};
    for (auto &[name, seen] : others.items()) {
        auto joined = [](const json &names) {
            std::string text;
            for (const json &n : names)
                text += (text.empty() ? "" : ", ") + n.get<std::string>();
            return text;
        };
        std::string summary = seen["summaries"][0].get<std::string>() + " (kinds: " +
                              joined(seen["kinds"]) + ")";
        // Marked as not required because no single kind's need holds for all; the description
        // names the kinds that insist on it.
        json entry = {{"name", name}, {"summary", summary}, {"required", false}};
        if (seen.contains("required_by"))
            entry["description"] = "required by " + joined(seen["required_by"]);
        // A name can mean different things: "value" is text for idn but a number for offset, so
        // both schemas go under oneOf.
        entry["schema"] = seen["schemas"].size() == 1 ? seen["schemas"][0]
                                                      : json{{"oneOf", seen["schemas"]}};
        list.push_back(std::move(entry));
    }
    return list;
}

json Faults_List(void)
{
    json list = json::array();
    for (const Fault &f : armed) {
        json entry = f.params;
        entry["id"] = f.id;
        // Left out for a fault that runs until cleared. The count stays as given: 5 armed and 2
        // used shows count 5, left 3.
        if (f.left >= 0)
            entry["left"] = f.left;
        list.push_back(std::move(entry));
    }
    return list;
}

// Id 0 also ends a hang and returns true even with nothing armed. Ids are never reused, so any
// other id removes one fault at most.
bool Faults_Clear(int id)
{
    // Clearing the fault that hung the instrument ends the hang.
    if (id == 0 || id == suspendedBy)
        suspendedUntil = 0.0;
    if (id == 0) {
        armed.clear();
        return true;
    }
    return std::erase_if(armed, [&](const Fault &f) { return f.id == id; }) > 0;
}

int Faults_Armed(void)
{
    return static_cast<int>(armed.size());
}

void Faults_Seed(unsigned seed)
{
    // The same seed, faults and lines then give the same garbage, damage and noise, as long as the
    // order of draws is the same.
    faultRandom.seed(seed);
}
