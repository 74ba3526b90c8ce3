// The local proxy's settings: one `proxy_config` row per tool it can take
// over ("claude", "codex", "gemini"). The settings the server shares are
// read from the "claude" row and written to every row. A read that finds
// no row re-creates the default rows and answers the generic defaults.

#include "base/unicode.hpp"
#include "database/dao/rows.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "database/proxy_values.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {

using dao::sql_failure;

namespace {

// Every integer column is read as a signed 32-bit value and then narrowed
// (or widened) to its field, as it was written.
template <class T>
SqlResult<T> read_int(const Statement& stmt, int index) {
  auto value = stmt.get_int32(index);
  if (!value) return std::unexpected(value.error());
  return static_cast<T>(*value);
}

// Runs a one-row read of the proxy rows. With a row: `map` of it. Without
// one: the default rows are created (the lock released first) and
// `fallback` is the answer.
template <class T, class Map, class... Args>
Result<T> read_proxy_row(Database& db, std::string_view sql, Map map, T fallback, const Args&... args) {
  {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    auto stmt = guard->conn().prepare(sql);
    if (!stmt) return sql_failure(stmt.error());
    stmt->bind_all(args...);
    auto more = stmt->step();
    if (!more) return sql_failure(more.error());
    if (*more) {
      SqlResult<T> mapped = map(*stmt);
      if (!mapped) return sql_failure(mapped.error());
      return std::move(*mapped);
    }
  }
  if (auto ensured = db.ensure_default_proxy_config_rows(); !ensured) return std::unexpected(ensured.error());
  return fallback;
}

// The per-tool values of a new row: max retries, first-byte and idle
// timeouts, then the five circuit values.
struct RowDefaults {
  int max_retries, first_byte, idle, failures, successes, circuit_timeout;
  double error_rate;
  int min_requests;
};
constexpr RowDefaults kClaudeRow{6, 90, 180, 8, 3, 90, 0.7, 15};
constexpr RowDefaults kCodexRow{3, 60, 120, 4, 2, 60, 0.6, 10};
constexpr RowDefaults kGeminiRow{5, 60, 120, 4, 2, 60, 0.6, 10};

constexpr std::string_view kInsertRow =
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, "
    "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests) "
    "VALUES (?1, ?2, ?3, ?4, 600, ?5, ?6, ?7, ?8, ?9)";

SqlResult<void> insert_row(Connection& conn, std::string_view app_type, const RowDefaults& d) {
  return conn.execute(kInsertRow, app_type, d.max_retries, d.first_byte, d.idle, d.failures, d.successes,
                      d.circuit_timeout, d.error_rate, d.min_requests);
}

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

records::CircuitBreakerConfig default_circuit_breaker_config() { return {4, 2, 60, 0.6, 10}; }

// An optional sign, digits with at most one decimal point, at least one
// digit; no more digits (leading zeros aside) than an exact 96-bit decimal
// holds.
std::optional<std::string_view> decimal_syntax_error(std::string_view text) {
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') ++i;
  bool point = false, any_digit = false, nonzero_seen = false;
  std::size_t digits = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (point) return msg::kDecimalInvalidCharacter;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return msg::kDecimalInvalidCharacter;
    any_digit = true;
    if (c != '0') nonzero_seen = true;
    if (nonzero_seen || point) ++digits;
  }
  if (!any_digit) return msg::kDecimalNoDigits;
  if (digits > 28) return msg::kDecimalTooManyDigits;
  return std::nullopt;
}

