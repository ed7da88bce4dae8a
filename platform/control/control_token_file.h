// The token file as each system keeps it (control_token_posix.cpp, _win.cpp).
#pragma once

#include <cstddef>
#include <string>

// The first line of the token file, or empty with `error` set. With `own`
// (the channel's side), only a file no other account can change or read.
std::string ReadTokenFile(const std::string &file, bool own, std::string *error);
// `size` random bytes from the system's secure source; false with `error` set.
bool RandomBytes(unsigned char *bytes, size_t size, std::string *error);
// A new token of random hexadecimal digits, or empty with `error` set.
std::string NewControlToken(std::string *error);
