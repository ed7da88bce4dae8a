/*
 * Speaks telnet with RFC 2217's COM-PORT-OPTION from both ends. TelnetStream::decode takes the
 * protocol out of received bytes, agrees options through negotiate and hands each finished
 * subnegotiation to the subclass's subnegotiate. TelnetCodec is the serving side: it applies what
 * a controller asks for to its line and answers with the values in force. TelnetClient is the
 * asking side: start, then requestLine, and the server's answers fill in serverLine_. Nothing here
 * sends: bytes for the other side are appended to a string that the caller must send in order.
 */
#include "telnet_codec.h"

#include "orvo_comport.h"

#include <climits>
#include <cstdint>

namespace {

// COM-PORT-OPTION commands as the controller sends them; the server's
// answers carry the same number plus 100.
enum : unsigned char {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
    kServerOffset = 100,
};

// Bits of setByController_: the fields the controller has chosen itself, which setPortLine then
// leaves alone. The client's answered_ numbers its bits differently: there 2 is the data size and
// 4 the parity.
enum : unsigned { kBaudSet = 1, kParitySet = 2, kDataBitsSet = 4, kStopSet = 8 };

// The line is idle: both transmit registers empty.
constexpr unsigned char kLineState = 0x40 | 0x20;

// Stop sizes of RFC 2217 (1: one, 2: two, 3: one and a half) in half bits.
int stopHalfBitsOf(unsigned char code)
{
    // Code 3 and anything unexpected give 3 half bits, so a caller that must reject other codes
    // checks the range first, as TelnetCodec::subnegotiate does.
    return code == 1 ? 2 : code == 2 ? 4 : 3;
}

unsigned char stopSizeOf(int halfBits)
{
    return halfBits == 2 ? 1 : halfBits == 4 ? 2 : 3;
}

// The place of an option in the ours_, theirs_ and asked arrays, or -1 for one that is refused.
// TelnetClient::comPortRefused relies on COM-PORT-OPTION being 2.
int optionIndex(unsigned char option)
{
    switch (option) {
    case TelnetCodec::kBinary:
        return 0;
    case TelnetCodec::kSuppressGoAhead:
        return 1;
    case TelnetCodec::kComPort:
        return 2;
    default:
        return -1;
    }
}

void sendOption(std::string &replies, unsigned char verb, unsigned char option)
{
    replies += static_cast<char>(TelnetCodec::kIac);
    replies += static_cast<char>(verb);
    replies += static_cast<char>(option);
}

// IAC SB COM-PORT-OPTION <command> <value, 0xFF doubled> IAC SE
void sendComPort(std::string &replies, unsigned char command, const unsigned char *value,
                 int len)
{
    replies += static_cast<char>(TelnetCodec::kIac);
    replies += static_cast<char>(TelnetCodec::kSb);
    replies += static_cast<char>(TelnetCodec::kComPort);
    replies += static_cast<char>(command);
    for (int i = 0; i < len; ++i) {
        replies += static_cast<char>(value[i]);
        // An undoubled 0xFF would read as the start of a command and break off the value. Rate
        // 65280 is 00 00 FF 00 and travels as 00 00 FF FF 00.
        if (value[i] == TelnetCodec::kIac)
            replies += static_cast<char>(TelnetCodec::kIac);
    }
    replies += static_cast<char>(TelnetCodec::kIac);
    replies += static_cast<char>(TelnetCodec::kSe);
}

void sendComPort(std::string &replies, unsigned char command, unsigned char value)
{
    sendComPort(replies, command, &value, 1);
}

// A rate as SET-BAUDRATE carries it: four bytes, most significant first.
void sendBaud(std::string &out, unsigned char command, int baud)
{
    const auto b = static_cast<uint32_t>(baud);
    // 9600 is 0x2580 and goes out as 00 00 25 80; baudOf puts it together again.
    const unsigned char bytes[4] = {static_cast<unsigned char>(b >> 24),
                                    static_cast<unsigned char>(b >> 16),
                                    static_cast<unsigned char>(b >> 8),
                                    static_cast<unsigned char>(b)};
    sendComPort(out, command, bytes, 4);
}

uint32_t baudOf(const unsigned char *value)
{
    return (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) | (uint32_t{value[2]} << 8) |
           uint32_t{value[3]};
}

} // namespace

void TelnetCodec::reset(const LineFormat &line)
{
    // The modem lines belong to the port and the break count runs on across controllers, so both
    // outlive the reset. Everything else, half-read telnet commands and agreed options included,
    // starts over for the new controller.
    const unsigned char modem = modem_;
    const unsigned breaks = breaks_;
    *this = TelnetCodec{};
    modem_ = modem;
    breaks_ = breaks;
    port_ = line;
    line_ = line;
    outboundFlow_ = 1; // no flow control
    inboundFlow_ = 14; // none inbound
    dtrOn_ = true;
    rtsOn_ = true;
}

