#pragma once
// The daily roll-up of the request log into `usage_daily_rollups`
// (`UsageStore::rollup_and_prune`) and the fragments it shares with the
// usage accounting: the SQL expression of a row's fresh input tokens, the
// filter that leaves out session-imported duplicates of proxied requests,
// and the cost backfill that the usage accounting installs.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "database/dao/store.hpp"
#include "database/sqlite.hpp"

namespace velmora::database {

// One SQL CASE expression (one line) giving the fresh, uncached input tokens
// of the request-log or summary row under `alias`.
std::string input_semantics_case_expr(std::string_view alias);

// A predicate over the request-log row aliased `l` that is false exactly for
// a session-imported duplicate of a successful proxied request.
std::string data_source_expr();

// A predicate over the request-log row aliased `l` that is true for a
// session-imported row (the rows `data_source_expr` may leave out).
std::string imported_row_expr();

// The instant (unix seconds) before which request logs are rolled up: local
// midnight that starts the day after the local day of `now - retain_days`.
// A midnight that happens twice gives the earlier instant; one that does
// not happen gives 01:00 of that day. Reads the process's time zone (TZ).
base::Result<std::int64_t> compute_rollup_cutoff(std::int64_t now_unix_seconds, std::int64_t retain_days);

// The start of a local day (days since 1970): its midnight, the earlier one
// when midnight happens twice, nothing when the day has no midnight.
std::optional<std::int64_t> local_midnight(std::int64_t days);

// The local calendar fields of an instant; nothing out of range.
std::optional<std::tm> local_fields(std::int64_t unix_seconds);

// Prices the request-log rows that still lack a cost, on a connection whose
// lock the caller holds; the number of rows priced. The usage accounting
// installs it; until then the roll-up sums the costs as they stand.
using CostBackfill = std::function<base::Result<std::uint64_t>(Connection&)>;
void set_cost_backfill(CostBackfill backfill);

class UsageStore : public Store {
 public:
  using Store::Store;

  // Folds the request-log rows older than the cutoff of `retain_days` into
  // the daily sums and deletes them, together or not at all; the number of
  // rows deleted.
  Result<std::uint64_t> rollup_and_prune(std::int64_t retain_days) const;
};

}  // namespace velmora::database
