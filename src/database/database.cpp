#include "database/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <exception>

#include "base/log.hpp"
#include "base/result.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "database/change_feed.hpp"
#include "database/dao/stream_check.hpp"
#include "database/messages.hpp"
#include "database/schema.hpp"
#include "database/startup_seams.hpp"

namespace velmora::database {

namespace fs = std::filesystem;
namespace log = base::log;

// ---------------------------------------------------------------- errors

AppError map_lock_error(std::string_view lock_error) {
  return AppError::database(msg::fill(msg::kMutexLockFailed, {lock_error}));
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

namespace {

// Tables the proxy writes on every request; no setting is read from them,
// so their rows leave the in-memory copies of settings valid.
bool is_running_record_table(std::string_view table) {
  static constexpr std::string_view kTables[] = {"proxy_request_logs", "provider_health", "stream_check_logs",
                                                 "usage_daily_rollups", "session_log_sync"};
  for (auto name : kTables) {
    if (name.size() != table.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = name[i] == std::tolower(static_cast<unsigned char>(table[i]));
    if (same) return true;
  }
  return false;
}

}  // namespace

Database::Database(Private, Connection conn) : conn_(std::move(conn)) {
  // The change feed's hook stays as it was, with the content version in front.
  conn_.set_update_hook([this](int action, std::string_view database, std::string_view table) {
    // Only the file's own tables hold settings: the usage sums live in an
    // attached in-memory database that every request-log row changes.
    if (database == "main" && !is_running_record_table(table))
      content_version_.fetch_add(1, std::memory_order_acq_rel);
    db_change_hook(action, database, table);
  });
}

Database::~Database() {
  if (!checkpointer_) return;
  checkpointer_->stop();
  conn_.set_wal_hook(nullptr);
}

void Database::start_checkpointer(const std::string& path) {
  auto wal = in_wal_journal(conn_);
  if (!wal || !*wal) return;  // no log, nothing to checkpoint
  checkpointer_ = std::make_unique<Checkpointer>(path, Checkpointer::Options{});
  conn_.set_wal_hook([checkpointer = checkpointer_.get()](sqlite3* db, int pages) {
    checkpointer->after_commit(db, pages);
  });
  checkpointer_->start();
}

Checkpointer::Pause Database::pause_checkpoints() {
  return checkpointer_ ? checkpointer_->pause() : Checkpointer::Pause{};
}

void Database::poll_foreign_changes() {
  auto guard = lock();
  if (!guard) return;
  auto version = guard->conn().query_int64("PRAGMA data_version");
  if (!version || !*version) return;
  // The first poll has nothing to compare with: it counts as a change, so
  // that nothing read before it is trusted blindly.
  if (**version != last_data_version_) {
    last_data_version_ = **version;
    note_content_replaced();
  }
}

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

Result<void> exec_plain(Connection& conn, std::string_view sql) { return to_result(conn.exec(sql)); }

// 3-6. The folder, the connection and its pragmas.
Result<Connection> open_connection(const fs::path& path, bool is_new) {
  if (path.has_parent_path()) {
    // The data folder holds provider keys in clear: owner-only.
    if (auto made = core::create_private_dir(path.parent_path()); !made) return base::forward_error(std::move(made));
  }
  bool created_here = is_new && create_private_file(path);
  auto opened = Connection::open(path.string());
  if (!opened) {
    if (created_here) ::unlink(path.c_str());
    return std::unexpected(map_sqlite_error(opened.error()));
  }
  return base::then(base::sequence([&] { return exec_plain(*opened, "PRAGMA foreign_keys = ON;"); },
                                   [&] {
                                     // The request log's indexes are keyed at random (request ids, session ids):
                                     // a batch of rows changes pages all over them, which must stay in the
                                     // cache rather than spill to the journal mid-transaction and be read
                                     // back. At most 64 MiB, taken only as pages are used.
                                     return exec_plain(*opened, "PRAGMA cache_size = -65536;");
                                   },
                                   [&] {
                                     // Before anything is written, so that no rebuild is ever needed.
                                     return is_new ? exec_plain(*opened, "PRAGMA auto_vacuum = INCREMENTAL;")
                                                   : Result<void>{};
                                   }),
                    [&] { return std::move(*opened); });
}

// A file written by a newer program is refused before anything touches it:
// the table creation would otherwise change its layout.
Result<void> refuse_unknown_version(Connection& conn) {
  return base::then(
      to_result(conn.query_int64("PRAGMA user_version;")), [](std::optional<std::int64_t> stored) -> Result<void> {
        std::int64_t version = stored.value_or(0);
        if (version > SCHEMA_VERSION)
          return std::unexpected(AppError::database(db_version_too_new_text(static_cast<std::int32_t>(version))));
        if (version < 0)
          return std::unexpected(AppError::database(
              msg::fill(msg::kUnknownVersion, {std::to_string(version), std::to_string(SCHEMA_VERSION)})));
        return {};
      });
}

// After the version check: only a file this program may write gets its
// journal changed, since the switch rewrites the header.
Result<void> enter_wal_journal(Connection& conn) {
  use_wal_journal(conn);
  return {};
}

// 11. A backup before an older schema is migrated; its failure is only
// logged.
Result<void> backup_before_migration(Database& db) {
  return base::then(db.with_lock(get_user_version), [&](std::int32_t version) {
    if (version < 1 || version >= SCHEMA_VERSION) return;
    log::info(msg::kTarget,
              msg::fill(msg::kPreMigrationBackup, {std::to_string(version), std::to_string(SCHEMA_VERSION)}));
    if (auto backup = startup_create_backup(db); !backup)
      log::warn(msg::kTarget, msg::fill(msg::kPreMigrationBackupFailed, {backup.error().to_string()}));
  });
}

// Logs the failure of a start-up step that does not stop the opening.
template <class T>
void warn_on_failure(const Result<T>& done, std::string_view pattern) {
  if (!done) log::warn(msg::kTarget, msg::fill(pattern, {done.error().to_string()}));
}

// 13-17. What follows the migrations; only taking the lock can fail.
Result<void> finish_opening(Database& db) {
  // 13. Incremental auto-vacuum for files from before it.
  warn_on_failure(db.ensure_incremental_auto_vacuum(), msg::kEnsureAutoVacuumFailed);
  // 14. Default prices.
  if (auto done = db.ensure_model_pricing_defaults(); !done) return done;
  // 15-16. Old log data.
  warn_on_failure(StreamCheckStore(db).cleanup_stream_check_logs(kStreamCheckRetainDays),
                  msg::kStartupStreamCheckCleanupFailed);
  warn_on_failure(startup_rollup_and_prune(db, kRequestLogRetainDays), msg::kStartupRollupFailed);
  // 17. Give the free pages back to the file system.
  return db.with_lock([](Connection& conn) -> Result<void> {
    if (auto done = conn.exec("PRAGMA incremental_vacuum;"); !done)
      log::warn(msg::kTarget, msg::fill(msg::kStartupVacuumFailed, {done.error().message}));
    return {};
  });
}

}  // namespace

Result<std::shared_ptr<Database>> Database::init() {
  // 1-2. Where, and whether the file is new.
  fs::path path = core::get_database_path();
  struct stat st {};
  bool is_new = ::stat(path.c_str(), &st) != 0;

  return base::then(open_connection(path, is_new), [&](Connection conn) {
    // 7. The change hook.
    install_change_reporting(conn);
    // 8. From here on the handle exists; dropping it closes the connection.
    auto db = std::make_shared<Database>(Private{}, std::move(conn));
    // 9-12. Tables and migrations, then the rest of the opening.
    auto opened = base::sequence([&] { return db->with_lock(refuse_unknown_version); },
                                 [&] { return db->with_lock(enter_wal_journal); }, [&] { return db->create_tables(); },
                                 [&] { return backup_before_migration(*db); },
                                 [&] { return db->apply_schema_migrations(); }, [&] { return finish_opening(*db); },
                                 [&] {
                                   // Last: the opening's own rebuilds and copies ran without it.
                                   return db->with_lock([&](Connection&) -> Result<void> {
                                     db->start_checkpointer(path.string());
                                     return {};
                                   });
                                 });
    return base::then(std::move(opened), [&] { return std::move(db); });
  });
}

Result<std::optional<std::int32_t>> precheck_db_version(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::int32_t>{};
  Connection::OpenOptions options;
  options.busy_timeout_ms = 5000;
  return base::then(to_result(Connection::open(path.string(), options)), [](Connection conn) {
    return base::then(get_user_version(conn), [](std::int32_t version) {
      return version > SCHEMA_VERSION ? std::optional<std::int32_t>{version} : std::nullopt;
    });
  });
}

// ---------------------------------------------------------------- journal

SqlResult<std::string> set_journal_mode(Connection& conn, std::string_view mode) {
  auto stmt = conn.prepare("PRAGMA journal_mode = " + std::string(mode) + ";");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  std::string answer = *row ? stmt->column_text(0) : std::string();
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer;
}

SqlResult<bool> in_wal_journal(Connection& conn) {
  auto mode = conn.query_int64("SELECT 1 FROM pragma_journal_mode WHERE journal_mode = 'wal'");
  if (!mode) return std::unexpected(mode.error());
  return mode->has_value();
}

void use_wal_journal(Connection& conn) {
  static std::atomic<bool> warned{false};
  auto mode = set_journal_mode(conn, "WAL");
  if (mode && *mode == "wal") {
    // Durable at every checkpoint; a commit after the last one may be lost
    // on power failure, never corrupted. Should it fail, FULL stays: slower,
    // not less safe.
    (void)conn.exec("PRAGMA synchronous = NORMAL;");
    // The request log's random keys change pages all over its indexes; a
    // page changed by many batches is copied back once per checkpoint, so
    // checkpoints come every ~40 MB of log rather than every 4 MB. Setting
    // it would replace a wal hook, which checkpoints elsewhere.
    if (!conn.has_wal_hook()) (void)conn.exec("PRAGMA wal_autocheckpoint = 10000;");
    return;
  }
  if (!warned.exchange(true))
    log::warn(msg::kTarget, msg::fill(msg::kWalUnavailable, {mode ? *mode : mode.error().message}));
}

// ---------------------------------------------------------------- schema entry points

Result<void> Database::create_tables() { return with_lock(create_schema); }

Result<void> Database::apply_schema_migrations() { return with_lock(migrate_schema); }

Result<void> Database::ensure_model_pricing_defaults() { return with_lock(apply_model_pricing_defaults); }

Result<void> Database::incremental_vacuum() {
  return with_lock([](Connection& conn) { return exec_plain(conn, "PRAGMA incremental_vacuum;"); });
}

// ---------------------------------------------------------------- auto-vacuum

namespace {

// Runs a statement without parameters; a failure is `pattern` filled with
// the SQLite text.
Result<void> exec_or(Connection& conn, std::string_view sql, std::string_view pattern) {
  if (auto done = conn.exec(sql); !done) return std::unexpected(map_sqlite_error(done.error(), pattern));
  return {};
}

// The first column of a one-row query as an integer (0 for none); a
// failure is `pattern` filled with the SQLite text.
Result<std::int64_t> count_or(Connection& conn, std::string_view sql, std::string_view pattern) {
  auto value = conn.query_int64(sql);
  if (!value) return std::unexpected(map_sqlite_error(value.error(), pattern));
  return value->value_or(0);
}

}  // namespace

Result<std::int32_t> get_auto_vacuum_mode(Connection& conn) {
  return base::then(count_or(conn, "PRAGMA auto_vacuum;", msg::kReadAutoVacuumFailed),
                    [](std::int64_t mode) { return static_cast<std::int32_t>(mode); });
}

Result<bool> has_user_tables(Connection& conn) {
  return base::then(
      count_or(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
               msg::kCountTablesFailed),
      [](std::int64_t count) { return count > 0; });
}

Result<bool> enable_incremental_auto_vacuum(Connection& conn) {
  return base::then(get_auto_vacuum_mode(conn), [&](std::int32_t mode) -> Result<bool> {
    if (mode == kIncrementalAutoVacuum) return false;
    return base::then(has_user_tables(conn), [&](bool tables) -> Result<bool> {
      auto set = exec_or(conn, "PRAGMA auto_vacuum = INCREMENTAL;", msg::kSetAutoVacuumFailed);
      if (!set || !tables) return base::then(std::move(set), [] { return false; });
      // The new mode takes effect only through a rebuild.
      return base::then(
          base::sequence([&] { return exec_or(conn, "VACUUM;", msg::kVacuumFailed); },
                         [&] { return exec_or(conn, "PRAGMA foreign_keys = ON;", msg::kRestoreForeignKeysFailed); }),
          [] { return true; });
    });
  });
}

Result<bool> Database::ensure_incremental_auto_vacuum() {
  // Each step takes the lock for itself: the backup takes it on its own.
  auto mode = with_lock(get_auto_vacuum_mode);
  if (!mode) return base::forward_error(std::move(mode));
  if (*mode == kIncrementalAutoVacuum) return false;
  auto tables = with_lock(has_user_tables);
  if (!tables) return base::forward_error(std::move(tables));
  if (*tables) {
    log::info(msg::kTarget, msg::fill(msg::kRebuildingForAutoVacuum, {std::to_string(*mode)}));
    if (auto backup = startup_create_backup(*this); !backup) return base::forward_error(std::move(backup));
  }
  return base::then(with_lock(enable_incremental_auto_vacuum), [](bool rebuilt) {
    log::info(msg::kTarget, rebuilt ? msg::kAutoVacuumRebuilt : msg::kAutoVacuumConfigured);
    return rebuilt;
  });
}

}  // namespace velmora::database
