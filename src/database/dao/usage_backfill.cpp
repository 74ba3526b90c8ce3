/*
 * Prices request-log rows that were stored without a cost. A run selects the unpriced rows,
 * optionally narrows them to those touching one model, then recomputes each row inside one
 * transaction while sharing a single price cache. For each row the prices are looked up by model
 * name, the billed input is worked out from the tool and the row's token semantics, and the costs
 * are written back. The caller must hold the connection's lock and have no transaction open,
 * because the run issues its own BEGIN.
 */
#include "database/dao/usage_backfill.hpp"

#include <iterator>
#include <utility>

#include "base/log.hpp"
#include "database/dao/usage_messages.hpp"
#include "database/dao/usage_rollup.hpp"

namespace velmora::database {

namespace {

namespace umsg = usage_msg;
using base::Decimal;

constexpr std::string_view kMultiplierUnreadable = "历史用量倍率解析失败 request_id={}: {} - {}";
constexpr std::string_view kCostOutOfRange = "历史用量成本超出数值范围,保持未计价 request_id={}: {}";
constexpr std::string_view kBackfilled = "已回填 {} 条缺失的用量成本";
constexpr std::string_view kPriceUnreadable[] = {"解析输入价格失败: {}", "解析输出价格失败: {}",
                                                 "解析缓存读取价格失败: {}", "解析缓存写入价格失败: {}"};

// Unsigned subtraction held at zero: 100 less 30 gives 70, while 30 less 100 gives 0 instead of
// wrapping to about four billion tokens.
std::uint32_t less_floor(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// The input tokens billed at the input price: the rows of tools whose input
// count includes cached tokens have them taken out, as the row's semantics
// says (0: cache reads included, 1: cache reads and writes, 2: neither).
std::uint32_t billable_input(const records::RequestLogDetail& row) {
  if ((row.app_type != "codex" && row.app_type != "gemini") || row.input_token_semantics == 2)
    return row.input_tokens;
  // For a codex row with 1000 input, 600 cache-read and 100 cache-creation tokens, semantics 0
  // bills 400 and semantics 1 bills 300; semantics 2 has already returned 1000 above.
  std::uint32_t billed = less_floor(row.input_tokens, row.cache_read_tokens);
  if (row.input_token_semantics == 1) billed = less_floor(billed, row.cache_creation_tokens);
  return billed;
}

}  // namespace

Result<std::optional<ModelPrices>> lookup_cached_model_prices(Connection& conn, ModelPriceCache& cache,
                                                              const std::string& name) {
  if (auto it = cache.find(name); it != cache.end()) return std::optional<ModelPrices>{it->second};
  auto row = find_model_pricing(conn, name);
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<ModelPrices>{};
  // Parsed field by field, as each field's failure has its own text.
  ModelPrices parsed;
  // The order must match kPriceUnreadable, since the loop uses one index for both the field and
  // its error text.
  const std::pair<const std::string*, Decimal*> fields[] = {{&(*row)->input, &parsed.input},
                                                            {&(*row)->output, &parsed.output},
                                                            {&(*row)->cache_read, &parsed.cache_read},
                                                            {&(*row)->cache_creation, &parsed.cache_creation}};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    auto value = Decimal::parse(*fields[i].first);
    if (!value)
      return std::unexpected(
          AppError::database(umsg::fill(kPriceUnreadable[i], {base::decimal_error_text(value.error())})));
    *fields[i].second = *value;
  }
  // Reached only when all four prices parsed, so the cache holds no half-read entry and an
  // unreadable price fails again on the next lookup.
  cache.insert_or_assign(name, parsed);
  return std::optional<ModelPrices>{parsed};
}

Result<bool> recompute_log_costs(Connection& conn, records::RequestLogDetail& row, ModelPriceCache& cache) {
  // A total that does not parse counts as unpriced, so the row goes on to be priced; a positive
  // total ends here and is left alone.
  auto total = Decimal::parse(row.total_cost_usd);
  if ((total && *total > Decimal()) || (row.input_tokens == 0 && row.output_tokens == 0 &&
                                        row.cache_read_tokens == 0 && row.cache_creation_tokens == 0))
    return false;

  std::optional<ModelPrices> prices;
  // A real pricing model is the sole name tried: if it has no price the row stays unpriced,
  // without falling back to the logged model.
  if (row.pricing_model && !is_placeholder_model(*row.pricing_model)) {
    auto found = lookup_cached_model_prices(conn, cache, *row.pricing_model);
    if (!found) return std::unexpected(std::move(found).error());
    prices = std::move(*found);
  } else {
    auto found = lookup_cached_model_prices(conn, cache, row.model);
    if (!found) return std::unexpected(std::move(found).error());
    prices = std::move(*found);
    // The requested model is a last resort, used when the logged name is a placeholder without a
    // price and the two names differ.
    if (!prices && is_placeholder_model(row.model) && row.request_model && *row.request_model != row.model) {
      auto by_request = lookup_cached_model_prices(conn, cache, *row.request_model);
      if (!by_request) return std::unexpected(std::move(by_request).error());
      prices = std::move(*by_request);
    }
  }
  if (!prices) return false;

  Decimal multiplier = Decimal::from_u64(1);
  if (auto parsed = Decimal::parse(row.cost_multiplier)) {
    multiplier = *parsed;
  } else {
    // An unreadable multiplier is logged and the row is still priced, at the multiplier 1 set
    // above.
    base::log::warn(umsg::kStatsTarget, umsg::fill(kMultiplierUnreadable, {row.request_id, row.cost_multiplier,
                                                                          base::decimal_error_text(parsed.error())}));
  }

  // Only prices far beyond real ones overflow; such a row stays unpriced
  // rather than stopping every later backfill.
  // The billed input is worked out here, so the cost is computed on it as
  // it stands.
  const TokenCounts counts{billable_input(row), row.output_tokens, row.cache_read_tokens, row.cache_creation_tokens};
  auto costs = calculate_cost(counts, *prices, multiplier, false);
  if (!costs) {
    base::log::warn(umsg::kStatsTarget,
                    umsg::fill(kCostOutOfRange, {row.request_id, base::decimal_error_text(costs.error())}));
    return false;
  }
  row.input_cost_usd = costs->input_cost.to_fixed_truncated(6);
  row.output_cost_usd = costs->output_cost.to_fixed_truncated(6);
  row.cache_read_cost_usd = costs->cache_read_cost.to_fixed_truncated(6);
  row.cache_creation_cost_usd = costs->cache_creation_cost.to_fixed_truncated(6);
  row.total_cost_usd = costs->total_cost.to_fixed_truncated(6);
  if (auto stored = store_log_costs(conn, row); !stored) return std::unexpected(std::move(stored).error());
  return true;
}

// Compares every candidate spelling of the row's three model names with the targets. Where a
// prefix match is allowed, a candidate "gpt-5" accepts the target "gpt-5-mini" but not "gpt-50",
// because the next character must be '-'. The size test comes first so that the index stays inside
// the target.
bool row_matches_model(const records::RequestLogDetail& row, const std::vector<std::string>& targets) {
  const std::optional<std::string> names[] = {row.model, row.request_model, row.pricing_model};
  for (const auto& name : names) {
    if (!name) continue;
    for (const auto& candidate : pricing_model_candidates(*name)) {
      const bool prefix_ok = allows_prefix_match(candidate);
      for (const auto& target : targets) {
        if (candidate == target) return true;
        if (prefix_ok && target.size() > candidate.size() && target.starts_with(candidate) &&
            target[candidate.size()] == '-')
          return true;
      }
    }
  }
  return false;
}

Result<std::uint64_t> backfill_missing_costs(Connection& conn, const std::optional<std::string>& model_id) {
  auto rows = select_unpriced_log_rows(conn);
  if (!rows) return std::unexpected(std::move(rows).error());
  if (model_id) {
    const auto targets = pricing_model_candidates(*model_id);
    std::erase_if(*rows, [&](const records::RequestLogDetail& row) { return !row_matches_model(row, targets); });
  }
  // Returning before BEGIN means a run with nothing to do opens no transaction.
  if (rows->empty()) return std::uint64_t{0};

  if (auto begun = conn.exec("BEGIN DEFERRED"); !begun)
    return std::unexpected(map_sqlite_error(begun.error(), umsg::kBackfillBeginFailed));
  ModelPriceCache cache;
  std::uint64_t priced = 0;
  for (auto& row : *rows) {
    // False means the row was left unpriced and the loop goes on; an error undoes the rows already
    // priced in this run.
    auto done = recompute_log_costs(conn, row, cache);
    if (!done) {
      (void)conn.exec("ROLLBACK");
      return std::unexpected(std::move(done).error());
    }
    if (*done) ++priced;
  }
  // A failed COMMIT can leave the transaction open, so it is rolled back before the connection is
  // used again.
  if (auto committed = conn.exec("COMMIT"); !committed) {
    (void)conn.exec("ROLLBACK");
    return std::unexpected(map_sqlite_error(committed.error(), umsg::kBackfillCommitFailed));
  }
  if (priced > 0) base::log::info(umsg::kStatsTarget, umsg::fill(kBackfilled, {std::to_string(priced)}));
  return priced;
}

void install_cost_backfill() {
  // No model id means the roll-up's run considers every unpriced row.
  set_cost_backfill([](Connection& conn) { return backfill_missing_costs(conn, std::nullopt); });
}

}  // namespace velmora::database
