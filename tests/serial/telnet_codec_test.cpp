// The telnet / RFC 2217 side of a network port, bytes in, data and answers
// out, without sockets.
#include "orvo_comport.h"
#include "telnet_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const LineFormat kPortLine{9600, COM_PARITY_NONE, 8, 4};

// Bytes from a list of values, for telnet sequences.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// IAC SB 44 <command> <value> IAC SE, with the value given as is.
std::string comPort(int command, const std::string &value)
{
    return bytes({255, 250, 44, command}) + value + bytes({255, 240});
}

struct Decoded {
    std::string data;
    std::string replies;
};

Decoded decode(TelnetCodec &codec, std::string in)
{
    Decoded out;
    int n = codec.decode(in.data(), static_cast<int>(in.size()), out.replies);
    out.data = in.substr(0, static_cast<size_t>(n));
    return out;
}

class Codec : public ::testing::Test {
protected:
    void SetUp() override { codec.reset(kPortLine); }
    TelnetCodec codec;
};

// What pyserial's rfc2217:// client sends when it opens a port: its option
// requests, then the line settings it wants.
const std::string kClientOptions = bytes({255, 253, 1,    // DO ECHO
                                          255, 251, 3,    // WILL SGA
                                          255, 253, 3,    // DO SGA
                                          255, 253, 44,   // DO COM-PORT
                                          255, 251, 44}); // WILL COM-PORT
const std::string kServerOptions = bytes({255, 252, 1,  // WONT ECHO
                                          255, 253, 3,  // DO SGA
                                          255, 251, 3,  // WILL SGA
                                          255, 251, 44, // WILL COM-PORT
                                          255, 250, 44, 107, 0xB0, 255, 240, // modem state
                                          255, 253, 44}); // DO COM-PORT

} // namespace

TEST_F(Codec, DataPassesAndADoubledIacIsOneDataByte)
{
    Decoded d = decode(codec, std::string("*IDN?\n") + bytes({255, 255}) + "x\r\n");
    EXPECT_EQ(d.data, std::string("*IDN?\n") + bytes({255}) + "x\r\n");
    EXPECT_EQ(d.replies, "");
}

TEST_F(Codec, AnswersTheOpeningOfPyserialOnceAndRefusesUnknownOptions)
{
    Decoded d = decode(codec, kClientOptions);
    EXPECT_EQ(d.data, "");
    EXPECT_EQ(d.replies, kServerOptions);
    EXPECT_TRUE(codec.comPortAgreed());

    // Asked again: already in force, so no answer (two sides never loop).
    EXPECT_EQ(decode(codec, kClientOptions.substr(3)).replies, "");

    // Switched off, then on again: each change answered once; the modem
    // state went out once for the connection.
    EXPECT_EQ(decode(codec, bytes({255, 252, 44})).replies, bytes({255, 254, 44}));
    EXPECT_EQ(decode(codec, bytes({255, 254, 44})).replies, bytes({255, 252, 44}));
    EXPECT_FALSE(codec.comPortAgreed());
    EXPECT_EQ(decode(codec, bytes({255, 251, 44})).replies, bytes({255, 253, 44}));

    // Terminal type, window size: refused every time, never agreed.
    EXPECT_EQ(decode(codec, bytes({255, 251, 24, 255, 253, 31})).replies,
              bytes({255, 254, 24, 255, 252, 31}));
    EXPECT_EQ(decode(codec, bytes({255, 252, 24, 255, 254, 31})).replies, "");

    // A new connection starts over.
    codec.reset(kPortLine);
    EXPECT_EQ(decode(codec, kClientOptions).replies, kServerOptions);
}

