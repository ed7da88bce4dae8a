// Modules private to the program: parts that bring libraries of their own
// (the windows' Qt and Qwt, the metrics server's HTTP library) and are
// loaded only when asked for, so a plain headless run maps none of them.
#pragma once

#include <string>

// Loads `file` (a module's file name): from lib/
// beside the program's bin/ in a built or copied tree, from the program's
// private directory under the library directory where installed, then by
// name. Both places are found from the program's own path: a search by name
// alone goes by the RUNPATH of whoever calls dlopen, which is not the
// program when a sanitizer's runtime stands in between.
// The handle, or null with the last loader error in `*error`.
void *LoadPrivateModule(const char *file, std::string *error);

// The address of `module`'s entry point `name`, or null.
void *PrivateModuleEntry(void *module, const char *name);
