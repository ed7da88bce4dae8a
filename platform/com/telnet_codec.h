// The access-server side of a telnet connection that carries a serial line:
// telnet (RFC 854) with the COM-PORT option of RFC 2217, as serial device
// servers speak it and pyserial's rfc2217:// client expects.
//
// No sockets here: the codec takes the bytes a controller sent, removes
// and answers the telnet commands among them, and leaves the data bytes.
// Escaping the instrument's data (0xFF doubled) is the sender's part.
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

class TelnetCodec {
public:
    enum : unsigned char { kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                           kSb = 250, kSe = 240 };
    enum : unsigned char { kBinary = 0, kSuppressGoAhead = 3, kComPort = 44 };

    // A new connection: nothing agreed, the line as the port is opened.
    void reset(const LineFormat &line);

    // The port was opened again with `line`: it holds for whatever the
    // controller of this connection has not set itself.
    void setPortLine(const LineFormat &line);

    // Takes the telnet commands out of `n` received bytes, in place: the
    // data bytes end up at the start of `data`, and their number is
    // returned. Answers are appended to `replies`, to go out before any
    // later data. A sequence split across calls carries over to the next.
    // A purge of the receive buffer drops the data bytes of this call that
    // came before it.
    int decode(char *data, int n, std::string &replies);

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
    enum class State : unsigned char { Data, Iac, Will, Wont, Do, Dont, Sub, SubIac };

    void afterIac(unsigned char c);
    void negotiate(State verb, unsigned char option, std::string &replies);
    bool subnegotiate(std::string &replies); // true: purge what was received
    void control(unsigned char value, std::string &replies);

    static constexpr int kSubMax = 16; // longest meaningful: 44, command, four value bytes

    State state_ = State::Data;
    unsigned char sub_[kSubMax] = {};
    int subLen_ = 0;
    bool subTooLong_ = false;
    bool ours_[3] = {};   // options we perform: BINARY, SGA, COM-PORT
    bool theirs_[3] = {}; // options the controller performs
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
