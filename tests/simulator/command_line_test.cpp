// Each option becomes the setting its variable gives; Qt's own options stay
// in the argument vector for the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "test_environment.h"

namespace {

// Runs the parser on `args` (after the program's name) into `options`;
// `left` gets what it leaves in argv.
int Parse(std::vector<std::string> args, ConfigurationValues &options,
          std::vector<std::string> *left = nullptr)
{
    // The name takes the place of argv[0], ahead of the arguments under test. It goes in before
    // any pointer is taken, since inserting can move the strings and leave earlier pointers
    // dangling. `args` is a copy, so the caller's list stays as it was.
    args.insert(args.begin(), "Orvo_Daskel");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // The closing null is not counted in argc: {"--port", "1=pty"} gives argc 3 and four entries
    // in argv.
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    // argc goes in by address because the parser shortens the vector; the loop below relies on the
    // new count.
    int status = Orvo_Daskel_Command_Line(&argc, argv.data(), options);
    if (left) {
        left->clear();
        for (int i = 0; i < argc; i++)
            left->push_back(argv[i]);
        // A shortened vector must still end in a null at its new count, as C programs expect of
        // argv.
        EXPECT_EQ(argv[argc], nullptr);
    }
    return status;
}

// A missing name reads as "(unset)", so a failed comparison tells it apart from a setting that is
// present but empty.
std::string Setting(const ConfigurationValues &options, const char *name)
{
    auto it = options.find(name);
    return it != options.end() ? it->second : "(unset)";
}

} // namespace

TEST(CommandLineOptions, EachOptionGivesTheSettingOfItsVariable)
{
    // `variable` and `value` are borrowed pointers, so whatever they point to must outlive the
    // table; that is why `ownIni` is a named string declared before it.
    struct Case {
        std::vector<std::string> args;
        const char *variable;
        const char *value;
    };
    // The settings file's directory must exist: the test's own.
    const TempDir own;
    const std::string ownIni = own.file("a.ini");
    const Case cases[] = {
        {{"--port", "1=pty"}, "ORVO_COM1", "pty"},
        {{"--port=255=pty:/tmp/x"}, "ORVO_COM255", "pty:/tmp/x"},
        {{"--port", "3=/dev/ttyUSB0"}, "ORVO_COM3", "/dev/ttyUSB0"},
        {{"--port", "4=tcp:5000"}, "ORVO_COM4", "tcp:5000"},
        {{"--port", "5=tcp:localhost:0"}, "ORVO_COM5", "tcp:localhost:0"},
        {{"--port", "6=rfc2217:[::1]:2217"}, "ORVO_COM6", "rfc2217:[::1]:2217"},
        {{"--headless"}, "ORVO_HEADLESS", "1"},
        {{"--settings", ownIni}, "ORVO_SETTINGS", ownIni.c_str()},
        {{"--settings", "relative.ini"}, "ORVO_SETTINGS", "relative.ini"},
        {{"--trace"}, "ORVO_TRACE", "1"},
        {{"--control", "unix:/tmp/ctl"}, "ORVO_CONTROL", "unix:/tmp/ctl"},
        {{"--control", "tcp:127.0.0.1:7000"}, "ORVO_CONTROL", "tcp:127.0.0.1:7000"},
        {{"--metrics", "tcp:0.0.0.0:9100"}, "ORVO_METRICS", "tcp:0.0.0.0:9100"},
        {{"--control-token", "/run/token"}, "ORVO_CONTROL_TOKEN_FILE", "/run/token"},
        {{"--port-group", "dialout"}, "ORVO_PORT_GROUP", "dialout"},
        {{"--replies", "tick"}, "ORVO_REPLIES", "tick"},
        {{"--replies", "line"}, "ORVO_REPLIES", "line"},
        {{"--wire-timing"}, "ORVO_WIRE_TIMING", "1"},
        {{"--strict-line"}, "ORVO_STRICT_LINE", "1"},
        {{"--latency-timer", "16"}, "ORVO_LATENCY_TIMER", "16"},
        {{"--latency-timer", "1"}, "ORVO_LATENCY_TIMER", "1"},
        // A unique abbreviation is the option, as with any getopt program.
        {{"--head"}, "ORVO_HEADLESS", "1"},
        // The last of a repeated option wins.
        {{"--port", "2=pty", "--port", "2=/dev/ttyS9"}, "ORVO_COM2", "/dev/ttyS9"},
    };
    for (const Case &c : cases) {
        // A new map for each row, or the size check below would count settings from earlier rows.
        ConfigurationValues options;
        std::vector<std::string> left;
        EXPECT_EQ(Parse(c.args, options, &left), COMMAND_LINE_RUN) << c.args[0];
        EXPECT_EQ(Setting(options, c.variable), c.value) << c.args[0];
        // Exactly one entry shows that no other setting came along. The repeated --port 2 also
        // ends as one, its second value replacing the first.
        EXPECT_EQ(options.size(), 1u) << c.args[0];
        EXPECT_EQ(left, std::vector<std::string>{"Orvo_Daskel"}) << c.args[0];
    }
}

TEST(CommandLineOptions, QtOptionsStayForTheEngine)
{
    ConfigurationValues options;
    std::vector<std::string> left;
    // Qt's options and the program's are interleaved, some with their value as a separate word. Of
    // ten entries, --trace, --port and 7=pty go, and seven stay in their order.
    ASSERT_EQ(Parse({"-platform", "offscreen", "--trace", "-display", ":3", "-reverse",
                     "-style=fusion", "--port", "7=pty"},
                    options, &left),
              COMMAND_LINE_RUN);
    EXPECT_EQ(left, (std::vector<std::string>{"Orvo_Daskel", "-platform", "offscreen", "-display",
                                              ":3", "-reverse", "-style=fusion"}));
    EXPECT_EQ(Setting(options, "ORVO_COM7"), "pty");
    EXPECT_EQ(Setting(options, "ORVO_TRACE"), "1");

    // After "--" nothing is Qt's: a stray argument is wrong.
    ConfigurationValues none;
    EXPECT_EQ(Parse({"--", "-platform"}, none), 2);
}

TEST(CommandLineOptions, NothingIsSetWhenAnyPartIsWrong)
{
    ConfigurationValues options;
    // The wrong value comes last, after two good options, so a parser that stored settings as it
    // went would leave ORVO_COM8 and ORVO_TRACE behind.
    EXPECT_EQ(Parse({"--port", "8=pty", "--trace", "--replies", "both"}, options), 2);
    EXPECT_TRUE(options.empty());
    // No arguments at all is a valid command line, and it too sets nothing.
    EXPECT_EQ(Parse({}, options), COMMAND_LINE_RUN);
    EXPECT_TRUE(options.empty());
}
