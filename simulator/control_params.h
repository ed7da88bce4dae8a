// Reading a control request's params: every name known, every value of the
// right type and range, or ControlError (bad params) before anything
// changes.
#pragma once

#include <nlohmann/json_fwd.hpp>

// Refuses a name not among `names` (null after the last).
void Params_Only(const nlohmann::json &params, const char *const *names);

bool Params_Has(const nlohmann::json &params, const char *name);

// A finite number within [min, max].
double Params_Number(const nlohmann::json &params, const char *name, double min, double max);

// An integer within [min, max] (no fraction, no exponent).
long long Params_Integer(const nlohmann::json &params, const char *name, long long min,
                         long long max);

// true or false (also 1 or 0, as the panel's switches hold them).
bool Params_Bool(const nlohmann::json &params, const char *name);

const std::string &Params_String(const nlohmann::json &params, const char *name,
                                 size_t maxLength);
