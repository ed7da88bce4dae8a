// Where the control channel listens: SPEC parsed, the socket made.
#pragma once

#include <string>

struct ControlAddress {
    bool unixSocket = false; // unix:PATH, else tcp:
    std::string path; // unix:PATH
    std::string host; // tcp: the address, without brackets
    std::string port; // tcp: decimal
};

// Parses "unix:PATH", "tcp:PORT", "tcp:HOST:PORT" or "tcp:[V6]:PORT".
bool ParseControlAddress(const char *where, ControlAddress *address, std::string *error);

// A listening, non-blocking socket, or -1 with `error` set. `where` gets
// the address as a SPEC (the port chosen when 0 was asked for), and
// `exposed` whether a TCP address is reachable from other machines.
int ListenControl(const ControlAddress &address, std::string *where, bool *exposed,
                  std::string *error);

// The identity of the Unix socket at `path` (0: none), so that only the
// socket this process made is ever removed.
unsigned long ControlSocketId(const std::string &path);
void UnlinkControlSocket(const std::string &path, unsigned long id);

// A blocking socket connected to `address` (`where` as given, for errors),
// or -1 with `error` set.
int ConnectControlSocket(const char *where, const ControlAddress &address, std::string *error);