void TelnetCodec::setPortLine(const LineFormat &line)
{
    port_ = line;
    // Field by field: if the controller asked only for 19200 baud and the port is set to 9600 7E1,
    // the line becomes 19200 7E1.
    if (!(setByController_ & kBaudSet))
        line_.baud = line.baud;
    if (!(setByController_ & kParitySet))
        line_.parity = line.parity;
    if (!(setByController_ & kDataBitsSet))
        line_.dataBits = line.dataBits;
    if (!(setByController_ & kStopSet))
        line_.stopHalfBits = line.stopHalfBits;
}

// Works in place: each byte read yields at most one byte of data, so `out` never overtakes `i`.
// The state is kept between calls, so a command may be split anywhere across two receives. The
// bytes 'A' FF FF 'B' come out as 'A' FF 'B', and 3 is returned.
int TelnetStream::decode(char *data, int n, std::string &replies)
{
    int out = 0;
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        switch (state_) {
        case State::Data:
            if (c == kIac)
                state_ = State::Iac;
            else
                data[out++] = static_cast<char>(c);
            break;
        case State::Iac:
            if (c == kIac) {
                data[out++] = static_cast<char>(c);
                state_ = State::Data;
            } else {
                afterIac(c);
            }
            break;
        case State::Will:
        case State::Wont:
        case State::Do:
        case State::Dont:
            negotiate(state_, c, replies);
            state_ = State::Data;
            break;
        case State::Sub:
            if (c == kIac) {
                state_ = State::SubIac;
            } else if (subLen_ < kSubMax) {
                sub_[subLen_++] = c;
            } else {
                // Collecting goes on to the closing IAC SE, but the whole subnegotiation is then
                // ignored: acting on its first kSubMax bytes could apply a cut-off value.
                subTooLong_ = true;
            }
            break;
        case State::SubIac:
            if (c == kSe) {
                // True means the other side purged its data: what this call has decoded so far is
                // dropped, while bytes after the command are kept. Data returned by earlier calls
                // is out of reach here.
                if (!subTooLong_ && subnegotiate(sub_, subLen_, replies))
                    out = 0;
                state_ = State::Data;
            } else if (c == kIac) {
                // A doubled 0xFF inside a value counts as one byte and meets the same limit as any
                // other.
                if (subLen_ < kSubMax)
                    sub_[subLen_++] = c;
                else
                    subTooLong_ = true;
                state_ = State::Sub;
            } else {
                // Any other command ends a subnegotiation that never got
                // its IAC SE; what was collected is dropped.
                afterIac(c);
            }
            break;
        }
    }
    return out;
}

// Picks the state for the byte after IAC. The four negotiation verbs wait for their option byte,
// and SB starts with an empty buffer, so nothing of an abandoned subnegotiation leaks into the
// next.
void TelnetStream::afterIac(unsigned char c)
{
    switch (c) {
    case kWill:
        state_ = State::Will;
        break;
    case kWont:
        state_ = State::Wont;
        break;
    case kDo:
        state_ = State::Do;
        break;
    case kDont:
        state_ = State::Dont;
        break;
    case kSb:
        subLen_ = 0;
        subTooLong_ = false;
        state_ = State::Sub;
        break;
    default: // NOP, go-ahead, break, are-you-there and the like: nothing to do
        state_ = State::Data;
        break;
    }
}

void TelnetStream::negotiate(State verb, unsigned char option, std::string &replies)
{
    // WILL and WONT are about the other side, answered with DO or DONT; DO
    // and DONT about ours, answered with WILL or WONT.
    const bool theirs = verb == State::Will || verb == State::Wont;
    const bool enable = verb == State::Will || verb == State::Do;
    bool *agreed = theirs ? theirs_ : ours_;
    bool *asked = theirs ? askedTheirs_ : askedOurs_;
    const unsigned char yes = theirs ? kDo : kWill;
    const unsigned char no = theirs ? kDont : kWont;
    int i = optionIndex(option);
    // Answer only a change that is no answer to our own request, so two
    // sides that both answer never loop; an option we do not know is
    // refused whenever it is asked for.
    if (i < 0) {
        if (enable)
            sendOption(replies, no, option);
    } else if (asked[i]) {
        // The answer to our request: recorded, not replied to. Clearing the mark makes the next
        // verb for this option count as the other side's own wish, which is answered if it changes
        // anything.
        asked[i] = false;
        agreed[i] = enable;
    } else if (agreed[i] != enable) {
        // An unasked WILL BINARY gets DO BINARY the first time; a repeat finds the option agreed
        // already and gets nothing.
        agreed[i] = enable;
        sendOption(replies, enable ? yes : no, option);
    }
    // Called after every verb, refused options and repeats included, so an override has to check
    // for itself what has been agreed.
    negotiated(option, replies);
}

