// Reads "key=value" pairs of one section out of an INI text, for checks.
#pragma once

#include <map>
#include <string>

std::map<std::string, std::string> IniSection(const std::string &text, const std::string &section);
