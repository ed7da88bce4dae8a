// The command interpreter: text in, reply and state out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "interpreter.h"
#include "panels_fixture.h"
#include "signal_generator.h"

namespace {

// Puts one received text at a time into a driver record, runs the decoder on it, and compares the
// reply, the record, the global pressure and the panel controls with a table row. The decoder
// works on globals and panel controls as well as on the record, so each run sets all of them first
// and no row depends on another. A separate test checks how a single value is written as a line.
constexpr int KEEP = -1; // state not expected to change

struct Case {
    const char *name;
    // A string with its own length, so that rows can hold raw bytes and long repeated runs.
    std::string received;
    int funcBefore;
    int contBefore;
    std::string reply;
    int funcAfter;  // KEEP: as before
    int contAfter;  // KEEP: as before
    double press;   // NaN: unchanged
    // Whether the busy lamp is lit afterwards. It tells a recognised command from ignored text
    // even when there is no reply: ":CONTDATA on" lights it, ":FUNC" without a blank does not.
    bool lamp;
};

// Pressures may be negative, as -12.5 in the table, so no ordinary number could stand for this.
const double unchanged = NAN;
const std::string identity = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";

// Selections run from 1 to 5 as VOLT, CURR, TEMP, PRESS and ALL, with 0 for none. A bad :FUNC word
// answers ERROR and also clears the selection, while a bad :PRESS number answers OK and changes
// nothing. :CONTDATA never replies, and a word other than ON or START turns it off. A command has
// to start at the first byte, and text after the first command is dropped.
const Case cases[] = {
    {"data volt", ":DATA?\n", 1, 0, "1.5\r\n", KEEP, KEEP, unchanged, true},
    {"data lower case", ":data?\r\n", 1, 0, "1.5\r\n", KEEP, KEEP, unchanged, true},
    {"data with no line end", ":DATA?", 2, 0, "0.125\r\n", KEEP, KEEP, unchanged, true},
    {"data followed by text", ":DATA?xyz", 3, 0, "23.5\r\n", KEEP, KEEP, unchanged, true},
    {"data press", ":DATA?\n", 4, 0, "2.5\r\n", KEEP, KEEP, unchanged, true},
    {"data all", ":DATA?\n", 5, 0, "1.5 0.125 23.5 2.5\r\n", KEEP, KEEP, unchanged, true},
    {"data with no selection", ":DATA?\n", 0, 0, "", KEEP, KEEP, unchanged, true},
    {"func lower case", ":FUNC volt\n", 0, 0, "OK\r\n", 1, KEEP, unchanged, true},
    {"func every name", ":Func All\r\n", 1, 0, "OK\r\n", 5, KEEP, unchanged, true},
    {"func press", ":FUNC PRESS\n", 1, 0, "OK\r\n", 4, KEEP, unchanged, true},
    {"func two words", ":FUNC VOLT CURR\n", 3, 0, "OK\r\n", 1, KEEP, unchanged, true},
    {"func blanks before word", ":FUNC  \t CURR\n", 1, 0, "OK\r\n", 2, KEEP, unchanged, true},
    {"func word must equal", ":FUNC VOLTAGE\n", 1, 0, "ERROR\r\n", 0, KEEP, unchanged, true},
    {"func without word", ":FUNC \n", 1, 0, "ERROR\r\n", 0, KEEP, unchanged, true},
    {"func without blank", ":FUNC\n", 1, 0, "", KEEP, KEEP, unchanged, false},
    {"func over-long word", ":FUNC " + std::string(300, 'V') + "\n", 1, 0, "ERROR\r\n", 0,
     KEEP, unchanged, true},
    {"func long word starting with a name", ":FUNC VOLT" + std::string(95, ' ') + "X", 2, 0,
     "OK\r\n", 1, KEEP, unchanged, true},
    {"query func", ":FUNC?\n", 3, 0, "TEMP\r\n", KEEP, KEEP, unchanged, true},
    {"query func none", ":func?\n", 0, 0, "None\r\n", KEEP, KEEP, unchanged, true},
    {"query func all", ":FUNC?", 5, 0, "ALL\r\n", KEEP, KEEP, unchanged, true},
    {"press", ":PRESS 3.75\n", 1, 0, "OK\r\n", KEEP, KEEP, 3.75, true},
    {"press exponent", ":press 1e3\r\n", 1, 0, "OK\r\n", KEEP, KEEP, 1000.0, true},
    {"press negative out of range", ":PRESS -12.5", 1, 0, "OK\r\n", KEEP, KEEP, -12.5, true},
    {"press letters", ":PRESS abc\n", 1, 0, "OK\r\n", KEEP, KEEP, unchanged, true},
    {"press without number", ":PRESS \n", 1, 0, "OK\r\n", KEEP, KEEP, unchanged, true},
    {"contdata on", ":CONTDATA on\n", 1, 0, "", KEEP, 1, unchanged, true},
    {"contdata start", ":contdata START\n", 1, 0, "", KEEP, 1, unchanged, true},
    {"contdata stop", ":CONTDATA STOP\n", 1, 1, "", KEEP, 0, unchanged, true},
    {"contdata off", ":CONTDATA OFF\n", 1, 1, "", KEEP, 0, unchanged, true},
    {"contdata other word", ":CONTDATA maybe\n", 1, 1, "", KEEP, 0, unchanged, true},
    {"contdata without word", ":CONTDATA \n", 1, 1, "", KEEP, 0, unchanged, true},
    {"contdata over-long word", ":CONTDATA " + std::string(500, 'O') + "N", 1, 1, "", KEEP, 0,
     unchanged, true},
    {"identity", "*IDN?\n", 1, 0, identity, KEEP, KEEP, unchanged, true},
    {"identity lower case", "*idn?", 1, 0, identity, KEEP, KEEP, unchanged, true},
    {"leading line end", "\n:DATA?\n", 1, 0, "", KEEP, KEEP, unchanged, false},
    {"leading blank", " *IDN?\n", 1, 0, "", KEEP, KEEP, unchanged, false},
    {"only the first command", ":FUNC CURR\n:DATA?\n", 1, 0, "OK\r\n", 2, KEEP, unchanged, true},
    {"binary bytes", std::string("\x01\xff\x80:DATA?\n", 10), 1, 0, "", KEEP, KEEP, unchanged,
     false},
    {"empty", "", 1, 0, "", KEEP, KEEP, unchanged, false},
    {"unknown command", ":MEAS?\n", 1, 1, "", KEEP, KEEP, unchanged, false},
};

// The decoder writes to panel controls, so every row needs the panel that PanelsFixture provides.
class Interpreter : public PanelsFixture, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(Interpreter, RepliesAndChangesStateAsTheCommandSays)
{
    const Case &c = GetParam();
    // A record without a port: writes succeed without I/O and leave sendBuf.
    Rs232Driver drv{};
    drv.rs232.state = 2;
    drv.funcSelect = c.funcBefore;
    drv.contData = c.contBefore;
    // Four different values, so the reply shows which quantity was read.
    Volt = 1.5;
    Curr = 0.125;
    Temp = 23.5;
    Press = 2.5;
    // The lamp starts dark and the switch agrees with the record, so what is read afterwards is
    // the decoder's doing or was meant to stay.
    SetCtrlVal(panelHandle, PANEL_LED_ComBusy, 0);
    SetCtrlVal(panelHandle, PANEL_bsDataCont, c.contBefore);

