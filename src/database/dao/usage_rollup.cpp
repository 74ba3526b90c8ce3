// The daily roll-up of old request logs into `usage_daily_rollups`, and the
// SQL fragments it shares with the usage accounting.

#include "database/dao/usage_rollup.hpp"

#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "core/usage_events.hpp"
#include "database/messages.hpp"
#include "database/messages_backup.hpp"

namespace velmora::database {

namespace {

namespace log = base::log;

std::mutex& backfill_mutex() {
  static std::mutex m;
  return m;
}

// Built on first use, so a backfill can be installed during start-up in any order. Touch it only
// while holding backfill_mutex.
CostBackfill& installed_backfill() {
  static CostBackfill b;
  return b;
}

// Returns a copy, so the mutex is free again while the pricing itself runs.
CostBackfill current_backfill() {
  std::lock_guard lock(backfill_mutex());
  return installed_backfill();
}


// Every instant whose local wall-clock time is exactly `hour`:00:00 of the
// given day (days since 1970), earliest first. The offsets the zone uses
// around that day are sampled every quarter of an hour, so that a shift at
// any minute is seen.
std::set<std::int64_t> resolve_local(std::int64_t days, int hour) {
  std::set<std::int64_t> found;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  base::civil_from_days(days, year, month, day);
  // The wanted wall-clock time counted as if it were UTC. The real instant is this value less the
  // zone's offset, so at UTC+2 it lies 7200 seconds earlier.
  const std::int64_t wall = days * 86400 + hour * 3600;
  std::set<long> offsets;
  // 112 steps of 900 seconds reach 28 hours to either side, wider than any zone's distance from
  // UTC, so the offsets in force around the wanted instant are among the samples.
  for (int k = -112; k <= 112; ++k) {
    if (auto fields = local_fields(wall + k * 900)) offsets.insert(fields->tm_gmtoff);
  }
  for (long offset : offsets) {
    std::int64_t candidate = wall - offset;
    // Converting each candidate back drops offsets that were sampled nearby but are not in force
    // at that instant. A wall time that occurs twice leaves two instants, and one skipped by a
    // clock change leaves none.
    auto fields = local_fields(candidate);
    if (!fields) continue;
    if (fields->tm_year + std::int64_t{1900} == year && fields->tm_mon + 1 == static_cast<int>(month) &&
        fields->tm_mday == static_cast<int>(day) && fields->tm_hour == hour && fields->tm_min == 0 &&
        fields->tm_sec == 0)
      found.insert(candidate);
  }
  return found;
}

std::int64_t unix_seconds_now() { return base::utc_now().seconds; }

}  // namespace

std::optional<std::tm> local_fields(std::int64_t unix_seconds) {
  // The range test matters where time_t is narrower than 64 bits, as the cast below would
  // otherwise change the instant.
  if (unix_seconds < std::numeric_limits<std::time_t>::min() || unix_seconds > std::numeric_limits<std::time_t>::max())
    return std::nullopt;
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm out{};
  if (!::localtime_r(&t, &out)) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------- shared SQL fragments

std::string input_semantics_case_expr(std::string_view alias) {
  // Semantics 2 is tested first, so daily summary rows, which are stored with 2, pass through
  // unchanged. For a codex row with semantics 0, 1000 input and 600 cache-read tokens give 400.
  // The >= guards keep a difference from going negative: 500 input with 600 cache reads falls to
  // ELSE and stays 500. The alias is spliced into the text, so it must be a fixed name.
  const std::string a(alias);
  const std::string tools = "'codex', 'gemini'";
  return "CASE WHEN " + a + ".input_token_semantics = 2 THEN " + a + ".input_tokens WHEN " + a + ".app_type IN (" +
         tools + ") AND " + a + ".input_token_semantics = 1 AND " + a + ".input_tokens >= (" + a +
         ".cache_read_tokens + " + a + ".cache_creation_tokens) THEN " + a + ".input_tokens - " + a +
         ".cache_read_tokens - " + a + ".cache_creation_tokens WHEN " + a + ".app_type IN (" + tools + ") AND " + a +
         ".input_token_semantics = 0 AND " + a + ".input_tokens >= " + a + ".cache_read_tokens THEN " + a +
         ".input_tokens - " + a + ".cache_read_tokens ELSE " + a + ".input_tokens END";
}

std::string imported_row_expr() {
  return "COALESCE(l.data_source, 'proxy') IN ('session_log', 'codex_session', 'gemini_session', "
         "'opencode_session')";
}

std::string data_source_expr() {
  // Seconds allowed on either side, both ends included: an imported row at 10000 can be matched by
  // a proxied one from 9400 to 10600.
  const std::string window = "600";
  // A duplicate needs a successful proxied request of the same tool with equal input, output and
  // cache-read counts. Cache-creation counts must agree too, except that a zero from the codex,
  // gemini or opencode imports matches any value. Models are compared without case, and 'unknown'
  // on either side matches. A missing data source is read as 'proxy', so such a row is never taken
  // for an import.
  return "NOT ( " + imported_row_expr() + " AND EXISTS (SELECT 1 FROM proxy_request_logs proxy_dedup WHERE "
         "COALESCE(proxy_dedup.data_source, 'proxy') = 'proxy' AND proxy_dedup.app_type = l.app_type AND "
         "proxy_dedup.status_code >= 200 AND proxy_dedup.status_code < 300 AND proxy_dedup.input_tokens = "
         "l.input_tokens AND proxy_dedup.output_tokens = l.output_tokens AND proxy_dedup.cache_read_tokens = "
         "l.cache_read_tokens AND (proxy_dedup.cache_creation_tokens = l.cache_creation_tokens OR "
         "(l.cache_creation_tokens = 0 AND COALESCE(l.data_source, 'proxy') IN ('codex_session', 'gemini_session', "
         "'opencode_session'))) AND proxy_dedup.created_at BETWEEN l.created_at - " +
         window + " AND l.created_at + " + window +
         " AND (LOWER(proxy_dedup.model) = LOWER(l.model) OR LOWER(proxy_dedup.model) = 'unknown' OR "
         "LOWER(l.model) = 'unknown') ) )";
}

std::optional<std::int64_t> local_midnight(std::int64_t days) {
  auto instants = resolve_local(days, 0);
  if (instants.empty()) return std::nullopt;
  return *instants.begin();
}

// Replaces whatever was installed before; a roll-up that has already taken its copy keeps using
// the old one.
void set_cost_backfill(CostBackfill backfill) {
  std::lock_guard lock(backfill_mutex());
  installed_backfill() = std::move(backfill);
}

// ---------------------------------------------------------------- cutoff

Result<std::int64_t> compute_rollup_cutoff(std::int64_t now, std::int64_t retain_days) {
  auto overflow = [] { return std::unexpected(AppError::database(std::string(msg::kCutoffOverflow))); };
  std::int64_t span = 0;
  std::int64_t shifted = 0;
  // Retaining 30 days gives a span of 2592000 seconds. Both steps are checked because retain_days
  // comes from the caller and may be any 64-bit value.
  if (__builtin_mul_overflow(retain_days, std::int64_t{86400}, &span)) return overflow();
  if (__builtin_sub_overflow(now, span, &shifted)) return overflow();
  auto fields = local_fields(shifted);
  if (!fields) return overflow();

  // Seen from 15:00 on 10 March of a common year, 30 days back is 15:00 on 8 February, so the
  // cutoff becomes midnight starting 9 February. Cutting at a day boundary means a local day is
  // folded in whole, not in part.
  std::int64_t days = base::days_from_civil(fields->tm_year + std::int64_t{1900},
                                            static_cast<unsigned>(fields->tm_mon + 1),
                                            static_cast<unsigned>(fields->tm_mday));
  // The following day must still be a date the local clock can show.
  std::int64_t next = days + 1;
  std::int64_t next_year = 0;
  unsigned month = 0, day = 0;
  base::civil_from_days(next, next_year, month, day);
  // The tests run left to right: the year must fit tm_year, and the day count must leave room for
  // the multiplication by 86400 and for the samples resolve_local takes around it.
  if (next_year - 1900 > std::numeric_limits<int>::max() ||
      next > std::numeric_limits<std::int64_t>::max() / 86400 - 2 || !local_fields(next * 86400))
    return std::unexpected(AppError::database(std::string(msg::kCutoffNextDayOverflow)));

  // Clocks turned back over midnight: the earlier midnight. Turned forward
  // over it: 01:00 of that day.
  for (int hour : {0, 1}) {
    auto instants = resolve_local(next, hour);
    if (!instants.empty()) return *instants.begin();
  }
  return std::unexpected(AppError::database(std::string(msg::kCutoffInGap)));
}

// ---------------------------------------------------------------- roll-up and prune

namespace {

// The roll-up and the delete of the rows before `cutoff`, on a connection
// whose lock the caller holds; the number of rows deleted.
Result<std::uint64_t> rollup_before(Connection& conn, std::int64_t cutoff) {
  // The frequent case, nothing old enough, costs one count.
  auto old_rows = Query(conn, "SELECT COUNT(*) FROM proxy_request_logs WHERE created_at < ?1", cutoff).int64();
  if (!old_rows) return base::forward_error(std::move(old_rows));
  if (old_rows->value_or(0) <= 0) return std::uint64_t{0};

  // Rows still lacking a cost are priced before their costs are summed.
  if (auto backfill = current_backfill()) {
    // This must run before the savepoint opens, since the installed backfill starts its own
    // transaction and SQLite refuses BEGIN inside another. Its failure is only logged; the sums
    // then take the costs as they stand.
    if (auto done = backfill(conn); !done)
      log::warn(msg::kRollupTarget, msg::fill(msg::kPrePruneBackfillFailed, {done.error().to_string()}));
  }

  // The sums and the delete take effect together or not at all; a release
  // that fails rolls both back instead of leaving the savepoint open.
  auto savepoint = Savepoint::begin(conn, "rollup_prune");
  if (!savepoint) return std::unexpected(map_sqlite_error(savepoint.error()));

  const std::string fresh_new = input_semantics_case_expr("l");
  const std::string fresh_old = input_semantics_case_expr("old");
  // The inner query groups the old log rows by local day and identity; the outer one adds any
  // summary already stored under the same key and replaces it whole. Missing request and pricing
  // models become '' because NULL would never equal the stored key in the join. Latency is
  // weighted by requests: 10 at 200 ms joined by 5 at 500 ms give 4500 / 15 = 300. The literal 2
  // marks the summed input as already free of cached tokens.
  const std::string aggregate =
      "INSERT OR REPLACE INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, "
      "pricing_model, request_count, success_count, input_tokens, output_tokens, cache_read_tokens, "
      "cache_creation_tokens, input_token_semantics, total_cost_usd, avg_latency_ms) "
      "SELECT agg.d, agg.a, agg.p, agg.m, agg.rm, agg.pm, "
      "COALESCE(old.request_count, 0) + agg.new_req, "
      "COALESCE(old.success_count, 0) + agg.new_succ, "
      "COALESCE(" +
      fresh_old +
      ", 0) + agg.new_in, "
      "COALESCE(old.output_tokens, 0) + agg.new_out, "
      "COALESCE(old.cache_read_tokens, 0) + agg.new_cr, "
      "COALESCE(old.cache_creation_tokens, 0) + agg.new_cc, "
      "2, "
      "CAST(COALESCE(CAST(old.total_cost_usd AS REAL), 0) + agg.new_cost AS TEXT), "
      "CASE WHEN COALESCE(old.request_count, 0) + agg.new_req > 0 THEN "
      "(COALESCE(old.avg_latency_ms, 0) * 1.0 * COALESCE(old.request_count, 0) + agg.new_lat * agg.new_req) / "
      "(COALESCE(old.request_count, 0) + agg.new_req) ELSE 0 END "
      "FROM (SELECT date(l.created_at, 'unixepoch', 'localtime') AS d, l.app_type AS a, l.provider_id AS p, "
      "l.model AS m, COALESCE(l.request_model, '') AS rm, COALESCE(l.pricing_model, '') AS pm, "
      "COUNT(*) AS new_req, "
      "SUM(CASE WHEN l.status_code >= 200 AND l.status_code < 300 THEN 1 ELSE 0 END) AS new_succ, "
      "COALESCE(SUM(" +
      fresh_new +
      "), 0) AS new_in, "
      "COALESCE(SUM(l.output_tokens), 0) AS new_out, "
      "COALESCE(SUM(l.cache_read_tokens), 0) AS new_cr, "
      "COALESCE(SUM(l.cache_creation_tokens), 0) AS new_cc, "
      "COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0) AS new_cost, "
      "COALESCE(AVG(l.latency_ms), 0) AS new_lat "
      "FROM proxy_request_logs l WHERE l.created_at < ?1 AND " +
      data_source_expr() +
      " GROUP BY d, a, p, m, rm, pm) agg "
      "LEFT JOIN usage_daily_rollups old ON old.date = agg.d AND old.app_type = agg.a AND old.provider_id = agg.p "
      "AND old.model = agg.m AND old.request_model = agg.rm AND old.pricing_model = agg.pm";
  // A failure below rolls the savepoint back as it goes out of scope.
  if (auto done = conn.execute(aggregate, cutoff); !done)
    return std::unexpected(map_sqlite_error(done.error(), msg::kRollupAggregationFailed));
  // The duplicate filter is absent here on purpose of the prune: imported duplicates were left out
  // of the sums but are deleted too, so the count can exceed the requests summed.
  if (auto done = conn.execute("DELETE FROM proxy_request_logs WHERE created_at < ?1", cutoff); !done)
    return std::unexpected(map_sqlite_error(done.error(), msg::kPruningFailed));
  // Read straight after the DELETE, because changes() reports on the latest modifying statement.
  auto deleted = static_cast<std::uint64_t>(conn.changes());
  return base::then(to_result(savepoint->commit()), [&] { return deleted; });
}

}  // namespace

Result<std::uint64_t> UsageStore::rollup_and_prune(std::int64_t retain_days) const {
  // The cutoff is worked out before the lock is taken, so an impossible retention period fails
  // without touching the database.
  auto deleted = base::then(compute_rollup_cutoff(unix_seconds_now(), retain_days), [&](std::int64_t cutoff) {
    return with_lock([&](Connection& conn) { return rollup_before(conn, cutoff); });
  });
  return base::then(std::move(deleted), [&](std::uint64_t count) {
    // When nothing was deleted there is neither a log line nor a notification; otherwise both
    // happen after with_lock has returned.
    if (count > 0) {
      log::info(msg::kRollupTarget, msg::fill(msg::kRolledUp, {std::to_string(count), std::to_string(retain_days)}));
      core::notify_usage_log_recorded();
    }
    return count;
  });
}

}  // namespace velmora::database
