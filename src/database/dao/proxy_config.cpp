// The local proxy's settings: one `proxy_config` row per tool it can take
// over ("claude", "codex", "gemini"). The settings the server shares are
// read from the "claude" row and written to every row. A read that finds
// no row re-creates the default rows and answers the generic defaults.

#include "database/dao/proxy_config.hpp"

#include "base/decimal.hpp"
#include "base/result.hpp"
#include "base/unicode.hpp"
#include "database/messages.hpp"
#include "database/proxy_values.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {

namespace {

// Runs a one-row read of the proxy rows. With a row: it, read by `read`.
// Without one: the default rows are created (the lock released first) and
// `fallback` is the answer.
template <class T, class Read, class... Args>
Result<T> read_proxy_row(const ProxyConfigStore& store, std::string_view sql, Read read, T fallback,
                         const Args&... args) {
  // The query holds the lock only for this statement. Creating the rows takes the lock again,
  // which is why that step must stay outside this callback.
  auto row = store.database().with_lock([&](Connection& conn) { return Query(conn, sql, args...).first(read); });
  return base::then(std::move(row), [&](std::optional<T> found) -> Result<T> {
    if (found) return std::move(*found);
    // The new rows are not read back, so the first answer can differ from the next. For "claude",
    // get_app_proxy_config first answers 3 retries from the generic defaults, while the row just
    // created holds 6, which the second call returns. A tool outside the three gets no row here,
    // so it receives the fallback each time. If creating the rows fails, that error is the result.
    return base::then(store.ensure_default_proxy_config_rows(), [&] { return std::move(fallback); });
  });
}

// The per-tool values of a new row: max retries, first-byte and idle
// timeouts, then the five circuit values.
struct RowDefaults {
  // The constants below fill these fields by position, and with so many plain integers a swap
  // would compile unnoticed. kClaudeRow reads as 6 retries, stream timeouts of 90 and 180, 8
  // failures, 3 successes, a circuit timeout of 90 seconds, an error rate of 0.7 and 15 requests.
  int max_retries, first_byte, idle, failures, successes, circuit_timeout;
  double error_rate;
  int min_requests;
};
constexpr RowDefaults kClaudeRow{6, 90, 180, 8, 3, 90, 0.7, 15};
// The same numbers as default_app_proxy_config, which repeats them by hand, so a change to one
// usually calls for the other. The gemini row differs from this one in its retries alone, 5
// against 3.
constexpr RowDefaults kCodexRow{3, 60, 120, 4, 2, 60, 0.6, 10};
constexpr RowDefaults kGeminiRow{5, 60, 120, 4, 2, 60, 0.6, 10};
constexpr std::pair<std::string_view, RowDefaults> kDefaultRows[] = {
    {"claude", kClaudeRow}, {"codex", kCodexRow}, {"gemini", kGeminiRow}};

// OR IGNORE makes the insert repeatable: a row that already exists keeps its settings. The literal
// 600 is the non-streaming timeout, alike for all tools and so absent from RowDefaults. Columns
// not listed, such as the address, the port and the switches, take the table's own defaults.
constexpr std::string_view kInsertRow =
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, "
    "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests) "
    "VALUES (?1, ?2, ?3, ?4, 600, ?5, ?6, ?7, ?8, ?9)";

// Nine values are bound for ten columns: the fixed 600 stands between ?4 and ?5, so the arguments
// go from d.idle straight on to d.failures.
Result<void> insert_row(Connection& conn, std::string_view app_type, const RowDefaults& d) {
  return Query(conn, kInsertRow, app_type, d.max_retries, d.first_byte, d.idle, d.failures, d.successes,
               d.circuit_timeout, d.error_rate, d.min_requests)
      .run();
}

// Echoes the tool that was asked for, so the answer has the shape of a stored row. The two
// switches are not set here and keep the record's defaults.
records::AppProxyConfig default_app_proxy_config(std::string_view app_type) {
  records::AppProxyConfig c;
  c.app_type = std::string(app_type);
  c.max_retries = 3;
  c.streaming_first_byte_timeout = 60;
  c.streaming_idle_timeout = 120;
  c.non_streaming_timeout = 600;
  c.circuit_failure_threshold = 4;
  c.circuit_success_threshold = 2;
  c.circuit_timeout_seconds = 60;
  c.circuit_error_rate_threshold = 0.6;
  c.circuit_min_requests = 10;
  return c;
}

// By position: failures, successes, timeout in seconds, error rate, minimum requests. These match
// the circuit values in default_app_proxy_config.
records::CircuitBreakerConfig default_circuit_breaker_config() { return {4, 2, 60, 0.6, 10}; }

}  // namespace

