// Method params checked against their table, and the same tables described
// as OpenRPC, so what rpc.discover says is what the checks enforce.
#include <nlohmann/json.hpp>

#include "orvo_control.h"

#include <cmath>
#include <cstdio>

using nlohmann::json;

namespace {

// Integers avoid %g, which keeps six digits: 1048576 would read "1.04858e+06" in an error message.
std::string Number_Text(double value, ControlParamType type)
{
    char text[32];
    if (type == CONTROL_INTEGER)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The callback gets the table's limits already filled in, so it may change one and leave the
// other. Check and Schema both come through here, so a limit that changes at run time is enforced
// and described alike.
void Range(const ControlParam &p, double *min, double *max)
{
    *min = p.min;
    *max = p.max;
    if (p.range != nullptr)
        p.range(min, max);
}

// Returns if the value passes and throws through ControlBadParam if not.
void Check(const ControlParam &p, const json &value)
{
    double min = 0.0, max = 0.0;
    Range(p, &min, &max);
    switch (p.type) {
    case CONTROL_BOOLEAN:
        // 0 and 1 also pass as booleans, but 1.0 does not, as the parser stores it as a
        // floating-point number.
        if (!value.is_boolean() && !(value.is_number_integer() && (value == 0 || value == 1)))
            ControlBadParam(p.name, "must be true or false");
        return;
    case CONTROL_STRING:
        if (!value.is_string())
            ControlBadParam(p.name, "must be a string");
        // For a string, max is its length in bytes, not characters: "é" in UTF-8 counts as 2.
        if (value.get_ref<const std::string &>().size() > static_cast<size_t>(max))
            ControlBadParam(p.name, "longer than " + Number_Text(max, CONTROL_INTEGER) + " bytes");
        return;
    case CONTROL_INTEGER:
        // Goes by how the number was written: 3 passes, 3.0 and 3e0 do not.
        if (!value.is_number_integer())
            ControlBadParam(p.name, "must be an integer");
        break;
    case CONTROL_NUMBER:
        if (!value.is_number())
            ControlBadParam(p.name, "must be a number");
        break;
    }
    // Integers beyond 2^53 round, but every range here is narrower.
    double number = value.get<double>();
    // With a min of 0, the value 0 is refused here, though the inclusive test below would let it
    // through.
    if (p.minExclusive && !(number > min))
        ControlBadParam(p.name, "must be above " + Number_Text(min, p.type));
    if (!std::isfinite(number) || number < min || number > max)
        ControlBadParam(p.name, "must be between " + Number_Text(min, p.type) + " and " +
                        Number_Text(max, p.type));
}

json Schema(const ControlParam &p)
{
    double min = 0.0, max = 0.0;
    Range(p, &min, &max);
    switch (p.type) {
    case CONTROL_BOOLEAN:
        return {{"type", "boolean"}};
    case CONTROL_STRING:
        return {{"type", "string"}, {"maxLength", static_cast<long long>(max)}};
    case CONTROL_INTEGER:
        return {{"type", "integer"},
                {"minimum", static_cast<long long>(min)},
                {"maximum", static_cast<long long>(max)}};
    case CONTROL_NUMBER:
        break;
    }
    json schema = {{"type", "number"}, {"maximum", max}};
    // The limit goes under the keyword that matches the test in Check: exclusiveMinimum where min
    // itself is refused, minimum where it is allowed.
    schema[p.minExclusive ? "exclusiveMinimum" : "minimum"] = min;
    return schema;
}

} // namespace

// Never returns, so the checks need no return after calling it. Name and rule are also kept apart
// from the message, and the error reply carries them as its data.
void ControlBadParam(const std::string &name, const std::string &rule)
{
    throw ControlError{CONTROL_BAD_PARAMS, name + ": " + rule, name, rule};
}

// `params` must be a JSON object, since the loop asks for keys. The table ends at an entry with a
// null name, and a null table means that no parameters are taken, so any key is unknown.
void ControlCheckParams(const json &params, const ControlParam *table)
{
    for (auto it = params.begin(); it != params.end(); ++it) {
        const ControlParam *p = table;
        while (p != nullptr && p->name != nullptr && it.key() != p->name)
            p++;
        if (p == nullptr || p->name == nullptr)
            ControlBadParam(it.key(), "unknown parameter");
        Check(*p, it.value());
    }
    // Runs after the given values were checked, so a wrong value is reported before a missing one.
    // An explicit null counts as given, but Check has already refused it, as no type accepts null.
    for (const ControlParam *p = table; p != nullptr && p->name != nullptr; p++)
        if (p->required && !params.contains(p->name))
            ControlBadParam(p->name, "missing");
}

// Keeps the table's order; a null table gives an empty array rather than null.
json ControlDescribeParams(const ControlParam *table)
{
    json list = json::array();
    for (const ControlParam *p = table; p != nullptr && p->name != nullptr; p++)
        list.push_back({{"name", p->name},
                        {"summary", p->summary},
                        {"required", p->required},
                        {"schema", Schema(*p)}});
    return list;
}

json ControlDiscover(const ControlMethod *methods, size_t count, const char *title,
                     const char *version)
{
    json list = json::array();
    for (size_t i = 0; i < count; i++) {
        // A method with its own describe function speaks for itself, and AnswerOne does not check
        // its params against a table either; for the others, the table serves both uses.
        const ControlMethod &m = methods[i];
        list.push_back({{"name", m.name},
                        {"summary", m.summary},
                        {"paramStructure", "by-name"},
                        {"params", m.describe != nullptr ? m.describe()
                                                         : ControlDescribeParams(m.params)},
                        {"result", {{"name", "result"}, {"schema", json::object()}}}});
    }
    return {{"openrpc", "1.2.6"},
            {"info", {{"title", title}, {"version", version}}},
            {"methods", std::move(list)}};
}
