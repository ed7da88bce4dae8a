#include "readout_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "orvo_manips.h"

namespace orvo {

namespace {

std::string toChars(double value, std::chars_format fmt, int precision)
{
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, fmt, precision);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// "1.250000" -> "1.25", "3.000" -> "3"; only in a number that has a point.
void dropTrailingZeros(std::string &s, size_t end)
{
    if (s.find('.') >= end)
        return;
    size_t cut = end;
    while (s[cut - 1] == '0')
        --cut;
    if (s[cut - 1] == '.')
        --cut;
    s.erase(cut, end - cut);
}

std::string nonFinite(double value)
{
    return std::isnan(value) ? "NaN" : (value < 0 ? "-Inf" : "Inf");
}

const char *prefixFor(int exponent)
{
    switch (exponent) {
    case -12: return "p";
    case -9: return "n";
    case -6: return "\u00B5";
    case -3: return "m";
    case 3: return "k";
    case 6: return "M";
    case 9: return "G";
    default: return "";
    }
}

// Rounding to few decimals can leave "-0.000"; zero has no sign.
void dropNegativeZero(std::string &s)
{
    if (!s.empty() && s[0] == '-' && s.find_first_of("123456789") == std::string::npos)
        s.erase(0, 1);
}

} // namespace

std::string formatDecimal(double value)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    if (value == 0)
        return "0";
    // Round once, to six significant digits: the exponent of the rounded
    // value picks the notation and the decimals, so a value that rounds up
    // across a power of ten (999999999999999.9) keeps six digits at most.
    std::string sci = toChars(value, std::chars_format::scientific, 5);
    const size_t e = sci.find('e');
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    if (exponent < -4 || exponent >= 15) {
        dropTrailingZeros(sci, e);
        return sci;
    }
    std::string s = toChars(value, std::chars_format::fixed, std::max(0, 5 - exponent));
    dropTrailingZeros(s, s.size());
    dropNegativeZero(s);
    return s;
}

std::string formatValueUnit(double value, const char *unit, int digits)
{
    digits = std::clamp(digits, 1, 17);
    const std::string unitText = unit ? unit : "";
    const auto withUnit = [&](std::string number, const char *prefix) {
        const std::string suffix = prefix + unitText;
        return suffix.empty() ? number : number + ' ' + suffix;
    };
    if (!std::isfinite(value))
        return withUnit(nonFinite(value), "");
    const std::string zeros(static_cast<size_t>(digits - 1), '0');
    if (value == 0)
        return withUnit(digits > 1 ? "0." + zeros : "0", "");

    // Round once, to the significant digits, and place the point after: a
    // value that rounds up across a prefix (999.96 m) lands in the next one.
    const std::string sci = toChars(value, std::chars_format::scientific, digits - 1);
    const size_t e = sci.find('e');
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    std::string mantissa;
    for (size_t i = 0; i < e; ++i)
        if (sci[i] >= '0' && sci[i] <= '9')
            mantissa += sci[i];

    int exp3 = (exponent >= 0 ? exponent : exponent - 2) / 3 * 3;
    if (exp3 < -12) {
        std::string s = toChars(value * 1e12, std::chars_format::fixed, digits - 1);
        dropNegativeZero(s);
        return withUnit(s, prefixFor(-12));
    }
    exp3 = std::min(exp3, 9);
    const size_t intDigits = static_cast<size_t>(exponent - exp3 + 1);
    if (mantissa.size() < intDigits)
        mantissa.append(intDigits - mantissa.size(), '0');
    std::string s = value < 0 ? "-" : "";
    s += mantissa.substr(0, intDigits);
    if (mantissa.size() > intDigits)
        s += '.' + mantissa.substr(intDigits);
    return withUnit(s, prefixFor(exp3));
}

} // namespace orvo

namespace {

int copyOut(const std::string &s, char *text, size_t size)
{
    if (!text || size == 0)
        return 0;
    if (s.size() >= size) {
        text[0] = '\0';
        return 0;
    }
    std::memcpy(text, s.c_str(), s.size() + 1);
    return 1;
}

} // namespace

int Orvo_FormatDecimal(double value, char *text, size_t size)
{
    return copyOut(orvo::formatDecimal(value), text, size);
}

int Orvo_FormatValueUnit(double value, const char *unit, int digits, char *text, size_t size)
{
    return copyOut(orvo::formatValueUnit(value, unit, digits), text, size);
}