// `option` must be one that optionIndex knows, since the index is used unchecked. The mark lets
// negotiate recognise the reply as an answer.
void TelnetStream::ask(unsigned char verb, unsigned char option, std::string &out)
{
    const int i = optionIndex(option);
    (verb == kDo ? askedTheirs_ : askedOurs_)[i] = true;
    sendOption(out, verb, option);
}

void TelnetStream::escape(const char *data, int count, std::string &out)
{
    out.reserve(out.size() + static_cast<size_t>(count));
    for (const char *p = data; p < data + count; ++p) {
        out += *p;
        if (static_cast<unsigned char>(*p) == kIac)
            out += *p;
    }
}

void TelnetCodec::negotiated(unsigned char option, std::string &replies)
{
    // The controller learns the modem lines once the option is agreed, without waiting for a
    // change. modemSent_ keeps later verbs for the option from repeating the notice.
    if (option == kComPort && comPortAgreed() && !modemSent_) {
        modemSent_ = true;
        sendComPort(replies, kNotifyModemState + kServerOffset, modem_);
    }
}

void TelnetCodec::setModemState(unsigned char lines, std::string &replies)
{
    // The high four bits are the lines themselves, the low four the deltas, which are worked out
    // here. From 0x00 to 0x30, CTS and DSR changed, so the notice carries 0x33.
    lines &= 0xF0;
    const unsigned char changed = lines ^ modem_;
    // Delta bits: CTS, DSR, a ring's trailing edge, CD.
    unsigned char deltas = ((changed & 0x10) ? 0x01 : 0) | ((changed & 0x20) ? 0x02 : 0) |
                           ((changed & 0x40) && !(lines & 0x40) ? 0x04 : 0) |
                           ((changed & 0x80) ? 0x08 : 0);
    // Stored without deltas and even before the option is agreed, so that negotiated and a later
    // poll report the current lines and no old change.
    modem_ = lines;
    if (changed && comPortAgreed())
        sendComPort(replies, kNotifyModemState + kServerOffset,
                    static_cast<unsigned char>(lines | deltas));
}

// Returns true only for a purge that covers the receive buffer, which makes decode drop its data.
// A setting out of range changes nothing but is still answered, with the value in force; one of
// the wrong length gets no answer.
bool TelnetCodec::subnegotiate(const unsigned char *sub, int subLen, std::string &replies)
{
    if (subLen < 2 || sub[0] != kComPort)
        return false;
    const unsigned char command = sub[1];
    const unsigned char *value = sub + 2;
    const int len = subLen - 2;
    const auto answer = static_cast<unsigned char>(command + kServerOffset);
    switch (command) {
    case kSetBaudRate: {
        if (len != 4)
            return false;
        uint32_t baud = baudOf(value);
        // Rate 0 changes nothing, so it serves as a query; rates above INT_MAX would not fit
        // line_.baud.
        if (baud != 0 && baud <= INT_MAX) {
            line_.baud = static_cast<int>(baud);
            setByController_ |= kBaudSet;
        }
        sendBaud(replies, answer, line_.baud);
        return false;
    }
    case kSetDataSize:
        if (len != 1)
            return false;
        if (value[0] >= 5 && value[0] <= 8) {
            line_.dataBits = value[0];
            setByController_ |= kDataBitsSet;
        }
        sendComPort(replies, answer, static_cast<unsigned char>(line_.dataBits));
        return false;
    case kSetParity:
        if (len != 1)
            return false;
        // RFC 2217 counts NONE ODD EVEN MARK SPACE from 1, the driver from 0.
        if (value[0] >= 1 && value[0] <= 5) {
            // EVEN arrives as 3, is stored as 2 and is answered as 3 again.
            line_.parity = value[0] - 1 + COM_PARITY_NONE;
            setByController_ |= kParitySet;
        }
        sendComPort(replies, answer, static_cast<unsigned char>(line_.parity + 1));
        return false;
    case kSetStopSize:
        if (len != 1)
            return false;
        if (value[0] >= 1 && value[0] <= 3) {
            line_.stopHalfBits = stopHalfBitsOf(value[0]);
            setByController_ |= kStopSet;
        }
        sendComPort(replies, answer, stopSizeOf(line_.stopHalfBits));
        return false;
    case kSetControl:
        if (len == 1)
            control(value[0], replies);
        return false;
    case kNotifyLineState:
        sendComPort(replies, answer, kLineState);
        return false;
    case kNotifyModemState:
        sendComPort(replies, answer, modem_);
        return false;
    case kSetLineStateMask:
    case kSetModemStateMask:
        if (len == 1)
            sendComPort(replies, answer, value[0]);
        return false;
    case kPurgeData:
        if (len != 1 || value[0] < 1 || value[0] > 3)
            return false;
        sendComPort(replies, answer, value[0]);
        // 1: the receive buffer, 3: both. What the instrument wrote is on
        // the network already: nothing of it can be taken back.
        return (value[0] & 1) != 0;
    default:
        return false;
    }
}

