#include "database/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/log.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "database/change_feed.hpp"
#include "database/messages.hpp"
#include "database/schema.hpp"
#include "database/startup_seams.hpp"

namespace velmora::database {

namespace fs = std::filesystem;
namespace log = base::log;

// ---------------------------------------------------------------- errors

AppError map_sqlite_error(const SqliteError& error) { return AppError::database(error.message); }

AppError map_lock_error(std::string_view lock_error) {
  return AppError::database(msg::fill(msg::kMutexLockFailed, {lock_error}));
}

AppError sqlite_error_with(std::string_view pattern, const SqliteError& error) {
  return AppError::database(msg::fill(pattern, {error.message}));
}

std::string db_version_too_new_text(std::int32_t version) {
  return msg::fill(msg::kVersionTooNew, {std::to_string(version), std::to_string(SCHEMA_VERSION)});
}

// ---------------------------------------------------------------- the lock

Database::Guard::Guard(Database& db) : db_(&db), lock_(db.mutex_), uncaught_(std::uncaught_exceptions()) {}

Database::Guard::~Guard() {
  // An exception leaving an operation that holds the lock may have left the
  // connection in any state: every later operation refuses to use it.
  if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) db_->poisoned_.store(true);
}

Database::Database(Private, Connection conn) : conn_(std::move(conn)) {}

Result<Database::Guard> Database::lock() {
  if (poisoned_.load()) return std::unexpected(map_lock_error(base::msg::kPoisonedLockText));
  Guard guard(*this);
  if (poisoned_.load()) return std::unexpected(map_lock_error(base::msg::kPoisonedLockText));
  return guard;
}

// ---------------------------------------------------------------- opening

namespace {

// A new database file is created owner-only before SQLite opens it; SQLite
// gives its journal files the same mode. True when this call created it.
bool create_private_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Result<void> exec_plain(Connection& conn, std::string_view sql) {
  if (auto done = conn.exec(sql); !done) return std::unexpected(map_sqlite_error(done.error()));
  return {};
}

}  // namespace

Result<std::shared_ptr<Database>> Database::init() {
  // 1-2. Where, and whether the file is new.
  fs::path path = core::get_database_path();
  struct stat st {};
  bool is_new = ::stat(path.c_str(), &st) != 0;

  // 3. The folder.
  if (path.has_parent_path()) {
    // The data folder holds provider keys in clear: owner-only.
    if (auto made = core::create_private_dir(path.parent_path()); !made) return std::unexpected(made.error());
  }
  bool created_here = is_new && create_private_file(path);

  // 4-6. The connection and its pragmas.
  auto opened = Connection::open(path.string());
  if (!opened) {
    if (created_here) ::unlink(path.c_str());
    return std::unexpected(map_sqlite_error(opened.error()));
  }
  Connection conn = std::move(*opened);
  if (auto done = exec_plain(conn, "PRAGMA foreign_keys = ON;"); !done) return std::unexpected(done.error());
  if (is_new) {
    // Before anything is written, so that no rebuild is ever needed.
    if (auto done = exec_plain(conn, "PRAGMA auto_vacuum = INCREMENTAL;"); !done) return std::unexpected(done.error());
  }

  // 7. The change hook.
  install_change_reporting(conn);

  // 8. From here on the handle exists; dropping it closes the connection.
  auto db = std::make_shared<Database>(Private{}, std::move(conn));

  // A file written by a newer program is refused before anything touches
  // it: the table creation below would otherwise change its layout.
  {
    auto guard = db->lock();
    if (!guard) return std::unexpected(guard.error());
    auto stored = guard->conn().query_int64("PRAGMA user_version;");
    if (!stored) return std::unexpected(map_sqlite_error(stored.error()));
    std::int64_t version = stored->value_or(0);
    if (version > SCHEMA_VERSION)
      return std::unexpected(AppError::database(db_version_too_new_text(static_cast<std::int32_t>(version))));
    if (version < 0)
      return std::unexpected(AppError::database(
          msg::fill(msg::kUnknownVersion, {std::to_string(version), std::to_string(SCHEMA_VERSION)})));
  }

  // 9. Tables.
  if (auto done = db->create_tables(); !done) return std::unexpected(done.error());

  // 10. The stored version.
  std::int32_t version = 0;
  {
    auto guard = db->lock();
    if (!guard) return std::unexpected(guard.error());
    auto stored = get_user_version(guard->conn());
    if (!stored) return std::unexpected(stored.error());
    version = *stored;
  }

  // 11. A backup before an older schema is migrated.
  if (version >= 1 && version < SCHEMA_VERSION) {
    log::info(msg::kTarget,
              msg::fill(msg::kPreMigrationBackup, {std::to_string(version), std::to_string(SCHEMA_VERSION)}));
    if (auto backup = startup_create_backup(*db); !backup)
      log::warn(msg::kTarget, msg::fill(msg::kPreMigrationBackupFailed, {backup.error().to_string()}));
  }

  // 12. Migrations.
  if (auto done = db->apply_schema_migrations(); !done) return std::unexpected(done.error());

  // 13. Incremental auto-vacuum for files from before it.
  if (auto done = db->ensure_incremental_auto_vacuum(); !done)
    log::warn(msg::kTarget, msg::fill(msg::kEnsureAutoVacuumFailed, {done.error().to_string()}));

  // 14. Default prices.
  if (auto done = db->ensure_model_pricing_defaults(); !done) return std::unexpected(done.error());

  // 15-16. Old log data.
  if (auto done = db->cleanup_stream_check_logs(kStreamCheckRetainDays); !done)
    log::warn(msg::kTarget, msg::fill(msg::kStartupStreamCheckCleanupFailed, {done.error().to_string()}));
  if (auto done = startup_rollup_and_prune(*db, kRequestLogRetainDays); !done)
    log::warn(msg::kTarget, msg::fill(msg::kStartupRollupFailed, {done.error().to_string()}));

  // 17. Give the free pages back to the file system.
  {
    auto guard = db->lock();
    if (!guard) return std::unexpected(guard.error());
    if (auto done = guard->conn().exec("PRAGMA incremental_vacuum;"); !done)
      log::warn(msg::kTarget, msg::fill(msg::kStartupVacuumFailed, {done.error().message}));
  }
  return db;
}