// ---------------------------------------------------------------- validators

Result<std::string> validate_pricing_model_source(std::string_view value) {
  // Surrounding blanks are dropped, so " request " is stored as "request", but the comparison is
  // exact and "Request" is refused. The error quotes the value as it was given, blanks included.
  std::string_view trimmed = base::trim(value);
  if (trimmed == "request" || trimmed == "response") return std::string(trimmed);
  return std::unexpected(AppError::localized(msg::kInvalidPricingModeKey,
                                             msg::fill(msg::kInvalidPricingModeZh, {value}),
                                             msg::fill(msg::kInvalidPricingModeEn, {value})));
}

Result<std::string> validate_cost_multiplier(std::string_view value) {
  std::string_view trimmed = base::trim(value);
  if (trimmed.empty())
    return std::unexpected(AppError::localized(msg::kMultiplierEmptyKey, std::string(msg::kMultiplierEmptyZh),
                                               std::string(msg::kMultiplierEmptyEn)));
  // Parsing serves only as a check. The trimmed text itself is returned, so " 1.50 " becomes
  // "1.50" and its digits are not rewritten by a round trip through a number.
  auto number = base::Decimal::parse(trimmed);
  if (!number) {
    std::string_view error = base::decimal_error_text(number.error());
    return std::unexpected(AppError::localized(msg::kInvalidMultiplierKey,
                                               msg::fill(msg::kInvalidMultiplierZh, {value, error}),
                                               msg::fill(msg::kInvalidMultiplierEn, {value, error})));
  }
  // Only values below zero are refused, so a multiplier of 0 is accepted.
  if (number->is_negative())
    return std::unexpected(AppError::localized(msg::kInvalidMultiplierKey,
                                               msg::fill(msg::kNegativeMultiplierZh, {value}),
                                               msg::fill(msg::kNegativeMultiplierEn, {value})));
  return std::string(trimmed);
}

// ---------------------------------------------------------------- rows

Result<void> ProxyConfigStore::ensure_default_proxy_config_rows() const {
  // Can be called again at any point, since insert_row passes over rows that exist. One lock
  // covers all three inserts.
  return with_lock([&](Connection& conn) {
    return base::for_each(kDefaultRows, [&](const auto& row) { return insert_row(conn, row.first, row.second); });
  });
}

Result<void> ProxyConfigStore::ensure_proxy_config_row(std::string_view app_type) const {
  // Reported as a lock failure, unlike the other operations.
  auto guard = database().lock();
  if (!guard) return std::unexpected(AppError::lock(std::string(base::msg::kPoisonedLockText)));
  // Any name but "claude" and "gemini" takes the codex values, so this choice alone does not
  // reject an unknown tool.
  const RowDefaults& defaults = app_type == "claude" ? kClaudeRow : app_type == "gemini" ? kGeminiRow : kCodexRow;
  // A tool outside the three is skipped by the key's check.
  return insert_row(guard->conn(), app_type, defaults);
}

// ---------------------------------------------------------------- server settings

