/*
 * Collects the keys and values of one INI section, both trimmed, leaving out blank lines and those
 * that start with ; or #.
 */
#include "ini_text.h"

#include <sstream>

namespace {

std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

std::map<std::string, std::string> IniSection(const std::string &text, const std::string &section)
{
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // A section that appears twice is merged into the same map.
            inside = Trim(line.substr(1, line.size() - 2)) == section;
            continue;
        }
        size_t eq = line.find('=');
        // The first = splits the line, so "a = b=c" gives a the value "b=c"; a repeated key keeps
        // its last value.
        if (inside && eq != std::string::npos)
            values[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return values;
}
