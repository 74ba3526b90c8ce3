// The usage statistics. Every statement is assembled from fixed texts (the
// aliases and expressions below) and "?" placeholders; every value the
// caller gives is bound, never spliced.

#include "database/dao/usage_stats.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <variant>

#include "base/result.hpp"
#include "base/time.hpp"
#include "database/dao/usage_messages.hpp"
#include "base/log.hpp"
#include "database/dao/usage_rollup.hpp"
#include "database/dao/usage_sums.hpp"

namespace velmora::database {

namespace {

namespace umsg = usage_msg;
using records::DailyUsage;
using records::money_text;

using Param = std::variant<std::int64_t, std::string>;
using Params = std::vector<Param>;

// ---------------------------------------------------------------- SQL pieces

std::string display_name_expr(std::string_view provider, std::string_view row) {
  // Picks the stored provider name, then a fixed label for the four session ids, then the id
  // itself, so a deleted provider still shows something. The text names the provider alias, so a
  // statement using it must also contain providers_join for the same aliases.
  const std::string id = std::string(row) + ".provider_id";
  return "COALESCE(" + std::string(provider) + ".name, CASE " + id +
         " WHEN '_session' THEN 'Claude (Session)' WHEN '_codex_session' THEN 'Codex (Session)' "
         "WHEN '_gemini_session' THEN 'Gemini (Session)' WHEN '_opencode_session' THEN 'OpenCode (Session)' ELSE " +
         id + " END)";
}

std::string effective_model_expr(std::string_view row) {
  // NULL and '' both fall back to the logged model. The log may hold NULL where the daily
  // summaries hold '', so testing for both gives the two sides the same name and lets their sums
  // merge.
  const std::string a(row);
  return "CASE WHEN " + a + ".pricing_model IS NOT NULL AND " + a + ".pricing_model <> '' THEN " + a +
         ".pricing_model ELSE " + a + ".model END";
}

// Claude Desktop's requests count as Claude's.
std::string tool_expr(std::string_view row) {
  // Used for labelling results. Filtering goes through add_tool_filter instead, which compares the
  // stored column directly.
  const std::string a(row);
  return "CASE WHEN " + a + ".app_type = 'claude-desktop' THEN 'claude' ELSE " + a + ".app_type END";
}

std::string providers_join(std::string_view provider, std::string_view row) {
  // A provider is identified by id and tool together, so joining on the id alone could pair a row
  // with another tool's provider. LEFT JOIN keeps usage whose provider no longer exists.
  const std::string p(provider), r(row);
  return " LEFT JOIN providers " + p + " ON " + r + ".provider_id = " + p + ".id AND " + r + ".app_type = " + p +
         ".app_type";
}

// Costs are stored as text, hence the CAST before summing. SUM over no rows is NULL, which
// COALESCE turns into 0 so that later additions do not become NULL.
constexpr std::string_view kLiveCost = "COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0)";
constexpr std::string_view kRollupCost = "COALESCE(SUM(CAST(r.total_cost_usd AS REAL)), 0)";
constexpr std::string_view kLiveSuccess =
    "COALESCE(SUM(CASE WHEN l.status_code >= 200 AND l.status_code <= 299 THEN 1 ELSE 0 END), 0)";

// The conditions and bound values of one side of a statement.
struct Side {
  std::vector<std::string> conditions;
  // Values stand in the order of their "?" marks in the conditions. Adding a condition and its
  // value in one call keeps the two lists in step.
  Params params;
  // Set when a condition mentions the provider alias, so that the join is paid for only where it
  // is needed.
  bool join = false;

  void add(std::string condition) { conditions.push_back(std::move(condition)); }
  template <class V>
  void add(std::string condition, V value) {
    conditions.push_back(std::move(condition));
    params.emplace_back(std::move(value));
  }
  // The conditions joined by " AND ".
  std::string all() const {
    std::string out;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (i) out += " AND ";
      out += conditions[i];
    }
    return out;
  }
  // No conditions give an empty string rather than a dangling WHERE.
  std::string where() const { return conditions.empty() ? std::string() : " WHERE " + all(); }
};

// The tool filter: the row's tool, Claude Desktop counted as Claude, equals
// `tool`. Written over the stored app type, so that the indexes that lead
// with it serve the filter: "claude" is both stored names, "claude-desktop"
// nothing at all.
void add_tool_filter(Side& side, std::string_view row, const std::string& tool) {
  const std::string a(row);
  // A filter on 'claude-desktop' matches nothing because those rows are reported under 'claude';
  // asking for 'claude' returns both.
  if (tool == "claude") side.add(a + ".app_type IN ('claude', 'claude-desktop')");
  else if (tool == "claude-desktop") side.add("1 = 0");
  else side.add(a + ".app_type = ?", tool);
}

// The tool, provider-name and model filters of one side.
void add_common_filters(Side& side, std::string_view provider, std::string_view row, const UsageFilters& f,
                        bool with_tool) {
  // The per-tool summary passes with_tool as false, as it reports every tool whatever the filter
  // says.
  if (with_tool && f.app_type) add_tool_filter(side, row, *f.app_type);
  if (f.provider_name) {
    side.add(display_name_expr(provider, row) + " = ?", *f.provider_name);
    side.join = true;
  }
  if (f.model) side.add(effective_model_expr(row) + " = ?", *f.model);
}

Side live_side(const UsageFilters& f, bool with_tool = true) {
  Side side;
  // Unlike the request browser's side, this one hides imported duplicates without exception, so a
  // request seen by both the proxy and a session import is counted once. Both time bounds are
  // inclusive.
  side.add(data_source_expr());
  if (f.start_date) side.add("l.created_at >= ?", *f.start_date);
  if (f.end_date) side.add("l.created_at <= ?", *f.end_date);
  add_common_filters(side, "p", "l", f, with_tool);
  return side;
}

Result<Side> rollup_side(const UsageFilters& f, bool with_tool = true) {
  auto days = rollup_day_bounds(f.start_date, f.end_date);
  if (!days) return std::unexpected(std::move(days).error());
  Side side;
  // An impossible condition keeps the statement's shape when no whole day fits the range: the
  // summary part still runs and contributes zeros or no groups.
  if (days->none) {
    side.add("1 = 0");
  } else {
    if (days->first) side.add("r.date >= ?", *days->first);
    if (days->last) side.add("r.date <= ?", *days->last);
  }
  add_common_filters(side, "p2", "r", f, with_tool);
  return side;
}

std::string from_live(const Side& side) {
  return " FROM proxy_request_logs l" + (side.join ? providers_join("p", "l") : std::string()) + side.where();
}

std::string from_rollup(const Side& side) {
  return " FROM usage_daily_rollups r" + (side.join ? providers_join("p2", "r") : std::string()) + side.where();
}

// Plain "?" marks are numbered by their position in the finished SQL, so the lists must be joined
// in the order in which their pieces appear in the text.
Params joined(const Params& first, const Params& second) {
  Params all = first;
  all.insert(all.end(), second.begin(), second.end());
  return all;
}

// ---------------------------------------------------------------- hourly sums

// Which sums a statistic may read: the provider id or the effective model
// kept beside the tool, not both (none: the rows answer).
std::optional<int> sums_level(bool provider, bool model) {
  // A filter on both provider and model has no level that can answer it, so the caller reads the
  // log rows. With neither, the coarsest level, by tool, is enough.
  if (provider && model) return std::nullopt;
  if (provider) return static_cast<int>(SumsLevel::provider);
  if (model) return static_cast<int>(SumsLevel::model);
  return static_cast<int>(SumsLevel::tool);
}

using Range = std::pair<std::int64_t, std::int64_t>;  // both ends included

// A range cut into the whole hours the sums answer for, [from, until), and
// the seconds before and after them, which the rows answer for.
struct HourPlan {
  std::int64_t from = 0, until = 0;
  // Inclusive at both ends and apart from the whole hours, so that no request is counted from both
  // sources.
  std::vector<Range> rows;
};

HourPlan plan_hours(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  using Wide = __int128;
  constexpr Wide kHour = kSumsBucketSeconds;
  // Every row held in the sums lies from 0 to kSumsLastSecond.
  constexpr Wide kFirstHour = 0, kEndHour = kSumsLastSecond / kSumsBucketSeconds + 1;
  HourPlan plan;
  // An absent bound becomes the end of the 64-bit range. The wider type lets hi + 1 and the
  // products with kHour be computed there without overflow.
  const Wide lo = start ? *start : std::numeric_limits<std::int64_t>::min();
  const Wide hi = end ? *end : std::numeric_limits<std::int64_t>::max();
  // An inverted range leaves a plan with no hours and no row ranges, which both parts turn into
  // empty selections.
  if (lo > hi) return plan;
  Wide from = kFirstHour, until = kEndHour;
  if (start) {
    // Division cuts towards zero, so a positive start that is not on a boundary needs one more.
    // With 3600-second buckets, a start of 5000 gives 1 and then 2, the hour beginning at 7200;
    // seconds 5000 to 7199 are left to the rows.
    Wide q = lo / kHour;
    if (q * kHour < lo) ++q;  // rounded up
    from = std::max(from, q);
  }
  if (end) {
    // The end is inclusive, so hi + 1 is the first second outside. An end of 20000 gives 20001 /
    // 3600 = 5, leaving 18000 to 20000 to the rows. For a negative end, division has rounded up
    // and the correction takes one off.
    Wide q = (hi + 1) / kHour;
    if (q * kHour > hi + 1) --q;  // rounded down
    until = std::min(until, q);
  }
  // No whole hour fits, as with a range of a few minutes, so the rows answer for the entire range
  // and the hours stay at [0, 0).
  if (from >= until) {
    plan.rows.push_back({static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)});
    return plan;
  }
  plan.from = static_cast<std::int64_t>(from);
  plan.until = static_cast<std::int64_t>(until);
  // An edge exists only where the caller gave a bound that cuts an hour; an open or exactly
  // aligned side adds no range.
  if (start && lo < from * kHour)
    plan.rows.push_back({static_cast<std::int64_t>(lo), static_cast<std::int64_t>(from * kHour - 1)});
  if (end && until * kHour <= hi)
    plan.rows.push_back({static_cast<std::int64_t>(until * kHour), static_cast<std::int64_t>(hi)});
  return plan;
}

