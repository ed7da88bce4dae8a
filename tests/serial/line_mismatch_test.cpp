// What a UART receives across a settings mismatch, and how the receiving
// side's input settings present it: a table of cases, each with why a real
// receiver gives that.
#include "line_mismatch.h"
#include "orvo_comport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// GoogleTest finds PrintTo() by argument-dependent lookup, so it stands beside ReceivedChar's
// namespace and not in the unnamed one below. The cast makes the value print as a number even if
// its type is a character type.
void PrintTo(const ReceivedChar &c, std::ostream *os)
{
    *os << "0x" << std::hex << int(c.value) << "/" << lineErrorName(c.error);
}

namespace {

// The last field holds twice the number of stop bits: 1 becomes 2, and 2 becomes 4.
constexpr LineFormat line(int baud, int parity, int dataBits, int stopBits = 1)
{
    return {baud, parity, dataBits, stopBits * 2};
}
constexpr int N = COM_PARITY_NONE, O = COM_PARITY_ODD, E = COM_PARITY_EVEN, S = COM_PARITY_SPACE;
constexpr LineError OK = LineError::None, FE = LineError::Framing, PE = LineError::Parity,
                    BRK = LineError::Break;

// The bytes in sent go out in the sender's format and are sampled in the receiver's. The received
// list is compared whole, so an extra or missing character fails as much as a wrong value or
// error.
struct Case {
    const char *why;
    LineFormat sender, receiver;
    std::string sent;
    std::vector<ReceivedChar> received;
};

// 'A' is 0x41, sent low bit first as 1,0,0,0,0,0,1,0 after a low start bit. Seven data bits with
// the stop bit read as bit 7 give 0x80 + 0x41 = 0xC1. A receiver twice as fast sees each bit
// twice: after its start it samples 0,1,1,0,0,0,0,0, which is 0x06, then a low stop bit. At 1200
// to 9600 the start bit alone covers the receiver's start and seven zeros; the high bit 0 then
// fills bit 7 and the stop bit, giving 0x80.
const Case kCases[] = {
    {"same settings: every character as sent",
     line(9600, N, 8), line(9600, N, 8), "AB", {{'A', OK}, {'B', OK}}},
    {"stop bits differ: a receiver checks only the first",
     line(9600, N, 8, 2), line(9600, N, 8, 1), "AA", {{'A', OK}, {'A', OK}}},
    {"receiver wants two stop bits, the sender's next start follows one: still only the first "
     "is checked",
     line(9600, N, 8, 1), line(9600, N, 8, 2), "AA", {{'A', OK}, {'A', OK}}},
    {"7-bit receiver, 8-bit ASCII sender: bit 7 (0) lies where the stop bit is expected",
     line(9600, N, 8), line(9600, N, 7), "A", {{'A', FE}}},
    {"8-bit receiver, 7-bit sender: the sender's stop bit (1) is read as bit 7, the idle line "
     "as the stop bit",
     line(9600, N, 7), line(9600, N, 8), "A", {{0xC1, OK}}},
    {"even sender, odd receiver: 'A' has two ones, its parity bit 0 is wrong for odd",
     line(9600, E, 8), line(9600, O, 8), "A", {{'A', PE}}},
    {"even sender, receiver without parity: the parity bit (0 for 'A') is read as the stop bit",
     line(9600, E, 8), line(9600, N, 8), "A", {{'A', FE}}},
    {"even sender, receiver without parity: 'C' has three ones, its parity bit 1 passes as a "
     "stop bit",
     line(9600, E, 8), line(9600, N, 8), "C", {{'C', OK}}},
    {"sender without parity, even receiver: the stop bit (1) is read as parity, wrong for "
     "'A' (two ones)",
     line(9600, N, 8), line(9600, E, 8), "A", {{'A', PE}}},
    {"the same, 'C' (three ones): right by chance",
     line(9600, N, 8), line(9600, E, 8), "C", {{'C', OK}}},
    {"the same, back to back: the receiver's stop bit falls on the next start bit; a parity "
     "error is told before a framing error; hunting from there, the receiver meets 'C' bit 0 "
     "(high) at its mid-start (a glitch) and frames a later low bit as the start",
     line(9600, N, 8), line(9600, E, 8), "AC", {{'A', PE}, {0xE8, PE}}},
    {"space-parity sender, receiver without parity: the parity bit is always 0, always a "
     "framing error",
     line(9600, S, 8), line(9600, N, 8), "C", {{'C', FE}}},
    {"sender twice as fast: its start bit is over at the receiver's mid-start (a glitch); its "
     "next low bit starts a character whose later samples fall on the idle line",
     line(19200, N, 8), line(9600, N, 8), "A", {{0xFE, OK}}},
    {"receiver twice as fast: it samples each bit twice, has read half the character by its "
     "stop bit (low: framing), and frames a second one in the rest",
     line(9600, N, 8), line(19200, N, 8), "A", {{0x06, FE}, {0x98, OK}}},
    {"sender eight times slower (1200 to 9600): each low bit spans whole characters, which "
     "come as breaks",
     line(1200, N, 8), line(9600, N, 8), "A",
     {{0x80, OK}, {0, BRK}, {0, BRK}, {0, BRK}, {0, BRK}, {0xFE, OK}, {0x80, OK}}},
};

TEST(LineMismatch, UartReceivesAsTheTableSays)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        // Stop bits are left out of the comparison on purpose: the rows that differ only there
        // receive every character intact, so they must count as the same framing.
        EXPECT_EQ(sameFraming(c.sender, c.receiver), c.sender.baud == c.receiver.baud &&
                                                         c.sender.parity == c.receiver.parity &&
                                                         c.sender.dataBits == c.receiver.dataBits);
        EXPECT_EQ(receiveAcross(c.sender, c.receiver, c.sent.data(), int(c.sent.size())),
                  c.received);
    }
}

