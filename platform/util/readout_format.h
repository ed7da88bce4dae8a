// The texts of the two read-outs, apart from any panel.
#pragma once

#include <string>

namespace orvo {

// Up to six significant digits in plain decimal notation, trailing zeros
// dropped ("5", "-0.0234568", "1234568"); exponent notation below 1e-4 and
// from 1e15 on ("1.5e-07"); "NaN", "Inf", "-Inf".
std::string formatDecimal(double value);

// `digits` significant digits (1 to 17), trailing zeros kept, scaled to the
// prefix from p to G that leaves one to three digits before the point, then
// a blank and the prefixed unit: "23.67 mA", "-3.860 V", "0.000 V". Below
// the p range the value shows in p with digits-1 decimals ("0.100 pA"),
// above the G range in G with more digits before the point. "NaN", "Inf",
// "-Inf" take the unit without a prefix.
std::string formatValueUnit(double value, const char *unit, int digits);

} // namespace orvo
