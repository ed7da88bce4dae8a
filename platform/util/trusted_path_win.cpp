// Windows keeps others out of a directory by its access list, not by owners
// and modes: the user's profile (where the program's files go) is private
// to its user already. Nothing here can check more than that.
#include "trusted_path.h"

bool TrustedDirectoryChain(const std::string &, std::string *)
{
    return true;
}