bool decimal_is_negative(std::string_view text) {
  return !text.empty() && text[0] == '-' && text.find_first_of("123456789") != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------- validators

Result<std::string> validate_pricing_model_source(std::string_view value) {
  std::string_view trimmed = base::trim(value);
  if (trimmed == "request" || trimmed == "response") return std::string(trimmed);
  return std::unexpected(AppError::localized(msg::kInvalidPricingModeKey, msg::fill(msg::kInvalidPricingModeZh, {value}),
                                             msg::fill(msg::kInvalidPricingModeEn, {value})));
}

Result<std::string> validate_cost_multiplier(std::string_view value) {
  std::string_view trimmed = base::trim(value);
  if (trimmed.empty())
    return std::unexpected(AppError::localized(msg::kMultiplierEmptyKey, std::string(msg::kMultiplierEmptyZh),
                                               std::string(msg::kMultiplierEmptyEn)));
  if (auto error = decimal_syntax_error(trimmed))
    return std::unexpected(AppError::localized(msg::kInvalidMultiplierKey,
                                               msg::fill(msg::kInvalidMultiplierZh, {value, *error}),
                                               msg::fill(msg::kInvalidMultiplierEn, {value, *error})));
  if (decimal_is_negative(trimmed))
    return std::unexpected(AppError::localized(msg::kInvalidMultiplierKey,
                                               msg::fill(msg::kNegativeMultiplierZh, {value}),
                                               msg::fill(msg::kNegativeMultiplierEn, {value})));
  return std::string(trimmed);
}

// ---------------------------------------------------------------- rows

Result<void> Database::ensure_default_proxy_config_rows() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  Connection& conn = guard->conn();
  for (auto [app, defaults] : {std::pair{"claude", kClaudeRow}, std::pair{"codex", kCodexRow},
                               std::pair{"gemini", kGeminiRow}}) {
    if (auto done = insert_row(conn, app, defaults); !done) return sql_failure(done.error());
  }
  return {};
}

Result<void> Database::ensure_proxy_config_row(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(AppError::lock(std::string(base::msg::kPoisonedLockText)));
  const RowDefaults& defaults = app_type == "claude" ? kClaudeRow : app_type == "gemini" ? kGeminiRow : kCodexRow;
  // A tool outside the three is skipped by the key's check.
  if (auto done = insert_row(guard->conn(), app_type, defaults); !done) return sql_failure(done.error());
  return {};
}

// ---------------------------------------------------------------- server settings

Result<records::ProxyConfig> Database::get_proxy_config() {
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
      [](const Statement& stmt) -> SqlResult<records::ProxyConfig> {
        records::ProxyConfig c;
        auto address = stmt.get_text(0);
        if (!address) return std::unexpected(address.error());
        auto port = read_int<std::uint16_t>(stmt, 1);
        if (!port) return std::unexpected(port.error());
        auto retries = read_int<std::uint8_t>(stmt, 2);
        if (!retries) return std::unexpected(retries.error());
        auto logging = stmt.get_bool(3);
        if (!logging) return std::unexpected(logging.error());
        c.listen_address = std::move(*address);
        c.listen_port = *port;
        c.max_retries = *retries;
        c.request_timeout = 600;
        c.enable_logging = *logging;
        c.live_takeover_active = false;
        // A timeout that cannot be read takes its default.
        c.streaming_first_byte_timeout = read_int<std::uint64_t>(stmt, 4).value_or(60);
        c.streaming_idle_timeout = read_int<std::uint64_t>(stmt, 5).value_or(120);
        c.non_streaming_timeout = read_int<std::uint64_t>(stmt, 6).value_or(600);
        return c;
      },
      fallback);
}

Result<void> Database::update_proxy_config(const records::ProxyConfig& config) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "UPDATE proxy_config SET listen_address = ?1, listen_port = ?2, max_retries = ?3, enable_logging = ?4, "
          "streaming_first_byte_timeout = ?5, streaming_idle_timeout = ?6, non_streaming_timeout = ?7, "
          "updated_at = datetime('now')",
          config.listen_address, static_cast<int>(config.listen_port), static_cast<int>(config.max_retries),
          config.enable_logging, static_cast<std::int32_t>(config.streaming_first_byte_timeout),
          static_cast<std::int32_t>(config.streaming_idle_timeout),
          static_cast<std::int32_t>(config.non_streaming_timeout));
      !done)
    return sql_failure(done.error());
  return {};
}

Result<records::GlobalProxyConfig> Database::get_global_proxy_config() {
  return read_proxy_row<records::GlobalProxyConfig>(
      *this,
      "SELECT proxy_enabled, listen_address, listen_port, enable_logging FROM proxy_config WHERE app_type = 'claude'",
      [](const Statement& stmt) -> SqlResult<records::GlobalProxyConfig> {
        auto enabled = stmt.get_bool(0);
        if (!enabled) return std::unexpected(enabled.error());
        auto address = stmt.get_text(1);
        if (!address) return std::unexpected(address.error());
        auto port = read_int<std::uint16_t>(stmt, 2);
        if (!port) return std::unexpected(port.error());
        auto logging = stmt.get_bool(3);
        if (!logging) return std::unexpected(logging.error());
        return records::GlobalProxyConfig{*enabled, std::move(*address), *port, *logging};
      },
      records::GlobalProxyConfig{false, "127.0.0.1", 15721, true});
}

