#include "faults.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "control_params.h"
#include "events.h"
#include "link.h"
#include "orvo_control.h"
#include "orvo_engine.h"

using nlohmann::json;

namespace {

constexpr long long MAX_COUNT = 1000000000;
constexpr double MAX_SECONDS = 3600.0;

enum Kind {
    NO_RESPONSE, DELAY, TRUNCATE, DROP_TERMINATOR, EXTRA_TERMINATOR, GARBAGE, CORRUPT, IDN,
    OFFSET, NOISE, SUSPEND, DISCONNECT,
};

// Each kind with the lines it acts on and what it takes besides "count".
struct Kind_Info {
    const char *name;
    bool (*appliesTo)(int lineKind);
    const char *params[3]; // null after the last
};

bool Any_Line(int) { return true; }
bool Identity_Line(int kind) { return kind == LINE_IDENTITY; }
bool Value_Line(int kind) { return kind == LINE_VALUES || kind == LINE_STREAM; }

const Kind_Info kinds[] = {
    {"no_response", Any_Line, {"count"}},
    {"delay", Any_Line, {"count", "seconds"}},
    {"truncate", Any_Line, {"count", "bytes"}},
    {"drop_terminator", Any_Line, {"count"}},
    {"extra_terminator", Any_Line, {"count"}},
    {"garbage", Any_Line, {"count", "bytes"}},
    {"corrupt", Any_Line, {"count", "p"}},
    {"idn", Identity_Line, {"count", "value"}},
    {"offset", Value_Line, {"count", "value"}},
    {"noise", Value_Line, {"count", "sigma"}},
    {"suspend", Any_Line, {"count", "seconds"}},
    {"disconnect", Any_Line, {"count"}},
};

struct Fault {
    int id;
    Kind kind;
    long long left; // lines still to act on; -1: until cleared
    double number;  // seconds, bytes, p, value or sigma
    std::string text; // the identity of an idn fault
    json params;    // as given, for the list
};

std::vector<Fault> armed;
int lastId = 0;
// A suspension under way: its end on Timer(), and the fault that began it.
double suspendedUntil = 0.0;
int suspendedBy = 0;
std::mt19937 faultRandom;

std::string Number_Text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lg", value);
    return text;
}

// Readings, blank-separated, as the value lines carry them, each changed.
template <typename Change> std::string Change_Readings(const std::string &line, Change change)
{
    std::string out;
    const char *at = line.c_str();
    while (*at != '\0' && *at != '\r' && *at != '\n') {
        char *end = nullptr;
        double value = std::strtod(at, &end);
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
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Acts on `out`; a description of what it did, for the record.
std::string Act(const Fault &f, Fault_Outcome &out)
{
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
        std::normal_distribution<double> noise(0.0, f.number);
        bytes = Change_Readings(bytes, [&](double v) { return v + noise(faultRandom); });
        return "noise of sigma " + Number_Text(f.number) + " added";
    }
    case DISCONNECT:
        bytes.clear();
        out.hangUp = true;
        return "line hung up";
    case SUSPEND:
        out.suspend += f.number;
        return "instrument hung for " + Number_Text(f.number) + " s before the line";
    }
    return "";
}

} // namespace

Fault_Outcome Faults_Apply(const char *line, int kind)
{
    Fault_Outcome out;
    out.bytes = line;
    if (out.bytes.empty())
        return out;
    for (Fault &f : armed) {
        if (f.left == 0 || !kinds[f.kind].appliesTo(kind))
            continue;
        std::string what = Act(f, out);
        if (f.left > 0)
            f.left--;
        Record_Fault(f.id, kinds[f.kind].name, what.c_str());
        if (f.kind == SUSPEND) {
            suspendedUntil = std::max(suspendedUntil, Timer() + out.suspend);
            suspendedBy = f.id;
        }
        if (out.bytes.empty() && !out.hangUp)
            break; // nothing left for the others to act on
        if (out.hangUp)
            break;
    }
    std::erase_if(armed, [](const Fault &f) { return f.left == 0; });
    return out;
}

bool Faults_Suspended(void)
{
    return suspendedUntil > 0.0 && Timer() < suspendedUntil;
}

int Faults_Inject(const json &params)
{
    if (!params.contains("kind") || !params["kind"].is_string())
        throw ControlError{CONTROL_BAD_PARAMS, "kind: a string naming the fault is needed"};
    const std::string &name = params["kind"].get_ref<const std::string &>();
    int k = -1;
    for (size_t i = 0; i < std::size(kinds); i++)
        if (name == kinds[i].name)
            k = static_cast<int>(i);
    if (k < 0)
        throw ControlError{CONTROL_BAD_PARAMS, "kind: no fault is called '" + name + "'"};

    json rest = params;
    rest.erase("kind");
    Params_Only(rest, kinds[k].params);

    Fault f{};
    f.kind = static_cast<Kind>(k);
    f.left = Params_Has(rest, "count") ? Params_Integer(rest, "count", 1, MAX_COUNT) : -1;
    switch (f.kind) {
    case DELAY: f.number = Params_Number(rest, "seconds", 0.0, MAX_SECONDS); break;
    case TRUNCATE: f.number = static_cast<double>(Params_Integer(rest, "bytes", 0, ORVO_RS232_BUF_SIZE)); break;
    case GARBAGE:
        f.number = Params_Has(rest, "bytes")
                       ? static_cast<double>(Params_Integer(rest, "bytes", 1, ORVO_RS232_BUF_SIZE))
                       : 0.0;
        break;
    case CORRUPT: f.number = Params_Number(rest, "p", 0.0, 1.0); break;
    case IDN: f.text = Params_String(rest, "value", 1024); break;
    case OFFSET: f.number = Params_Number(rest, "value", -1e300, 1e300); break;
    case NOISE:
        // A normal distribution needs a deviation above 0.
        f.number = Params_Number(rest, "sigma", 0.0, 1e300);
        if (!(f.number > 0.0))
            throw ControlError{CONTROL_BAD_PARAMS, "sigma: must be above 0"};
        break;
    case SUSPEND: f.number = Params_Number(rest, "seconds", 0.0, MAX_SECONDS); break;
    case DISCONNECT:
        if (f.left < 0) // a pulled cable, once, unless counted
            f.left = 1;
        break;
    default: break;
    }
    f.id = ++lastId;
    f.params = params;
    armed.push_back(std::move(f));
    return armed.back().id;
}

json Faults_List(void)
{
    json list = json::array();
    for (const Fault &f : armed) {
        json entry = f.params;
        entry["id"] = f.id;
        if (f.left >= 0)
            entry["left"] = f.left;
        list.push_back(std::move(entry));
    }
    return list;
}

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
    faultRandom.seed(seed);
}
