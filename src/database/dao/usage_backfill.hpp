#pragma once
// Late pricing of logged requests: a request logged while its model had no
// price (or imported without one) is priced from the price table as it is
// now, in bulk by the cost backfill (at start-up, after a price changes,
// before old rows are rolled up) and one row at a time when the request-log
// browser shows it. A row whose total is already positive is never changed.
// Everything here runs on a connection whose lock the caller holds.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/dao/pricing_lookup.hpp"
#include "database/dao/usage_stats.hpp"

namespace velmora::database {

// The prices found during one run, by the name looked up. Names without a
// price are not kept, so they are asked again.
using ModelPriceCache = std::unordered_map<std::string, ModelPrices>;

// The prices of `name`, from the cache or the table; a stored price that is
// not a decimal is an error ("解析输入价格失败: {}" and its siblings).
Result<std::optional<ModelPrices>> lookup_cached_model_prices(Connection& conn, ModelPriceCache& cache,
                                                              const std::string& name);

// Prices one row and stores its five costs (also into `row`): true when it
// did, false when the row already has a positive total, has no tokens or
// its models have no price.
Result<bool> recompute_log_costs(Connection& conn, records::RequestLogDetail& row, ModelPriceCache& cache);

// Whether one of the row's models is, or by prefix belongs to, one of the
// candidate ids of an updated model.
bool row_matches_model(const records::RequestLogDetail& row, const std::vector<std::string>& targets);

// Prices every unpriced row (only those of `model_id` when given) in one
// transaction: all rows or none. The number of rows priced.
Result<std::uint64_t> backfill_missing_costs(Connection& conn, const std::optional<std::string>& model_id);

// Makes the daily roll-up price unpriced rows before it sums them.
void install_cost_backfill();

}  // namespace velmora::database