TEST(LineMismatch, AWholeLineAtAnotherRateDoesNotComeThrough)
{
    const std::string idn = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n";
    // The sender's own 9600 is not in the list, since at that rate the text would arrive whole.
    for (int baud : {1200, 4800, 19200, 115200}) {
        SCOPED_TRACE(baud);
        auto got = receiveAcross(line(9600, N, 8), line(baud, N, 8), idn.data(), int(idn.size()));
        std::string text;
        // With no flags set, characters with errors are passed on as sampled, so the search below
        // also covers those and does not succeed merely because they were dropped.
        presentReceived(got, {}, text);
        // Single bytes may come out right by chance, so the check is for a recognisable word
        // rather than for every byte being wrong.
        EXPECT_EQ(text.find("Orvo"), std::string::npos) << text;
    }
}

TEST(LineMismatch, ErrorsArePresentedAsTheInputSettingsAsk)
{
    // One good character, then one for each kind of error. The overrun 'd' appears in none of the
    // expected strings, whatever the flags.
    const std::vector<ReceivedChar> chars = {{'a', OK}, {'b', FE}, {'c', PE}, {0, BRK},
                                             {'d', LineError::Overrun}};
    struct Row {
        const char *why;
        InputErrorFlags flags;
        std::string read;
    };
    // The flags stand in the order IGNBRK, IGNPAR, INPCK, PARMRK. The strings contain NULs, so
    // their lengths are given; without them they would end at the first NUL. IGNPAR alone still
    // leaves the break's NUL, hence 2 bytes. With PARMRK the good byte takes 1 and each of the
    // three errors 3, which makes 10.
    const Row rows[] = {
        {"no INPCK: errors pass as sampled; a break still reads as NUL", {}, std::string("abc\0", 4)},
        {"INPCK: a NUL for each error", {false, false, true, false}, std::string("a\0\0\0", 4)},
        {"INPCK and IGNPAR: dropped", {false, true, true, false}, std::string("a\0", 2)},
        {"INPCK, IGNPAR and IGNBRK: only the good byte", {true, true, true, false}, "a"},
        {"INPCK and PARMRK: 0xFF 0x00 before each",
         {false, false, true, true},
         std::string("a\xff\0b\xff\0c\xff\0\0", 10)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        std::string out;
        presentReceived(chars, r.flags, out);
        EXPECT_EQ(out, r.read);
    }
}

} // namespace
