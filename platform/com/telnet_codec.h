// Both sides of a telnet connection that carries a serial line: telnet
// (RFC 854) with the COM-PORT option of RFC 2217. TelnetCodec is the access
// server's side, as serial device servers speak it and pyserial's
// rfc2217:// client expects; TelnetClient the client's, as pyserial's
// rfc2217:// speaks it.
//
// No sockets here: a side takes the bytes the other sent, removes and
// answers the telnet commands among them, and leaves the data bytes.
// Escaping the data one sends (0xFF doubled) is the sender's part
// (TelnetStream::escape).
//
// The server's side:
//
// What it agrees to: BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION, in
// either direction; every other option is refused. Once COM-PORT-OPTION is
// agreed it sends the modem state once. It answers SET-BAUDRATE, -DATASIZE,
// -PARITY, -STOPSIZE with the value now in force (what was asked when it
// can be kept, the current one for 0 or a value out of range), SET-CONTROL
// and PURGE-DATA with what was asked, and polls of the line and modem
// states with those states. FLOWCONTROL-SUSPEND and -RESUME are taken and
// ignored: the instrument's output is small and the network paces it.
#pragma once

#include "line_format.h"

#include <string>

// What both sides share: the byte stream's commands and the agreement on
// the three options either side performs (BINARY, SUPPRESS-GO-AHEAD,
// COM-PORT-OPTION; every other option is refused).
class TelnetStream {
public:
    enum : unsigned char { kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                           kSb = 250, kSe = 240 };
    enum : unsigned char { kBinary = 0, kSuppressGoAhead = 3, kComPort = 44 };

    virtual ~TelnetStream() = default;

    // Takes the telnet commands out of `n` received bytes, in place: the
    // data bytes end up at the start of `data`, and their number is
    // returned. Answers are appended to `replies`, to go out before any
    // later data. A sequence split across calls carries over to the next.
    // A subnegotiation that purges the receive buffer drops the data bytes
    // of this call that came before it.
    int decode(char *data, int n, std::string &replies);

    // Appends `count` data bytes as they go on the connection: each 0xFF
    // doubled.
    static void escape(const char *data, int count, std::string &out);

protected:
    enum class State : unsigned char { Data, Iac, Will, Wont, Do, Dont, Sub, SubIac };

    // Asks the other side to agree (`verb` kWill or kDo) to an option; its
    // answer is taken as one and not answered again.
    void ask(unsigned char verb, unsigned char option, std::string &out);

    // A side's own part after an option was negotiated (agreed or not).
    virtual void negotiated(unsigned char option, std::string &replies)
    {
        (void)option, (void)replies;
    }
    // A complete subnegotiation, `len` bytes; true: purge what was received.
    virtual bool subnegotiate(const unsigned char *sub, int len, std::string &replies) = 0;

    bool ours_[3] = {};   // options we perform: BINARY, SGA, COM-PORT
    bool theirs_[3] = {}; // options the other side performs
    bool askedOurs_[3] = {}; // asked, not yet answered
    bool askedTheirs_[3] = {};

private:
    void afterIac(unsigned char c);
    void negotiate(State verb, unsigned char option, std::string &replies);

    static constexpr int kSubMax = 16; // longest meaningful: 44, command, four value bytes

    State state_ = State::Data;
    unsigned char sub_[kSubMax] = {};
    int subLen_ = 0;
    bool subTooLong_ = false;
};

class TelnetCodec : public TelnetStream {
public:
    // A new connection: nothing agreed, the line as the port is opened.
    void reset(const LineFormat &line);

    // The port was opened again with `line`: it holds for whatever the
    // controller of this connection has not set itself.
    void setPortLine(const LineFormat &line);

    // The line the controller asked for, field by field, else the port's.
    const LineFormat &line() const { return line_; }

    // Whether the controller agreed to COM-PORT-OPTION in either direction.
    bool comPortAgreed() const { return ours_[2] || theirs_[2]; }

    // The instrument's modem outputs as RFC 2217 numbers them (CD 0x80, RI
    // 0x40, DSR 0x20, CTS 0x10); all but RI on until set. A change is told
    // to the controller (NOTIFY-MODEMSTATE, with the delta bits) once
    // COM-PORT-OPTION is agreed. Kept from one connection to the next.
    void setModemState(unsigned char lines, std::string &replies);
    unsigned char modemState() const { return modem_; }

    // The controller's DTR and RTS (SET-CONTROL; on when it connects), and
    // how many breaks it has begun since the port opened.
    bool dtr() const { return dtrOn_; }
    bool rts() const { return rtsOn_; }
    unsigned breaks() const { return breaks_; }
    // Whether the controller asked for RTS/CTS flow control (SET-CONTROL 3
    // or 16).
    bool hardwareFlow() const { return outboundFlow_ == 3 || inboundFlow_ == 16; }

private:
    void negotiated(unsigned char option, std::string &replies) override;
    bool subnegotiate(const unsigned char *sub, int len, std::string &replies) override;
    void control(unsigned char value, std::string &replies);

    bool modemSent_ = false;
    LineFormat port_ = {};
    LineFormat line_ = {};
    unsigned setByController_ = 0; // bits: baud, parity, data bits, stop bits
    unsigned char outboundFlow_ = 0;
    unsigned char inboundFlow_ = 0;
    bool breakOn_ = false;
    bool dtrOn_ = false;
    bool rtsOn_ = false;
    unsigned char modem_ = 0x80 | 0x20 | 0x10;
    unsigned breaks_ = 0;
};

// The client's side, for a controller that reaches a serial line through
// an access server (or an instrument that serves one): it asks for BINARY
// and SUPPRESS-GO-AHEAD both ways and offers COM-PORT-OPTION, sets the
// line as a serial port is opened (rate, data size, parity, stop size, no
// flow control, DTR and RTS on), and keeps the server's answers and modem
// state.
class TelnetClient : public TelnetStream {
public:
    // A new connection: appends the options asked for to `out`.
    void start(std::string &out);

    // Appends the requests that set the line to `line` to `out`; the
    // answers to them are awaited anew.
    void requestLine(const LineFormat &line, std::string &out);

    // Whether the server agreed to COM-PORT-OPTION, or refused it.
    bool comPortAgreed() const { return ours_[2]; }
    bool comPortRefused() const;

    // Whether the server answered the four settings last requested, and
    // what it holds now (its answers, field by field).
    bool lineAnswered() const { return answered_ == 0xF; }
    const LineFormat &serverLine() const { return serverLine_; }

    // The server's modem state as it last told it (CD 0x80, RI 0x40, DSR
    // 0x20, CTS 0x10); 0 until it does.
    unsigned char modemState() const { return modem_ & 0xF0; }

private:
    bool subnegotiate(const unsigned char *sub, int len, std::string &replies) override;

    unsigned answered_ = 0; // bits: baud, data bits, parity, stop bits
    LineFormat serverLine_ = {};
    unsigned char modem_ = 0;
};