TEST_F(Codec, LineSettingsAreAnsweredWithWhatIsInForceAndKept)
{
    struct Case {
        int command;
        std::string value;
        std::string answer; // the value of the server's reply (command + 100)
    };
    const Case cases[] = {
        {1, bytes({0, 1, 0xC2, 0}), bytes({0, 1, 0xC2, 0})},  // 115200
        {1, bytes({0, 0, 0, 0}), bytes({0, 1, 0xC2, 0})},     // 0: which one?
        {1, bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF})}, // 65535, 0xFF doubled both ways
        {1, bytes({0x80, 0, 0, 0}), bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF})}, // out of range: kept
        {2, bytes({5}), bytes({5})},
        {2, bytes({9}), bytes({5})}, // no such size: the one in force
        {2, bytes({0}), bytes({5})},
        {3, bytes({4}), bytes({4})}, // mark
        {3, bytes({6}), bytes({4})},
        {4, bytes({3}), bytes({3})}, // one and a half
        {4, bytes({0}), bytes({3})},
    };
    for (const Case &c : cases) {
        Decoded d = decode(codec, "a" + comPort(c.command, c.value) + "b");
        EXPECT_EQ(d.data, "ab") << c.command;
        EXPECT_EQ(d.replies, comPort(c.command + 100, c.answer)) << c.command;
    }
    LineFormat line = codec.line();
    EXPECT_EQ(line.baud, 65535);
    EXPECT_EQ(line.dataBits, 5);
    EXPECT_EQ(line.parity, COM_PARITY_MARK);
    EXPECT_EQ(line.stopHalfBits, 3);

    // The port reopened with other settings: what the controller set stays,
    // the rest follows the port.
    codec.reset(kPortLine);
    decode(codec, comPort(3, bytes({3})));
    codec.setPortLine(LineFormat{1200, COM_PARITY_ODD, 7, 2});
    line = codec.line();
    EXPECT_EQ(line.baud, 1200);
    EXPECT_EQ(line.parity, COM_PARITY_EVEN);
    EXPECT_EQ(line.dataBits, 7);
    EXPECT_EQ(line.stopHalfBits, 2);
}

TEST_F(Codec, ControlLinesStatePollsMasksAndPurges)
{
    struct Case {
        int command;
        int value;
        std::string answer;
    };
    const Case cases[] = {
        {5, 0, bytes({1})},   // flow control in force: none
        {5, 3, bytes({3})},   // hardware flow control
        {5, 0, bytes({3})},
        {5, 7, bytes({8})},   // DTR? on
        {5, 9, bytes({9})},   // DTR off
        {5, 7, bytes({9})},
        {5, 12, bytes({12})}, // RTS off
        {5, 10, bytes({12})},
        {5, 5, bytes({5})},   // break on
        {5, 4, bytes({5})},
        {5, 13, bytes({14})}, // inbound flow control: none
        {5, 99, ""},          // unknown: no answer
        {6, 0, bytes({0x60})},  // line state poll
        {7, 0, bytes({0xB0})},  // modem state poll
        {11, 0x30, bytes({0x30})},
        {12, 2, bytes({2})},    // purge what the server sends
        {12, 9, ""},
    };
    for (const Case &c : cases) {
        Decoded d = decode(codec, comPort(c.command, bytes({c.value})));
        EXPECT_EQ(d.replies, c.answer.empty() ? "" : comPort(c.command + 100, c.answer))
            << c.command << " " << c.value;
    }
    // A poll without a value, as pyserial sends it.
    EXPECT_EQ(decode(codec, comPort(7, "")).replies, comPort(107, bytes({0xB0})));

    // Purging what the server received drops the data before it, not after.
    Decoded d = decode(codec, "old" + comPort(12, bytes({1})) + "new");
    EXPECT_EQ(d.data, "new");
    d = decode(codec, "old" + comPort(12, bytes({3})) + "new");
    EXPECT_EQ(d.data, "new");
    d = decode(codec, "old" + comPort(12, bytes({2})) + "new");
    EXPECT_EQ(d.data, "oldnew");
}

