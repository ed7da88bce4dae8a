// Fuzz target: one timer tick's command handling on any received bytes.
//
// Input: the first byte picks the state before the tick (selection 0 to 5,
// continuous data off or on); the rest is what the tick's read delivered,
// up to the receive buffer's 5120 bytes, NULs included. After the tick the
// target checks what a controller and the panel would see against the
// protocol: at most one command handled, a reply of an allowed shape, the
// state in range, the receive buffer emptied.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "Orvo_Daskel_uir.h"
#include "interpreter.h"
#include "interpreter_stubs.h"
#include "signal_generator.h"
#include "startup.h"

namespace {

constexpr double START_VOLT = 3.86;
constexpr double START_CURR = 0.02367;
constexpr double START_TEMP = -7.25;
constexpr double START_PRESS = 5.0;

Rs232Driver drv;

// Reports on the raw descriptor: the trace has standard error's FILE.
[[noreturn]] void Fail(const char *what, const std::string &detail = {})
{
    std::string text = std::string("interpreter_fuzz: ") + what;
    if (!detail.empty())
        text += ": \"" + detail + "\"";
    text += '\n';
    ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    static_cast<void>(written);
    std::abort();
}

void Require(bool condition, const char *what, const std::string &detail = {})
{
    if (!condition)
        Fail(what, detail);
}

bool StartsWithIgnoringCase(const char *text, std::string_view prefix)
{
    for (size_t i = 0; i < prefix.size(); i++) {
        if (text[i] == '\0' ||
            std::tolower(static_cast<unsigned char>(text[i])) !=
                std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The argument word as the protocol defines it: the first run of non-blank
// characters after blanks, tabs and line ends, at most 99 kept.
std::string WordAfter(const char *text)
{
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text)))
        text++;
    std::string word;
    while (*text != '\0' && !std::isspace(static_cast<unsigned char>(*text)) && word.size() < 99)
        word += *text++;
    return word;
}

bool EqualsIgnoringCase(const std::string &a, std::string_view b)
{
    return a.size() == b.size() && StartsWithIgnoringCase(a.c_str(), b);
}

std::string Line(const char *format, double a, double b = 0, double c = 0, double d = 0)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}

std::string ValueLine(int funcSelect)
{
    switch (funcSelect) {
    case 1: return Line("%lg\r\n", Volt);
    case 2: return Line("%lg\r\n", Curr);
    case 3: return Line("%lg\r\n", Temp);
    case 4: return Line("%lg\r\n", Press);
    case 5: return Line("%lg %lg %lg %lg\r\n", Volt, Curr, Temp, Press);
    default: return "";
    }
}

const ControlWrite *LastWriteTo(int control)
{
    const ControlWrite *last = nullptr;
    for (const ControlWrite &w : stubLog.controls)
        if (w.panel == panelHandle && w.control == control)
            last = &w;
    return last;
}