// A piece of a statement: " FROM ... WHERE ..." and its values.
struct Part {
  std::string from;
  Params params;
};

// The live rows within `ranges` (taken one range at a time through the time
// index), with the duplicate filter and the filters of `f`.
Part rows_part(const std::vector<Range>& ranges, const UsageFilters& f, bool with_tool, bool join = false) {
  Side side;
  // column1 and column2 are the names SQLite gives to the columns of a VALUES list. Ranges must
  // not overlap, since a row inside two of them would be returned twice.
  side.add("l.created_at >= rg.column1 AND l.created_at <= rg.column2");
  side.add(data_source_expr());
  add_common_filters(side, "p", "l", f, with_tool);
  Part part;
  part.from = " FROM (VALUES ";
  // VALUES needs at least one row; a range from 1 to 0 is valid SQL that matches no request.
  if (ranges.empty()) part.from += "(1, 0)";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    part.from += i ? ", (?, ?)" : "(?, ?)";
    part.params.emplace_back(ranges[i].first);
    part.params.emplace_back(ranges[i].second);
  }
  // SQLite keeps the written order of a CROSS JOIN, so the ranges form the outer loop and each one
  // is a separate search of the log instead of a test on every row.
  part.from += ") rg CROSS JOIN proxy_request_logs l" +
               (side.join || join ? providers_join("p", "l") : std::string()) + side.where();
  // The filter values follow the range bounds because the VALUES list stands before the WHERE
  // clause.
  part.params.insert(part.params.end(), side.params.begin(), side.params.end());
  return part;
}

// The sums of the whole hours of `plan` at `level`, with the filters of
// `f`; the model key already is the effective model.
Part sums_part(const HourPlan& plan, int level, const UsageFilters& f, bool with_tool, bool join = false) {
  Side side;
  // The level is spliced rather than bound because it is a number from SumsLevel, not text from
  // the caller.
  side.add("s.lvl = " + std::to_string(level));
  side.add("s.hour >= ?", plan.from);
  // Half-open, matching HourPlan: an empty plan has from equal to until and selects nothing.
  side.add("s.hour < ?", plan.until);
  if (with_tool && f.app_type) add_tool_filter(side, "s", *f.app_type);
  if (f.provider_name) {
    side.add(display_name_expr("p", "s") + " = ?", *f.provider_name);
    side.join = true;
  }
  if (f.model) side.add("s.model = ?", *f.model);
  return Part{" FROM usage_log_sums s" + (side.join || join ? providers_join("p", "s") : std::string()) +
                  side.where(),
              side.params};
}

// The names and their order must agree with live_sums and rollup_sums. UNION ALL pairs columns by
// position, and the outer statements refer to them by these names.
constexpr std::string_view kSumsSums =
    "COALESCE(SUM(s.req), 0) AS req, COALESCE(SUM(s.cost), 0) AS cost, COALESCE(SUM(s.inp), 0) AS inp, "
    "COALESCE(SUM(s.outp), 0) AS outp, COALESCE(SUM(s.cc), 0) AS cc, COALESCE(SUM(s.cr), 0) AS cr, "
    "COALESCE(SUM(s.succ), 0) AS succ";

// ---------------------------------------------------------------- running statements

SqlResult<std::uint64_t> get_u64(const Statement& stmt, int index) {
  auto value = stmt.get_int64(index);
  if (!value) return std::unexpected(value.error());
  // A negative sum is reported as an error in the style of a column read failure; a plain cast
  // would present it as an enormous count.
  if (*value < 0)
    return std::unexpected(SqliteError{
        "Integer " + std::to_string(*value) + " is out of range at index " + std::to_string(index), SQLITE_RANGE});
  return static_cast<std::uint64_t>(*value);
}