// The instrument's modem outputs reach the controller once COM-PORT-OPTION
// is agreed, with the delta bits of what changed; its DTR, RTS and breaks
// are what it last set; the outputs outlive a new connection.
TEST_F(Codec, ModemOutputsAreNotifiedWithTheirChangesAndBreaksCounted)
{
    std::string replies;
    codec.setModemState(0x80 | 0x20, replies); // CTS off before agreement: kept, not sent
    EXPECT_EQ(replies, "");
    EXPECT_NE(decode(codec, kClientOptions).replies.find(comPort(107, bytes({0xA0}))),
              std::string::npos);
    const struct {
        unsigned char lines;
        std::string sent;
    } changes[] = {
        {0x80 | 0x20 | 0x40, comPort(107, bytes({0xE0}))},            // RI rises: no delta
        {0x80 | 0x10, comPort(107, bytes({0x90 | 0x01 | 0x02 | 0x04}))}, // CTS, DSR, RI ends
        {0x10, comPort(107, bytes({0x10 | 0x08}))},                    // CD
        {0x10, ""},                                                    // no change
    };
    for (const auto &c : changes) {
        replies.clear();
        codec.setModemState(c.lines, replies);
        EXPECT_EQ(replies, c.sent) << int(c.lines);
    }
    EXPECT_EQ(decode(codec, comPort(7, "")).replies, comPort(107, bytes({0x10})));

    EXPECT_TRUE(codec.dtr() && codec.rts());
    decode(codec, comPort(5, bytes({9})) + comPort(5, bytes({12})));
    EXPECT_FALSE(codec.dtr() || codec.rts());
    decode(codec, comPort(5, bytes({5})) + comPort(5, bytes({5})) + comPort(5, bytes({6})) +
                      comPort(5, bytes({5})));
    EXPECT_EQ(codec.breaks(), 2u); // a break held on is one break

    codec.reset(kPortLine);
    EXPECT_EQ(codec.modemState(), 0x10);
    EXPECT_EQ(codec.breaks(), 2u);
    EXPECT_TRUE(codec.dtr() && codec.rts());
}

TEST_F(Codec, MalformedSequencesLoseNoLaterData)
{
    struct Case {
        const char *what;
        std::string in;
        std::string data;
        std::string replies;
    };
    const std::string longSub = bytes({255, 250, 44, 1}) + std::string(200, '\x01') +
                                bytes({255, 240});
    const Case cases[] = {
        {"SE without SB", bytes({255, 240}) + "a", "a", ""},
        {"NOP, AYT, GA, BRK", bytes({255, 241, 255, 246, 255, 249, 255, 243}) + "a", "a", ""},
        {"SB cut short by a command", bytes({255, 250, 44, 1, 0, 255, 251, 44}) + "a", "a",
         bytes({255, 253, 44, 255, 250, 44, 107, 0xB0, 255, 240})},
        {"SB too long", longSub + "a", "a", ""},
        {"SB of another option", bytes({255, 250, 24, 1, 255, 240}) + "a", "a", ""},
        {"SB without command", bytes({255, 250, 44, 255, 240}) + "a", "a", ""},
        {"baud rate too short", comPort(1, bytes({0, 0})) + "a", "a", ""},
        {"server's own command", comPort(101, bytes({0, 0, 0, 1})) + "a", "a", ""},
    };
    for (const Case &c : cases) {
        TelnetCodec fresh;
        fresh.reset(kPortLine);
        Decoded d = decode(fresh, c.in);
        EXPECT_EQ(d.data, c.data) << c.what;
        EXPECT_EQ(d.replies, c.replies) << c.what;
    }
}

TEST_F(Codec, SequencesSplitAnywhereGiveTheSameResult)
{
    const std::string stream = "x" + kClientOptions + comPort(1, bytes({0, 0, 0x25, 0x80})) +
                               bytes({255, 255}) + comPort(3, bytes({3})) + "*IDN?\n" +
                               comPort(12, bytes({2})) + "y";
    TelnetCodec whole;
    whole.reset(kPortLine);
    Decoded expected = decode(whole, stream);
    ASSERT_EQ(expected.data, std::string("x") + bytes({255}) + "*IDN?\ny");

    for (size_t a = 0; a <= stream.size(); ++a) {
        for (size_t b = a; b <= stream.size(); b += 7) {
            TelnetCodec split;
            split.reset(kPortLine);
            Decoded one = decode(split, stream.substr(0, a));
            Decoded two = decode(split, stream.substr(a, b - a));
            Decoded three = decode(split, stream.substr(b));
            ASSERT_EQ(one.data + two.data + three.data, expected.data) << a << " " << b;
            ASSERT_EQ(one.replies + two.replies + three.replies, expected.replies)
                << a << " " << b;
        }
    }
}