Result<records::ProxyConfig> ProxyConfigStore::get_proxy_config() const {
  // The answer for a database without a "claude" row. The address and port are repeated in
  // get_global_proxy_config and have to be changed in both places, or the two reads would
  // disagree.
  records::ProxyConfig fallback;
  fallback.listen_address = "127.0.0.1";
  fallback.listen_port = 15721;
  fallback.max_retries = 3;
  fallback.request_timeout = 600;
  fallback.enable_logging = true;
  return read_proxy_row<records::ProxyConfig>(
      *this,
      "SELECT listen_address, listen_port, max_retries, enable_logging, streaming_first_byte_timeout, "
      "streaming_idle_timeout, non_streaming_timeout FROM proxy_config WHERE app_type = 'claude'",
      [](RowReader& row) {
        records::ProxyConfig c;
        c.listen_address = row.text();
        c.listen_port = row.int32_as<std::uint16_t>();
        c.max_retries = row.int32_as<std::uint8_t>();
        // No column holds this value: it is the same constant on each read, and
        // update_proxy_config does not store a changed one.
        c.request_timeout = 600;
        c.enable_logging = row.boolean();
        // Not a stored setting either, so a read by itself says nothing about whether a takeover
        // is running.
        c.live_takeover_active = false;
        // A timeout that cannot be read takes its default.
        c.streaming_first_byte_timeout = static_cast<std::uint64_t>(row.lenient_int32().value_or(60));
        c.streaming_idle_timeout = static_cast<std::uint64_t>(row.lenient_int32().value_or(120));
        c.non_streaming_timeout = static_cast<std::uint64_t>(row.lenient_int32().value_or(600));
        return c;
      },
      fallback);
}

Result<void> ProxyConfigStore::update_proxy_config(const records::ProxyConfig& config) const {
  // There is no WHERE, so each tool's row is overwritten. That includes max_retries and the
  // timeouts, which the tools otherwise hold separately: saving 6 retries here also raises a codex
  // row from 3 to 6. Writing to all rows keeps the "claude" row, the one read back, in line with
  // the others.
  return execute(
      "UPDATE proxy_config SET listen_address = ?1, listen_port = ?2, max_retries = ?3, "
      "enable_logging = ?4, streaming_first_byte_timeout = ?5, streaming_idle_timeout = ?6, "
      "non_streaming_timeout = ?7, updated_at = datetime('now')",
      config.listen_address, static_cast<int>(config.listen_port), static_cast<int>(config.max_retries),
      config.enable_logging, static_cast<std::int32_t>(config.streaming_first_byte_timeout),
      static_cast<std::int32_t>(config.streaming_idle_timeout),
      static_cast<std::int32_t>(config.non_streaming_timeout));
}

Result<records::GlobalProxyConfig> ProxyConfigStore::get_global_proxy_config() const {
  return read_proxy_row<records::GlobalProxyConfig>(
      *this,
      "SELECT proxy_enabled, listen_address, listen_port, enable_logging FROM proxy_config WHERE app_type = 'claude'",
      [](RowReader& row) {
        // The braces evaluate left to right, which ties the four reads to the order of the SELECT;
        // proxy_enabled comes first and enable_logging last.
        return records::GlobalProxyConfig{row.boolean(), row.text(), row.int32_as<std::uint16_t>(), row.boolean()};
      },
      records::GlobalProxyConfig{false, "127.0.0.1", 15721, true});
}

Result<void> ProxyConfigStore::update_global_proxy_config(const records::GlobalProxyConfig& config) const {
  // Goes to every row as well, but leaves the retries and timeouts alone, so per-tool tuning
  // survives a change of address, port or logging.
  return execute(
      "UPDATE proxy_config SET proxy_enabled = ?1, listen_address = ?2, listen_port = ?3, "
      "enable_logging = ?4, updated_at = datetime('now')",
      config.proxy_enabled, config.listen_address, static_cast<int>(config.listen_port), config.enable_logging);
}

// ---------------------------------------------------------------- per-tool settings

Result<records::AppProxyConfig> ProxyConfigStore::get_app_proxy_config(std::string_view app_type) const {
  return read_proxy_row<records::AppProxyConfig>(
      *this,
      "SELECT app_type, enabled, auto_failover_enabled, max_retries, streaming_first_byte_timeout, "
      "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
      "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests FROM proxy_config "
      "WHERE app_type = ?1",
      [](RowReader& row) {
        records::AppProxyConfig c;
        c.app_type = row.text();
        c.enabled = row.boolean();
        c.auto_failover_enabled = row.boolean();
        // Seven integer columns stand side by side in the SELECT and are read in one loop through
        // pointers to their fields. The list must keep the column order, since nothing else links
        // a field to its column.
        for (std::uint32_t* count :
             {&c.max_retries, &c.streaming_first_byte_timeout, &c.streaming_idle_timeout, &c.non_streaming_timeout,
              &c.circuit_failure_threshold, &c.circuit_success_threshold, &c.circuit_timeout_seconds})
          *count = row.int32_as<std::uint32_t>();
        // The error rate is a real number placed between the integers, so it ends the loop and the
        // last count is read on its own.
        c.circuit_error_rate_threshold = row.real();
        c.circuit_min_requests = row.int32_as<std::uint32_t>();
        return c;
      },
      default_app_proxy_config(app_type), app_type);
}