// A stored count narrowed to the record's width; a value outside it is held
// at the nearer end rather than wrapped.
template <class T>
T narrowed(std::int64_t value) {
  // For a 16-bit status, 70000 becomes 65535 and -1 becomes 0. The negative test must come first,
  // as the comparison below is made on unsigned values.
  if (value < 0) return 0;
  if (static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

template <class Visit>
Result<void> each_row(Connection& conn, const std::string& sql, const Params& params, Visit&& visit) {
  // Runs one statement and hands every result row to `visit`, stopping at the first database or
  // column error. The reader passed to the visitor is fresh for each row, so column reads start
  // again from the first column.
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(map_sqlite_error(stmt.error()));
  int index = 0;
  // SQLite numbers parameters from 1, hence the increment before the bind.
  for (const auto& param : params) std::visit([&](const auto& value) { stmt->bind(++index, value); }, param);
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(map_sqlite_error(more.error()));
    if (!*more) return {};
    RowReader row(*stmt);
    visit(row);
    // Column failures are collected by the reader and seen only after the visitor has run. A
    // visitor that changes state outside itself must therefore check row.ok() before acting on
    // what it read.
    if (!row.ok()) return std::unexpected(map_sqlite_error(*row.failure()));
  }
}

template <class Read>
auto all_rows(Connection& conn, const std::string& sql, const Params& params, Read&& read)
    -> Result<std::vector<std::invoke_result_t<Read&, RowReader&>>> {
  std::vector<std::invoke_result_t<Read&, RowReader&>> out;
  // Rows gathered before a failure are dropped with the vector, so callers get a complete list or
  // an error.
  auto done = each_row(conn, sql, params, [&](RowReader& row) { out.push_back(read(row)); });
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

// The seven sums of a summary, in the order they are selected.
struct SummarySums {
  std::uint64_t requests = 0;
  double cost = 0;
  std::uint64_t input = 0, output = 0, cache_creation = 0, cache_read = 0, successes = 0;

  // Reads take successive columns, so this order is tied to the select lists of the summary
  // statements. The caller may read leading columns first, as the per-tool summary does with the
  // tool name.
  static SummarySums read(RowReader& row) {
    SummarySums s;
    s.requests = row.next(&get_u64);
    s.cost = row.real();
    s.input = row.next(&get_u64);
    s.output = row.next(&get_u64);
    s.cache_creation = row.next(&get_u64);
    s.cache_read = row.next(&get_u64);
    s.successes = row.next(&get_u64);
    return s;
  }
  records::UsageSummary summary() const {
    return records::usage_summary_from_sums(requests, cost, input, output, cache_creation, cache_read, successes);
  }
};

std::string live_sums() {
  // COUNT(*) and the COALESCE calls give one row of zeros when nothing matches and there is no
  // GROUP BY, which lets the summary statement add the parts directly.
  return "COUNT(*) AS req, " + std::string(kLiveCost) + " AS cost, COALESCE(SUM(" + input_semantics_case_expr("l") +
         "), 0) AS inp, COALESCE(SUM(l.output_tokens), 0) AS outp, COALESCE(SUM(l.cache_creation_tokens), 0) AS cc, "
         "COALESCE(SUM(l.cache_read_tokens), 0) AS cr, " +
         std::string(kLiveSuccess) + " AS succ";
}

std::string rollup_sums() {
  // A summary row stands for many requests, so requests and successes are summed from its stored
  // counts rather than counted by rows.
  return "COALESCE(SUM(r.request_count), 0) AS req, " + std::string(kRollupCost) + " AS cost, COALESCE(SUM(" +
         input_semantics_case_expr("r") +
         "), 0) AS inp, COALESCE(SUM(r.output_tokens), 0) AS outp, COALESCE(SUM(r.cache_creation_tokens), 0) AS cc, "
         "COALESCE(SUM(r.cache_read_tokens), 0) AS cr, COALESCE(SUM(r.success_count), 0) AS succ";
}

constexpr std::string_view kSumOfSums =
    "SUM(req), SUM(cost), SUM(inp), SUM(outp), SUM(cc), SUM(cr), SUM(succ)";

// ---------------------------------------------------------------- local time

AppError no_local_time(std::int64_t unix_seconds) {
  return AppError::database(umsg::fill(umsg::kNoLocalTime, {std::to_string(unix_seconds)}));
}

std::int64_t local_days(const std::tm& tm) {
  // tm counts years from 1900 and months from 0. The result numbers the local calendar day, which
  // near midnight differs from dividing the instant by 86400.
  return base::days_from_civil(tm.tm_year + std::int64_t{1900}, static_cast<unsigned>(tm.tm_mon + 1),
                               static_cast<unsigned>(tm.tm_mday));
}

std::string day_text(std::int64_t days) {
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  base::civil_from_days(days, year, month, day);
  char buffer[40];
  // Years 0 to 9999 take four digits, so day texts compare in date order, which the range filters
  // on r.date rely on. Outside that the year carries a sign: 12024 is written "+12024" and -5 as
  // "-0005".
  if (year >= 0 && year <= 9999)
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
  else
    std::snprintf(buffer, sizeof buffer, "%+05lld-%02u-%02u", static_cast<long long>(year), month, day);
  return buffer;
}

// A "%Y-%m-%d" day text as days since 1970, or the reason it is not one.
std::expected<std::int64_t, std::string> parse_day(std::string_view text) {
  // Accepts decimal digits alone, without signs or spaces, and checks the length before touching
  // the text.
  auto digits = [&](std::size_t from, std::size_t count, long& out) {
    if (from + count > text.size()) return false;
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  long year = 0, month = 0, day = 0;
  // This must precede the fixed positions read below, which assume ten characters.
  if (text.size() < 10) return std::unexpected(std::string("premature end of input"));
  if (!digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' || !digits(8, 2, day))
    return std::unexpected(std::string("input contains invalid characters"));
  if (text.size() > 10) return std::unexpected(std::string("trailing input"));
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::unexpected(std::string("input is out of range"));
  std::int64_t days = base::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  // Converting back catches days the month does not have: 2023-02-30 comes back as 2 March, so the
  // month differs. Comparing the month is enough, because a day of at most 31 that is too large
  // always spills into the next month.
  base::civil_from_days(days, y, m, d);
  if (m != static_cast<unsigned>(month)) return std::unexpected(std::string("input is out of range"));
  return days;
}

// ---------------------------------------------------------------- request-log rows

// The 26 columns of a request-log row; the display name is the third.
std::string log_selection(std::string_view display_name) {
  // map_request_log_row reads these columns by position, so a change here needs the same change
  // there. The display name is a parameter so that a caller without the provider join can pass
  // NULL.
  return "SELECT l.request_id, l.provider_id, " + std::string(display_name) +
         ", l.app_type, l.model, l.request_model, l.cost_multiplier, l.input_tokens, l.output_tokens, "
         "l.cache_read_tokens, l.cache_creation_tokens, l.input_cost_usd, l.output_cost_usd, l.cache_read_cost_usd, "
         "l.cache_creation_cost_usd, l.total_cost_usd, l.is_streaming, l.latency_ms, l.first_token_ms, "
         "l.duration_ms, l.status_code, l.error_message, l.created_at, l.data_source, l.pricing_model, "
         "l.input_token_semantics FROM proxy_request_logs l";
}

records::RequestLogDetail map_request_log_row(RowReader& row) {
  records::RequestLogDetail d;
  d.request_id = row.text();
  d.provider_id = row.text();
  d.provider_name = row.optional_text();
  d.app_type = row.text();
  d.model = row.text();
  d.request_model = row.optional_text();
  // A missing multiplier reads as "1", which leaves the computed cost unscaled.
  d.cost_multiplier = row.optional_text().value_or("1");
  // Token counts are clamped to 32 bits, so one odd stored value does not make the whole page
  // unreadable.
  d.input_tokens = narrowed<std::uint32_t>(row.int64());
  d.output_tokens = narrowed<std::uint32_t>(row.int64());
  d.cache_read_tokens = narrowed<std::uint32_t>(row.int64());
  d.cache_creation_tokens = narrowed<std::uint32_t>(row.int64());
  d.input_cost_usd = row.text();
  d.output_cost_usd = row.text();
  d.cache_read_cost_usd = row.text();
  d.cache_creation_cost_usd = row.text();
  d.total_cost_usd = row.text();
  d.is_streaming = row.boolean();
  d.latency_ms = narrowed<std::uint64_t>(row.int64());
  // NULL leaves the field empty, keeping "not measured" distinct from a measured zero.
  if (auto v = row.optional_int64()) d.first_token_ms = narrowed<std::uint64_t>(*v);
  if (auto v = row.optional_int64()) d.duration_ms = narrowed<std::uint64_t>(*v);
  d.status_code = narrowed<std::uint16_t>(row.int64());
  d.error_message = row.optional_text();
  d.created_at = row.int64();
  d.data_source = row.optional_text();
  d.pricing_model = row.optional_text();
  d.input_token_semantics = row.int64();
  return d;
}

// The live rows the browser lists, under its filters; without the
// duplicate filter when `hide_duplicates` is false.
Side log_list_side(const records::LogFilters& f, bool hide_duplicates = true) {
  Side side;
  // The browser selects the provider's display name, so the join is needed even without a provider
  // filter.
  side.join = true;
  if (hide_duplicates) side.add(data_source_expr());
  if (f.app_type) add_tool_filter(side, "l", *f.app_type);
  if (f.provider_name) side.add(display_name_expr("p", "l") + " = ?", *f.provider_name);
  if (f.model) side.add(effective_model_expr("l") + " = ?", *f.model);
  // Widened to 64 bits because Param holds only a 64-bit integer or a string.
  if (f.status_code) side.add("l.status_code = ?", std::int64_t{*f.status_code});
  if (f.start_date) side.add("l.created_at >= ?", *f.start_date);
  if (f.end_date) side.add("l.created_at <= ?", *f.end_date);
  return side;
}

// The number of listed rows, from the rows alone.
Result<std::uint32_t> count_listed_rows(Connection& conn, const records::LogFilters& filters) {
  // Every matching row less the hidden duplicates: the database counts the
  // first from an index, and finds the second among the imported rows only,
  // through the index that leads with the app type and the data source (one
  // pass per stored app type, found by seeking from one to the next).
  // Checking the duplicate filter on every row instead reads the whole
  // table. The join finds at most one provider per row (its key), so it only
  // matters when the provider name is filtered.
  Side unfiltered = log_list_side(filters, /*hide_duplicates=*/false);
  const std::string join = filters.provider_name ? providers_join("p", "l") : std::string();
  // The same filters must also limit the duplicates being subtracted, or the count would lose
  // duplicates that the first part never included.
  const std::string rest = unfiltered.conditions.empty() ? std::string() : " AND " + unfiltered.all();
  // The recursive part lists the stored app types by seeking: with 'claude' and 'codex' stored it
  // yields 'claude', 'codex' and then NULL, which ends the recursion and joins to no row. If 120
  // rows match the filters and 20 of them are imported duplicates, the result is 100.
  const std::string count_sql =
      "SELECT (SELECT COUNT(*) FROM proxy_request_logs l" + join + unfiltered.where() +
      ") - (WITH RECURSIVE tools(a) AS (SELECT MIN(app_type) FROM proxy_request_logs UNION ALL SELECT (SELECT "
      "MIN(app_type) FROM proxy_request_logs WHERE app_type > tools.a) FROM tools WHERE tools.a IS NOT NULL) "
      "SELECT COUNT(*) FROM tools CROSS JOIN proxy_request_logs l" +
      join + " WHERE l.app_type = tools.a AND " + imported_row_expr() + " AND NOT " + data_source_expr() + rest +
      ")";
  // The filters appear twice in the text, once in each count, so their values are bound twice.
  auto total = all_rows(conn, count_sql, joined(unfiltered.params, unfiltered.params),
                        [](RowReader& row) { return row.int64(); });
  if (!total) return std::unexpected(std::move(total).error());
  return total->empty() ? 0 : narrowed<std::uint32_t>(total->front());
}

// ---------------------------------------------------------------- trend buckets

struct Bucket {
  std::uint64_t requests = 0;
  // Matches the six-decimal form of the other costs, and is also the starting value when only
  // daily summaries add to a day.
  std::string cost = "0.000000";
  std::uint64_t tokens = 0, input = 0, output = 0, cache_creation = 0, cache_read = 0;
};

// The index or day text comes first; then the seven sums.
Bucket read_bucket_sums(RowReader& row) {
  // The caller must already have read the index or day column, as these reads continue from
  // wherever the row stands.
  Bucket b;
  b.requests = row.next(&get_u64);
  b.cost = money_text(row.real());
  b.tokens = row.next(&get_u64);
  b.input = row.next(&get_u64);
  b.output = row.next(&get_u64);
  b.cache_creation = row.next(&get_u64);
  b.cache_read = row.next(&get_u64);
  return b;
}

DailyUsage usage_of(std::string label, const Bucket* b) {
  DailyUsage u;
  u.date = std::move(label);
  // Without a bucket only the label is set and the counts keep the record's defaults, so a quiet
  // hour or day still gets its place in the trend.
  if (!b) return u;
  u.request_count = b->requests;
  u.total_cost = b->cost;
  u.total_tokens = b->tokens;
  u.total_input_tokens = b->input;
  u.total_output_tokens = b->output;
  u.total_cache_creation_tokens = b->cache_creation;
  u.total_cache_read_tokens = b->cache_read;
  return u;
}

std::string trend_sums(std::string_view row, std::string_view count, std::string_view cost) {
  // The token total is fresh input plus output. Cache creation and cache reads are returned in
  // columns of their own and are not part of it.
  const std::string fresh = input_semantics_case_expr(row);
  const std::string a(row);
  return std::string(count) + ", " + std::string(cost) + ", COALESCE(SUM(" + fresh + " + " + a +
         ".output_tokens), 0), COALESCE(SUM(" + fresh + "), 0), COALESCE(SUM(" + a +
         ".output_tokens), 0), COALESCE(SUM(" + a + ".cache_creation_tokens), 0), COALESCE(SUM(" + a +
         ".cache_read_tokens), 0)";
}

// ---------------------------------------------------------------- daily trend of the live rows

// The database's own local-time conversion follows the zone's rules for the
// UTC years 1971 to 2037 only (outside them it takes the offset of the year
// 2000), and it is slow, a whole conversion per row. Within those years the
// daily trend finds the local day of a live row itself.
constexpr std::int64_t kLocalTimeFrom = 31536000;    // 1971-01-01T00:00:00Z
constexpr std::int64_t kLocalTimeUntil = 2145916800;  // 2038-01-01T00:00:00Z

// The local day of an instant, remembering each whole day whose two ends
// have one UTC offset: within it the day is plain arithmetic (a zone moves
// its offset at most once a day). The day of a change is looked up per
// instant.
class LocalDays {
 public:
  std::optional<std::int64_t> of(std::int64_t t) {
    // Finds the first span starting after `t`; the span before it is then the only one that can
    // contain `t`, as spans are sorted and do not overlap.
    auto after = std::upper_bound(spans_.begin(), spans_.end(), t,
                                  [](std::int64_t v, const Span& s) { return v < s.from; });
    if (after != spans_.begin() && t < std::prev(after)->until) return std::prev(after)->day;
    auto tm = local_fields(t);
    if (!tm) return std::nullopt;
    const std::int64_t day = local_days(*tm);
    // The start of the local day as an instant, assuming today's offset held all day. At UTC+2,
    // day 20000 starts at 1728000000 - 7200 = 1727992800.
    const std::int64_t from = day * 86400 - tm->tm_gmtoff;
    auto first = local_fields(from);
    auto last = local_fields(from + 86399);
    // A day with a clock change fails this test and is not remembered, since its length is not
    // 86400 seconds and the arithmetic would misplace instants. Inserting at `after` keeps the
    // spans sorted for the next search.
    if (first && last && first->tm_gmtoff == tm->tm_gmtoff && last->tm_gmtoff == tm->tm_gmtoff)
      spans_.insert(after, Span{from, from + 86400, day});
    return day;
  }

 private:
  struct Span {
    std::int64_t from, until, day;
  };
  std::vector<Span> spans_;  // by start, apart
};

// The local day that a whole hour (counted from 1970) lies in, when it lies
// in one: none when a day boundary or a change of the clock cuts it, or
// when it falls outside the years the daily trend converts itself.
std::optional<std::int64_t> whole_hour_day(std::int64_t hour) {
  const std::int64_t first = hour * kSumsBucketSeconds, last = first + kSumsBucketSeconds - 1;
  // The whole hour must lie inside the converted years, so its first and last seconds are both
  // tested.
  if (first < kLocalTimeFrom || last >= kLocalTimeUntil) return std::nullopt;
  auto a = local_fields(first);
  auto b = local_fields(last);
  // Equal offsets at both ends mean the clock did not shift within the hour. In a zone at +05:30
  // the local day starts at 18:30 UTC, so the hour from 18:00 UTC passes this test but fails the
  // day comparison below and gives none.
  if (!a || !b || a->tm_gmtoff != b->tm_gmtoff) return std::nullopt;
  const std::int64_t day = local_days(*a);
  if (day != local_days(*b)) return std::nullopt;
  return day;
}

// Beyond this many row ranges (a long daily trend in a zone whose days do
// not start on the hour) the trend reads the rows of its whole range.
constexpr std::size_t kMaxRowRanges = 2000;

// The sums of one bucket while rows are added, as the database would sum
// them: whole numbers that must not overflow, the cost as a double.
struct RunningSums {
  // Signed 64-bit like SQLite's own integers, so overflow is met at the same limit.
  std::int64_t requests = 0, tokens = 0, input = 0, output = 0, cache_creation = 0, cache_read = 0;
  double cost = 0;

  // The sums of many rows at once (an hour of the hourly sums).
  bool add_many(std::int64_t n, std::int64_t in, std::int64_t out, std::int64_t cc, std::int64_t cr,
                double sum_cost) {
    std::int64_t many_tokens = 0;
    cost += sum_cost;
    // The chain stops at the first overflow, leaving some sums updated and others not. After a
    // false result the object must not be reported; the trend either fails or clears it.
    return !(__builtin_add_overflow(requests, n, &requests) || __builtin_add_overflow(in, out, &many_tokens) ||
             __builtin_add_overflow(tokens, many_tokens, &tokens) || __builtin_add_overflow(input, in, &input) ||
             __builtin_add_overflow(output, out, &output) ||
             __builtin_add_overflow(cache_creation, cc, &cache_creation) ||
             __builtin_add_overflow(cache_read, cr, &cache_read));
  }

  bool add(std::int64_t in, std::int64_t out, std::int64_t cc, std::int64_t cr, double row_cost) {
    // The row's own token total is formed separately so that its addition is checked as well,
    // before it joins the running total.
    std::int64_t row_tokens = 0;
    cost += row_cost;
    return !(__builtin_add_overflow(requests, 1, &requests) || __builtin_add_overflow(in, out, &row_tokens) ||
             __builtin_add_overflow(tokens, row_tokens, &tokens) || __builtin_add_overflow(input, in, &input) ||
             __builtin_add_overflow(output, out, &output) ||
             __builtin_add_overflow(cache_creation, cc, &cache_creation) ||
             __builtin_add_overflow(cache_read, cr, &cache_read));
  }
};

// The bucket of finished sums; a negative sum fails as the database's would
// when read as a count.
Result<Bucket> bucket_of(const RunningSums& s) {
  // The cost is left out of this check, as it is a double and may take any sign.
  const std::int64_t counts[] = {s.requests, s.tokens, s.input, s.output, s.cache_creation, s.cache_read};
  for (std::int64_t value : counts)
    if (value < 0)
      return std::unexpected(map_sqlite_error(
          SqliteError{"Integer " + std::to_string(value) + " is out of range", SQLITE_RANGE}));
  Bucket b;
  b.requests = static_cast<std::uint64_t>(s.requests);
  b.cost = money_text(s.cost);
  b.tokens = static_cast<std::uint64_t>(s.tokens);
  b.input = static_cast<std::uint64_t>(s.input);
  b.output = static_cast<std::uint64_t>(s.output);
  b.cache_creation = static_cast<std::uint64_t>(s.cache_creation);
  b.cache_read = static_cast<std::uint64_t>(s.cache_read);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- local days

Result<RollupDays> rollup_day_bounds(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  // Turns a time range into the days whose summaries may be used. A daily summary cannot be split,
  // so a day only partly inside the range is left out.
  RollupDays days;
  std::optional<std::int64_t> first, last;
  if (start) {
    auto tm = local_fields(*start);
    if (!tm) return std::unexpected(no_local_time(*start));
    bool midnight = tm->tm_hour == 0 && tm->tm_min == 0 && tm->tm_sec == 0;
    // A start of exactly 00:00:00 keeps its day; a start of 00:00:01 on 10 March moves to 11
    // March.
    first = local_days(*tm) + (midnight ? 0 : 1);
  }
  if (end) {
    auto tm = local_fields(*end);
    if (!tm) return std::unexpected(no_local_time(*end));
    // Any second of 23:59 counts as the end of the day, so ranges ending at 23:59:00 and at
    // 23:59:59 both keep it. An end at 23:58 falls back to the day before.
    bool last_minute = tm->tm_hour == 23 && tm->tm_min == 59;
    last = local_days(*tm) - (last_minute ? 0 : 1);
  }
  if (first) days.first = day_text(*first);
  if (last) days.last = day_text(*last);
  // From 10:00 to 15:00 on one day, the first whole day would be tomorrow and the last yesterday,
  // so none is set. The flag is needed because two empty bounds alone would mean no limit at all.
  if (days.first && days.last && *days.first > *days.last) {
    days.none = true;
    days.first.reset();
    days.last.reset();
  }
  return days;
}

Result<std::string> local_rfc3339(std::int64_t unix_seconds) {
  auto tm = local_fields(unix_seconds);
  if (!tm) return std::unexpected(no_local_time(unix_seconds));
  long offset = tm->tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // The sign is kept apart and the offset made positive, so the divisions give plain hours and
  // minutes: -12600 becomes "-03:30".
  if (offset < 0) offset = -offset;
  std::string out = day_text(local_days(*tm));
  char rest[48];
  std::snprintf(rest, sizeof rest, "T%02d:%02d:%02d%c%02ld:%02ld", tm->tm_hour, tm->tm_min, tm->tm_sec, sign,
                offset / 3600, (offset % 3600) / 60);
  return out + rest;
}

// ---------------------------------------------------------------- aggregates

Result<records::UsageSummary> UsageStatsStore::query_usage_summary(const UsageFilters& filters) const {
  return with_lock([&](Connection& conn) -> Result<records::UsageSummary> {
    // Built first because it can fail on a time the local clock cannot show, before any statement
    // runs.
    auto rollup = rollup_side(filters);
    if (!rollup) return std::unexpected(std::move(rollup).error());
    const std::string rollup_sql = "(SELECT " + rollup_sums() + from_rollup(*rollup) + ") b";
    std::string sql;
    Params params;
    // sums_answer returns false when there is no level, so reading *level inside this branch is
    // valid.
    if (auto level = sums_level(filters.provider_name.has_value(), filters.model.has_value());
        sums_answer(conn, level)) {
      const HourPlan plan = plan_hours(filters.start_date, filters.end_date);
      Part rows = rows_part(plan.rows, filters, /*with_tool=*/true);
      Part sums = sums_part(plan, *level, filters, /*with_tool=*/true);
      // Three sources are added column by column: `a` the log rows at the edges, `c` the whole
      // hours, `b` the daily summaries. None of the subqueries has a GROUP BY, so each yields
      // exactly one row and their join is one row.
      sql = "SELECT a.req + c.req + b.req, a.cost + c.cost + b.cost, a.inp + c.inp + b.inp, a.outp + c.outp + "
            "b.outp, a.cc + c.cc + b.cc, a.cr + c.cr + b.cr, a.succ + c.succ + b.succ FROM (SELECT " +
            live_sums() + rows.from + ") a, (SELECT " + std::string(kSumsSums) + sums.from + ") c, " + rollup_sql;
      // Rows, hours, summaries: the order in which the three subqueries stand in the text.
      params = joined(joined(rows.params, sums.params), rollup->params);
    } else {
      Side live = live_side(filters);
      sql = "SELECT a.req + b.req, a.cost + b.cost, a.inp + b.inp, a.outp + b.outp, a.cc + b.cc, a.cr + b.cr, "
            "a.succ + b.succ FROM (SELECT " +
            live_sums() + from_live(live) + ") a, " + rollup_sql;
      params = joined(live.params, rollup->params);
    }
    auto rows = all_rows(conn, sql, params, &SummarySums::read);
    if (!rows) return std::unexpected(std::move(rows).error());
    return rows->empty() ? records::UsageSummary{} : rows->front().summary();
  });
}

Result<std::vector<records::AppUsageSummary>> UsageStatsStore::query_usage_summary_by_app(
    const UsageFilters& filters) const {
  return with_lock([&](Connection& conn) -> Result<std::vector<records::AppUsageSummary>> {
    // The tool filter is left out on both sides, so filters.app_type has no effect on this
    // breakdown.
    auto rollup = rollup_side(filters, /*with_tool=*/false);
    if (!rollup) return std::unexpected(std::move(rollup).error());
    std::string live_sql;
    Params params;
    if (auto level = sums_level(filters.provider_name.has_value(), filters.model.has_value());
        sums_answer(conn, level)) {
      const HourPlan plan = plan_hours(filters.start_date, filters.end_date);
      Part rows = rows_part(plan.rows, filters, /*with_tool=*/false);
      Part sums = sums_part(plan, *level, filters, /*with_tool=*/false);
      // Grouping inside by the stored app type leaves 'claude' and 'claude-desktop' apart; both
      // are labelled 'claude', and the outer GROUP BY app adds them together. HAVING drops groups
      // of the hourly sums that hold no requests.
      live_sql = "SELECT " + tool_expr("l") + " AS app, " + live_sums() + rows.from +
                 " GROUP BY l.app_type UNION ALL SELECT " + tool_expr("s") + " AS app, " + std::string(kSumsSums) +
                 sums.from + " GROUP BY s.app_type HAVING SUM(s.req) > 0";
      params = joined(rows.params, sums.params);
    } else {
      Side live = live_side(filters, /*with_tool=*/false);
      live_sql = "SELECT " + tool_expr("l") + " AS app, " + live_sums() + from_live(live) + " GROUP BY l.app_type";
      params = live.params;
    }
    const std::string sql = "SELECT app, " + std::string(kSumOfSums) + " FROM (" + live_sql +
                            " UNION ALL SELECT " + tool_expr("r") + " AS app, " + rollup_sums() +
                            from_rollup(*rollup) + " GROUP BY r.app_type) GROUP BY app";
    auto rows = all_rows(conn, sql, joined(params, rollup->params), [](RowReader& row) {
      records::AppUsageSummary app;
      app.app_type = row.text();
      app.summary = SummarySums::read(row).summary();
      return app;
    });
    if (!rows) return std::unexpected(std::move(rows).error());
    // A tool is kept if it has either requests or tokens, so only those with neither disappear
    // from the list.
    std::erase_if(*rows, [](const records::AppUsageSummary& a) {
      return a.summary.total_requests == 0 && a.summary.real_total_tokens == 0;
    });
    // Largest token total first; the stable sort leaves tools with equal totals in the order the
    // query returned them.
    std::stable_sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) {
      return a.summary.real_total_tokens > b.summary.real_total_tokens;
    });
    return rows;
  });
}

Result<std::vector<records::ModelUsageStats>> UsageStatsStore::query_model_stats(const UsageFilters& filters) const {
  return with_lock([&](Connection& conn) -> Result<std::vector<records::ModelUsageStats>> {
    auto rollup = rollup_side(filters);
    if (!rollup) return std::unexpected(std::move(rollup).error());
    auto side_sql = [](std::string_view row, std::string_view count, std::string_view cost, const std::string& from) {
      const std::string a(row);
      // Not grouped by the name "model": that would be the row's own column.
      return "SELECT " + effective_model_expr(row) + " AS effective, " + std::string(count) +
             " AS req, COALESCE(SUM(" + input_semantics_case_expr(row) + " + " + a + ".output_tokens), 0) AS tokens, " +
             std::string(cost) + " AS cost" + from + " GROUP BY effective";
    };
    std::string live_sql;
    Params params;
    // The model is passed as wanted whether or not it is filtered, since the result is split by
    // model. A provider filter therefore leaves no usable level and the rows answer.
    if (auto level = sums_level(filters.provider_name.has_value(), true); sums_answer(conn, level)) {
      const HourPlan plan = plan_hours(filters.start_date, filters.end_date);
      Part rows = rows_part(plan.rows, filters, /*with_tool=*/true);
      Part sums = sums_part(plan, *level, filters, /*with_tool=*/true);
      live_sql = side_sql("l", "COUNT(*)", kLiveCost, rows.from) +
                 " UNION ALL SELECT s.model AS effective, COALESCE(SUM(s.req), 0) AS req, COALESCE(SUM(s.inp + "
                 "s.outp), 0) AS tokens, COALESCE(SUM(s.cost), 0) AS cost" +
                 sums.from + " GROUP BY s.model HAVING SUM(s.req) > 0";
      params = joined(rows.params, sums.params);
    } else {
      Side live = live_side(filters);
      live_sql = side_sql("l", "COUNT(*)", kLiveCost, from_live(live));
      params = live.params;
    }
    // One model can arrive from the rows, the hours and the summaries; the outer grouping joins
    // them into one line and orders by the combined cost.
    const std::string sql = "SELECT effective, SUM(req), SUM(tokens), SUM(cost) FROM (" + live_sql + " UNION ALL " +
                            side_sql("r", "COALESCE(SUM(r.request_count), 0)", kRollupCost, from_rollup(*rollup)) +
                            ") GROUP BY effective ORDER BY SUM(cost) DESC";
    return all_rows(conn, sql, joined(params, rollup->params), [](RowReader& row) {
      // Columns are read into named values first because C++ does not fix the order in which
      // function arguments are evaluated, while each read advances the row.
      auto model = row.text();
      auto requests = row.next(&get_u64);
      auto tokens = row.next(&get_u64);
      auto cost = row.real();
      return records::map_model_stats_row(std::move(model), requests, tokens, cost);
    });
  });
}

Result<std::vector<records::ProviderUsageStats>> UsageStatsStore::query_provider_stats(
    const UsageFilters& filters) const {
  return with_lock([&](Connection& conn) -> Result<std::vector<records::ProviderUsageStats>> {
    auto rollup = rollup_side(filters);
    if (!rollup) return std::unexpected(std::move(rollup).error());
    rollup->join = true;
    // The display name is selected, so the providers are always joined.
    auto live_select = [](const std::string& from) {
      // Latency is carried as a sum, not an average, so that parts of different sizes can be
      // combined before dividing.
      return "SELECT l.provider_id AS pid, l.app_type AS app, " + display_name_expr("p", "l") +
             " AS name, COUNT(*) AS req, COALESCE(SUM(" + input_semantics_case_expr("l") +
             " + l.output_tokens), 0) AS tokens, " + std::string(kLiveCost) + " AS cost, " +
             std::string(kLiveSuccess) + " AS succ, COALESCE(SUM(l.latency_ms), 0) AS lat" + from +
             " GROUP BY l.provider_id, l.app_type";
    };
    std::string live_sql;
    Params params;
    // Provider is always wanted here, as the result is split by it, so a model filter sends the
    // query to the rows.
    if (auto level = sums_level(true, filters.model.has_value()); sums_answer(conn, level)) {
      const HourPlan plan = plan_hours(filters.start_date, filters.end_date);
      Part rows = rows_part(plan.rows, filters, /*with_tool=*/true, /*join=*/true);
      Part sums = sums_part(plan, *level, filters, /*with_tool=*/true, /*join=*/true);
      live_sql = live_select(rows.from) + " UNION ALL SELECT s.provider_id AS pid, s.app_type AS app, " +
                 display_name_expr("p", "s") +
                 " AS name, COALESCE(SUM(s.req), 0) AS req, COALESCE(SUM(s.inp + s.outp), 0) AS tokens, "
                 "COALESCE(SUM(s.cost), 0) AS cost, COALESCE(SUM(s.succ), 0) AS succ, COALESCE(SUM(s.lat), 0) AS "
                 "lat" +
                 sums.from + " GROUP BY s.provider_id, s.app_type HAVING SUM(s.req) > 0";
      params = joined(rows.params, sums.params);
    } else {
      Side live = live_side(filters);
      live.join = true;
      live_sql = live_select(from_live(live));
      params = live.params;
    }
    // The stored average is multiplied back by its request count to give a latency sum like the
    // other parts.
    const std::string rollup_sql =
        "SELECT r.provider_id AS pid, r.app_type AS app, " + display_name_expr("p2", "r") +
        " AS name, COALESCE(SUM(r.request_count), 0) AS req, COALESCE(SUM(" + input_semantics_case_expr("r") +
        " + r.output_tokens), 0) AS tokens, " + std::string(kRollupCost) +
        " AS cost, COALESCE(SUM(r.success_count), 0) AS succ, COALESCE(SUM(r.avg_latency_ms * r.request_count), 0) "
        "AS lat" +
        from_rollup(*rollup) + " GROUP BY r.provider_id, r.app_type";
    // Two live requests totalling 600 ms and four summarised ones averaging 100 ms combine to 1000
    // ms over 6 requests, so larger parts weigh more. MAX(name) picks one label for the group, and
    // the CASE avoids dividing by zero requests. Grouping by the stored app type keeps a provider
    // id used by two tools as two lines.
    const std::string sql =
        "SELECT pid, MAX(name), SUM(req), SUM(tokens), SUM(cost), SUM(succ), "
        "CAST(CASE WHEN SUM(req) > 0 THEN SUM(lat) / SUM(req) ELSE 0 END AS REAL) FROM (" +
        live_sql + " UNION ALL " + rollup_sql + ") GROUP BY pid, app ORDER BY SUM(cost) DESC";
    return all_rows(conn, sql, joined(params, rollup->params), [](RowReader& row) {
      auto id = row.text();
      auto name = row.text();
      auto requests = row.next(&get_u64);
      auto tokens = row.next(&get_u64);
      auto cost = row.real();
      auto successes = row.next(&get_u64);
      auto latency = row.real();
      return records::map_provider_stats_row(std::move(id), std::move(name), requests, tokens, cost, successes,
                                             latency);
    });
  });
}

Result<bool> UsageStatsStore::prepare_sums() const {
  return with_lock([](Connection& conn) { return prepare_usage_sums(conn); });
}

bool UsageStatsStore::sums_answer(Connection& conn, std::optional<int> level) const {
  // Tested before preparing, so a store set to read rows only, or a filter with no level, does no
  // work on the sums.
  if (rows_only_ || !level) return false;
  // Called before each use rather than once, on the connection whose lock the calling query
  // already holds.
  auto ready = prepare_usage_sums(conn);
  if (ready) return *ready;
  // The rows still give the answer, only slower.
  base::log::warn(umsg::kStatsTarget, "usage sums unavailable, reading the rows: " + ready.error().to_string());
  return false;
}

// ---------------------------------------------------------------- trend

Result<std::vector<DailyUsage>> UsageStatsStore::query_usage_trends(const UsageFilters& filters) const {
  // Reads the clock once and passes it on, so the whole trend is computed against one moment.
  return query_usage_trends_at(filters, base::utc_now().seconds);
}

Result<std::vector<DailyUsage>> UsageStatsStore::query_usage_trends_at(const UsageFilters& filters,
                                                                        std::int64_t now) const {
  return with_lock([&](Connection& conn) -> Result<std::vector<DailyUsage>> {
    const std::int64_t end = filters.end_date.value_or(now);
    std::int64_t start = 0;
    // A missing start, or one not before the end, is replaced by the 24 hours leading up to the
    // end. The checked subtraction covers an end near the lowest 64-bit value.
    if (filters.start_date && *filters.start_date < end) start = *filters.start_date;
    else if (__builtin_sub_overflow(end, std::int64_t{86400}, &start)) return std::unexpected(no_local_time(end));
    std::int64_t span = 0;
    // Exactly 86400 seconds still gives the hourly trend; one second more gives the daily one. A
    // span too large for 64 bits counts as daily.
    const bool daily = __builtin_sub_overflow(end, start, &span) || span > 86400;

    // The live rows: time range and duplicate filter, then the other filters.
    Side live;
    add_common_filters(live, "p", "l", filters, /*with_tool=*/true);
    std::string conditions = " WHERE l.created_at >= ?1 AND l.created_at <= ?2 AND " + data_source_expr();
    for (const auto& c : live.conditions) conditions += " AND " + c;
    const std::string from_sql =
        " FROM proxy_request_logs l" + (live.join ? providers_join("p", "l") : std::string());
    // SQLite gives a bare "?" the number after the highest used so far. The time bounds are ?1 and
    // ?2, so the filter values must follow them here, or follow ?3 in the hourly statement.
    Params params{start, end};

    std::vector<DailyUsage> out;
    if (!daily) {
      // Rounded up to whole hours: 5400 seconds give (5400 + 3599) / 3600 = 2 buckets, and 86400
      // give 24.
      const std::int64_t buckets = span < 1 ? 1 : (span + 3599) / 3600;
      params.emplace_back(std::int64_t{3600});
      params.insert(params.end(), live.params.begin(), live.params.end());
      // Buckets are counted from the start of the range, not from round hours: a start at 10:20
      // gives buckets at 10:20, 11:20 and so on. The hourly trend reads the log rows alone, since
      // daily summaries hold no time of day.
      const std::string sql = "SELECT (l.created_at - ?1) / ?3 AS idx, " +
                              trend_sums("l", "COUNT(*)", kLiveCost) + from_sql + conditions +
                              " GROUP BY idx ORDER BY idx";
      std::map<std::int64_t, Bucket> found;
      auto done = each_row(conn, sql, params, [&](RowReader& row) {
        std::int64_t index = row.int64();
        Bucket bucket = read_bucket_sums(row);
        if (index < 0) return;
        // Only a request at exactly the end of a whole number of hours lands
        // past the last bucket; it belongs to the last one.
        if (index >= buckets) {
          // Indexing creates the last bucket if no earlier request fell in it, so the addition
          // works either way.
          Bucket& last = found[buckets - 1];
          last.requests += bucket.requests;
          // Bucket costs are kept as text, so both are turned into numbers, added and formatted
          // again.
          last.cost = money_text(std::strtod(last.cost.c_str(), nullptr) + std::strtod(bucket.cost.c_str(), nullptr));
          last.tokens += bucket.tokens;
          last.input += bucket.input;
          last.output += bucket.output;
          last.cache_creation += bucket.cache_creation;
          last.cache_read += bucket.cache_read;
        } else {
          found[index] = std::move(bucket);
        }
      });
      if (!done) return std::unexpected(std::move(done).error());
      out.reserve(static_cast<std::size_t>(buckets));
      // Walks all bucket numbers rather than the ones found, so the result has no gaps and stays
      // in time order.
      for (std::int64_t i = 0; i < buckets; ++i) {
        auto label = local_rfc3339(start + i * 3600);
        if (!label) return std::unexpected(std::move(label).error());
        auto it = found.find(i);
        out.push_back(usage_of(std::move(*label), it == found.end() ? nullptr : &it->second));
      }
      return out;
    }

    // Both ends must have a local date, as these two days fix which entries are returned.
    auto start_tm = local_fields(start);
    if (!start_tm) return std::unexpected(no_local_time(start));
    auto end_tm = local_fields(end);
    if (!end_tm) return std::unexpected(no_local_time(end));
    const std::int64_t first_day = local_days(*start_tm);
    const std::int64_t last_day = local_days(*end_tm);

    std::map<std::int64_t, Bucket> found;
    std::optional<AppError> unreadable;
    params.insert(params.end(), live.params.begin(), live.params.end());

    {
      std::map<std::int64_t, RunningSums> sums;
      bool overflow = false;
      // Starts as the statement over the whole range; it is replaced, together with its
      // parameters, only if the hourly sums can be used.
      std::string rows_from = from_sql + conditions;

      // The whole hours that lie within one local day come from the hourly
      // sums; the edges of the range and the hours a day boundary cuts, from
      // the rows.
      if (auto level = sums_level(filters.provider_name.has_value(), filters.model.has_value());
          sums_answer(conn, level)) {
        const HourPlan plan = plan_hours(start, end);
        // The edge ranges are extended below with every hour that cannot be given to a single day,
        // then read together in one statement.
        std::vector<Range> ranges = plan.rows;
        Part hours = sums_part(plan, *level, filters, /*with_tool=*/true);
        auto read = each_row(conn,
                             "SELECT s.hour, SUM(s.req), SUM(s.cost), SUM(s.inp), SUM(s.outp), SUM(s.cc), "
                             "SUM(s.cr)" +
                                 hours.from + " GROUP BY s.hour",
                             hours.params, [&](RowReader& row) {
                               const std::int64_t hour = row.int64(), n = row.int64();
                               const double cost = row.real();
                               const std::int64_t in = row.int64(), out = row.int64(), cc = row.int64(),
                                                  cr = row.int64();
                               // The visitor runs before each_row checks the row, so it must not
                               // add values from a failed read.
                               if (!row.ok() || n == 0) return;
                               if (auto day = whole_hour_day(hour)) {
                                 // The hour's requests go to its local day in one step, without
                                 // reading the rows behind them.
                                 if (!sums[*day].add_many(n, in, out, cc, cr, cost)) overflow = true;
                               } else {
                                 // The last second is included, so neighbouring hours do not share
                                 // one.
                                 ranges.push_back({hour * kSumsBucketSeconds,
                                                   hour * kSumsBucketSeconds + kSumsBucketSeconds - 1});
                               }
                             });
        if (!read) return std::unexpected(std::move(read).error());
        // The SQL text and its parameters are swapped as a pair, because this statement numbers
        // its values differently from the whole-range one.
        if (ranges.size() <= kMaxRowRanges) {
          Part rows = rows_part(ranges, filters, /*with_tool=*/true);
          rows_from = std::move(rows.from);
          params = std::move(rows.params);
        } else {
          // The fallback reads the full range again, so hours already added must be dropped or
          // their requests would count twice. The overflow mark belonged to those sums and goes
          // with them.
          sums.clear();
          overflow = false;
        }
      }

      // One unsorted pass over the live rows, summed by local day here; the
      // database names the day only of a row outside the years it converts
      // with the zone's own rules.
      const std::string rows_sql =
          "SELECT l.created_at, CASE WHEN l.created_at >= " + std::to_string(kLocalTimeFrom) +
          " AND l.created_at < " + std::to_string(kLocalTimeUntil) +
          " THEN NULL ELSE date(l.created_at, 'unixepoch', 'localtime') END, " + input_semantics_case_expr("l") +
          ", l.output_tokens, l.cache_creation_tokens, l.cache_read_tokens, CAST(l.total_cost_usd AS REAL)" +
          rows_from;
      LocalDays days;
      // Keeps the first instant whose local day could not be found, to be named in the error once
      // the statement has finished.
      std::optional<std::int64_t> unplaced;
      auto done = each_row(conn, rows_sql, params, [&](RowReader& row) {
        const std::int64_t at = row.int64();
        std::optional<std::int64_t> day;
        if (at >= kLocalTimeFrom && at < kLocalTimeUntil) {
          // Steps over the NULL day column; without it the token counts below would be read one
          // column too early.
          row.skip();
          day = days.of(at);
          if (!day && row.ok() && !unplaced) unplaced = at;
        } else {
          auto text = row.text();
          if (row.ok() && !unreadable) {
            auto parsed = parse_day(text);
            if (parsed) day = *parsed;
            else unreadable = AppError::database(umsg::fill(umsg::kTrendDayUnreadable, {parsed.error()}));
          }
        }
        // Declared in select order: fresh input, output, cache creation, cache read. Each
        // declaration finishes its read before the next begins.
        const std::int64_t in = row.int64(), out = row.int64(), cc = row.int64(), cr = row.int64();
        const double cost = row.real();
        // After an overflow the remaining rows are still read but no longer added, as the result
        // will be an error anyway.
        if (!row.ok() || !day || overflow) return;
        if (!sums[*day].add(in, out, cc, cr, cost)) overflow = true;
      });
      if (!done) return std::unexpected(std::move(done).error());
      // Problems noted by the visitor are reported only after the scan, since the visitor itself
      // has no way to stop it.
      if (unreadable) return std::unexpected(std::move(*unreadable));
      if (unplaced) return std::unexpected(no_local_time(*unplaced));
      if (overflow) return std::unexpected(map_sqlite_error(SqliteError{"integer overflow", SQLITE_ERROR}));
      for (const auto& [day, running] : sums) {
        auto bucket = bucket_of(running);
        if (!bucket) return std::unexpected(std::move(bucket).error());
        found[day] = std::move(*bucket);
      }
    }

    // Uses the resolved start and end, not the filters' own, so the summaries cover the same
    // period as the log rows when a bound was missing.
    auto rollup =
        rollup_side(UsageFilters{start, end, filters.app_type, filters.provider_name, filters.model});
    if (!rollup) return std::unexpected(std::move(rollup).error());
    const std::string rollup_sql = "SELECT r.date, " +
                                   trend_sums("r", "COALESCE(SUM(r.request_count), 0)", kRollupCost) +
                                   from_rollup(*rollup) + " GROUP BY r.date ORDER BY r.date";
    auto rolled = each_row(conn, rollup_sql, rollup->params, [&](RowReader& row) {
      auto text = row.text();
      // Read before the row is checked, so that a failure in any of the sums is noticed before
      // anything is added.
      Bucket add = read_bucket_sums(row);
      if (!row.ok() || unreadable) return;
      auto day = parse_day(text);
      if (!day) {
        unreadable = AppError::database(umsg::fill(umsg::kRollupTrendDayUnreadable, {day.error()}));
        return;
      }
      // A day with live rows too gets both parts added; a day known only from summaries starts
      // from an empty bucket.
      Bucket& b = found[*day];
      b.requests += add.requests;
      b.tokens += add.tokens;
      b.input += add.input;
      b.output += add.output;
      b.cache_creation += add.cache_creation;
      b.cache_read += add.cache_read;
      b.cost = money_text(std::strtod(b.cost.c_str(), nullptr) + std::strtod(add.cost.c_str(), nullptr));
    });
    if (!rolled) return std::unexpected(std::move(rolled).error());
    if (unreadable) return std::unexpected(std::move(*unreadable));

    // Runs over the calendar days of the range, both included, so days without usage appear with
    // empty counts.
    for (std::int64_t day = first_day; day <= last_day; ++day) {
      auto midnight = local_midnight(day);
      auto label = local_rfc3339(midnight ? *midnight : base::utc_now().seconds);
      if (!label) return std::unexpected(std::move(label).error());
      auto it = found.find(day);
      out.push_back(usage_of(std::move(*label), it == found.end() ? nullptr : &it->second));
    }
    return out;
  });
}

// ---------------------------------------------------------------- request log

Result<records::RequestLogPage> UsageStatsStore::query_request_logs(const records::LogFilters& filters,
                                                                    std::uint32_t page, std::uint32_t page_size,
                                                                    const LogRowRepricer& reprice) const {
  // 64-bit arithmetic cannot wrap here; SQLite's signed offset still bounds it.
  const std::uint64_t offset = std::uint64_t{page} * std::uint64_t{page_size};
  // Pages count from zero: page 3 of size 50 skips 150 rows, and page 0 skips none.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(AppError::message(
        umsg::fill(umsg::kPageOutOfRange, {std::to_string(page), std::to_string(page_size)})));
  return with_lock([&](Connection& conn) -> Result<records::RequestLogPage> {
    // The duplicate filter applies here as it does in both ways of counting below, so the total
    // matches the rows that can be paged through.
    Side side = log_list_side(filters);
    const std::string from = providers_join("p", "l") + side.where();
    records::RequestLogPage out;
    out.page = page;
    out.page_size = page_size;
    // Without a status filter the hourly sums count the whole hours and the
    // rows only the seconds at the edges.
    const UsageFilters usage{filters.start_date, filters.end_date, filters.app_type, filters.provider_name,
                             filters.model};
    // The status filter is tested before sums_answer, so a filtered request does not prepare sums
    // it cannot use.
    if (auto level = sums_level(filters.provider_name.has_value(), filters.model.has_value());
        !filters.status_code && sums_answer(conn, level)) {
      const HourPlan plan = plan_hours(usage.start_date, usage.end_date);
      Part rows = rows_part(plan.rows, usage, /*with_tool=*/true);
      Part sums = sums_part(plan, *level, usage, /*with_tool=*/true);
      // Two separate counts are added: requests at the edges from the rows and whole hours from
      // the sums. Their values are bound in the same order.
      auto total = all_rows(conn,
                            "SELECT (SELECT COUNT(*)" + rows.from + ") + (SELECT COALESCE(SUM(s.req), 0)" +
                                sums.from + ")",
                            joined(rows.params, sums.params), [](RowReader& row) { return row.int64(); });
      if (!total) return std::unexpected(std::move(total).error());
      // The page's total is a 32-bit field, so a larger count is held at its maximum instead of
      // wrapping.
      out.total = total->empty() ? 0 : narrowed<std::uint32_t>(total->front());
    } else {
      auto total = count_listed_rows(conn, filters);
      if (!total) return std::unexpected(std::move(total).error());
      out.total = *total;
    }

    Params params = side.params;
    // LIMIT and OFFSET end the statement, so their values come after those of the filters.
    params.emplace_back(std::int64_t{page_size});
    params.emplace_back(static_cast<std::int64_t>(offset));
    auto rows = all_rows(conn, log_selection(display_name_expr("p", "l")) + from +
                                   " ORDER BY l.created_at DESC LIMIT ? OFFSET ?",
                         params, &map_request_log_row);
    if (!rows) return std::unexpected(std::move(rows).error());
    for (auto& row : *rows) {
      // Only the rows of this page are repriced, each changed in place under the same lock. An
      // empty function returns the costs as stored, and one failure fails the page.
      if (reprice) {
        auto priced = reprice(conn, row);
        if (!priced) return std::unexpected(std::move(priced).error());
      }
    }
    out.data = std::move(*rows);
    return out;
  });
}

Result<std::optional<records::RequestLogDetail>> UsageStatsStore::query_request_detail(
    const std::string& request_id, const LogRowRepricer& reprice) const {
  return with_lock([&](Connection& conn) -> Result<std::optional<records::RequestLogDetail>> {
    // Neither the duplicate filter nor the list's other filters apply, so a request hidden from
    // the list can still be opened by its id.
    auto rows = all_rows(conn,
                         log_selection(display_name_expr("p", "l")) + providers_join("p", "l") +
                             " WHERE l.request_id = ?",
                         Params{request_id}, &map_request_log_row);
    if (!rows) return std::unexpected(std::move(rows).error());
    // An unknown id is an ordinary empty result, not an error.
    if (rows->empty()) return std::optional<records::RequestLogDetail>{};
    auto row = std::move(rows->front());
    if (reprice) {
      auto priced = reprice(conn, row);
      if (!priced) return std::unexpected(std::move(priced).error());
    }
    return std::optional<records::RequestLogDetail>{std::move(row)};
  });
}

Result<std::vector<records::RequestLogDetail>> select_unpriced_log_rows(Connection& conn) {
  // NULL stands in for the display name, so no provider join is needed. Casting text that is not a
  // number gives 0, so a row with an unreadable total is selected, in line with
  // recompute_log_costs, which prices it. The rows are all loaded before this returns, so the
  // caller can update the same table while walking them.
  return all_rows(conn,
                  log_selection("NULL") +
                      " WHERE CAST(l.total_cost_usd AS REAL) <= 0 AND (l.input_tokens > 0 OR l.output_tokens > 0 OR "
                      "l.cache_read_tokens > 0 OR l.cache_creation_tokens > 0)",
                  Params{}, &map_request_log_row);
}

Result<void> store_log_costs(Connection& conn, const records::RequestLogDetail& row) {
  // Rewrites the cost columns only. An id that matches no row still succeeds, as the number of
  // changed rows is not checked.
  auto done = conn.execute(
      "UPDATE proxy_request_logs SET input_cost_usd = ?1, output_cost_usd = ?2, cache_read_cost_usd = ?3, "
      "cache_creation_cost_usd = ?4, total_cost_usd = ?5 WHERE request_id = ?6",
      row.input_cost_usd, row.output_cost_usd, row.cache_read_cost_usd, row.cache_creation_cost_usd,
      row.total_cost_usd, row.request_id);
  if (!done) return std::unexpected(map_sqlite_error(done.error(), umsg::kUpdateRequestCostFailed));
  return {};
}

// ---------------------------------------------------------------- data sources and spending

Result<std::vector<records::DataSourceStats>> UsageStatsStore::get_usage_data_sources() const {
  return with_lock([&](Connection& conn) {
    // Rows without a source are grouped with 'proxy', the same reading the duplicate filter uses,
    // and sources with the most requests come first.
    return all_rows(conn,
                    "SELECT COALESCE(l.data_source, 'proxy') AS ds, COUNT(*) AS n, "
                    "COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0) FROM proxy_request_logs l WHERE " +
                        data_source_expr() + " GROUP BY ds ORDER BY n DESC",
                    Params{}, [](RowReader& row) {
                      records::DataSourceStats s;
                      s.data_source = row.text();
                      s.request_count = row.int64();
                      s.total_cost_usd = money_text(row.real());
                      return s;
                    });
  });
}

Result<ProviderSpending> UsageStatsStore::provider_spending(const std::string& provider_id,
                                                            const std::string& app_type) const {
  return with_lock([&](Connection& conn) -> Result<ProviderSpending> {
    ProviderSpending out;
    auto meta = all_rows(conn, "SELECT meta FROM providers WHERE id = ? AND app_type = ?",
                         Params{provider_id, app_type}, [](RowReader& row) { return row.optional_text(); });
    // A provider that is not found, or a failed read, leaves the meta at its default and the
    // spending is still computed.
    if (meta && !meta->empty()) out.meta = meta->front();
    // A failing read counts as nothing spent.
    auto spent = [&](std::string_view log_day, std::string_view rollup_day, std::string_view today) {
      // Adds live costs and daily summaries of the period. The id and tool are numbered separately
      // for each half, so they are bound twice. The day expressions are fixed texts from the two
      // calls below.
      const std::string sql =
          "SELECT COALESCE(SUM(c), 0) FROM (SELECT CAST(total_cost_usd AS REAL) AS c FROM proxy_request_logs "
          "WHERE provider_id = ?1 AND app_type = ?2 AND " +
          std::string(log_day) + " = " + std::string(today) +
          " UNION ALL SELECT CAST(total_cost_usd AS REAL) AS c FROM usage_daily_rollups WHERE provider_id = ?3 AND "
          "app_type = ?4 AND " +
          std::string(rollup_day) + " = " + std::string(today) + ")";
      auto sum = all_rows(conn, sql, Params{provider_id, app_type, provider_id, app_type},
                          [](RowReader& row) { return row.real(); });
      return sum && !sum->empty() ? sum->front() : 0.0;
    };
    // Log rows hold instants and are turned into local dates first, while the summaries already
    // store a local date and are compared as they are.
    out.today = spent("date(datetime(created_at, 'unixepoch', 'localtime'))", "date", "date('now', 'localtime')");
    // Both sides are cut down to year and month, such as "2024-05", so this is the calendar month
    // so far and not the last 30 days.
    out.this_month = spent("strftime('%Y-%m', datetime(created_at, 'unixepoch', 'localtime'))",
                           "strftime('%Y-%m', date)", "strftime('%Y-%m', 'now', 'localtime')");
    return out;
  });
}

}  // namespace velmora::database
