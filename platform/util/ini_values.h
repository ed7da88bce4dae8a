// Text forms of the INI item types.
#pragma once

#include <string>
#include <string_view>

namespace orvo::ini {

// Each parse accepts the whole text or nothing; on failure `out` is untouched.
bool parseInt(std::string_view text, int &out);
bool parseDouble(std::string_view text, double &out); // finite values only
bool parseYesNo(std::string_view text, int &out);     // 1/0, true/false, yes/no, on/off
// Copies into a char[size] field, cut at a UTF-8 character boundary.
bool parseText(std::string_view text, char *out, size_t size);

std::string formatInt(int value);
std::string formatDouble(double value); // shortest form that reads back exactly
std::string formatYesNo(int value);
// The field's text up to its NUL (or `size`), kept on one line and quoted
// where blanks at its ends would otherwise be lost.
std::string formatText(const char *value, size_t size);

// The longest prefix of `text` of at most `limit` bytes that does not split
// a UTF-8 character.
std::string_view cutUtf8(std::string_view text, size_t limit);

} // namespace orvo::ini