// Queries answer with the code of the present state and return; settings leave the switch and are
// confirmed by echoing their own code. An unknown code gets no answer.
void TelnetCodec::control(unsigned char value, std::string &replies)
{
    const unsigned char answer = kSetControl + kServerOffset;
    switch (value) {
    case 0: // which outbound flow control
        sendComPort(replies, answer, outboundFlow_);
        return;
    case 1: // none, XON/XOFF, hardware, DCD, DSR
    case 2:
    case 3:
    case 17:
    case 19:
        outboundFlow_ = value;
        break;
    case 4: // break state?
        sendComPort(replies, answer, breakOn_ ? 5 : 6);
        return;
    case 5:
    case 6:
        // Only the step from off to on counts, so the codes 5, 5, 6, 5 make two breaks.
        if (value == 5 && !breakOn_)
            breaks_++;
        breakOn_ = value == 5;
        break;
    case 7: // DTR?
        sendComPort(replies, answer, dtrOn_ ? 8 : 9);
        return;
    case 8:
    case 9:
        dtrOn_ = value == 8;
        break;
    case 10: // RTS?
        sendComPort(replies, answer, rtsOn_ ? 11 : 12);
        return;
    case 11:
    case 12:
        rtsOn_ = value == 11;
        break;
    case 13: // which inbound flow control
        sendComPort(replies, answer, inboundFlow_);
        return;
    case 14: // none, XON/XOFF, hardware, DTR inbound
    case 15:
    case 16:
    case 18:
        inboundFlow_ = value;
        break;
    default:
        return;
    }
    sendComPort(replies, answer, value);
}

void TelnetClient::start(std::string &out)
{
    *this = TelnetClient{};
    // Each request is marked as asked before any reply can come, so the server's replies are taken
    // as answers and not answered in turn.
    ask(kWill, kBinary, out);
    ask(kDo, kBinary, out);
    ask(kWill, kSuppressGoAhead, out);
    ask(kDo, kSuppressGoAhead, out);
    ask(kWill, kComPort, out);
}

bool TelnetClient::comPortRefused() const
{
    // False while the answer is still due, since the asked mark stays set until then. True once
    // the server said DONT, also if it had agreed before.
    return !ours_[2] && !askedOurs_[2];
}

void TelnetClient::requestLine(const LineFormat &line, std::string &out)
{
    // Cleared before asking, so the bits show which fields the server has answered since; all four
    // make 15.
    answered_ = 0;
    sendBaud(out, kSetBaudRate, line.baud);
    sendComPort(out, kSetDataSize, static_cast<unsigned char>(line.dataBits));
    sendComPort(out, kSetParity, static_cast<unsigned char>(line.parity - COM_PARITY_NONE + 1));
    sendComPort(out, kSetStopSize, stopSizeOf(line.stopHalfBits));
    // The port's record has no flow control: none, and DTR and RTS on, as
    // a serial port opened without it has them.
    for (unsigned char control : {1, 8, 11})
        sendComPort(out, kSetControl, control);
}

bool TelnetClient::subnegotiate(const unsigned char *sub, int subLen, std::string &)
{
    // At least one value byte must follow, because most cases read value[0] unchecked. Answers are
    // numbered from 100 up: 101 is the reply to command 1, the rate.
    if (subLen < 3 || sub[0] != kComPort || sub[1] < kServerOffset)
        return false;
    const int command = sub[1] - kServerOffset;
    const unsigned char *value = sub + 2;
    const int len = subLen - 2;
    switch (command) {
    case kSetBaudRate:
        if (len == 4) {
            // What the server reports is kept, not what was asked: it may have refused the rate
            // and answered with its own.
            serverLine_.baud = static_cast<int>(baudOf(value));
            answered_ |= 1;
        }
        break;
    case kSetDataSize:
        serverLine_.dataBits = value[0];
        answered_ |= 2;
        break;
    case kSetParity:
        serverLine_.parity = value[0] - 1 + COM_PARITY_NONE;
        answered_ |= 4;
        break;
    case kSetStopSize:
        serverLine_.stopHalfBits = stopHalfBitsOf(value[0]);
        answered_ |= 8;
        break;
    case kNotifyModemState:
        modem_ = value[0];
        break;
    default: // control, line state, flow control, purge: nothing the port keeps
        break;
    }
    // The client never has decode drop data, whatever the server sends.
    return false;
}
