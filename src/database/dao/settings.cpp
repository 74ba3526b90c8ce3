// The key-value settings table and the typed settings kept in it.

#include "database/dao/settings.hpp"

#include "base/result.hpp"
#include "base/unicode.hpp"
#include "database/messages.hpp"
#include "records/io.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {

namespace {

// These strings are the row keys in the settings table. Renaming one makes its getter find no row
// and answer with the defaults, while the value saved earlier stays behind unread.
constexpr std::string_view kLogConfigKey = "log_config";
constexpr std::string_view kOptimizerConfigKey = "optimizer_config";
constexpr std::string_view kRectifierConfigKey = "rectifier_config";
constexpr std::string_view kCopilotOptimizerConfigKey = "copilot_optimizer_config";
constexpr std::string_view kGlobalProxyUrlKey = "global_proxy_url";
constexpr std::string_view kCommonConfigLegacyMigratedKey = "common_config_legacy_migrated_v1";

std::string common_config_key(std::string_view app) { return "common_config_" + std::string(app); }
// For an app named "codex" the snippet lives under common_config_codex and its marker under
// common_config_codex_cleared. They are separate rows, so writing or deleting one leaves the other
// as it was.
std::string common_config_cleared_key(std::string_view app) { return common_config_key(app) + "_cleared"; }

// A typed setting: the stored text read as the record, its default when the
// key is missing, and the failure text when the stored text does not read.
template <class T>
Result<T> read_typed(const SettingsStore& store, std::string_view key, std::string_view parse_failed) {
  return base::then(store.get_setting(key), [&](const std::optional<std::string>& stored) -> Result<T> {
    // Only a missing row gives the defaults. An empty stored text still goes to the parser and
    // counts as whatever the parser makes of it.
    if (!stored) return T{};
    auto parsed = records::from_text<T>(*stored);
    if (!parsed) return std::unexpected(AppError::database(msg::fill(parse_failed, {parsed.error().to_string()})));
    return std::move(*parsed);
  });
}

// The whole record overwrites the stored text, with no merging. To change one field, a caller
// starts from the record the getter returned, or the other fields are saved with whatever its own
// record holds.
template <class T>
Result<void> write_typed(const SettingsStore& store, std::string_view key, const T& record) {
  return store.set_setting(key, records::to_compact(record));
}

// Whether the setting holds exactly "true".
Result<bool> is_true(const SettingsStore& store, std::string_view key) {
  // An empty optional never equals "true", so a missing key reads as false. A stored "1" is false
  // here too, unlike in get_bool_setting.
  return base::then(store.get_setting(key), [](const std::optional<std::string>& value) { return value == "true"; });
}

}  // namespace

Result<std::optional<std::string>> SettingsStore::get_setting(std::string_view key) const {
  // The lock covers this one statement only. A get followed by a set is two separate steps, and
  // another writer can come between them.
  return with_lock([&](Connection& conn) {
    return Query(conn, "SELECT value FROM settings WHERE key = ?1", key).first([](RowReader& row) {
      return row.text();
    });
  });
}

Result<void> SettingsStore::set_setting(std::string_view key, std::string_view value) const {
  // REPLACE works through a uniqueness constraint on key. Without one, each save would add another
  // row and get_setting would have several to pick from.
  return execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
}

Result<void> SettingsStore::delete_setting(std::string_view key) const {
  // Deleting a key that has no row still succeeds, because execute ignores the number of rows
  // changed. The setters below that delete for an absent value rely on this.
  return execute("DELETE FROM settings WHERE key = ?1", key);
}

Result<bool> SettingsStore::get_bool_setting(std::string_view key) const {
  // The match is exact: "TRUE" or "yes" reads as false, not as an error.
  return base::then(get_setting(key),
                    [](const std::optional<std::string>& value) { return value == "1" || value == "true"; });
}

// ---- typed settings

Result<records::LogConfig> SettingsStore::get_log_config() const {
  return read_typed<records::LogConfig>(*this, kLogConfigKey, msg::kParseLogConfigFailed);
}
Result<void> SettingsStore::save_log_config(const records::LogConfig& config) const {
  return write_typed(*this, kLogConfigKey, config);
}

Result<records::OptimizerConfig> SettingsStore::get_optimizer_config() const {
  return read_typed<records::OptimizerConfig>(*this, kOptimizerConfigKey, msg::kParseOptimizerConfigFailed);
}
Result<void> SettingsStore::save_optimizer_config(const records::OptimizerConfig& config) const {
  return write_typed(*this, kOptimizerConfigKey, config);
}

Result<records::RectifierConfig> SettingsStore::get_rectifier_config() const {
  return read_typed<records::RectifierConfig>(*this, kRectifierConfigKey, msg::kParseRectifierConfigFailed);
}
Result<void> SettingsStore::save_rectifier_config(const records::RectifierConfig& config) const {
  return write_typed(*this, kRectifierConfigKey, config);
}

Result<records::CopilotOptimizerConfig> SettingsStore::get_copilot_optimizer_config() const {
  return read_typed<records::CopilotOptimizerConfig>(*this, kCopilotOptimizerConfigKey,
                                                     msg::kParseCopilotOptimizerConfigFailed);
}
Result<void> SettingsStore::save_copilot_optimizer_config(const records::CopilotOptimizerConfig& config) const {
  return write_typed(*this, kCopilotOptimizerConfigKey, config);
}

// ---- common configuration snippets

Result<std::optional<std::string>> SettingsStore::get_common_config_snippet(std::string_view app) const {
  return get_setting(common_config_key(app));
}

Result<void> SettingsStore::set_common_config_snippet(std::string_view app,
                                                      const std::optional<std::string>& snippet) const {
  // An empty string is stored as a row and so counts as a snippet; only an absent optional deletes
  // the row. The cleared marker is not touched either way.
  if (snippet) return set_setting(common_config_key(app), *snippet);
  return delete_setting(common_config_key(app));
}

Result<bool> SettingsStore::is_common_config_cleared(std::string_view app) const {
  return is_true(*this, common_config_cleared_key(app));
}

Result<void> SettingsStore::set_common_config_cleared(std::string_view app, bool cleared) const {
  if (cleared) return set_setting(common_config_cleared_key(app), "true");
  // Unsetting removes the marker instead of storing "false", so the table holds a row only for
  // apps that were cleared.
  return delete_setting(common_config_cleared_key(app));
}

Result<bool> SettingsStore::is_common_config_legacy_migrated() const {
  return is_true(*this, kCommonConfigLegacyMigratedKey);
}

Result<bool> SettingsStore::should_seed_common_config_snippet(std::string_view app) const {
  return base::then(get_common_config_snippet(app), [&](const std::optional<std::string>& snippet) -> Result<bool> {
    // A stored snippet settles the answer before the marker is read. With no snippet, a marker of
    // "true" gives false and no marker gives true; a failure in either read is returned as the
    // error.
    if (snippet) return false;
    return base::then(is_common_config_cleared(app), [](bool cleared) { return !cleared; });
  });
}

// ---- global upstream proxy

Result<void> SettingsStore::set_global_proxy_url(const std::optional<std::string>& url) const {
  if (url) {
    std::string_view trimmed = base::trim(*url);
    // A value of only blanks trims to nothing and falls through to the delete below, the same as
    // no value. The trimmed view points into the caller's string, which outlives this call.
    if (!trimmed.empty()) return set_setting(kGlobalProxyUrlKey, trimmed);
  }
  return delete_setting(kGlobalProxyUrlKey);
}

}  // namespace velmora::database
