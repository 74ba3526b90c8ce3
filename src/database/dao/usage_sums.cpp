// The hourly sums of the request log in the connection's TEMP schema and the
// triggers that keep them. See usage_sums.hpp for what they hold.

#include "database/dao/usage_sums.hpp"

#include <array>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "database/dao/usage_rollup.hpp"
#include "database/query.hpp"

namespace velmora::database {

namespace {

constexpr std::string_view kImportedSources = "'session_log', 'codex_session', 'gemini_session', 'opencode_session'";

// Every object of the sums, for the check that they are all still there
// (dropping the log table drops its triggers too).
constexpr std::string_view kObjects[] = {
    "usage_log_sums",         "usage_log_sums_state",    "usage_log_sums_ins",     "usage_log_sums_del",
    "usage_log_sums_upd",     "usage_log_sums_odd_ins",  "usage_log_sums_odd_del", "usage_log_sums_odd_upd",
};

std::string object_list() {
  std::string out;
  for (auto name : kObjects) out += (out.empty() ? "'" : ", '") + std::string(name) + "'";
  return out;
}

// A row the sums can hold exactly: whole numbers in range where they are
// summed or bucketed, text where they are keys. Anything else (possible only
// through an import or a hand edit) keeps the sums out of use.
std::string well_formed(std::string_view x) {
  const std::string a(x);
  std::string out = "(typeof(" + a + ".created_at) = 'integer' AND " + a + ".created_at BETWEEN 0 AND " +
                    std::to_string(kSumsLastSecond);
  for (const char* col : {"input_tokens", "output_tokens", "cache_read_tokens", "cache_creation_tokens"})
    out += " AND typeof(" + a + "." + col + ") = 'integer' AND " + a + "." + col + " BETWEEN 0 AND 4294967295";
  out += " AND typeof(" + a + ".latency_ms) = 'integer' AND " + a + ".latency_ms BETWEEN 0 AND 1099511627775";
  out += " AND typeof(" + a + ".status_code) = 'integer' AND typeof(" + a + ".app_type) = 'text' AND typeof(" + a +
         ".provider_id) = 'text' AND typeof(" + a + ".model) = 'text' AND typeof(" + a +
         ".pricing_model) IN ('text', 'null'))";
  return out;
}

std::string imported(std::string_view x) {
  return "COALESCE(" + std::string(x) + ".data_source, 'proxy') IN (" + std::string(kImportedSources) + ")";
}

// The statistics' duplicate test with the proxied row `d` and the imported
// row `l` named by the caller, written as the statistics write it.
std::string matches(std::string_view d_alias, std::string_view l_alias) {
  const std::string d(d_alias), l(l_alias);
  return "(COALESCE(" + d + ".data_source, 'proxy') = 'proxy' AND " + d + ".app_type = " + l + ".app_type AND " + d +
         ".status_code >= 200 AND " + d + ".status_code < 300 AND " + d + ".input_tokens = " + l +
         ".input_tokens AND " + d + ".output_tokens = " + l + ".output_tokens AND " + d +
         ".cache_read_tokens = " + l + ".cache_read_tokens AND (" + d + ".cache_creation_tokens = " + l +
         ".cache_creation_tokens OR (" + l + ".cache_creation_tokens = 0 AND COALESCE(" + l +
         ".data_source, 'proxy') IN ('codex_session', 'gemini_session', 'opencode_session'))) AND " + d +
         ".created_at BETWEEN " + l + ".created_at - 600 AND " + l + ".created_at + 600 AND (LOWER(" + d +
         ".model) = LOWER(" + l + ".model) OR LOWER(" + d + ".model) = 'unknown' OR LOWER(" + l +
         ".model) = 'unknown'))";
}

// The same window from the side of the proxied row, so that the search for
// imported rows seeks the index by time; both rows are well formed then, and
// the two forms agree on whole numbers.
std::string window_of(std::string_view d_alias, std::string_view l_alias) {
  const std::string d(d_alias), l(l_alias);
  return l + ".created_at BETWEEN " + d + ".created_at - 600 AND " + d + ".created_at + 600";
}

// `x` is hidden by some proxied row other than the one at `except` (a rowid
// expression, or empty for none).
std::string hidden(std::string_view x, std::string_view except) {
  std::string out = "(" + imported(x) + " AND EXISTS (SELECT 1 FROM proxy_request_logs d WHERE ";
  if (!except.empty()) out += "d.rowid <> " + std::string(except) + " AND ";
  return out + matches("d", x) + "))";
}

std::string effective_model(std::string_view x) {
  const std::string a(x);
  return "CASE WHEN " + a + ".pricing_model IS NOT NULL AND " + a + ".pricing_model <> '' THEN " + a +
         ".pricing_model ELSE " + a + ".model END";
}

constexpr std::string_view kLevels = "(SELECT 0 AS lvl UNION ALL SELECT 1 UNION ALL SELECT 2) v";
constexpr std::string_view kColumns =
    "INSERT INTO usage_log_sums (lvl, hour, app_type, provider_id, model, req, succ, inp, outp, cr, cc, cost, lat) ";

// Adding the same key twice folds into one bucket. A bucket that loses its
// last request gets its cost back to an exact zero, free of the residue of
// adding and taking away.
constexpr std::string_view kUpsert =
    " ON CONFLICT (lvl, hour, app_type, provider_id, model) DO UPDATE SET req = req + excluded.req, succ = succ + "
    "excluded.succ, inp = inp + excluded.inp, outp = outp + excluded.outp, cr = cr + excluded.cr, cc = cc + "
    "excluded.cc, cost = CASE WHEN req + excluded.req = 0 THEN 0.0 ELSE cost + excluded.cost END, lat = lat + "
    "excluded.lat";

// The row `x`'s share of its three buckets, added (sign "1") or taken away
// (sign "-1"); the levels come from `v`.
std::string share(std::string_view x, std::string_view sign) {
  const std::string a(x), s(sign);
  return "SELECT v.lvl, " + a + ".created_at / 3600, " + a + ".app_type, CASE v.lvl WHEN 1 THEN " + a +
         ".provider_id ELSE '' END, CASE v.lvl WHEN 2 THEN " + effective_model(x) + " ELSE '' END, " + s + ", " + s +
         " * (CASE WHEN " + a + ".status_code >= 200 AND " + a + ".status_code <= 299 THEN 1 ELSE 0 END), " + s +
         " * (" + input_semantics_case_expr(x) + "), " + s + " * " + a + ".output_tokens, " + s + " * " + a +
         ".cache_read_tokens, " + s + " * " + a + ".cache_creation_tokens, " + s + " * CAST(" + a +
         ".total_cost_usd AS REAL), " + s + " * " + a + ".latency_ms";
}

// One row's own share, when it counts in the state the trigger describes.
std::string own_share(std::string_view x, std::string_view sign, std::string_view hidden_test) {
  return std::string(kColumns) + share(x, sign) + " FROM " + std::string(kLevels) + " WHERE NOT " +
         std::string(hidden_test) + std::string(kUpsert) + ";";
}

// The shares of the imported rows `l` that the change hides or uncovers.
std::string others_share(std::string_view sign, std::string_view condition) {
  return std::string(kColumns) + share("l", sign) + " FROM proxy_request_logs l CROSS JOIN " + std::string(kLevels) +
         " WHERE " + imported("l") + " AND " + well_formed("l") + " AND " + std::string(condition) +
         std::string(kUpsert) + ";";
}

std::string schema_sql() {
  const std::string wf_new = well_formed("NEW"), wf_old = well_formed("OLD");
  std::string sql =
      "CREATE TEMP TABLE usage_log_sums (lvl INTEGER NOT NULL, hour INTEGER NOT NULL, app_type TEXT NOT NULL, "
      "provider_id TEXT NOT NULL, model TEXT NOT NULL, req INTEGER NOT NULL, succ INTEGER NOT NULL, inp INTEGER NOT "
      "NULL, outp INTEGER NOT NULL, cr INTEGER NOT NULL, cc INTEGER NOT NULL, cost REAL NOT NULL, lat INTEGER NOT "
      "NULL, PRIMARY KEY (lvl, hour, app_type, provider_id, model)) WITHOUT ROWID;\n"
      "CREATE TEMP TABLE usage_log_sums_state (anomalies INTEGER NOT NULL, tainted INTEGER NOT NULL, data_version "
      "INTEGER NOT NULL);\n";

  // A new row: its own share unless it is a hidden import; a successful
  // proxied row takes away the imports it is the first to hide.
  sql += "CREATE TEMP TRIGGER usage_log_sums_ins AFTER INSERT ON proxy_request_logs WHEN " + wf_new + " BEGIN " +
         own_share("NEW", "1", hidden("NEW", "")) + " " +
         others_share("-1", matches("NEW", "l") + " AND " + window_of("NEW", "l") + " AND NOT " +
                                hidden("l", "NEW.rowid")) +
         " END;\n";
  // A removed row (also one that INSERT OR REPLACE displaces): the reverse.
  sql += "CREATE TEMP TRIGGER usage_log_sums_del AFTER DELETE ON proxy_request_logs WHEN " + wf_old + " BEGIN " +
         own_share("OLD", "-1", hidden("OLD", "")) + " " +
         others_share("1", matches("OLD", "l") + " AND " + window_of("OLD", "l") + " AND NOT " + hidden("l", "")) +
         " END;\n";
  // A changed row: the old row leaves the state before the change and the
  // new one joins the state after it; imports that only the old row hid come
  // back, imports that only the new row hides leave.
  sql += "CREATE TEMP TRIGGER usage_log_sums_upd AFTER UPDATE ON proxy_request_logs WHEN " + wf_old + " AND " +
         wf_new + " BEGIN " + own_share("OLD", "-1", hidden("OLD", "NEW.rowid")) + " " +
         own_share("NEW", "1", hidden("NEW", "")) + " " +
         others_share("-1", "l.rowid <> NEW.rowid AND " + matches("NEW", "l") + " AND " + window_of("NEW", "l") +
                                " AND NOT " + matches("OLD", "l") + " AND NOT " + hidden("l", "NEW.rowid")) +
         " " +
         others_share("1", "l.rowid <> NEW.rowid AND " + matches("OLD", "l") + " AND " + window_of("OLD", "l") +
                               " AND NOT " + matches("NEW", "l") + " AND NOT " + hidden("l", "NEW.rowid")) +
         " END;\n";
  // Rows the sums cannot hold: counted, and the sums marked for a rebuild
  // once they are gone.
  sql += "CREATE TEMP TRIGGER usage_log_sums_odd_ins AFTER INSERT ON proxy_request_logs WHEN NOT " + wf_new +
         " BEGIN UPDATE usage_log_sums_state SET anomalies = anomalies + 1, tainted = 1; END;\n";
  sql += "CREATE TEMP TRIGGER usage_log_sums_odd_del AFTER DELETE ON proxy_request_logs WHEN NOT " + wf_old +
         " BEGIN UPDATE usage_log_sums_state SET anomalies = anomalies - 1, tainted = 1; END;\n";
  sql += "CREATE TEMP TRIGGER usage_log_sums_odd_upd AFTER UPDATE ON proxy_request_logs WHEN NOT (" + wf_old +
         " AND " + wf_new + ") BEGIN UPDATE usage_log_sums_state SET anomalies = anomalies + (NOT " + wf_new +
         ") - (NOT " + wf_old + "), tainted = 1; END;\n";
  return sql;
}

// The sums of every row that counts, straight from the rows: the finest
// buckets first, the three levels summed from them.
std::string fill_sql() {
  const std::string fine =
      "CREATE TEMP TABLE usage_log_sums_fine AS SELECT l.created_at / 3600 AS hour, l.app_type AS app_type, "
      "l.provider_id AS provider_id, " +
      effective_model("l") +
      " AS model, COUNT(*) AS req, SUM(CASE WHEN l.status_code >= 200 AND l.status_code <= 299 THEN 1 ELSE 0 END) "
      "AS succ, SUM(" +
      input_semantics_case_expr("l") +
      ") AS inp, SUM(l.output_tokens) AS outp, SUM(l.cache_read_tokens) AS cr, SUM(l.cache_creation_tokens) AS cc, "
      "SUM(CAST(l.total_cost_usd AS REAL)) AS cost, SUM(l.latency_ms) AS lat FROM proxy_request_logs l WHERE " +
      well_formed("l") + " AND " + data_source_expr() + " GROUP BY 1, 2, 3, 4;\n";
  const std::string sums = "SUM(req), SUM(succ), SUM(inp), SUM(outp), SUM(cr), SUM(cc), SUM(cost), SUM(lat)";
  return fine + std::string(kColumns) + "SELECT 0, hour, app_type, '', '', " + sums +
         " FROM usage_log_sums_fine GROUP BY hour, app_type;\n" + std::string(kColumns) +
         "SELECT 1, hour, app_type, provider_id, '', " + sums +
         " FROM usage_log_sums_fine GROUP BY hour, app_type, provider_id;\n" + std::string(kColumns) +
         "SELECT 2, hour, app_type, '', model, " + sums +
         " FROM usage_log_sums_fine GROUP BY hour, app_type, model;\n"
         "DROP TABLE usage_log_sums_fine;\n";
}

void drop_all(Connection& conn) {
  for (auto name : kObjects) {
    const bool table = name == "usage_log_sums" || name == "usage_log_sums_state";
    (void)conn.exec(std::string(table ? "DROP TABLE IF EXISTS temp." : "DROP TRIGGER IF EXISTS temp.") +
                    std::string(name));
  }
  (void)conn.exec("DROP TABLE IF EXISTS temp.usage_log_sums_fine");
}

Result<std::int64_t> data_version(Connection& conn) {
  auto v = Query(conn, "PRAGMA data_version").int64();
  if (!v) return std::unexpected(std::move(v).error());
  return v->value_or(0);
}

// Builds the sums from the rows inside one savepoint: all of it or nothing.
Result<bool> build(Connection& conn, std::int64_t version) {
  drop_all(conn);
  // A row that INSERT OR REPLACE displaces must reach the delete trigger.
  if (auto done = conn.exec("PRAGMA recursive_triggers = ON"); !done)
    return std::unexpected(map_sqlite_error(done.error()));
  auto savepoint = Savepoint::begin(conn, "usage_log_sums");
  if (!savepoint) return std::unexpected(map_sqlite_error(savepoint.error()));
  auto odd = Query(conn, "SELECT COUNT(*) FROM proxy_request_logs l WHERE NOT " + well_formed("l")).int64();
  if (!odd) return std::unexpected(std::move(odd).error());
  const std::int64_t anomalies = odd->value_or(0);
  if (auto done = conn.exec(schema_sql()); !done) return std::unexpected(map_sqlite_error(done.error()));
  if (auto done = conn.execute("INSERT INTO usage_log_sums_state (anomalies, tainted, data_version) VALUES (?1, 0, ?2)",
                               anomalies, version);
      !done)
    return std::unexpected(map_sqlite_error(done.error()));
  if (anomalies == 0) {
    if (auto done = conn.exec(fill_sql()); !done) return std::unexpected(map_sqlite_error(done.error()));
  }
  if (auto done = savepoint->commit(); !done) return std::unexpected(map_sqlite_error(done.error()));
  return anomalies == 0;
}

}  // namespace

Result<bool> prepare_usage_sums(Connection& conn) {
  auto version = data_version(conn);
  if (!version) return std::unexpected(std::move(version).error());
  auto present = Query(conn, "SELECT COUNT(*) FROM sqlite_temp_master WHERE name IN (" + object_list() + ")").int64();
  if (!present) return std::unexpected(std::move(present).error());
  if (present->value_or(0) == static_cast<std::int64_t>(std::size(kObjects))) {
    auto state = Query(conn, "SELECT anomalies, tainted, data_version FROM usage_log_sums_state").first([](RowReader& r) {
      std::int64_t anomalies = r.int64(), tainted = r.int64(), seen = r.int64();
      return std::array<std::int64_t, 3>{anomalies, tainted, seen};
    });
    if (!state) return std::unexpected(std::move(state).error());
    if (*state && (**state)[2] == *version) {
      const auto [anomalies, tainted, seen] = **state;
      // Rows they cannot hold are still there: the rows answer, and a
      // rebuild would only count them again.
      if (anomalies > 0) return false;
      if (tainted == 0) return true;
    }
  }
  return build(conn, *version);
}

void drop_usage_sums(Connection& conn) { drop_all(conn); }

}  // namespace velmora::database
