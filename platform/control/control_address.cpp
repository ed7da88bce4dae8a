// Parsing a control address: the same on every system. The sockets are
// each system's own (control_address_posix.cpp, _win.cpp).
#include "control_address.h"

#include <string>

namespace {

// Accepts one to five digits with a value of 0 to 65535 and drops leading zeros: "00080" gives
// "80", while "70000" fails. `port` is written on success alone.
bool ParsePort(const std::string &text, std::string *port)
{
    // The length test comes before std::stoi, which would throw on an empty text or on a number
    // too big for an int.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) > 65535)
        return false;
    *port = std::to_string(std::stoi(text));
    return true;
}

} // namespace

bool ParseControlAddress(const char *where, ControlAddress *address, std::string *error)
{
    std::string text = where != nullptr ? where : "";
    *address = ControlAddress{};
    // A bare "unix:" has no path, so it falls through to the error at the end.
    if (text.rfind("unix:", 0) == 0 && text.size() > 5) {
        address->unixSocket = true;
        address->path = text.substr(5);
        return true;
    }
    if (text.rfind("tcp:", 0) == 0) {
        std::string rest = text.substr(4);
        std::string port = rest;
        // The last colon splits host from port: "tcp:[::1]:80" gives "[::1]" and "80". Without a
        // colon the whole rest is the port and the host stays empty.
        size_t colon = rest.rfind(':');
        if (colon != std::string::npos) {
            address->host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            if (address->host.size() >= 2 && address->host.front() == '[' &&
                address->host.back() == ']')
                address->host = address->host.substr(1, address->host.size() - 2);
            else if (address->host.find_first_of("[]:") != std::string::npos)
                address->host.clear(), port.clear(); // a v6 address needs brackets
        }
        // An empty host is accepted when no colon was given, so "tcp:80" passes and "tcp::80" does
        // not.
        if (ParsePort(port, &address->port) && (colon == std::string::npos || !address->host.empty()))
            return true;
    }
    *error = "'" + text + "' is not unix:PATH, tcp:PORT or tcp:HOST:PORT";
    return false;
}
