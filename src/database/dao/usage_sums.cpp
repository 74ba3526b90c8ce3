// The hourly sums of the request log in their in-memory database and the
// triggers that keep them. See usage_sums.hpp for what they hold.

#include "database/dao/usage_sums.hpp"

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"
#include "database/dao/usage_rollup.hpp"
#include "database/query.hpp"

namespace velmora::database {

namespace {

constexpr std::string_view kImportedSources = "'session_log', 'codex_session', 'gemini_session', 'opencode_session'";

// The sums' own in-memory database: their writes never reach a file (the
// TEMP schema would spill to one), and a copy of "main" never sees them.
constexpr std::string_view kSchema = "usage_sums";
constexpr std::string_view kTables[] = {"usage_log_sums", "usage_log_sums_state"};
// The triggers live in TEMP, the only schema whose triggers may watch a
// table of another; dropping the log table drops them too.
// None watches inserts: a trigger on the log's inserts, even one that does
// nothing, costs each logged request more than the row itself. New rows are
// folded in instead (see fold).
constexpr std::string_view kTriggers[] = {"usage_log_sums_del", "usage_log_sums_upd", "usage_log_sums_odd_upd",
                                          "usage_log_sums_moved"};

// The highest rowid the sums have taken in; rows above it are folded in by
// the next fold. Changes to rows up to it reach the sums through the
// triggers, and only those rows count as hiding imports meanwhile.
constexpr std::string_view kFolded = "(SELECT folded FROM usage_log_sums_state)";

template <std::size_t N>
std::string name_list(const std::string_view (&names)[N]) {
  std::string out;
  for (auto name : names) out += (out.empty() ? "'" : ", '") + std::string(name) + "'";
  return out;
}

// A row the sums can hold exactly: whole numbers in range where they are
// summed or bucketed, text where they are keys. Anything else (possible only
// through an import or a hand edit) keeps the sums out of use.
std::string well_formed(std::string_view x) {
  const std::string a(x);
  // The unary plus keeps the planner from reading this as a range of the
  // time indexes.
  std::string out = "(typeof(" + a + ".created_at) = 'integer' AND +" + a + ".created_at BETWEEN 0 AND " +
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

// The same window from the side of the proxied row; both rows are well
// formed then, and the two forms agree on whole numbers. Written so that the
// search for imported rows seeks the duplicate index by tool, source and
// tokens: a range of the time indexes would walk every request of those
// twenty minutes.
std::string window_of(std::string_view d_alias, std::string_view l_alias) {
  const std::string d(d_alias), l(l_alias);
  return "+" + l + ".created_at BETWEEN " + d + ".created_at - 600 AND " + d + ".created_at + 600";
}

// `x` is hidden by some proxied row other than the one at `except` (a rowid
// expression, or empty for none), among the rows up to `upto` (a rowid
// expression, or empty for all).
std::string hidden(std::string_view x, std::string_view except, std::string_view upto = {}) {
  std::string out = "(" + imported(x) + " AND EXISTS (SELECT 1 FROM proxy_request_logs d WHERE ";
  if (!except.empty()) out += "d.rowid <> " + std::string(except) + " AND ";
  // The unary plus keeps the search on the duplicate index.
  if (!upto.empty()) out += "+d.rowid <= " + std::string(upto) + " AND ";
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

// One row's own share, when `when` holds and it counts in the state the
// trigger describes.
std::string own_share(std::string_view x, std::string_view sign, std::string_view when, std::string_view hidden_test) {
  return std::string(kColumns) + share(x, sign) + " FROM " + std::string(kLevels) + " WHERE " + std::string(when) +
         " AND NOT " + std::string(hidden_test) + std::string(kUpsert) + ";";
}

// The shares of the imported rows `l` that the change hides or uncovers.
std::string others_share(std::string_view sign, std::string_view condition) {
  return std::string(kColumns) + share("l", sign) + " FROM proxy_request_logs l CROSS JOIN " + std::string(kLevels) +
         " WHERE " + imported("l") + " AND " + well_formed("l") + " AND " + std::string(condition) +
         std::string(kUpsert) + ";";
}

std::string schema_sql() {
  const std::string wf_new = well_formed("NEW"), wf_old = well_formed("OLD");
  const std::string folded(kFolded);
  std::string sql =
      "CREATE TABLE usage_sums.usage_log_sums (lvl INTEGER NOT NULL, hour INTEGER NOT NULL, app_type TEXT NOT NULL, "
      "provider_id TEXT NOT NULL, model TEXT NOT NULL, req INTEGER NOT NULL, succ INTEGER NOT NULL, inp INTEGER NOT "
      "NULL, outp INTEGER NOT NULL, cr INTEGER NOT NULL, cc INTEGER NOT NULL, cost REAL NOT NULL, lat INTEGER NOT "
      "NULL, PRIMARY KEY (lvl, hour, app_type, provider_id, model)) WITHOUT ROWID;\n"
      "CREATE TABLE usage_sums.usage_log_sums_state (anomalies INTEGER NOT NULL, tainted INTEGER NOT NULL, data_version "
      "INTEGER NOT NULL, folded INTEGER NOT NULL);\n";

  // A removed row (also one that INSERT OR REPLACE displaces) that the sums
  // took in: its share leaves, and the imports it was the first to hide come
  // back; one they could not hold is counted out. One trigger, so that the
  // fold mark comes down last: with the top rows gone, the next new row may
  // take a rowid at or below it.
  const std::string taken = "OLD.rowid <= " + folded;
  sql += "CREATE TEMP TRIGGER usage_log_sums_del AFTER DELETE ON proxy_request_logs BEGIN " +
         own_share("OLD", "-1", wf_old + " AND " + taken, hidden("OLD", "", folded)) + " " +
         others_share("1", wf_old + " AND " + taken + " AND +l.rowid <= " + folded + " AND " + matches("OLD", "l") +
                               " AND " + window_of("OLD", "l") + " AND NOT " + hidden("l", "", folded)) +
         " UPDATE usage_log_sums_state SET anomalies = anomalies - 1, tainted = 1 WHERE NOT " + wf_old +
         " AND OLD.rowid <= folded;"
         " UPDATE usage_log_sums_state SET folded = MIN(folded, (SELECT COALESCE(MAX(rowid), 0) FROM "
         "proxy_request_logs));"
         " END;\n";
  // A changed row the sums took in: the old row leaves the state before the
  // change and the new one joins the state after it; imports that only the
  // old row hid come back, imports that only the new row hides leave. A row
  // not yet taken in is folded in as it is then.
  const std::string same = "OLD.rowid = NEW.rowid AND NEW.rowid <= " + folded;
  const std::string earlier = "+l.rowid <= " + folded + " AND l.rowid <> NEW.rowid AND ";
  sql += "CREATE TEMP TRIGGER usage_log_sums_upd AFTER UPDATE ON proxy_request_logs WHEN " + same + " AND " + wf_old +
         " AND " + wf_new + " BEGIN " + own_share("OLD", "-1", "1", hidden("OLD", "NEW.rowid", folded)) + " " +
         own_share("NEW", "1", "1", hidden("NEW", "", folded)) + " " +
         others_share("-1", earlier + matches("NEW", "l") + " AND " + window_of("NEW", "l") + " AND NOT " +
                                matches("OLD", "l") + " AND NOT " + hidden("l", "NEW.rowid", folded)) +
         " " +
         others_share("1", earlier + matches("OLD", "l") + " AND " + window_of("OLD", "l") + " AND NOT " +
                               matches("NEW", "l") + " AND NOT " + hidden("l", "NEW.rowid", folded)) +
         " END;\n";
  // Rows the sums cannot hold: counted, and the sums marked for a rebuild
  // once they are gone.
  sql += "CREATE TEMP TRIGGER usage_log_sums_odd_upd AFTER UPDATE ON proxy_request_logs WHEN " + same + " AND NOT (" +
         wf_old + " AND " + wf_new + ") BEGIN UPDATE usage_log_sums_state SET anomalies = anomalies + (NOT " + wf_new +
         ") - (NOT " + wf_old + "), tainted = 1; END;\n";
  // A row whose rowid changes: the sums are built anew.
  sql +=
      "CREATE TEMP TRIGGER usage_log_sums_moved AFTER UPDATE ON proxy_request_logs WHEN OLD.rowid <> NEW.rowid "
      "BEGIN UPDATE usage_log_sums_state SET tainted = 1; END;\n";
  return sql;
}

// The shares of every row that counts (all rows, or those above rowid
// `after`), straight from the rows in one pass: the database decides, per
// row, whether it is well formed and whether it counts, and works out its
// real input and cost exactly as the statistics do; the buckets are summed
// here and added to the sums. The number of rows the sums cannot hold; with
// any, nothing is added.
Result<std::int64_t> fill(Connection& conn, std::optional<std::int64_t> after = std::nullopt) {
  auto scan = conn.prepare(
      "SELECT l.created_at, l.app_type, l.provider_id, " + effective_model("l") + ", " + well_formed("l") +
      ", CASE WHEN " + hidden("l", "") +
      " THEN 0 ELSE 1 END, CASE WHEN l.status_code >= 200 AND l.status_code <= 299 THEN 1 ELSE 0 END, " +
      input_semantics_case_expr("l") +
      ", l.output_tokens, l.cache_read_tokens, l.cache_creation_tokens, CAST(l.total_cost_usd AS REAL), "
      "l.latency_ms FROM proxy_request_logs l" +
      (after ? " WHERE l.rowid > ?1" : ""));
  if (!scan) return std::unexpected(map_sqlite_error(scan.error()));
  if (after) scan->bind(1, *after);

  // Names are few: each is kept once and keys hold its number.
  std::vector<std::string> names;
  std::unordered_map<std::string, std::int64_t> numbers;
  auto number = [&](sqlite3_stmt* stmt, int column) {
    std::string text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    auto [it, added] = numbers.try_emplace(std::move(text), static_cast<std::int64_t>(names.size()));
    if (added) names.push_back(it->first);
    return it->second;
  };
  struct Key {
    std::int64_t level, hour, app, other;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      std::uint64_t h = static_cast<std::uint64_t>(k.hour) * 0x9E3779B97F4A7C15ull;
      h ^= static_cast<std::uint64_t>(k.app * 4 + k.level) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
      h ^= static_cast<std::uint64_t>(k.other) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
      return static_cast<std::size_t>(h);
    }
  };
  struct Sums {
    std::int64_t req = 0, succ = 0, inp = 0, outp = 0, cr = 0, cc = 0, lat = 0;
    double cost = 0;
  };
  std::unordered_map<Key, Sums, KeyHash> buckets;
  std::int64_t anomalies = 0;
  sqlite3_stmt* stmt = scan->raw();
  for (;;) {
    auto more = scan->step();
    if (!more) return std::unexpected(map_sqlite_error(more.error()));
    if (!*more) break;
    if (sqlite3_column_int64(stmt, 4) == 0) {
      ++anomalies;
      continue;
    }
    if (anomalies > 0 || sqlite3_column_int64(stmt, 5) == 0) continue;
    const std::int64_t hour = sqlite3_column_int64(stmt, 0) / kSumsBucketSeconds;
    const std::int64_t app = number(stmt, 1), provider = number(stmt, 2), model = number(stmt, 3);
    const std::int64_t succ = sqlite3_column_int64(stmt, 6), inp = sqlite3_column_int64(stmt, 7),
                       outp = sqlite3_column_int64(stmt, 8), cr = sqlite3_column_int64(stmt, 9),
                       cc = sqlite3_column_int64(stmt, 10), lat = sqlite3_column_int64(stmt, 12);
    const double cost = sqlite3_column_double(stmt, 11);
    for (const Key& key : {Key{0, hour, app, -1}, Key{1, hour, app, provider}, Key{2, hour, app, model}}) {
      Sums& s = buckets[key];
      ++s.req;
      s.succ += succ;
      s.inp += inp;
      s.outp += outp;
      s.cr += cr;
      s.cc += cc;
      s.cost += cost;
      s.lat += lat;
    }
  }
  if (anomalies > 0) return anomalies;

  auto insert = conn.prepare(std::string(kColumns) + "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" +
                             std::string(kUpsert));
  if (!insert) return std::unexpected(map_sqlite_error(insert.error()));
  for (const auto& [key, s] : buckets) {
    const std::string_view none("");
    insert->bind(1, key.level).bind(2, key.hour).bind(3, names[static_cast<std::size_t>(key.app)]);
    insert->bind(4, key.level == 1 ? std::string_view(names[static_cast<std::size_t>(key.other)]) : none);
    insert->bind(5, key.level == 2 ? std::string_view(names[static_cast<std::size_t>(key.other)]) : none);
    insert->bind(6, s.req).bind(7, s.succ).bind(8, s.inp).bind(9, s.outp).bind(10, s.cr).bind(11, s.cc);
    insert->bind(12, s.cost).bind(13, s.lat);
    if (auto done = insert->run(); !done) return std::unexpected(map_sqlite_error(done.error()));
    if (auto done = insert->reset(); !done) return std::unexpected(map_sqlite_error(done.error()));
  }
  return std::int64_t{0};
}

bool attached(Connection& conn) {
  auto found = Query(conn, "SELECT COUNT(*) FROM pragma_database_list WHERE name = ?1", kSchema).int64();
  return found && found->value_or(0) > 0;
}

void drop_all(Connection& conn) {
  for (auto name : kTriggers) (void)conn.exec("DROP TRIGGER IF EXISTS temp." + std::string(name));
  if (attached(conn))
    for (auto name : kTables) (void)conn.exec("DROP TABLE IF EXISTS usage_sums." + std::string(name));
}

constexpr std::int64_t kLastRowid = std::numeric_limits<std::int64_t>::max();

Result<std::int64_t> top_rowid(Connection& conn) {
  auto top = Query(conn, "SELECT COALESCE(MAX(rowid), 0) FROM proxy_request_logs").int64();
  if (!top) return std::unexpected(std::move(top).error());
  return top->value_or(0);
}

struct State {
  std::int64_t anomalies, tainted, seen, folded;
};

Result<std::optional<State>> read_state(Connection& conn) {
  return Query(conn, "SELECT anomalies, tainted, data_version, folded FROM usage_sums.usage_log_sums_state")
      .first([](RowReader& r) {
        State state{};
        state.anomalies = r.int64();
        state.tainted = r.int64();
        state.seen = r.int64();
        state.folded = r.int64();
        return state;
      });
}

Result<std::int64_t> data_version(Connection& conn) {
  auto v = Query(conn, "PRAGMA data_version").int64();
  if (!v) return std::unexpected(std::move(v).error());
  return v->value_or(0);
}

// Builds the sums from the rows inside one savepoint: all of it or nothing.
Result<bool> build(Connection& conn, std::int64_t version) {
  // Attaching and the temporary storage cannot change inside a transaction;
  // the rows answer until the next call outside one.
  if (conn.in_transaction()) return false;
  drop_all(conn);
  if (!attached(conn)) {
    if (auto done = conn.exec("ATTACH DATABASE ':memory:' AS usage_sums"); !done)
      return std::unexpected(map_sqlite_error(done.error()));
  }
  // The triggers' statements use temporary tables of their own; in files
  // they would write to disk with every request logged.
  if (auto done = conn.exec("PRAGMA temp_store = MEMORY"); !done)
    return std::unexpected(map_sqlite_error(done.error()));
  // A row that INSERT OR REPLACE displaces must reach the delete trigger.
  if (auto done = conn.exec("PRAGMA recursive_triggers = ON"); !done)
    return std::unexpected(map_sqlite_error(done.error()));
  auto savepoint = Savepoint::begin(conn, "usage_log_sums");
  if (!savepoint) return std::unexpected(map_sqlite_error(savepoint.error()));
  if (auto done = conn.exec(schema_sql()); !done) return std::unexpected(map_sqlite_error(done.error()));
  auto top = top_rowid(conn);
  if (!top) return std::unexpected(std::move(top).error());
  auto anomalies = fill(conn);
  if (!anomalies) return std::unexpected(std::move(anomalies).error());
  // With rows they cannot hold the sums stay empty: only the count is kept,
  // which the triggers bring down as those rows go.
  if (auto done = conn.execute("INSERT INTO usage_log_sums_state (anomalies, tainted, data_version, folded) VALUES "
                               "(?1, ?2, ?3, ?4)",
                               *anomalies, std::int64_t{*top == kLastRowid}, version, *top);
      !done)
    return std::unexpected(map_sqlite_error(done.error()));
  if (auto done = savepoint->commit(); !done) return std::unexpected(map_sqlite_error(done.error()));
  return *anomalies == 0 && *top != kLastRowid;
}

// Whether some imported row has the tool of a row above rowid `after`. A
// row hides only imports of its own tool, and most logs hold no imports at
// all: this one probe per tool of the batch spares the search from each new
// row into the duplicate index, which costs more than the rest of the fold.
Result<bool> imports_share_a_tool(Connection& conn, std::int64_t after) {
  // The new rows by rowid alone (an index of theirs would walk the whole
  // log); the imports through the duplicate index, by tool and source.
  auto found = Query(conn,
                     "SELECT EXISTS (SELECT 1 FROM (SELECT DISTINCT n.app_type AS a FROM proxy_request_logs n NOT "
                     "INDEXED WHERE n.rowid > ?1) t WHERE EXISTS (SELECT 1 FROM proxy_request_logs i WHERE i.app_type "
                     "= t.a AND " +
                         imported("i") + "))",
                     after)
                   .int64();
  if (!found) return std::unexpected(std::move(found).error());
  return found->value_or(0) != 0;
}

// Takes the rows above the fold mark into the sums: their own shares, and
// the shares of the imports taken in earlier that they are the first to
// hide. All of it or nothing. False when a new row is one the sums cannot
// hold (then counted, and the sums marked for a rebuild once it is gone).
Result<bool> fold(Connection& conn, std::int64_t folded) {
  auto top = top_rowid(conn);
  if (!top) return std::unexpected(std::move(top).error());
  if (*top <= folded) return true;
  auto savepoint = Savepoint::begin(conn, "usage_log_sums_fold");
  if (!savepoint) return std::unexpected(map_sqlite_error(savepoint.error()));
  // The new rows' own shares, added up per bucket first: a batch of the
  // writer mostly falls into a few buckets.
  auto anomalies = fill(conn, folded);
  if (!anomalies) return std::unexpected(std::move(anomalies).error());
  // The last rowid there is: later rows would take random ones, which a
  // fold cannot find.
  const bool tainted = *anomalies > 0 || *top == kLastRowid;
  auto may_hide = tainted ? Result<bool>(false) : imports_share_a_tool(conn, folded);
  if (!may_hide) return std::unexpected(std::move(may_hide).error());
  if (*may_hide) {
    // Imports taken in that a new row is the first to hide leave, each once
    // however many new rows hide it. The search runs from the new rows (by
    // rowid alone: another index of theirs would walk the whole log) into
    // the duplicate index.
    const std::string newly_hidden =
        "+l.rowid <= ?1 AND NOT " + hidden("l", "", "?1") +
        " AND l.rowid IN (SELECT i.rowid FROM proxy_request_logs d NOT INDEXED CROSS JOIN proxy_request_logs i ON " +
        imported("i") + " AND " + matches("d", "i") + " AND " + window_of("d", "i") + " WHERE d.rowid > ?1)";
    if (auto done = conn.execute(others_share("-1", newly_hidden), folded); !done)
      return std::unexpected(map_sqlite_error(done.error()));
  }
  if (auto done = conn.execute("UPDATE usage_log_sums_state SET anomalies = anomalies + ?1, tainted = tainted OR ?2, "
                               "folded = ?3",
                               *anomalies, std::int64_t{tainted}, *top);
      !done)
    return std::unexpected(map_sqlite_error(done.error()));
  if (auto done = savepoint->commit(); !done) return std::unexpected(map_sqlite_error(done.error()));
  return !tainted;
}

}  // namespace

Result<bool> prepare_usage_sums(Connection& conn) {
  auto version = data_version(conn);
  if (!version) return std::unexpected(std::move(version).error());
  std::int64_t present = 0;
  if (attached(conn)) {
    auto found = Query(conn, "SELECT (SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger' AND name IN (" +
                                 name_list(kTriggers) +
                                 ")) + (SELECT COUNT(*) FROM usage_sums.sqlite_master WHERE type = 'table' AND name "
                                 "IN (" +
                                 name_list(kTables) + "))")
                     .int64();
    if (!found) return std::unexpected(std::move(found).error());
    present = found->value_or(0);
  }
  if (present == static_cast<std::int64_t>(std::size(kTriggers) + std::size(kTables))) {
    auto state = read_state(conn);
    if (!state) return std::unexpected(std::move(state).error());
    if (*state && (*state)->seen == *version) {
      // Rows they cannot hold are still there: the rows answer, and a
      // rebuild would only count them again.
      if ((*state)->anomalies > 0) return false;
      if ((*state)->tainted == 0) return fold(conn, (*state)->folded);
    }
  }
  return build(conn, *version);
}

Result<void> fold_usage_sums(Connection& conn) {
  if (!attached(conn)) return {};
  auto state = read_state(conn);
  // Sums dropped, or never built here: nothing to keep.
  if (!state) return {};
  if (!*state || (*state)->anomalies > 0 || (*state)->tainted != 0) return {};
  auto folded = fold(conn, (*state)->folded);
  if (!folded) return std::unexpected(std::move(folded).error());
  return {};
}

void drop_usage_sums(Connection& conn) { drop_all(conn); }

}  // namespace velmora::database
