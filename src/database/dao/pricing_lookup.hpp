#pragma once
// The price of a request: which `model_pricing` row prices a model name
// (its candidate ids, looked up exactly and then by id prefix), the four
// prices as exact decimals, and the cost of a request's tokens.
//
// Model names arrive with routing and vendor prefixes, version, date and
// effort suffixes, "[1m]" and dots where the table has hyphens; the
// candidates peel those off in a fixed order. The proxy's request log, the
// cost backfill and the session-usage importers all price through here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "database/dao/store.hpp"

namespace velmora::database {

// True when the text names no real model: blank, "null", "none" or
// "unknown" in any ASCII case, surrounding white space ignored.
bool is_placeholder_model(std::string_view model);

// The candidate pricing ids of a model name, most specific first, each
// once; empty for a placeholder.
std::vector<std::string> pricing_model_candidates(std::string_view model);

// Whether a candidate is specific enough to match a longer stored id that
// begins with it and a hyphen.
bool allows_prefix_match(std::string_view candidate);

// The four price texts of one `model_pricing` row, USD per million tokens.
struct PriceTexts {
  std::string input;
  std::string output;
  std::string cache_read;
  std::string cache_creation;
};

// The row that prices `model`: every candidate exactly, then the candidates
// that allow it by prefix (the shortest matching id). None without a
// candidate (no statement runs) or without a match. On a connection whose
// lock the caller holds.
Result<std::optional<PriceTexts>> find_model_pricing(Connection& conn, std::string_view model);

struct ModelPrices {
  base::Decimal input;
  base::Decimal output;
  base::Decimal cache_read;
  base::Decimal cache_creation;
};

// The four texts in the order input, output, cache read, cache creation;
// the first that is not a decimal fails with its error.
std::expected<ModelPrices, base::DecimalError> parse_model_prices(const PriceTexts& texts);

// find_model_pricing and parse_model_prices where every failure reads as
// no price (the session-usage importers).
std::optional<ModelPrices> lookup_model_prices(Connection& conn, std::string_view model);

// The token counts a cost is computed from.
struct TokenCounts {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_tokens = 0;
  std::uint32_t cache_creation_tokens = 0;
};

// One request's cost in USD; only the total carries the multiplier.
struct CostBreakdown {
  base::Decimal input_cost;
  base::Decimal output_cost;
  base::Decimal cache_read_cost;
  base::Decimal cache_creation_cost;
  base::Decimal total_cost;
};

// Each count times its price, divided by one million; the total is their
// sum times `multiplier`. With `input_includes_cache` the billed input is
// the input count less the cache-read and then the cache-creation count,
// never below 0. Fails only when a figure leaves the decimal range.
std::expected<CostBreakdown, base::DecimalError> calculate_cost(const TokenCounts& usage, const ModelPrices& prices,
                                                                const base::Decimal& multiplier,
                                                                bool input_includes_cache);

class PricingStore : public Store {
 public:
  using Store::Store;

  // The prices of `model` under the handle's lock: none when no row
  // matches; "解析定价数据失败: {}" when a stored price is not a decimal.
  Result<std::optional<ModelPrices>> load_model_prices(std::string_view model) const;
};

}  // namespace velmora::database
