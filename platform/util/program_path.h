// Where the program and the libraries it loaded live, as the system tells.
#pragma once

#include <string>

// The program's own file, absolute; empty when the system cannot tell.
std::string ProgramPath();

// The file of the module (program or shared library) that holds `address`,
// absolute and with links resolved; empty when none does.
std::string ModulePathOf(const void *address);
