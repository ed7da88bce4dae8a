/*
 * Turns the serial traffic into readable lines on standard error. Each entry point tests the
 * configuration's trace flag first, then builds one whole string and hands it to Trace_Line, so
 * nothing is formatted while the trace is off. Traffic bytes pass through Quoted and Trace_Escape,
 * which keep a message on one line whatever it holds. A read that matched no command gets its
 * reason from Trace_Why_No_Match.
 */
#include "trace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ascii_case.h"
#include "configuration.h"
#include "stderr_lines.h"

#include "Orvo_RS232.h"

namespace {

bool Trace_Enabled()
{
    return Orvo_Configuration().trace;
}

// Never waits for the reader (see stderr_lines.h): a reader that closes the
// pipe ends the trace, one that stops reading loses lines, counted.
void Trace_Line(const std::string &line)
{
    Stderr_Line(line);
}

std::string Quoted(const char *bytes, int length)
{
    return '"' + Trace_Escape(bytes, length) + '"';
}

} // namespace

std::string Trace_Escape(const char *bytes, int length)
{
    std::string out;
    out.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; i++) {
        // Without the cast a signed char 0xE9 would reach %02X as FFFFFFE9 instead of E9.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                // Four characters and the closing NUL, as in \x1B, fit with room to spare.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

const char *Trace_Why_No_Match(const char *text)
{
    static const char *const needsBlank[] = {":FUNC", ":PRESS", ":CONTDATA"};
    if (text[0] == '\0')
        return "it starts with a NUL byte";
    // Tested before isspace, which also accepts CR and LF and would give the less exact reason.
    if (text[0] == '\r' || text[0] == '\n')
        return "it starts with a line end (a command must start the read: one command per tick)";
    if (std::isspace(static_cast<unsigned char>(text[0])))
        return "it starts with a blank (a command must start the read)";
    for (const char *name : needsBlank) {
        size_t length = std::strlen(name);
        // A full prefix match puts text[length] at worst on the closing NUL. ":FUNCVOLT" has 'V'
        // at index 5 and gets this reason; ":FUNC VOLT" and ":FUNC?" fall through.
        if (Ascii_Starts_With(text, name) && text[length] != ' ' && text[length] != '?')
            return "a blank must follow the command name before its argument";
    }
    return "no command starts it";
}

void Trace_Command(const char *received, int length, const char *command, const char *reply)
{
    if (!Trace_Enabled() || length <= 0)
        return;
    // The length drives the quoting, so a NUL inside the read shows as \0 instead of cutting the
    // text short.
    std::string line = "orvo trace: received " + std::to_string(length) + " bytes " +
                       Quoted(received, length);
    if (command != nullptr)
        line += std::string(", matched ") + Quoted(command, static_cast<int>(std::strlen(command)));
    else
        line += std::string(", no command: ") + Trace_Why_No_Match(received);
    if (reply[0] != '\0')
        line += ", sent " + Quoted(reply, static_cast<int>(std::strlen(reply)));
    else
        line += ", sent nothing";
    Trace_Line(line);
}

void Trace_Dropped_Line(long long length)
{
    if (!Trace_Enabled())
        return;
    Trace_Line("orvo trace: dropped a line of " + std::to_string(length) + " bytes (longer than " +
               std::to_string(ORVO_RS232_BUF_SIZE) + ")");
}

void Trace_Stream(const char *line)
{
    if (!Trace_Enabled() || line[0] == '\0')
        return;
    Trace_Line("orvo trace: sent continuous " + Quoted(line, static_cast<int>(std::strlen(line))));
}

void Trace_Fault(const char *what)
{
    if (Trace_Enabled())
        Trace_Line(std::string("orvo trace: fault ") + what);
}

void Trace_Line_Event(const char *what)
{
    if (Trace_Enabled())
        Trace_Line(std::string("orvo trace: line ") + what);
}
