// The configuration record from its three sources, text in, record out: the
// command line as typed, the variables as a map (the test's environment is
// left alone), and a settings file on disk read as the program reads it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "configuration.h"
#include "test_environment.h"
#include "timing_model.h"

namespace {

struct Sources {
    std::vector<std::string> args;            // after the program's name
    std::map<std::string, std::string> env;   // the variables set
    std::string timing;                       // the [Timing] section's lines
};

// The record the program would run with; `complaints` gets what it says.
Configuration Resolve(const TempDir &dir, Sources s,
                      std::vector<std::string> *complaints = nullptr)
{
    const std::string ini = dir.file("settings.ini");
    std::ofstream(ini) << "[Timing]\n" << s.timing;
    // The file is found where the settings are, unless a case names another.
    if (!s.env.count("ORVO_SETTINGS"))
        s.env["ORVO_SETTINGS"] = ini;

    s.args.insert(s.args.begin(), "Orvo_Daskel");
    std::vector<char *> argv;
    for (std::string &a : s.args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(s.args.size());
    ConfigurationValues options;
    EXPECT_EQ(Orvo_Daskel_Command_Line(&argc, argv.data(), options), COMMAND_LINE_RUN);

    std::vector<std::string> said;
    Configuration c = Resolve_Configuration(
        options,
        [&](const char *name) -> const char * {
            auto it = s.env.find(name);
            return it == s.env.end() ? nullptr : it->second.c_str();
        },
        Orvo_Daskel_Read_Timing, said);
    if (complaints)
        *complaints = said;
    else
        EXPECT_TRUE(said.empty()) << said.front();
    return c;
}

// One setting, with a value from each source that shows which one won.
struct Field {
    const char *variable;
    std::vector<std::string> option; const char *fromOption;
    const char *variableValue; const char *fromVariable;
    const char *fileLine; const char *fromFile; // null: not in the file
    const char *fromDefault;
    std::string (*show)(const Configuration &);
};

std::string Bool(bool b)
{
    return b ? "on" : "off";
}

const Field kFields[] = {
    {"ORVO_COM3", {"--port", "3=pty:/o"}, "pty:/o", "tcp:7000", "tcp:7000", nullptr, nullptr,
     "(none)",
     [](const Configuration &c) { return c.ports.count(3) ? c.ports.at(3) : "(none)"; }},
    {"ORVO_PORT_GROUP", {"--port-group", "optgroup"}, "optgroup", "envgroup", "envgroup",
     nullptr, nullptr, "", [](const Configuration &c) { return c.portGroup; }},
    {"ORVO_HEADLESS", {"--headless"}, "on", "1", "on", nullptr, nullptr, "off",
     [](const Configuration &c) { return Bool(c.headless); }},
    {"ORVO_TRACE", {"--trace"}, "on", "1", "on", nullptr, nullptr, "off",
     [](const Configuration &c) { return Bool(c.trace); }},
    {"ORVO_CONTROL", {"--control", "unix:/o"}, "unix:/o", "tcp:7001", "tcp:7001", nullptr,
     nullptr, "", [](const Configuration &c) { return c.control; }},
    {"ORVO_CONTROL_TOKEN_FILE", {"--control-token", "/o"}, "/o", "/e", "/e", nullptr, nullptr,
     "", [](const Configuration &c) { return c.controlTokenFile; }},
    {"ORVO_METRICS", {"--metrics", "tcp:9100"}, "tcp:9100", "tcp:9200", "tcp:9200", nullptr,
     nullptr, "", [](const Configuration &c) { return c.metrics; }},
    {"ORVO_REPLIES", {"--replies", "tick"}, "tick", "line", "line", "Replies=line", "line",
     "tick", [](const Configuration &c) { return std::string(c.replies ? "line" : "tick"); }},
    {"ORVO_WIRE_TIMING", {"--wire-timing"}, "on", "0", "off", "Wire timing=1", "on", "off",
     [](const Configuration &c) { return Bool(c.wireTiming); }},
    {"ORVO_LATENCY_TIMER", {"--latency-timer", "1"}, "1", "16", "16", "Latency timer=250",
     "250", "0", [](const Configuration &c) { return std::to_string(c.latencyTimerMs); }},
    {"ORVO_STRICT_LINE", {"--strict-line"}, "on", "0", "off", "Strict line=1", "on", "off",
     [](const Configuration &c) { return Bool(c.strictLine); }},
};

auto ShowOf(const std::string &variable)
{
    for (const Field &f : kFields)
        if (f.variable == variable)
            return f.show;
    throw std::logic_error(variable);
}

} // namespace

// Option over variable over file over default, for every setting; a
// variable set but empty hides the file and gives the default.
TEST(ConfigurationPrecedence, EachSettingTakesTheFirstSourceThatGivesIt)
{
    for (const Field &f : kFields) {
        SCOPED_TRACE(f.variable);
        const TempDir dir;
        const std::string file = f.fileLine ? std::string(f.fileLine) + "\n" : "";
        const std::map<std::string, std::string> env{{f.variable, f.variableValue}};
        EXPECT_EQ(f.show(Resolve(dir, {})), f.fromDefault) << "default";
        EXPECT_EQ(f.show(Resolve(dir, {{}, env, file})), f.fromVariable) << "variable";
        EXPECT_EQ(f.show(Resolve(dir, {f.option, env, file})), f.fromOption) << "option";
        if (!f.fileLine)
            continue;
        EXPECT_EQ(f.show(Resolve(dir, {{}, {}, file})), f.fromFile) << "file";
        EXPECT_EQ(f.show(Resolve(dir, {{}, {{f.variable, ""}}, file})), f.fromDefault)
            << "empty variable";
    }
}

// The settings file itself is chosen by option or variable, and its
// [Timing] section read from the one chosen.
TEST(ConfigurationPrecedence, TheTimingSectionComesFromTheSettingsFileChosen)
{
    const TempDir dir;
    const std::string chosen = dir.file("chosen.ini");
    std::ofstream(chosen) << "[Timing]\nReplies=line\n";
    Configuration c = Resolve(dir, {{"--settings", chosen}, {}, "Replies=tick\n"});
    EXPECT_EQ(c.settingsPath, chosen);
    EXPECT_EQ(c.replies, REPLIES_LINE);

    c = Resolve(dir, {{}, {{"ORVO_SETTINGS", chosen}}, ""});
    EXPECT_EQ(c.settingsPath, chosen);
    EXPECT_EQ(c.replies, REPLIES_LINE);

    c = Resolve(dir, {{"--settings", chosen}, {{"ORVO_SETTINGS", dir.file("settings.ini")}},
                      "Replies=tick\n"});
    EXPECT_EQ(c.settingsPath, chosen);
    EXPECT_EQ(c.replies, REPLIES_LINE);
}

// A value that cannot be used is named with where it came from, leaves the
// default, and (from a variable) still hides the file's key.
TEST(ConfigurationPrecedence, AValueThatCannotBeUsedIsToldAndLeavesTheDefault)
{
    const std::string ms = "expected whole milliseconds, 0 (off) to 255; the latency timer is off";
    struct Case {
        Sources sources;
        std::string complaint;
        std::string (*show)(const Configuration &);
        const char *shows;
    };
    const Case cases[] = {
        {{{}, {{"ORVO_REPLIES", "both"}}, "Replies=line\n"},
         "ORVO_REPLIES=both: expected line or tick; answering at the tick",
         ShowOf("ORVO_REPLIES"), "tick"},
        {{{}, {}, "Replies=both\n"},
         "settings: [Timing] Replies=both: expected line or tick; answering at the tick",
         ShowOf("ORVO_REPLIES"), "tick"},
        {{{}, {{"ORVO_WIRE_TIMING", "yes"}}, "Wire timing=1\n"},
         "ORVO_WIRE_TIMING=yes: expected 1 or 0; wire timing is off", ShowOf("ORVO_WIRE_TIMING"), "off"},
        {{{}, {{"ORVO_LATENCY_TIMER", "256"}}, "Latency timer=16\n"},
         "ORVO_LATENCY_TIMER=256: " + ms, ShowOf("ORVO_LATENCY_TIMER"), "0"},
        {{{}, {}, "Latency timer=16ms\n"}, "settings: [Timing] Latency timer=16ms: " + ms,
         ShowOf("ORVO_LATENCY_TIMER"), "0"},
        {{{}, {{"ORVO_STRICT_LINE", "on"}}, "Strict line=1\n"},
         "ORVO_STRICT_LINE=on: expected 1 or 0; the line is not strict", ShowOf("ORVO_STRICT_LINE"),
         "off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.complaint);
        const TempDir dir;
        std::vector<std::string> complaints;
        Configuration got = Resolve(dir, c.sources, &complaints);
        EXPECT_EQ(complaints, std::vector<std::string>{c.complaint});
        EXPECT_EQ(c.show(got), c.shows);
    }
}