Result<void> ProxyConfigStore::update_app_proxy_config(const records::AppProxyConfig& c) const {
  // The columns are bound as signed 32-bit values while the record's fields are unsigned, so a
  // value has to be at most 2147483647 to be stored as the same number.
  auto i32 = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
  // The tool is bound as ?1 although it stands last in the text, so the settings start at ?2. Only
  // the row named by c.app_type changes, and a missing row is not created: the update then changes
  // nothing and does not say so.
  return execute(
      "UPDATE proxy_config SET enabled = ?2, auto_failover_enabled = ?3, max_retries = ?4, "
      "streaming_first_byte_timeout = ?5, streaming_idle_timeout = ?6, non_streaming_timeout = ?7, "
      "circuit_failure_threshold = ?8, circuit_success_threshold = ?9, circuit_timeout_seconds = ?10, "
      "circuit_error_rate_threshold = ?11, circuit_min_requests = ?12, updated_at = datetime('now') "
      "WHERE app_type = ?1",
      c.app_type, c.enabled, c.auto_failover_enabled, i32(c.max_retries), i32(c.streaming_first_byte_timeout),
      i32(c.streaming_idle_timeout), i32(c.non_streaming_timeout), i32(c.circuit_failure_threshold),
      i32(c.circuit_success_threshold), i32(c.circuit_timeout_seconds), c.circuit_error_rate_threshold,
      i32(c.circuit_min_requests));
}

// Reports no error and creates no rows, unlike the reads that go through read_proxy_row. A failed
// query and a missing row both give default flags, so a caller cannot tell them apart.
ProxyFlags ProxyConfigStore::get_proxy_flags(std::string_view app_type) const {
  auto flags = with_lock([&](Connection& conn) {
    return Query(conn, "SELECT enabled, auto_failover_enabled FROM proxy_config WHERE app_type = ?1", app_type)
        .first([](RowReader& row) {
          return ProxyFlags{row.boolean(), row.boolean()};
        });
  });
  // Two checks come before the double dereference: the first for a query that succeeded, the
  // second for a row that was found.
  return flags && *flags ? **flags : ProxyFlags{};
}

Result<void> ProxyConfigStore::set_proxy_flags(std::string_view app_type, bool enabled,
                                               bool auto_failover_enabled) const {
  // Touches just the two switches, so retries, timeouts and circuit values stay as they were. A
  // tool without a row is left without one.
  return execute(
      "UPDATE proxy_config SET enabled = ?2, auto_failover_enabled = ?3, updated_at = datetime('now') "
      "WHERE app_type = ?1",
      app_type, enabled, auto_failover_enabled);
}

std::int64_t ProxyConfigStore::count_enabled_proxy_apps() const {
  auto count = with_lock(
      [&](Connection& conn) { return Query(conn, "SELECT COUNT(*) FROM proxy_config WHERE enabled = 1").int64(); });
  // A failed query also counts as 0, so 0 does not prove that all tools are switched off.
  return count ? count->value_or(0) : 0;
}

// ---------------------------------------------------------------- billing defaults

