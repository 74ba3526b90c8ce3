// The key-value settings table and the typed settings kept in it.

#include "base/unicode.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "records/io.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {

namespace {

constexpr std::string_view kLogConfigKey = "log_config";
constexpr std::string_view kOptimizerConfigKey = "optimizer_config";
constexpr std::string_view kRectifierConfigKey = "rectifier_config";
constexpr std::string_view kCopilotOptimizerConfigKey = "copilot_optimizer_config";
constexpr std::string_view kGlobalProxyUrlKey = "global_proxy_url";
constexpr std::string_view kCommonConfigLegacyMigratedKey = "common_config_legacy_migrated_v1";

std::string common_config_key(std::string_view app) { return "common_config_" + std::string(app); }
std::string common_config_cleared_key(std::string_view app) { return common_config_key(app) + "_cleared"; }

// A typed setting: the stored text read as the record, its default when the
// key is missing, and the failure text when the stored text does not read.
template <class T>
Result<T> read_typed(Database& db, std::string_view key, std::string_view parse_failed) {
  auto stored = db.get_setting(key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return T{};
  auto parsed = records::from_text<T>(**stored);
  if (!parsed) return std::unexpected(AppError::database(msg::fill(parse_failed, {parsed.error().to_string()})));
  return std::move(*parsed);
}

template <class T>
Result<void> write_typed(Database& db, std::string_view key, const T& record) {
  return db.set_setting(key, records::to_compact(record));
}

}  // namespace

Result<std::optional<std::string>> Database::get_setting(std::string_view key) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return std::unexpected(map_sqlite_error(stmt.error()));
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return std::unexpected(map_sqlite_error(row.error()));
  if (!*row) return std::optional<std::string>{};
  auto value = stmt->get_text(0);
  if (!value) return std::unexpected(map_sqlite_error(value.error()));
  return std::optional<std::string>{std::move(*value)};
}

Result<void> Database::set_setting(std::string_view key, std::string_view value) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
      !done)
    return std::unexpected(map_sqlite_error(done.error()));
  return {};
}

Result<void> Database::delete_setting(std::string_view key) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM settings WHERE key = ?1", key); !done)
    return std::unexpected(map_sqlite_error(done.error()));
  return {};
}

Result<bool> Database::get_bool_setting(std::string_view key) {
  auto value = get_setting(key);
  if (!value) return std::unexpected(value.error());
  return *value && (**value == "1" || **value == "true");
}

// ---- typed settings

Result<records::LogConfig> Database::get_log_config() {
  return read_typed<records::LogConfig>(*this, kLogConfigKey, msg::kParseLogConfigFailed);
}
Result<void> Database::save_log_config(const records::LogConfig& config) {
  return write_typed(*this, kLogConfigKey, config);
}

Result<records::OptimizerConfig> Database::get_optimizer_config() {
  return read_typed<records::OptimizerConfig>(*this, kOptimizerConfigKey, msg::kParseOptimizerConfigFailed);
}
Result<void> Database::save_optimizer_config(const records::OptimizerConfig& config) {
  return write_typed(*this, kOptimizerConfigKey, config);
}

Result<records::RectifierConfig> Database::get_rectifier_config() {
  return read_typed<records::RectifierConfig>(*this, kRectifierConfigKey, msg::kParseRectifierConfigFailed);
}
Result<void> Database::save_rectifier_config(const records::RectifierConfig& config) {
  return write_typed(*this, kRectifierConfigKey, config);
}

Result<records::CopilotOptimizerConfig> Database::get_copilot_optimizer_config() {
  return read_typed<records::CopilotOptimizerConfig>(*this, kCopilotOptimizerConfigKey,
                                                     msg::kParseCopilotOptimizerConfigFailed);
}
Result<void> Database::save_copilot_optimizer_config(const records::CopilotOptimizerConfig& config) {
  return write_typed(*this, kCopilotOptimizerConfigKey, config);
}

// ---- common configuration snippets

Result<std::optional<std::string>> Database::get_common_config_snippet(std::string_view app) {
  return get_setting(common_config_key(app));
}

Result<void> Database::set_common_config_snippet(std::string_view app, const std::optional<std::string>& snippet) {
  if (snippet) return set_setting(common_config_key(app), *snippet);
  return delete_setting(common_config_key(app));
}

Result<bool> Database::is_common_config_cleared(std::string_view app) {
  auto value = get_setting(common_config_cleared_key(app));
  if (!value) return std::unexpected(value.error());
  return *value == "true";
}

Result<void> Database::set_common_config_cleared(std::string_view app, bool cleared) {
  if (cleared) return set_setting(common_config_cleared_key(app), "true");
  return delete_setting(common_config_cleared_key(app));
}

Result<bool> Database::is_common_config_legacy_migrated() {
  auto value = get_setting(kCommonConfigLegacyMigratedKey);
  if (!value) return std::unexpected(value.error());
  return *value == "true";
}

Result<bool> Database::should_seed_common_config_snippet(std::string_view app) {
  auto snippet = get_common_config_snippet(app);
  if (!snippet) return std::unexpected(snippet.error());
  if (*snippet) return false;
  auto cleared = is_common_config_cleared(app);
  if (!cleared) return std::unexpected(cleared.error());
  return !*cleared;
}

// ---- global upstream proxy

Result<void> Database::set_global_proxy_url(const std::optional<std::string>& url) {
  if (url) {
    std::string_view trimmed = base::trim(*url);
    if (!trimmed.empty()) return set_setting(kGlobalProxyUrlKey, trimmed);
  }
  return delete_setting(kGlobalProxyUrlKey);
}

}  // namespace velmora::database
