// What the proxy keeps while it runs: the health of each provider per tool
// (`provider_health`) and the live configuration of each tool it has taken
// over (`proxy_live_backup`). Both tables stay on this machine.

#include "database/dao/proxy_state.hpp"

#include <limits>

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "database/messages.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {

namespace {

namespace log = base::log;

// RFC 3339 in UTC with the offset written "+00:00".
std::string now_rfc3339() {
  // The offset is swapped by text: "10:00:00Z" loses its last character and becomes
  // "10:00:00+00:00". This holds only while the formatter ends its text in the single letter "Z".
  std::string text = base::format_rfc3339(base::utc_now());
  text.pop_back();  // the "Z"
  text += "+00:00";
  return text;
}

}  // namespace

// ---------------------------------------------------------------- provider health

std::string provider_health_time() { return now_rfc3339(); }

// Reads the old failure count, works out the new state and replaces the whole row. It takes no
// lock itself, so the caller's hold must span both statements. Only a failure of the final write
// is returned.
Result<void> write_provider_health(Connection& conn, const ProviderHealthWrite& w) {
  const std::string& now = w.at;
  // A count that cannot be read starts over at 0.
  auto stored = Query(conn, "SELECT consecutive_failures FROM provider_health WHERE provider_id = ?1 AND app_type = ?2",
                      w.provider_id, w.app_type)
                    .first([](RowReader& row) { return row.int64(); });
  // The outer test covers a failed query and the inner one a missing row; only past both may the
  // value be taken out.
  std::uint32_t previous = stored && *stored ? static_cast<std::uint32_t>(**stored) : 0;

  // These starting values are what a success writes: healthy, with the count back at 0.
  bool healthy = true;
  std::uint32_t failures = 0;
  std::optional<std::string> last_success, last_failure;
  if (w.success) {
    // last_failure stays empty, so the COALESCE keeps the earlier failure time. The error column
    // has no such fallback: it takes w.error as given, and the previous text is lost.
    last_success = now;
  } else {
    // The count stops at the largest 32-bit value, since one more would wrap to 0 and look like a
    // fresh start.
    failures = previous == std::numeric_limits<std::uint32_t>::max() ? previous : previous + 1;
    // With a threshold of 5, a stored count of 3 gives 4 and stays healthy, while 4 gives 5 and
    // turns unhealthy. A threshold of 0 or 1 does so at the first failure.
    healthy = failures < w.failure_threshold;
    last_failure = now;
  }
  // A time this result does not set keeps its stored value.
  return Query(conn,
               "INSERT OR REPLACE INTO provider_health (provider_id, app_type, is_healthy, consecutive_failures, "
               "last_success_at, last_failure_at, last_error, updated_at) VALUES (?1, ?2, ?3, ?4, "
               "COALESCE(?5, (SELECT last_success_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2)), "
               "COALESCE(?6, (SELECT last_failure_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2)), "
               "?7, ?8)",
               w.provider_id, w.app_type, healthy, static_cast<std::int64_t>(failures), last_success, last_failure,
               w.error, now)
      .run();
}

Result<void> ProxyStateStore::update_provider_health(std::string_view provider_id, std::string_view app_type,
                                                     bool success, const std::optional<std::string>& error,
                                                     std::uint32_t failure_threshold) const {
  // One hold for the read and the write: concurrent results lose no count.
  return with_lock([&](Connection& conn) {
    // The time is taken inside the lock, so it is the moment of the write and not that of a wait
    // before it.
    return write_provider_health(conn, ProviderHealthWrite{std::string(provider_id), std::string(app_type), success,
                                                           error, failure_threshold, now_rfc3339()});
  });
}

