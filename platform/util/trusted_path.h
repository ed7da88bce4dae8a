// Whether a directory can be trusted to hold what only its user should make
// or replace (a virtual port's link, the control socket, a token file).
#pragma once

#include <string>

// True when `dir` and every directory above it belong to this user or to
// root and nobody else can write in them, a directory with the sticky bit
// (such as /tmp) excepted above the last: anyone who can rename one of them
// could put a directory of their own in its place. False with `why` set,
// naming the first directory that fails.
bool TrustedDirectoryChain(const std::string &dir, std::string *why);
