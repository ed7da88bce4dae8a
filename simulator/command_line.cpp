/*
 * Turns the argument vector into settings keyed by environment variable name, or prints help,
 * versions or an error line and returns an exit status. A first pass moves Qt's options to the
 * front of argv and collects the rest for getopt_long. One table drives both the parsing and the
 * help, and its setters check a value and return null or the reason to refuse it. Accepted
 * settings wait in a list and reach the caller's map after the whole line has passed, so a wrong
 * option leaves that map as it was.
 */
#include "command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Orvo_RS232.h"
#include "device_path.h"
#include "orvo_latency_timer.h"
#include "orvo_manips.h"
#include "program_path.h"
#include "startup.h"
#include "system_help.h"

namespace {

const char PROGRAM[] = "Orvo_Daskel";

// A checked option value becomes the setting `variable`=`value`; a wrong one
// gives the reason, which ends up in the one error line.
using Setter = const char *(*)(const char *arg, std::string &variable, std::string &value);

struct CommandOption {
    const char *name;
    int hasArg;         // getopt_long's no_argument / required_argument
    const char *usage;  // as --help shows it
    const char *variable; // the variable it stands for; null: the setter names it
    Setter set;         // null: a flag, its setting is "1"
    const char *help;   // lines for --help, '\n' between them; null: the
                        // system's (system_help.h)
};

// "0".."65535" with nothing else.
bool parseNumber(const char *s, long low, long high, long &out)
{
    // strtol would take a sign or a leading space, and would turn an empty string into 0 without
    // an error, so these are refused before it runs.
    if (!*s || *s == '+' || *s == '-' || *s == ' ')
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long n = std::strtol(s, &end, 10);
    // Text such as 12x stops at the x and is refused by the end test. The result is stored only on
    // success.
    if (errno != 0 || *end != '\0' || n < low || n > high)
        return false;
    out = n;
    return true;
}

// [HOST:]PORT, HOST any non-empty text (an IPv6 address in brackets keeps
// its colons: the port follows the last one).
bool isHostPort(const char *s)
{
    const char *colon = std::strrchr(s, ':');
    const char *port = colon ? colon + 1 : s;
    long n;
    // 5000 and localhost:5000 pass, while :5000 fails, because a colon needs at least one
    // character before it.
    return (!colon || colon > s) && parseNumber(port, 0, 65535, n);
}

bool startsWith(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Splits at the first equals sign, so later ones stay in SPEC: 3=tcp:localhost:5000 sets ORVO_COM3
// to tcp:localhost:5000. The table row names no variable, as the name depends on N.
const char *setPort(const char *arg, std::string &variable, std::string &value)
{
    const char *eq = std::strchr(arg, '=');
    if (!eq)
        return "expected N=SPEC, for example 1=pty";
    long n;
    if (!parseNumber(std::string(arg, eq).c_str(), 1, 255, n))
        return "the COM port number N must be 1 to 255";
    const char *device = eq + 1;
    if (!*device)
        return "SPEC is empty";
    bool ok;
    // Accepts pty alone or pty: with a path after it. Once the prefix matches, the device path
    // test is not tried, so ptyx and a bare pty: are refused.
    if (startsWith(device, "pty"))
        ok = device[3] == '\0' || (device[3] == ':' && device[4] != '\0');
    else if (startsWith(device, "tcp:"))
        ok = isHostPort(device + 4);
    else if (startsWith(device, "rfc2217:"))
        ok = isHostPort(device + 8);
    else
        ok = LooksLikeDevicePath(device);
    if (!ok) {
        // The caller prints the returned pointer after this function has ended, so the text has to
        // be static.
        static const std::string rule = std::string("SPEC must be a device path ") +
                                        DevicePathExample() +
                                        ", pty, pty:PATH, tcp:[HOST:]PORT or rfc2217:[HOST:]PORT";
        return rule.c_str();
    }
    variable = "ORVO_COM" + std::to_string(n);
    value = device;
    return nullptr;
}

const char *setSettings(const char *arg, std::string &, std::string &value)
{
    if (!*arg)
        return "the file name is empty";
    // The longest path accepted is one character below the size, which leaves room for the closing
    // NUL.
    if (std::strlen(arg) >= ORVO_INI_PATH_SIZE)
        return "the path is too long";
    // A bare file name has an empty parent path, which stands for the current directory.
    std::filesystem::path dir = std::filesystem::path(arg).parent_path();
    if (dir.empty())
        dir = ".";
    // The error_code form does not throw when a lookup fails; the failure reads as not a
    // directory. That refuses a missing parent but lets a settings file that does not exist yet
    // pass the second test.
    std::error_code ignored;
    if (!std::filesystem::is_directory(dir, ignored))
        return "its directory does not exist";
    if (std::filesystem::is_directory(arg, ignored))
        return "that is a directory";
    value = arg;
    return nullptr;
}

const char *setControl(const char *arg, std::string &, std::string &value)
{
    bool ok = (startsWith(arg, "unix:") && arg[5] != '\0') ||
              (startsWith(arg, "tcp:") && isHostPort(arg + 4));
    if (!ok)
        return "expected unix:PATH or tcp:[HOST:]PORT";
    value = arg;
    return nullptr;
}

const char *setMetrics(const char *arg, std::string &, std::string &value)
{
    if (!startsWith(arg, "tcp:") || !isHostPort(arg + 4))
        return "expected tcp:[HOST:]PORT";
    value = arg;
    return nullptr;
}

// Tests for an empty name and nothing more; whether the file exists or can be read is not looked
// at here.
const char *setControlToken(const char *arg, std::string &, std::string &value)
{
    if (!*arg)
        return "the file name is empty";
    value = arg;
    return nullptr;
}

const char *setPortGroup(const char *arg, std::string &, std::string &value)
{
    if (!*arg)
        return "the group name is empty";
    value = arg;
    return nullptr;
}

const char *setReplies(const char *arg, std::string &, std::string &value)
{
    // The match is exact, so Line with a capital is refused.
    if (std::strcmp(arg, "line") != 0 && std::strcmp(arg, "tick") != 0)
        return "expected line or tick";
    value = arg;
    return nullptr;
}

const char *setLatencyTimer(const char *arg, std::string &, std::string &value)
{
    static const std::string expected = "expected whole milliseconds, 0 (off) to " +
                                        std::to_string(LATENCY_TIMER_MAX_MS);
    int ms;
    // The parsed number serves the check alone; the setting keeps the text as typed, since the
    // settings map holds strings.
    if (!Parse_Latency_Timer(arg, ms))
        return expected.c_str();
    value = arg;
    return nullptr;
}

// Table options are numbered from 256, above any character code, so they cannot collide with h, V
// or getopt's own ? and : results. The first row is 256, the second 257, and subtracting 256 gives
// the row back.
enum { OPT_HELP = 'h', OPT_VERSION = 'V', OPT_FIRST_TABLE = 256 };

// Every option but --help and --version, in the order --help lists them.
const CommandOption kOptions[] = {
    {"port", required_argument, "--port N=SPEC", nullptr, setPort, nullptr},
    {"port-group", required_argument, "--port-group GROUP", "ORVO_PORT_GROUP", setPortGroup,
     nullptr},
    {"headless", no_argument, "--headless", "ORVO_HEADLESS", nullptr,
     "no window, even where a display answers [ORVO_HEADLESS=1]"},
    {"settings", required_argument, "--settings FILE", "ORVO_SETTINGS", setSettings,
     "read and save the settings in FILE (created on first\n"
     "save; its directory must exist) [ORVO_SETTINGS]"},
    {"trace", no_argument, "--trace", "ORVO_TRACE", nullptr,
     "print every command and reply on standard error\n"
     "[ORVO_TRACE=1]"},
    {"control", required_argument, "--control SPEC", "ORVO_CONTROL", setControl, nullptr},
    {"metrics", required_argument, "--metrics tcp:[HOST:]PORT", "ORVO_METRICS", setMetrics,
     nullptr},
    {"control-token", required_argument, "--control-token FILE", "ORVO_CONTROL_TOKEN_FILE",
     setControlToken, nullptr},
    {"replies", required_argument, "--replies line|tick", "ORVO_REPLIES", setReplies,
     "answer each command line as it arrives (line) or once\n"
     "per timer tick (tick) [ORVO_REPLIES]"},
    {"wire-timing", no_argument, "--wire-timing", "ORVO_WIRE_TIMING", nullptr, nullptr},
    {"latency-timer", required_argument, "--latency-timer MS", "ORVO_LATENCY_TIMER",
     setLatencyTimer,
     "hold received bytes up to MS milliseconds (0: off, to 255),\n"
     "as a USB serial adapter does [ORVO_LATENCY_TIMER]"},
    {"strict-line", no_argument, "--strict-line", "ORVO_STRICT_LINE", nullptr, nullptr},
};
constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];

// Qt's own options, handed to the engine untouched; `value`: takes the next
// argument.
struct QtOption {
    const char *name;
    bool value;
};
const QtOption kQtOptions[] = {
    {"-platform", true}, {"-platformpluginpath", true}, {"-platformtheme", true},
    {"-plugin", true},   {"-qwindowgeometry", true},    {"-qwindowicon", true},
    {"-qwindowtitle", true}, {"-display", true},        {"-geometry", true},
    {"-title", true},    {"-name", true},               {"-visual", true},
    {"-style", true},    {"-stylesheet", true},         {"-session", true},
    {"-reverse", false}, {"-nograb", false},            {"-dograb", false},
    {"-sync", false},    {"-widgetcount", false},
};

// A Qt option's argument count (1 or 2), or 0 when `arg` is none.
int qtOptionArgs(const char *arg)
{
    for (const QtOption &q : kQtOptions) {
        size_t n = std::strlen(q.name);
        // A matching prefix is not enough, since -platform also begins -platformtheme. The
        // character after the name decides, and a t there sends the loop on to the longer name.
        if (std::strncmp(arg, q.name, n) != 0)
            continue;
        if (arg[n] == '\0')
            return q.value ? 2 : 1;
        // With the value joined on, as in -style=NAME, the option is a single argument. A flag
        // followed by an equals sign is no match and goes to getopt.
        if (arg[n] == '=' && q.value)
            return 1;
    }
    return 0;
}

// The help of option `o` on this system; null when the system has not got it.
const char *helpOf(const CommandOption &o)
{
    // A row's own text wins over the system's list. When neither has one, the option is left out
    // of the help but still parsed.
    if (o.help)
        return o.help;
    for (const HelpItem &h : ThisSystemHelp().options)
        if (std::strcmp(h.name, o.name) == 0)
            return h.text;
    return nullptr;
}

void printHelp()
{
    const SystemHelp &system = ThisSystemHelp();
    std::printf("Usage: %s [OPTION]...\n"
                "Simulates the Orvo measuring instrument on a serial line: a front panel\n"
                "with meters, read-outs and strip charts, and a text protocol (*IDN?,\n"
                ":DATA?, :FUNC, :PRESS, :CONTDATA) on a COM port.\n\n"
                "Options:\n",
                PROGRAM);
    auto item = [](const char *usage, const char *help) {
        std::string lines(help);
        std::printf("  %-24s", usage);
        // A usage longer than the 24-column field gets a line to itself. The one for --metrics has
        // 25 characters, so its help starts on the next line, under the others.
        if (std::strlen(usage) > 24)
            std::printf("\n  %-24s", "");
        size_t start = 0;
        for (bool first = true;; first = false) {
            size_t end = lines.find('\n', start);
            // Continuation lines are indented 26 columns: the two leading spaces and the field of
            // 24. On the last piece end is npos, and substr then takes what remains.
            std::printf("%s%s\n", first ? "" : "                          ",
                        lines.substr(start, end - start).c_str());
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    };
    for (const CommandOption &o : kOptions)
        if (const char *help = helpOf(o))
            item(o.usage, help);
    item("-h, --help", "show this help and exit");
    item("-V, --version", "show the versions of the program and its library and exit");
    if (system.toolkitOptions)
        std::printf("\nQt's own options (-platform NAME, -display DISPLAY, -geometry, -style, ...)\n"
                    "are passed to Qt.\n");
    std::printf("\nEnvironment:\n");
    // The joined string is a temporary that lives until the call returns, which is long enough
    // because item prints it at once.
    item("ORVO_COM<N>", ("the device of COM N, as --port N=SPEC; unset, COM N is\n" +
                         std::string(system.unsetDevice))
                            .c_str());
    // The row for --port has no variable and is skipped here, hence the separate ORVO_COM<N> entry
    // above.
    for (const CommandOption &o : kOptions)
        if (o.variable && helpOf(o))
            item(o.variable, o.usage);
    for (const HelpItem &h : system.environment)
        item(h.name, h.text);
    std::printf("An option wins over its variable, a variable over the settings file.\n\n"
                "Files:\n");
    item("Orvo_Daskel.ini", ("the settings, beside the program, else in\n" +
                             std::string(system.settingsElsewhere) +
                             "; --settings names another")
                                .c_str());
    item("Orvo_Daskel_default.ini", "read when the settings file cannot be, beside the\n"
                                    "program, else in the installed data directory");
    std::printf("\nExit status: 0 after a normal run, 2 after a wrong option, 255 when the\n"
                "panels cannot start.\n");
}

// The library's version is in the name of the file the program loaded
// (libOrvo_RS232.so.1.0.4).
void printVersion()
{
    std::printf("%s %s\n", PROGRAM, ORVO_DASKEL_VERSION);
    // The address of a library function leads to the file it was loaded from, so the path shown is
    // that of the library in use.
    const std::string path = ModulePathOf(reinterpret_cast<const void *>(&Orvo_rs232Init));
    if (path.empty()) {
        std::printf("Orvo_RS232 (not found)\n");
        return;
    }
    // Windows' DLL carries no version in its name.
    const char *so = std::strstr(path.c_str(), ".so.");
    // Skipping the four characters of .so. leaves the version: libOrvo_RS232.so.1.0.4 gives 1.0.4.
    if (so)
        std::printf("Orvo_RS232 %s (%s)\n", so + 4, path.c_str());
    else
        std::printf("Orvo_RS232 (%s)\n", path.c_str());
}

// Returns the exit status for a wrong option, so a caller can report and leave in one statement. A
// null reason drops the colon as well.
int wrong(const char *what, const char *reason)
{
    std::fprintf(stderr, "%s: %s%s%s (see '%s --help')\n", PROGRAM, what, reason ? ": " : "",
                 reason ? reason : "", PROGRAM);
    return 2;
}

} // namespace

int Orvo_Daskel_Command_Line(int *argc, char *argv[], ConfigurationValues &options)
{
    // Qt's options stay in argv for the engine; the rest goes to getopt.
    std::vector<char *> ours{argv[0]};
    // Next free slot in argv. It does not pass the argument being read, so moving Qt's options
    // down in place overwrites nothing still to be examined.
    int kept = 1;
    bool rest = false; // after "--"
    for (int i = 1; i < *argc; i++) {
        // From a bare -- onwards nothing is taken for a Qt option; the -- itself goes to getopt
        // too, which needs it to stop looking for options.
        rest = rest || std::strcmp(argv[i], "--") == 0;
        int n = rest ? 0 : qtOptionArgs(argv[i]);
        if (n == 0) {
            ours.push_back(argv[i]);
            continue;
        }
        // With three arguments and -style as the last, i is 2 and 2 + 2 - 1 reaches 3, so the
        // value is missing.
        if (i + n - 1 >= *argc)
            return wrong(argv[i], "needs a value");
        for (int k = 0; k < n; k++)
            argv[kept++] = argv[i + k];
        // The loop's own increment takes the last step.
        i += n - 1;
    }
    ours.push_back(nullptr);

    std::vector<option> longOptions;
    for (int i = 0; i < kOptionCount; i++)
        longOptions.push_back({kOptions[i].name, kOptions[i].hasArg, nullptr, OPT_FIRST_TABLE + i});
    longOptions.push_back({"help", no_argument, nullptr, OPT_HELP});
    longOptions.push_back({"version", no_argument, nullptr, OPT_VERSION});
    // getopt_long finds the end of the list by this zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // Settings are applied only once the whole line is known to be right.
    std::vector<std::pair<std::string, std::string>> settings;
    int ourCount = static_cast<int>(ours.size()) - 1;
    // Silences getopt's own messages, so that the line from wrong is the one printed.
    opterr = 0;
    // Zero makes GNU getopt start afresh, even if an earlier vector was parsed in this process.
    optind = 0;
    int c;
    // The leading colon in the short options makes a missing value return : instead of ?, which
    // keeps the two errors apart.
    while ((c = getopt_long(ourCount, ours.data(), ":hV", longOptions.data(), nullptr)) != -1) {
        const char *current = ours[optind - 1];
        if (c == OPT_HELP) {
            printHelp();
            return 0;
        }
        if (c == OPT_VERSION) {
            printVersion();
            return 0;
        }
        if (c == '?') {
            // For a known option given a value it does not take, such as --trace=1, optopt holds
            // that option's code. For an unknown long option it is 0.
            if (optopt >= OPT_FIRST_TABLE || optopt == OPT_HELP || optopt == OPT_VERSION)
                return wrong(current, "takes no value");
            // An unknown short option is named by its letter, because it may stand inside a group
            // such as -xh, where optind has not moved on yet.
            if (optopt)
                return wrong(("-" + std::string(1, static_cast<char>(optopt))).c_str(),
                             "unknown option");
            return wrong(current, "unknown option");
        }
        if (c == ':')
            return wrong(current, "needs a value");
        const CommandOption &o = kOptions[c - OPT_FIRST_TABLE];
        std::string variable = o.variable ? o.variable : "";
        std::string value = "1";
        if (o.set) {
            // Each row with a setter requires an argument, so optarg is not null here. A new row
            // with a setter has to keep to that.
            if (const char *reason = o.set(optarg, variable, value))
                return wrong(("--" + std::string(o.name) + " " + optarg).c_str(), reason);
        }
        settings.emplace_back(variable, value);
    }
    // GNU getopt moves plain arguments behind the options, so whatever is left from optind on
    // belongs to no option.
    if (optind < ourCount)
        return wrong(("'" + std::string(ours[optind]) + "'").c_str(), "unexpected argument");

    // Applied in the order given, so a repeated option ends with its last value.
    for (const auto &[variable, value] : settings)
        options[variable] = value;
    // kept is at most the old count, so this slot exists, and argv ends in a null again as its
    // readers expect.
    argv[kept] = nullptr;
    *argc = kept;
    return COMMAND_LINE_RUN;
}
