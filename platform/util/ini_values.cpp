#include "ini_values.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "ini_text.h"

namespace orvo::ini {

namespace {

// from_chars takes no '+'; a file written by hand may have one.
std::string_view dropPlus(std::string_view text)
{
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    return text;
}

} // namespace

bool parseInt(std::string_view text, int &out)
{
    text = dropPlus(text);
    int value;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    out = value;
    return true;
}

bool parseDouble(std::string_view text, double &out)
{
    text = dropPlus(text);
    double value;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

bool parseYesNo(std::string_view text, int &out)
{
    for (std::string_view yes : {"1", "true", "yes", "on"})
        if (equalsIgnoreCase(text, yes)) {
            out = 1;
            return true;
        }
    for (std::string_view no : {"0", "false", "no", "off"})
        if (equalsIgnoreCase(text, no)) {
            out = 0;
            return true;
        }
    return false;
}

std::string_view cutUtf8(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

bool parseText(std::string_view text, char *out, size_t size)
{
    if (size == 0 || text.find('\0') != std::string_view::npos)
        return false;
    text = cutUtf8(text, size - 1);
    // An empty value may have no data pointer at all, which memcpy must not get.
    text.copy(out, text.size());
    out[text.size()] = '\0';
    return true;
}

std::string formatInt(int value)
{
    return std::to_string(value);
}

std::string formatDouble(double value)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string formatYesNo(int value)
{
    return value ? "1" : "0";
}

std::string formatText(const char *value, size_t size)
{
    std::string_view text(value, strnlen(value, size));
    // A field that fills its array has no NUL: keep it within the array
    // less one byte, as a read would.
    if (text.size() == size)
        text = cutUtf8(text, size - 1);
    // A line break would start a new line in the file, where it could pose
    // as another key; the value ends before it.
    text = text.substr(0, text.find_first_of("\r\n"));
    constexpr std::string_view blanks = " \t\v\f";
    const bool quote = !text.empty() &&
                       (blanks.find(text.front()) != std::string_view::npos ||
                        blanks.find(text.back()) != std::string_view::npos ||
                        (text.size() >= 2 && text.front() == '"' && text.back() == '"'));
    return quote ? '"' + std::string(text) + '"' : std::string(text);
}

} // namespace orvo::ini
