#include "configuration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Orvo_RS232.h"
#include "orvo_latency_timer.h"
#include "timing_model.h"

namespace {

// The COM port numbers the driver has.
constexpr int FIRST_PORT = 1;
constexpr int LAST_PORT = 255;

// Puts `text` into the record; false when it cannot be used.
using Apply = bool (*)(const std::string &text, Configuration &c);

struct Setting {
    const char *variable;
    Apply apply;         // given "", sets the default
    std::string refusal; // told with a value `apply` refuses
};

// Text settings are taken as they are; the parts that use them say what
// is wrong with one (a control address, a group that does not exist).
template <std::string Configuration::*field>
bool Text(const std::string &text, Configuration &c)
{
    c.*field = text;
    return true;
}

template <bool Configuration::*field>
bool Flag(const std::string &text, Configuration &c)
{
    c.*field = text == "1";
    return true;
}

template <bool Configuration::*field>
bool OnOff(const std::string &text, Configuration &c)
{
    c.*field = text == "1";
    return c.*field || text.empty() || text == "0";
}

bool Replies(const std::string &text, Configuration &c)
{
    c.replies = text == "line" ? REPLIES_LINE : REPLIES_TICK;
    return text.empty() || text == "tick" || text == "line";
}

bool LatencyTimer(const std::string &text, Configuration &c)
{
    c.latencyTimerMs = 0;
    return text.empty() || Parse_Latency_Timer(text.c_str(), c.latencyTimerMs);
}

const std::vector<Setting> &Settings()
{
    static const std::vector<Setting> settings = {
        {"ORVO_PORT_GROUP", Text<&Configuration::portGroup>, ""},
        {"ORVO_HEADLESS", Flag<&Configuration::headless>, ""},
        {"ORVO_SETTINGS", Text<&Configuration::settingsPath>, ""},
        {"ORVO_TRACE", Flag<&Configuration::trace>, ""},
        {"ORVO_CONTROL", Text<&Configuration::control>, ""},
        {"ORVO_CONTROL_TOKEN_FILE", Text<&Configuration::controlTokenFile>, ""},
        {"ORVO_METRICS", Text<&Configuration::metrics>, ""},
        {"ORVO_REPLIES", Replies, "expected line or tick; answering at the tick"},
        {"ORVO_WIRE_TIMING", OnOff<&Configuration::wireTiming>,
         "expected 1 or 0; wire timing is off"},
        {"ORVO_LATENCY_TIMER", LatencyTimer,
         "expected whole milliseconds, 0 (off) to " + std::to_string(LATENCY_TIMER_MAX_MS) +
             "; the latency timer is off"},
        {"ORVO_STRICT_LINE", OnOff<&Configuration::strictLine>,
         "expected 1 or 0; the line is not strict"},
    };
    return settings;
}

// How a user names where a value came from: the variable, or the key.
std::string FileKeyName(const char *variable)
{
    for (const TimingKey &k : TIMING_KEYS)
        if (std::strcmp(k.variable, variable) == 0)
            return std::string("settings: [Timing] ") + k.key;
    return variable;
}

// Applies `text` from `source`; a refusal leaves the default and is told.
void Apply_Value(const Setting &s, const std::string &source, const std::string &text,
                 Configuration &c, std::vector<std::string> &complaints)
{
    if (!s.apply(text, c)) {
        s.apply("", c); // empty is each setting's default
        complaints.push_back(source + "=" + text + ": " + s.refusal);
    }
}

Configuration configuration;

} // namespace

Configuration Resolve_Configuration(const ConfigurationValues &options,
                                    const VariableLookup &variables,
                                    const SettingsFileReader &file,
                                    std::vector<std::string> &complaints)
{
    Configuration c;
    for (int n = FIRST_PORT; n <= LAST_PORT; n++) {
        const std::string name = "ORVO_COM" + std::to_string(n);
        auto given = options.find(name);
        const char *variable = given == options.end() ? variables(name.c_str()) : nullptr;
        if (given != options.end())
            c.ports[n] = given->second;
        else if (variable != nullptr && *variable != '\0')
            c.ports[n] = variable;
    }

    // Options and variables first: the file to read may be among them.
    std::vector<const Setting *> unset;
    for (const Setting &s : Settings()) {
        if (auto given = options.find(s.variable); given != options.end())
            Apply_Value(s, s.variable, given->second, c, complaints);
        else if (const char *value = variables(s.variable))
            Apply_Value(s, s.variable, value, c, complaints);
        else
            unset.push_back(&s);
    }
    if (unset.empty() || !file)
        return c;
    const ConfigurationValues written = file(c);
    for (const Setting *s : unset)
        if (auto value = written.find(s->variable); value != written.end())
            Apply_Value(*s, FileKeyName(s->variable), value->second, c, complaints);
    return c;
}

const Configuration &Orvo_Configuration(void)
{
    return configuration;
}

void Orvo_Daskel_Configure(const ConfigurationValues &options)
{
    std::vector<std::string> complaints;
    configuration = Resolve_Configuration(
        options, [](const char *name) -> const char * { return std::getenv(name); },
        Orvo_Daskel_Read_Timing, complaints);
    for (const std::string &line : complaints)
        std::fprintf(stderr, "%s\n", line.c_str());

    // The driver takes every port's settings from here, none from the
    // environment.
    const Configuration &c = configuration;
    for (int n = FIRST_PORT; n <= LAST_PORT; n++) {
        auto device = c.ports.find(n);
        Orvo_rs232PortOptions port{device == c.ports.end() ? "" : device->second.c_str(),
                                   c.wireTiming ? 1 : 0, c.latencyTimerMs, c.strictLine ? 1 : 0,
                                   c.portGroup.c_str()};
        Orvo_rs232SetPortOptions(n, &port);
    }
}