bool SameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The pressure read-out: a decimal number that reads back as the value to
// its six significant digits, or one of the names of the special values.
void CheckPressReadout(const std::string &text)
{
    Require(!text.empty() && text.size() <= 16, "pressure read-out length", text);
    if (std::isnan(Press)) {
        Require(text == "NaN", "pressure read-out of NaN", text);
        return;
    }
    if (std::isinf(Press)) {
        Require(text == (Press > 0 ? "Inf" : "-Inf"), "pressure read-out of an infinity", text);
        return;
    }
    char *end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    Require(*end == '\0', "pressure read-out is not one number", text);
    if (std::fabs(Press) >= 1e-300)
        Require(std::fabs(back - Press) <= 1e-5 * std::fabs(Press), "pressure read-out value", text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The trace runs too (configuration_stub.cpp); its text goes nowhere.
    // Fuzzer and sanitizer reports use descriptor 2 itself.
    if (FILE *null = std::fopen("/dev/null", "w"))
        stderr = null;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int startFunc = data[0] % 6;
    const int startCont = (data[0] >> 3) & 1;
    const size_t length = std::min<size_t>(size - 1, ORVO_RS232_BUF_SIZE);

    // Leftovers of earlier ticks behind the terminator, as a real record has.
    std::memset(&drv, 'x', sizeof drv);
    drv.rs232.state = 1;
    drv.rs232.sendLen = 0;
    drv.rs232.sendBuf[sizeof drv.rs232.sendBuf - 1] = '\0';
    std::memcpy(drv.rs232.recvBuf, data + 1, length);
    drv.rs232.recvBuf[length] = '\0';
    drv.rs232.recvLen = static_cast<int>(length);
    drv.funcSelect = startFunc;
    drv.contData = startCont;
    Volt = START_VOLT;
    Curr = START_CURR;
    Temp = START_TEMP;
    Press = START_PRESS;
    stubLog = StubLog{};

    const std::string received(drv.rs232.recvBuf); // up to the first NUL
    const char *text = received.c_str();

    Orvo_Simulator_RS232_DecodeRecvString(&drv);

    Require(drv.rs232.recvBuf[0] == '\0' && drv.rs232.recvLen == 0, "receive buffer not emptied");
    Require(drv.funcSelect >= 0 && drv.funcSelect <= 5, "selection out of range");
    Require(drv.contData == 0 || drv.contData == 1, "continuous flag out of range");
    Require(stubLog.otherCalls == 0, "unexpected engine call");
    Require(stubLog.writes.size() == 1, "not exactly one port write");
    const PortWrite &sent = stubLog.writes[0];
    Require(sent.record == &drv.rs232 && sent.text == drv.rs232.sendBuf,
            "write not of the record's send buffer");
    const std::string &reply = sent.contents;
    // Every reply is one line ending in CR LF, or nothing at all.
    if (!reply.empty())
        Require(reply.size() >= 3 && reply.find_first_of("\r\n") == reply.size() - 2 &&
                    reply.ends_with("\r\n"),
                "reply is not one line", reply);

    static const char *const names[] = {"None", "VOLT", "CURR", "TEMP", "PRESS", "ALL"};
    std::string expected;
    int expectFunc = startFunc;
    int expectCont = startCont;
    bool matched = true;
    if (StartsWithIgnoringCase(text, ":DATA?")) {
        expected = ValueLine(startFunc);
    } else if (StartsWithIgnoringCase(text, ":FUNC ")) {
        const std::string word = WordAfter(text + 6);
        expectFunc = 0;
        for (int i = 1; i <= 5 && expectFunc == 0; i++)
            if (EqualsIgnoringCase(word, names[i]))
                expectFunc = i;
        expected = expectFunc != 0 ? "OK\r\n" : "ERROR\r\n";
    } else if (StartsWithIgnoringCase(text, ":PRESS ")) {
        expected = "OK\r\n";
        const ControlWrite *knob = LastWriteTo(PANEL_ndPress);
        const ControlWrite *readout = LastWriteTo(PANEL_strPress);
        Require(knob && knob->kind == ControlWrite::Double && SameDouble(knob->doubleValue, Press),
                "knob does not show the pressure");
        Require(readout && readout->kind == ControlWrite::Text, "no pressure read-out");
        CheckPressReadout(readout->text);
    } else if (StartsWithIgnoringCase(text, ":FUNC?")) {
        expected = std::string(names[startFunc]) + "\r\n";
    } else if (StartsWithIgnoringCase(text, ":CONTDATA ")) {
        const std::string word = WordAfter(text + 10);
        expectCont = EqualsIgnoringCase(word, "START") || EqualsIgnoringCase(word, "ON");
        const ControlWrite *sw = LastWriteTo(PANEL_bsDataCont);
        Require(sw && sw->kind == ControlWrite::Int && sw->intValue == expectCont,
                "switch does not show continuous data");
    } else if (StartsWithIgnoringCase(text, "*IDN?")) {
        expected = std::string(ORVO_IDENTITY) + "\r\n";
    } else {
        matched = false;
    }

    Require(reply == expected, "reply", reply);
    Require(drv.funcSelect == expectFunc, "selection");
    Require(drv.contData == expectCont, "continuous flag");
    if (!StartsWithIgnoringCase(text, ":PRESS "))
        Require(SameDouble(Press, START_PRESS), "pressure changed");
    Require(Volt == START_VOLT && Curr == START_CURR && Temp == START_TEMP, "readings changed");

    const ControlWrite *lamp = LastWriteTo(PANEL_LED_ComBusy);
    if (matched)
        Require(lamp && lamp->kind == ControlWrite::Int && lamp->intValue == 1, "busy lamp dark");
    else
        Require(stubLog.controls.empty(), "panel changed without a command");
    return 0;
}
