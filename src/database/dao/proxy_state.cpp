// What the proxy keeps while it runs: the health of each provider per tool
// (`provider_health`) and the live configuration of each tool it has taken
// over (`proxy_live_backup`). Both tables stay on this machine.

#include <limits>

#include "base/log.hpp"
#include "base/time.hpp"
#include "database/dao/rows.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {

using dao::sql_failure;

namespace {

namespace log = base::log;

// RFC 3339 in UTC with the offset written "+00:00".
std::string now_rfc3339() {
  std::string text = base::format_rfc3339(base::utc_now());
  text.pop_back();  // the "Z"
  text += "+00:00";
  return text;
}

}  // namespace

// ---------------------------------------------------------------- provider health

Result<void> Database::update_provider_health(std::string_view provider_id, std::string_view app_type, bool success,
                                              const std::optional<std::string>& error,
                                              std::uint32_t failure_threshold) {
  // One hold for the read and the write: concurrent results lose no count.
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  Connection& conn = guard->conn();
  const std::string now = now_rfc3339();

  // A count that cannot be read starts over at 0.
  std::uint32_t previous = 0;
  if (auto stmt = conn.prepare(
          "SELECT consecutive_failures FROM provider_health WHERE provider_id = ?1 AND app_type = ?2")) {
    stmt->bind_all(provider_id, app_type);
    if (auto row = stmt->step(); row && *row) {
      if (auto count = stmt->get_int64(0)) previous = static_cast<std::uint32_t>(*count);
    }
  }

  bool healthy = true;
  std::uint32_t failures = 0;
  std::optional<std::string> last_success, last_failure;
  if (success) {
    last_success = now;
  } else {
    failures = previous == std::numeric_limits<std::uint32_t>::max() ? previous : previous + 1;
    healthy = failures < failure_threshold;
    last_failure = now;
  }
  // A time this result does not set keeps its stored value.
  auto done = conn.execute(
      "INSERT OR REPLACE INTO provider_health (provider_id, app_type, is_healthy, consecutive_failures, "
      "last_success_at, last_failure_at, last_error, updated_at) VALUES (?1, ?2, ?3, ?4, "
      "COALESCE(?5, (SELECT last_success_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2)), "
      "COALESCE(?6, (SELECT last_failure_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2)), "
      "?7, ?8)",
      provider_id, app_type, healthy, static_cast<std::int64_t>(failures), last_success, last_failure, error, now);
  if (!done) return sql_failure(done.error());
  return {};
}

Result<records::ProviderHealth> Database::get_provider_health(std::string_view provider_id,
                                                              std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare(
      "SELECT provider_id, app_type, is_healthy, consecutive_failures, last_success_at, last_failure_at, "
      "last_error, updated_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind_all(provider_id, app_type);
  auto more = stmt->step();
  if (!more) return sql_failure(more.error());
  if (!*more) {
    // Never recorded: healthy, and nothing is written.
    records::ProviderHealth fresh;
    fresh.provider_id = std::string(provider_id);
    fresh.app_type = std::string(app_type);
    fresh.updated_at = now_rfc3339();
    return fresh;
  }
  records::ProviderHealth h;
  auto id = stmt->get_text(0);
  if (!id) return sql_failure(id.error());
  auto app = stmt->get_text(1);
  if (!app) return sql_failure(app.error());
  auto healthy = stmt->get_bool(2);
  if (!healthy) return sql_failure(healthy.error());
  auto failures = stmt->get_int64(3);
  if (!failures) return sql_failure(failures.error());
  auto success_at = stmt->get_optional_text(4);
  if (!success_at) return sql_failure(success_at.error());
  auto failure_at = stmt->get_optional_text(5);
  if (!failure_at) return sql_failure(failure_at.error());
  auto last_error = stmt->get_optional_text(6);
  if (!last_error) return sql_failure(last_error.error());
  auto updated = stmt->get_text(7);
  if (!updated) return sql_failure(updated.error());
  h.provider_id = std::move(*id);
  h.app_type = std::move(*app);
  h.is_healthy = *healthy;
  h.consecutive_failures = static_cast<std::uint32_t>(*failures);
  h.last_success_at = std::move(*success_at);
  h.last_failure_at = std::move(*failure_at);
  h.last_error = std::move(*last_error);
  h.updated_at = std::move(*updated);
  return h;
}

Result<void> Database::clear_provider_health_for_app(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM provider_health WHERE app_type = ?1", app_type); !done)
    return sql_failure(done.error());
  log::debug(msg::kProxyTarget, msg::fill(msg::kHealthClearedForApp, {app_type}));
  return {};
}

Result<void> Database::clear_all_provider_health() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM provider_health"); !done) return sql_failure(done.error());
  log::debug(msg::kProxyTarget, msg::kAllHealthCleared);
  return {};
}

// ---------------------------------------------------------------- live-configuration backups

Result<void> Database::save_live_backup(std::string_view app_type, std::string_view original_config) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "INSERT OR REPLACE INTO proxy_live_backup (app_type, original_config, backed_up_at) VALUES (?1, ?2, ?3)",
          app_type, original_config, now_rfc3339());
      !done)
    return sql_failure(done.error());
  log::info(msg::kProxyTarget, msg::fill(msg::kLiveBackupSaved, {app_type}));
  return {};
}

Result<std::optional<LiveConfigBackup>> Database::get_live_backup(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare(
      "SELECT app_type, original_config, backed_up_at FROM proxy_live_backup WHERE app_type = ?1");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind(1, app_type);
  auto more = stmt->step();
  if (!more) return sql_failure(more.error());
  if (!*more) return std::optional<LiveConfigBackup>{};
  auto app = stmt->get_text(0);
  if (!app) return sql_failure(app.error());
  auto config = stmt->get_text(1);
  if (!config) return sql_failure(config.error());
  auto at = stmt->get_text(2);
  if (!at) return sql_failure(at.error());
  return std::optional<LiveConfigBackup>{LiveConfigBackup{std::move(*app), std::move(*config), std::move(*at)}};
}

Result<bool> Database::has_live_backups() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto count = guard->conn().query_int64("SELECT COUNT(*) FROM proxy_live_backup");
  if (!count) return sql_failure(count.error());
  return count->value_or(0) > 0;
}

Result<void> Database::delete_live_backup(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM proxy_live_backup WHERE app_type = ?1", app_type); !done)
    return sql_failure(done.error());
  log::info(msg::kProxyTarget, msg::fill(msg::kLiveBackupDeleted, {app_type}));
  return {};
}

Result<void> Database::delete_all_live_backups() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM proxy_live_backup"); !done) return sql_failure(done.error());
  log::info(msg::kProxyTarget, msg::kAllLiveBackupsDeleted);
  return {};
}

}  // namespace velmora::database
