#pragma once
// The two per-tool billing defaults of the proxy configuration rows and how
// a value given for them is checked before it is stored.

#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace velmora::database {

// The trimmed text when it is exactly "request" or "response"; otherwise
// the localized "error.invalidPricingMode" quoting the value as given.
base::Result<std::string> validate_pricing_model_source(std::string_view value);

// The trimmed text when it is a non-negative exact decimal number (an
// optional sign, digits with at most one decimal point, no exponent);
// zero is accepted. Otherwise "error.multiplierEmpty" for a blank value or
// "error.invalidMultiplier" quoting the value as given. The number is kept
// as its text; the cost calculation reads it as a base::Decimal.
base::Result<std::string> validate_cost_multiplier(std::string_view value);

}  // namespace velmora::database