    // Leaves room for the terminating zero. The longest row is 10 + 500 + 1 = 511 bytes, so the
    // buffer must hold at least 512.
    ASSERT_LE(c.received.size(), sizeof drv.rs232.recvBuf - 1);
    std::memcpy(drv.rs232.recvBuf, c.received.data(), c.received.size());
    drv.rs232.recvBuf[c.received.size()] = '\0';
    drv.rs232.recvLen = static_cast<int>(c.received.size());

    Orvo_Simulator_RS232_DecodeRecvString(&drv);

    // The record was zeroed when it was made, so a command without a reply leaves an empty string
    // here.
    EXPECT_EQ(std::string(drv.rs232.sendBuf), c.reply);
    EXPECT_EQ(drv.funcSelect, c.funcAfter == KEEP ? c.funcBefore : c.funcAfter);
    int cont = c.contAfter == KEEP ? c.contBefore : c.contAfter;
    EXPECT_EQ(drv.contData, cont);
    EXPECT_EQ(IntValue(panelHandle, PANEL_bsDataCont), cont);
    EXPECT_EQ(IntValue(panelHandle, PANEL_LED_ComBusy), c.lamp ? 1 : 0);
    // NaN is not equal even to itself, hence isnan. Such rows expect the 2.5 set above.
    double press = std::isnan(c.press) ? 2.5 : c.press;
    EXPECT_EQ(Press, press);
    // The pressure controls are not set beforehand, so they are checked only where the command
    // gave a new pressure.
    if (!std::isnan(c.press)) {
        EXPECT_EQ(DoubleValue(panelHandle, PANEL_ndPress), press);
        EXPECT_FALSE(TextValue(panelHandle, PANEL_strPress).empty());
    }
    // Nothing is ever interpreted twice.
    EXPECT_EQ(drv.rs232.recvBuf[0], '\0');
    EXPECT_EQ(drv.rs232.recvLen, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, Interpreter, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // Test names may hold only letters, digits and underscores, so "func
                             // two words" becomes func_two_words. Names must also be unique, so
                             // two rows may not differ in punctuation alone.
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(ValueLine, UsesTheShorterNotationWithSixDigits)
{
    // Six significant digits with trailing zeros dropped: 100.0 gives 100. An exponent of 6 or
    // more switches notation, so 1e6 gives 1e+06, while -0.000123456789 has exponent -4, stays in
    // plain notation and is rounded.
    struct {
        double value;
        const char *line;
    } table[] = {{2.5, "2.5\r\n"}, {100.0, "100\r\n"}, {1e6, "1e+06\r\n"},
                 {-0.000123456789, "-0.000123457\r\n"}, {1.0 / 3.0, "0.333333\r\n"}};
    char line[64];
    for (const auto &row : table) {
        // Format_Value_Line takes a selection, not a number, so the value goes in through the
        // global it reads.
        Press = row.value;
        Format_Value_Line(line, sizeof line, FUNC_PRESS);
        EXPECT_STREQ(line, row.line);
    }
    // 7 is no selection. The buffer still holds the last row's "0.333333" line, so the check shows
    // that it is emptied and not just left alone.
    Format_Value_Line(line, sizeof line, 7);
    EXPECT_STREQ(line, "");
}
