/*
 * Reads single values out of a JSON params object and throws ControlError, naming the param, for
 * one that is missing, of the wrong type or out of range. The typed readers share Get to find the
 * value and Bad to refuse it. Nothing is stored or changed, so a caller that reads all its params
 * before acting can be refused without leaving a change half made.
 */
#include "control_params.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "orvo_control.h"

using nlohmann::json;

namespace {

// Being noreturn, it lets the readers end a path with Bad and no return value.
[[noreturn]] void Bad(const char *name, const std::string &why)
{
    throw ControlError{CONTROL_BAD_PARAMS, std::string(name) + ": " + why};
}

const json &Get(const json &params, const char *name)
{
    auto it = params.find(name);
    if (it == params.end())
        Bad(name, "missing");
    return *it;
}

// %g keeps six significant digits, so a limit of 1000000 is shown as 1e+06.
std::string Number_Text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

void Params_Only(const json &params, const char *const *names)
{
    for (auto it = params.begin(); it != params.end(); ++it) {
        bool known = false;
        for (const char *const *name = names; *name != nullptr; name++)
            known = known || it.key() == *name;
        if (!known)
            Bad(it.key().c_str(), "unknown parameter");
    }
}

bool Params_Has(const json &params, const char *name)
{
    return params.contains(name);
}

double Params_Number(const json &params, const char *name, double min, double max)
{
    const json &value = Get(params, name);
    if (!value.is_number())
        Bad(name, "must be a number");
    double number = value.get<double>();
    // NaN needs its own test, as both comparisons are false for it.
    if (!std::isfinite(number) || number < min || number > max)
        Bad(name, "must be between " + Number_Text(min) + " and " + Number_Text(max));
    return number;
}

long long Params_Integer(const json &params, const char *name, long long min, long long max)
{
    const json &value = Get(params, name);
    bool inRange = false;
    long long number = 0;
    if (value.is_number_unsigned()) {
        auto u = value.get<unsigned long long>();
        // Compared as unsigned before the cast: 18446744073709551615 would otherwise become -1 and
        // pass a range of -5 to 10.
        inRange = u <= static_cast<unsigned long long>(max) && static_cast<long long>(u) >= min;
        number = static_cast<long long>(u);
    } else if (value.is_number_integer()) {
        number = value.get<long long>();
        inRange = number >= min && number <= max;
    } else {
        Bad(name, "must be an integer");
    }
    if (!inRange)
        Bad(name, "must be between " + std::to_string(min) + " and " + std::to_string(max));
    return number;
}

bool Params_Bool(const json &params, const char *name)
{
    const json &value = Get(params, name);
    if (value.is_boolean())
        return value.get<bool>();
    // 1.0 is a floating-point value in JSON and is refused.
    if (value.is_number_integer() && (value == 0 || value == 1))
        return value == 1;
    Bad(name, "must be true or false");
}

// The reference points into `params` and lasts no longer than it does. The length counts bytes,
// not characters.
const std::string &Params_String(const json &params, const char *name, size_t maxLength)
{
    const json &value = Get(params, name);
    if (!value.is_string())
        Bad(name, "must be a string");
    const std::string &text = value.get_ref<const std::string &>();
    if (text.size() > maxLength)
        Bad(name, "longer than " + std::to_string(maxLength) + " bytes");
    return text;
}
