// Read-out texts and trimming.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orvo_manips.h"

namespace {

// Checks the texts made by Orvo_FormatValueUnit and Orvo_FormatDecimal, and the trimming done by
// Zet_Trim. Two helpers call the formatters with a 64 byte buffer, expect them to return 1 and
// hand back the text, which the tables compare with the exact wording. Text that does not fit is
// tested without the helpers, since the formatter must then return 0.
std::string valueUnit(double v, const char *unit, int digits = 4)
{
    char text[64];
    EXPECT_EQ(Orvo_FormatValueUnit(v, unit, digits, text, sizeof text), 1);
    return text;
}

std::string decimal(double v)
{
    char text[64];
    EXPECT_EQ(Orvo_FormatDecimal(v, text, sizeof text), 1);
    return text;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Readout, ValueWithPrefixedUnit)
{
    // The prefix is chosen after rounding to the digits asked for. 0.99996 A is 999.96 mA, which
    // four digits round to 1000, so it moves up to 1.000 A; 999.94 mA rounds to 999.9 and stays. A
    // value that rounds to zero loses its minus sign.
    const struct {
        double value;
        const char *unit;
        const char *text;
    } cases[] = {
        {0.02367, "A", "23.67 mA"},
        {3.86, "V", "3.860 V"},
        {-3.86, "V", "-3.860 V"},
        {23.5, "\u2103", "23.50 \u2103"},
        {-10.0, "\u2103", "-10.00 \u2103"},
        {100.0, "\u2103", "100.0 \u2103"},
        {0.0, "V", "0.000 V"},
        {-0.0, "V", "0.000 V"},
        {0.99996, "A", "1.000 A"},        // rounds up across a prefix
        {0.00099996, "A", "1.000 mA"},
        {-999.96e-3, "A", "-1.000 A"},
        {9.9996, "V", "10.00 V"},         // across a digit, same width
        {999.94e-3, "A", "999.9 mA"},
        {12346.0, "V", "12.35 kV"},
        {2.5e-6, "A", "2.500 \u00B5A"},
        {4.2e-9, "A", "4.200 nA"},
        {1e-12, "A", "1.000 pA"},
        {1e-13, "A", "0.100 pA"},         // below the p range
        {-1e-17, "A", "0.000 pA"},
        {1e9, "V", "1.000 GV"},
        {1e12, "V", "1000 GV"},           // above the G range
        {1.5, "", "1.500"},
        {1500.0, nullptr, "1.500 k"},
        {kNaN, "V", "NaN V"},
        {kInf, "V", "Inf V"},
        {-kInf, "A", "-Inf A"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valueUnit(c.value, c.unit), c.text) << c.value;
}

TEST(Readout, DigitsKeepTheWidthSteady)
{
    EXPECT_EQ(valueUnit(0.02367, "A", 6), "23.6700 mA");
    EXPECT_EQ(valueUnit(0.02367, "A", 1), "20 mA");
    EXPECT_EQ(valueUnit(0.02367, "A", 0), "20 mA") << "clamped to 1";
    // The blank follows the number, so its position is the number's width: four digits and a point
    // make 5, a minus sign 6. Small values keep to this through the prefix, as -0.16 becomes
    // -160.0 mV.
    for (double v = -12.0; v < 12.0; v += 0.37) {
        const std::string text = valueUnit(v, "V");
        EXPECT_EQ(text.find(' '), (v < 0 ? 6u : 5u)) << text;
    }
}

TEST(Readout, Decimal)
{
    // Fractions are rounded to six significant digits, but whole digits are all kept: 1234567.8
    // gives 1234568, not 1.23457e+06.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {5.0, "5"},
        {0.0, "0"},
        {-0.0, "0"},
        {0.0234567891, "0.0234568"},
        {-0.05, "-0.05"},
        {1234567.8, "1234568"},
        {999999.96, "1000000"},
        {0.0001, "0.0001"},
        {1.5e-7, "1.5e-07"},
        {-2.5e15, "-2.5e+15"},
        {-999999999999999.9, "-1e+15"}, // rounds up to the exponent form
        {kNaN, "NaN"},
        {-kInf, "-Inf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decimal(c.value), c.text) << c.value;
}

TEST(Readout, TextThatDoesNotFitIsNotCut)
{
    // "23.67 mA" has 8 characters and needs a ninth byte for its NUL. The junk shows that a failed
    // call empties the buffer.
    char text[8] = "junk";
    EXPECT_EQ(Orvo_FormatValueUnit(0.02367, "A", 4, text, 8), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(Orvo_FormatValueUnit(0.02367, "A", 4, text, 0), 0);
    EXPECT_EQ(Orvo_FormatDecimal(1.0, nullptr, 8), 0);
}

TEST(Trim, RemovesWhiteSpaceAtBothEnds)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"  COM1 \r\n", "COM1"},
        {"\t\v\f:DATA?\r", ":DATA?"},
        {"a b\tc", "a b\tc"},
        {" \t\r\n\v\f", ""},
        {"", ""},
        {"x", "x"},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        // The result must be the pointer passed in, so leading blanks are removed by moving the
        // text to the front.
        EXPECT_EQ(Zet_Trim(buf.data()), buf.data());
        // Trimming does not change buf's own length, so the text is compared up to its NUL.
        EXPECT_STREQ(buf.c_str(), c.out) << '"' << c.in << '"';
    }
    EXPECT_EQ(Zet_Trim(nullptr), nullptr);
}

} // namespace