Result<std::optional<std::int32_t>> precheck_db_version(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::int32_t>{};
  Connection::OpenOptions options;
  options.busy_timeout_ms = 5000;
  auto conn = Connection::open(path.string(), options);
  if (!conn) return std::unexpected(map_sqlite_error(conn.error()));
  auto version = get_user_version(*conn);
  if (!version) return std::unexpected(version.error());
  if (*version > SCHEMA_VERSION) return std::optional<std::int32_t>{*version};
  return std::optional<std::int32_t>{};
}

// ---------------------------------------------------------------- schema entry points

Result<void> Database::create_tables() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  return create_schema(guard->conn());
}

Result<void> Database::apply_schema_migrations() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  return migrate_schema(guard->conn());
}

Result<void> Database::ensure_model_pricing_defaults() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  return apply_model_pricing_defaults(guard->conn());
}

Result<bool> Database::is_mcp_table_empty() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto count = guard->conn().query_int64("SELECT COUNT(*) FROM mcp_servers");
  if (!count) return std::unexpected(map_sqlite_error(count.error()));
  return count->value_or(0) == 0;
}

Result<void> Database::incremental_vacuum() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().exec("PRAGMA incremental_vacuum;"); !done)
    return std::unexpected(map_sqlite_error(done.error()));
  return {};
}

// ---------------------------------------------------------------- auto-vacuum

Result<std::int32_t> get_auto_vacuum_mode(Connection& conn) {
  auto mode = conn.query_int64("PRAGMA auto_vacuum;");
  if (!mode) return std::unexpected(sqlite_error_with(msg::kReadAutoVacuumFailed, mode.error()));
  return static_cast<std::int32_t>(mode->value_or(0));
}

Result<bool> has_user_tables(Connection& conn) {
  auto count =
      conn.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  if (!count) return std::unexpected(sqlite_error_with(msg::kCountTablesFailed, count.error()));
  return count->value_or(0) > 0;
}

Result<bool> enable_incremental_auto_vacuum(Connection& conn) {
  auto mode = get_auto_vacuum_mode(conn);
  if (!mode) return std::unexpected(mode.error());
  if (*mode == kIncrementalAutoVacuum) return false;
  auto tables = has_user_tables(conn);
  if (!tables) return std::unexpected(tables.error());
  if (auto done = conn.exec("PRAGMA auto_vacuum = INCREMENTAL;"); !done)
    return std::unexpected(sqlite_error_with(msg::kSetAutoVacuumFailed, done.error()));
  if (!*tables) return false;
  if (auto done = conn.exec("VACUUM;"); !done) return std::unexpected(sqlite_error_with(msg::kVacuumFailed, done.error()));
  if (auto done = conn.exec("PRAGMA foreign_keys = ON;"); !done)
    return std::unexpected(sqlite_error_with(msg::kRestoreForeignKeysFailed, done.error()));
  return true;
}

Result<bool> Database::ensure_incremental_auto_vacuum() {
  // Each step takes the lock for itself: the backup takes it on its own.
  std::int32_t mode = 0;
  bool tables = false;
  {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    auto read = get_auto_vacuum_mode(guard->conn());
    if (!read) return std::unexpected(read.error());
    mode = *read;
  }
  if (mode == kIncrementalAutoVacuum) return false;
  {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    auto read = has_user_tables(guard->conn());
    if (!read) return std::unexpected(read.error());
    tables = *read;
  }
  if (tables) {
    log::info(msg::kTarget, msg::fill(msg::kRebuildingForAutoVacuum, {std::to_string(mode)}));
    if (auto backup = startup_create_backup(*this); !backup) return std::unexpected(backup.error());
  }
  bool rebuilt = false;
  {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    auto done = enable_incremental_auto_vacuum(guard->conn());
    if (!done) return std::unexpected(done.error());
    rebuilt = *done;
  }
  log::info(msg::kTarget, rebuilt ? msg::kAutoVacuumRebuilt : msg::kAutoVacuumConfigured);
  return rebuilt;
}

}  // namespace velmora::database
