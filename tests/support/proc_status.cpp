/*
 * Reads figures about a process from the text files under /proc/<pid>, opened afresh on each call,
 * so nothing is kept between calls. A file that cannot be opened gives no lines or an empty text,
 * and a process that is gone therefore ends in the same -1 or false as a missing field.
 */
#include "proc_status.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

long StatusKb(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold blanks: count the
    // fields from the last ')'. utime and stime are the 14th and 15th.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    // Skipping the ')' and the blank after it makes the state letter the first word read, counted
    // as field 3. In "7 (a b) S 1" that is "S", and utime is the twelfth word.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; fields >> field; n++) {
        if (n == 14)
            utime = std::stoull(field);
        if (n == 15) {
            stime = std::stoull(field);
            return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    return -1.0;
}

bool MapsFile(pid_t pid, const char *name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    const std::string wanted = std::string("/") + name;
    std::string line;
    while (std::getline(in, line))
        if (line.find(wanted) != std::string::npos)
            return true;
    return false;
}
