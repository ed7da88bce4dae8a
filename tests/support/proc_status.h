// What the kernel tells about a running process: its memory and CPU time.
#pragma once

#include <sys/types.h>

// A "kB" field of /proc/<pid>/status (e.g. "VmRSS"); -1 when unreadable.
long StatusKb(pid_t pid, const char *field);

// User plus system CPU time of the whole process, all threads, in seconds
// (clock-tick resolution); -1 when unreadable.
double CpuSeconds(pid_t pid);

// Whether the process has a file mapped whose name starts with `name`
// (e.g. "libQt5Widgets"): a shared library it loaded.
bool MapsFile(pid_t pid, const char *name);