Result<void> Database::update_global_proxy_config(const records::GlobalProxyConfig& config) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "UPDATE proxy_config SET proxy_enabled = ?1, listen_address = ?2, listen_port = ?3, enable_logging = ?4, "
          "updated_at = datetime('now')",
          config.proxy_enabled, config.listen_address, static_cast<int>(config.listen_port), config.enable_logging);
      !done)
    return sql_failure(done.error());
  return {};
}

// ---------------------------------------------------------------- per-tool settings

Result<records::AppProxyConfig> Database::get_app_proxy_config(std::string_view app_type) {
  return read_proxy_row<records::AppProxyConfig>(
      *this,
      "SELECT app_type, enabled, auto_failover_enabled, max_retries, streaming_first_byte_timeout, "
      "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
      "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests FROM proxy_config "
      "WHERE app_type = ?1",
      [](const Statement& stmt) -> SqlResult<records::AppProxyConfig> {
        records::AppProxyConfig c;
        auto app = stmt.get_text(0);
        if (!app) return std::unexpected(app.error());
        auto enabled = stmt.get_bool(1);
        if (!enabled) return std::unexpected(enabled.error());
        auto failover = stmt.get_bool(2);
        if (!failover) return std::unexpected(failover.error());
        c.app_type = std::move(*app);
        c.enabled = *enabled;
        c.auto_failover_enabled = *failover;
        std::uint32_t* counts[] = {&c.max_retries,
                                   &c.streaming_first_byte_timeout,
                                   &c.streaming_idle_timeout,
                                   &c.non_streaming_timeout,
                                   &c.circuit_failure_threshold,
                                   &c.circuit_success_threshold,
                                   &c.circuit_timeout_seconds};
        for (int i = 0; i < 7; ++i) {
          auto value = read_int<std::uint32_t>(stmt, 3 + i);
          if (!value) return std::unexpected(value.error());
          *counts[i] = *value;
        }
        auto rate = stmt.get_double(10);
        if (!rate) return std::unexpected(rate.error());
        auto min_requests = read_int<std::uint32_t>(stmt, 11);
        if (!min_requests) return std::unexpected(min_requests.error());
        c.circuit_error_rate_threshold = *rate;
        c.circuit_min_requests = *min_requests;
        return c;
      },
      default_app_proxy_config(app_type), app_type);
}

Result<void> Database::update_app_proxy_config(const records::AppProxyConfig& c) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto i32 = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
  if (auto done = guard->conn().execute(
          "UPDATE proxy_config SET enabled = ?2, auto_failover_enabled = ?3, max_retries = ?4, "
          "streaming_first_byte_timeout = ?5, streaming_idle_timeout = ?6, non_streaming_timeout = ?7, "
          "circuit_failure_threshold = ?8, circuit_success_threshold = ?9, circuit_timeout_seconds = ?10, "
          "circuit_error_rate_threshold = ?11, circuit_min_requests = ?12, updated_at = datetime('now') "
          "WHERE app_type = ?1",
          c.app_type, c.enabled, c.auto_failover_enabled, i32(c.max_retries), i32(c.streaming_first_byte_timeout),
          i32(c.streaming_idle_timeout), i32(c.non_streaming_timeout), i32(c.circuit_failure_threshold),
          i32(c.circuit_success_threshold), i32(c.circuit_timeout_seconds), c.circuit_error_rate_threshold,
          i32(c.circuit_min_requests));
      !done)
    return sql_failure(done.error());
  return {};
}

ProxyFlags Database::get_proxy_flags(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return {};
  auto stmt = guard->conn().prepare("SELECT enabled, auto_failover_enabled FROM proxy_config WHERE app_type = ?1");
  if (!stmt) return {};
  stmt->bind(1, app_type);
  auto more = stmt->step();
  if (!more || !*more) return {};
  auto enabled = stmt->get_bool(0);
  auto failover = stmt->get_bool(1);
  if (!enabled || !failover) return {};
  return {*enabled, *failover};
}

Result<void> Database::set_proxy_flags(std::string_view app_type, bool enabled, bool auto_failover_enabled) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "UPDATE proxy_config SET enabled = ?2, auto_failover_enabled = ?3, updated_at = datetime('now') "
          "WHERE app_type = ?1",
          app_type, enabled, auto_failover_enabled);
      !done)
    return sql_failure(done.error());
  return {};
}