Result<records::ProviderHealth> ProxyStateStore::get_provider_health(std::string_view provider_id,
                                                                     std::string_view app_type) const {
  auto stored = with_lock([&](Connection& conn) {
    return Query(conn,
                 "SELECT provider_id, app_type, is_healthy, consecutive_failures, last_success_at, last_failure_at, "
                 "last_error, updated_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2",
                 provider_id, app_type)
        .first([](RowReader& row) {
          records::ProviderHealth h;
          // Each read takes the next column, so these lines must keep the order of the SELECT
          // list.
          h.provider_id = row.text();
          h.app_type = row.text();
          h.is_healthy = row.boolean();
          h.consecutive_failures = static_cast<std::uint32_t>(row.int64());
          h.last_success_at = row.optional_text();
          h.last_failure_at = row.optional_text();
          h.last_error = row.optional_text();
          h.updated_at = row.text();
          return h;
        });
  });
  // A failed read stays an error; only a read that found no row gets the healthy default.
  return base::then(std::move(stored), [&](std::optional<records::ProviderHealth> found) {
    if (found) return std::move(*found);
    // Never recorded: healthy, and nothing is written.
    records::ProviderHealth fresh;
    // The health flag and the failure count are left to the record's own defaults. The time set
    // below is that of this call, so it changes from read to read.
    fresh.provider_id = std::string(provider_id);
    fresh.app_type = std::string(app_type);
    fresh.updated_at = now_rfc3339();
    return fresh;
  });
}

Result<void> ProxyStateStore::clear_provider_health_for_app(std::string_view app_type) const {
  // Removing the rows is the reset: the next read answers the healthy default, and the next
  // failure counts from 0 to 1.
  return base::then(execute("DELETE FROM provider_health WHERE app_type = ?1", app_type),
                    [&] { log::debug(msg::kProxyTarget, msg::fill(msg::kHealthClearedForApp, {app_type})); });
}

Result<void> ProxyStateStore::clear_all_provider_health() const {
  return base::then(execute("DELETE FROM provider_health"),
                    [] { log::debug(msg::kProxyTarget, msg::kAllHealthCleared); });
}

// ---------------------------------------------------------------- live-configuration backups

Result<void> ProxyStateStore::save_live_backup(std::string_view app_type, std::string_view original_config) const {
  // The new text replaces the tool's stored one, so the configuration to be restored has to be
  // saved before it is changed.
  return base::then(execute("INSERT OR REPLACE INTO proxy_live_backup (app_type, original_config, backed_up_at) "
                            "VALUES (?1, ?2, ?3)",
                            app_type, original_config, now_rfc3339()),
                    [&] { log::info(msg::kProxyTarget, msg::fill(msg::kLiveBackupSaved, {app_type})); });
}

// An empty optional means the tool has no backup; a failed query comes back as an error instead.
Result<std::optional<LiveConfigBackup>> ProxyStateStore::get_live_backup(std::string_view app_type) const {
  return with_lock([&](Connection& conn) {
    return Query(conn, "SELECT app_type, original_config, backed_up_at FROM proxy_live_backup WHERE app_type = ?1",
                 app_type)
        .first([](RowReader& row) {
          // Braces evaluate their items from left to right, which matches the three reads to the
          // columns; a call in parentheses would not promise that order.
          return LiveConfigBackup{row.text(), row.text(), row.text()};
        });
  });
}

Result<bool> ProxyStateStore::has_live_backups() const {
  return with_lock([&](Connection& conn) {
    // COUNT(*) yields one row even for an empty table, so no backups gives 0 and false.
    return base::then(Query(conn, "SELECT COUNT(*) FROM proxy_live_backup").int64(),
                      [](std::optional<std::int64_t> count) { return count.value_or(0) > 0; });
  });
}

Result<void> ProxyStateStore::delete_live_backup(std::string_view app_type) const {
  // Deleting a tool without a backup also succeeds and is logged. The stored text is not handed
  // back, so it must be read first if it is still needed.
  return base::then(execute("DELETE FROM proxy_live_backup WHERE app_type = ?1", app_type),
                    [&] { log::info(msg::kProxyTarget, msg::fill(msg::kLiveBackupDeleted, {app_type})); });
}

Result<void> ProxyStateStore::delete_all_live_backups() const {
  // Covers every tool at once; has_live_backups then answers false until the next save.
  return base::then(execute("DELETE FROM proxy_live_backup"),
                    [] { log::info(msg::kProxyTarget, msg::kAllLiveBackupsDeleted); });
}

}  // namespace velmora::database
