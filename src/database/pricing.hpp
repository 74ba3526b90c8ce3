#pragma once
// The default model prices the program ships, and the corrections of rows
// that still hold superseded defaults. Prices are decimal texts in USD per
// million tokens, stored exactly as written here ("1.00" stays "1.00").

#include <array>
#include <string_view>

namespace velmora::database {

struct DefaultPrices {
  std::string_view input;
  std::string_view output;
  std::string_view cache_read;
  std::string_view cache_creation;
};

struct ModelPricingRow {
  std::string_view model_id;
  std::string_view display_name;
  std::string_view input;
  std::string_view output;
  std::string_view cache_read;
  std::string_view cache_creation;
};

struct ModelPricingFix {
  std::string_view model_id;
  std::string_view display_name;
  DefaultPrices new_prices;
  DefaultPrices old_prices;
};

extern const std::array<ModelPricingRow, 174> DEFAULT_MODEL_PRICING;
extern const std::array<ModelPricingFix, 27> MODEL_PRICING_FIXES;

}  // namespace velmora::database
