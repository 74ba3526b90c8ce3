/*
 * Reads and edits the model price table for the price editor, one statement per operation under
 * the store's lock. Prices pass through as text in both directions and are not parsed here, so an
 * unreadable one shows up only when a cost is computed from it.
 */
#include "database/dao/usage_pricing.hpp"

#include "database/dao/usage_messages.hpp"

namespace velmora::database {

Result<std::optional<std::vector<records::ModelPricing>>> ModelPriceListStore::list_model_pricing() const {
  using Rows = std::optional<std::vector<records::ModelPricing>>;
  return with_lock([&](Connection& conn) -> Result<Rows> {
    // Asking sqlite_master first lets a missing table come back as an empty optional, distinct
    // from an existing table with no rows, which gives an empty list.
    auto tables =
        Query(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='model_pricing'").int64();
    if (!tables || tables->value_or(0) <= 0) return Rows{};
    auto rows = Query(conn,
                      "SELECT model_id, display_name, input_cost_per_million, output_cost_per_million, "
                      "cache_read_cost_per_million, cache_creation_cost_per_million FROM model_pricing "
                      "ORDER BY display_name ASC")
                    .all([](RowReader& row) {
                      // Each read takes the next column, so these lines must keep the order of the
                      // SELECT list.
                      records::ModelPricing p;
                      p.model_id = row.text();
                      p.display_name = row.text();
                      p.input_cost_per_million = row.text();
                      p.output_cost_per_million = row.text();
                      p.cache_read_cost_per_million = row.text();
                      p.cache_creation_cost_per_million = row.text();
                      return p;
                    });
    if (!rows) return std::unexpected(std::move(rows).error());
    return Rows{std::move(*rows)};
  });
}

Result<void> ModelPriceListStore::upsert_model_pricing(const records::ModelPricing& row) const {
  return with_lock([&](Connection& conn) -> Result<void> {
    // The model id is the row's identity; a replaced row keeps nothing of its old values, so the
    // caller must supply all six fields.
    auto done = conn.execute(
        "INSERT OR REPLACE INTO model_pricing (model_id, display_name, input_cost_per_million, "
        "output_cost_per_million, cache_read_cost_per_million, cache_creation_cost_per_million) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        row.model_id, row.display_name, row.input_cost_per_million, row.output_cost_per_million,
        row.cache_read_cost_per_million, row.cache_creation_cost_per_million);
    if (!done) return std::unexpected(map_sqlite_error(done.error(), usage_msg::kUpdatePricingFailed));
    return {};
  });
}

Result<void> ModelPriceListStore::delete_model_pricing(const std::string& model_id) const {
  return with_lock([&](Connection& conn) -> Result<void> {
    // Costs already stored on logged requests are untouched by this delete.
    auto done = conn.execute("DELETE FROM model_pricing WHERE model_id = ?1", model_id);
    if (!done) return std::unexpected(map_sqlite_error(done.error(), usage_msg::kDeletePricingFailed));
    return {};
  });
}

}  // namespace velmora::database