namespace {

// Checks the value, makes sure the tool's row exists and stores the
// checked value in `column` (a constant of this file).
template <class Validate>
Result<void> set_billing_value(const ProxyConfigStore& store, std::string_view app_type, std::string_view column,
                               std::string_view value, Validate validate) {
  // The order matters. Checking first means a bad value neither creates a row nor changes one.
  // Making sure of the row comes next, because the UPDATE would change nothing without it and
  // still succeed.
  return base::then(validate(value), [&](std::string valid) {
    return base::then(store.ensure_proxy_config_row(app_type), [&] {
      // A column name cannot be bound as a parameter, so it becomes part of the SQL text. It must
      // stay a constant from this file and never come from a caller, while the tool and the value
      // are bound.
      const std::string sql =
          "UPDATE proxy_config SET " + std::string(column) + " = ?2, updated_at = datetime('now') WHERE app_type = ?1";
      // Stores the text the validator returned, which is the trimmed form, not the one the caller
      // passed.
      return store.database().with_lock([&](Connection& conn) { return Query(conn, sql, app_type, valid).run(); });
    });
  });
}

// Wraps the member call as a plain function, so that both billing reads can hand it to
// read_proxy_row.
std::string read_text(RowReader& row) { return row.text(); }

}  // namespace

Result<std::string> ProxyConfigStore::get_pricing_model_source(std::string_view app_type) const {
  // With no row for the tool the answer is "response", one of the two values
  // validate_pricing_model_source accepts, so a caller can pass it back to the setter.
  return read_proxy_row<std::string>(*this, "SELECT pricing_model_source FROM proxy_config WHERE app_type = ?1",
                                     read_text, std::string("response"), app_type);
}

Result<void> ProxyConfigStore::set_pricing_model_source(std::string_view app_type, std::string_view value) const {
  return set_billing_value(*this, app_type, "pricing_model_source", value, validate_pricing_model_source);
}

Result<std::string> ProxyConfigStore::get_default_cost_multiplier(std::string_view app_type) const {
  // The multiplier is read and answered as text, in the form validate_cost_multiplier stored it.
  // Without a row it is "1", which leaves a cost unchanged.
  return read_proxy_row<std::string>(*this, "SELECT default_cost_multiplier FROM proxy_config WHERE app_type = ?1",
                                     read_text, std::string("1"), app_type);
}

Result<void> ProxyConfigStore::set_default_cost_multiplier(std::string_view app_type, std::string_view value) const {
  return set_billing_value(*this, app_type, "default_cost_multiplier", value, validate_cost_multiplier);
}

// ---------------------------------------------------------------- circuit breaker

Result<records::CircuitBreakerConfig> ProxyConfigStore::get_circuit_breaker_config() const {
  // The "claude" row speaks for all tools here, which holds as long as the values were last
  // written by update_circuit_breaker_config. After a per-tool change through
  // update_app_proxy_config the rows can differ, and get_app_proxy_config is the read that shows
  // it.
  return read_proxy_row<records::CircuitBreakerConfig>(
      *this,
      "SELECT circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
      "circuit_error_rate_threshold, circuit_min_requests FROM proxy_config WHERE app_type = 'claude'",
      [](RowReader& row) {
        // The braces keep the reads in column order. The timeout is taken as a 64-bit value
        // because the record's field is that wide, while the counts around it are read as 32 bits.
        return records::CircuitBreakerConfig{row.int32_as<std::uint32_t>(), row.int32_as<std::uint32_t>(),
                                             static_cast<std::uint64_t>(row.int64()), row.real(),
                                             row.int32_as<std::uint32_t>()};
      },
      default_circuit_breaker_config());
}

// Writes to every tool's row, so circuit values tuned per tool are lost: a failure threshold of 5
// replaces both the 8 of a default claude row and the 4 of a default codex row. Retries, stream
// timeouts and switches are not touched.
Result<void> ProxyConfigStore::update_circuit_breaker_config(const records::CircuitBreakerConfig& c) const {
  // Written as 32 bits like every integer of these rows: the per-tool read
  // takes this column as a 32-bit value, and a wider one would make that
  // read fail for every tool.
  return execute(
      "UPDATE proxy_config SET circuit_failure_threshold = ?1, circuit_success_threshold = ?2, "
      "circuit_timeout_seconds = ?3, circuit_error_rate_threshold = ?4, circuit_min_requests = ?5, "
      "updated_at = datetime('now')",
      static_cast<std::int32_t>(c.failure_threshold), static_cast<std::int32_t>(c.success_threshold),
      static_cast<std::int32_t>(c.timeout_seconds), c.error_rate_threshold, static_cast<std::int32_t>(c.min_requests));
}

}  // namespace velmora::database