std::int64_t Database::count_enabled_proxy_apps() {
  auto guard = lock();
  if (!guard) return 0;
  auto count = guard->conn().query_int64("SELECT COUNT(*) FROM proxy_config WHERE enabled = 1");
  return count ? count->value_or(0) : 0;
}

// ---------------------------------------------------------------- billing defaults

Result<std::string> Database::get_pricing_model_source(std::string_view app_type) {
  return read_proxy_row<std::string>(
      *this, "SELECT pricing_model_source FROM proxy_config WHERE app_type = ?1",
      [](const Statement& stmt) { return stmt.get_text(0); }, std::string("response"), app_type);
}

Result<void> Database::set_pricing_model_source(std::string_view app_type, std::string_view value) {
  auto valid = validate_pricing_model_source(value);
  if (!valid) return std::unexpected(valid.error());
  if (auto ensured = ensure_proxy_config_row(app_type); !ensured) return std::unexpected(ensured.error());
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "UPDATE proxy_config SET pricing_model_source = ?2, updated_at = datetime('now') WHERE app_type = ?1",
          app_type, *valid);
      !done)
    return sql_failure(done.error());
  return {};
}

Result<std::string> Database::get_default_cost_multiplier(std::string_view app_type) {
  return read_proxy_row<std::string>(
      *this, "SELECT default_cost_multiplier FROM proxy_config WHERE app_type = ?1",
      [](const Statement& stmt) { return stmt.get_text(0); }, std::string("1"), app_type);
}

Result<void> Database::set_default_cost_multiplier(std::string_view app_type, std::string_view value) {
  auto valid = validate_cost_multiplier(value);
  if (!valid) return std::unexpected(valid.error());
  if (auto ensured = ensure_proxy_config_row(app_type); !ensured) return std::unexpected(ensured.error());
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "UPDATE proxy_config SET default_cost_multiplier = ?2, updated_at = datetime('now') WHERE app_type = ?1",
          app_type, *valid);
      !done)
    return sql_failure(done.error());
  return {};
}

// ---------------------------------------------------------------- circuit breaker

Result<records::CircuitBreakerConfig> Database::get_circuit_breaker_config() {
  return read_proxy_row<records::CircuitBreakerConfig>(
      *this,
      "SELECT circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
      "circuit_error_rate_threshold, circuit_min_requests FROM proxy_config WHERE app_type = 'claude'",
      [](const Statement& stmt) -> SqlResult<records::CircuitBreakerConfig> {
        auto failures = read_int<std::uint32_t>(stmt, 0);
        if (!failures) return std::unexpected(failures.error());
        auto successes = read_int<std::uint32_t>(stmt, 1);
        if (!successes) return std::unexpected(successes.error());
        auto timeout = stmt.get_int64(2);
        if (!timeout) return std::unexpected(timeout.error());
        auto rate = stmt.get_double(3);
        if (!rate) return std::unexpected(rate.error());
        auto min_requests = read_int<std::uint32_t>(stmt, 4);
        if (!min_requests) return std::unexpected(min_requests.error());
        return records::CircuitBreakerConfig{*failures, *successes, static_cast<std::uint64_t>(*timeout), *rate,
                                             *min_requests};
      },
      default_circuit_breaker_config());
}

Result<void> Database::update_circuit_breaker_config(const records::CircuitBreakerConfig& c) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  // Written as 32 bits like every integer of these rows: the per-tool read
  // takes this column as a 32-bit value, and a wider one would make that
  // read fail for every tool.
  if (auto done = guard->conn().execute(
          "UPDATE proxy_config SET circuit_failure_threshold = ?1, circuit_success_threshold = ?2, "
          "circuit_timeout_seconds = ?3, circuit_error_rate_threshold = ?4, circuit_min_requests = ?5, "
          "updated_at = datetime('now')",
          static_cast<std::int32_t>(c.failure_threshold), static_cast<std::int32_t>(c.success_threshold),
          static_cast<std::int32_t>(c.timeout_seconds), c.error_rate_threshold,
          static_cast<std::int32_t>(c.min_requests));
      !done)
    return sql_failure(done.error());
  return {};
}

}  // namespace velmora::database
