// Fuzz target: the telnet / RFC 2217 codec of network ports. Any bytes as
// what a controller sends; the first byte says where the input is cut in
// two, as the network may cut it.
//
// Checked: decoding in two pieces gives the same answers as in one, and
// the same data unless the controller purged the receive buffer (which
// drops only what came before it in the same piece, so the whole input
// keeps a tail of what the pieces keep); the data is never longer than the input; the answers, read back as
// telnet, carry no data byte; the line stays within its ranges; any data
// escaped as a sender escapes it comes back unchanged, with no answer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvo_comport.h"
#include "telnet_codec.h"

namespace {

const LineFormat kPortLine{9600, COM_PARITY_NONE, 8, 2};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Decoded {
    std::string data;
    std::string replies;
};

void decodeInto(TelnetCodec &codec, std::string in, Decoded &out)
{
    int n = codec.decode(in.data(), static_cast<int>(in.size()), out.replies);
    check(n >= 0 && static_cast<size_t>(n) <= in.size());
    out.data.append(in, 0, static_cast<size_t>(n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char *>(bytes) + 1, size - 1);
    const size_t cut = bytes[0] % (input.size() + 1);

    TelnetCodec whole;
    whole.reset(kPortLine);
    Decoded one;
    decodeInto(whole, input, one);

    TelnetCodec split;
    split.reset(kPortLine);
    Decoded two;
    decodeInto(split, input.substr(0, cut), two);
    decodeInto(split, input.substr(cut), two);
    check(one.replies == two.replies);
    const bool purged = one.replies.find("\xff\xfa\x2c\x70\x01") != std::string::npos ||
                        one.replies.find("\xff\xfa\x2c\x70\x03") != std::string::npos;
    if (purged)
        check(two.data.size() >= one.data.size() &&
              two.data.compare(two.data.size() - one.data.size(), one.data.size(), one.data) == 0);
    else
        check(one.data == two.data);

    const LineFormat &line = whole.line();
    check(line.baud > 0);
    check(line.parity >= COM_PARITY_NONE && line.parity <= COM_PARITY_SPACE);
    check(line.dataBits >= 5 && line.dataBits <= 8);
    check(line.stopHalfBits >= 2 && line.stopHalfBits <= 4);

    // The answers are telnet commands and nothing else.
    TelnetCodec peer;
    peer.reset(kPortLine);
    Decoded echo;
    decodeInto(peer, one.replies, echo);
    check(echo.data.empty());

    // Data as a sender escapes it: every byte back, nothing to answer.
    std::string escaped;
    for (char c : input) {
        escaped += c;
        if (static_cast<unsigned char>(c) == TelnetCodec::kIac)
            escaped += c;
    }
    TelnetCodec plain;
    plain.reset(kPortLine);
    Decoded back;
    decodeInto(plain, escaped, back);
    check(back.data == input && back.replies.empty());
    return 0;
}
