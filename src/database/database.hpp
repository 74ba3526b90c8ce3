#pragma once
// The application database: one SQLite connection to `velmora.db` in the
// data directory behind one lock. The handle (`Database`) owns the
// connection and the lock, opens the file and migrates its schema; every
// other data access is a store of `dao/` (one header per table family) or a
// whole-database copy (backup.hpp, sql_export.hpp).
//
// How callers reach the data: a store is a small value made on the handle
// for as long as the caller needs it, and its operations are named as the
// application names them:
//
//   database::ProviderStore providers{db};  // db: Database&
//   auto all = providers.get_all_providers("claude");
//
// A store operation takes the lock for its statements (`with_lock`),
// prepares each statement when it runs it, binds every value as a
// parameter and turns each failure into an `AppError::Database`.
//
// The lock is not re-entrant: an operation that holds it never calls another
// operation that takes it. An exception escaping while the lock is held
// poisons it; from then on every operation fails with "Mutex lock failed:
// poisoned lock: another task failed inside".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/app_error.hpp"
#include "core/app_state.hpp"
#include "database/checkpointer.hpp"
#include "database/query.hpp"
#include "database/sqlite.hpp"

namespace velmora::records {
struct MultiAppConfig;
}  // namespace velmora::records

namespace velmora::database {

using base::AppError;
using base::Result;

// The schema version this program writes and understands.
inline constexpr std::int32_t SCHEMA_VERSION = 14;
static_assert(SCHEMA_VERSION == static_cast<std::int32_t>(core::kSupportedDbVersion));
// Retention of the log pruning, at start-up and in the periodic maintenance.
inline constexpr std::int64_t kStreamCheckRetainDays = 7;
inline constexpr std::int64_t kRequestLogRetainDays = 30;
// `PRAGMA auto_vacuum` value of incremental auto-vacuum.
inline constexpr std::int32_t kIncrementalAutoVacuum = 2;

class Database {
  struct Private {};

 public:
  // The held connection lock. Dropping it releases the lock; dropping it
  // while an exception unwinds poisons it.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    Connection& conn() noexcept { return db_->conn_; }
    Connection* operator->() noexcept { return &db_->conn_; }
    Connection& operator*() noexcept { return db_->conn_; }

   private:
    friend class Database;
    explicit Guard(Database& db);
    Database* db_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  Database(Private, Connection conn);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Stops the checkpoint thread and closes its connection first, so that
  // the application's connection is the last and folds the log back.
  ~Database();

  // Opens `velmora.db` in the data directory (creating the folder and the
  // file), creates and migrates the schema, seeds the model prices and trims
  // old log data. A failed opening closes the connection.
  static Result<std::shared_ptr<Database>> init();

  // Takes the connection lock; "Mutex lock failed: {}" once poisoned.
  Result<Guard> lock();
  bool is_poisoned() const noexcept { return poisoned_.load(); }

  // A number that changes whenever a table other than the proxy's running
  // records (request log, provider health, stream checks, rollups) may have
  // changed: through this connection (its update hook), by a copy over the
  // live file (note_content_replaced), or by another connection (noticed by
  // poll_foreign_changes). Copies of settings kept in memory stay valid
  // while it does not move.
  std::uint64_t content_version() const noexcept { return content_version_.load(std::memory_order_acquire); }
  void note_content_replaced() noexcept { content_version_.fetch_add(1, std::memory_order_acq_rel); }
  // Raises the content version when SQLite's data_version shows a commit
  // of another connection since the last poll. Takes the lock.
  void poll_foreign_changes();

  // Runs `work(Connection&)` under the lock and returns its result, or the
  // failure to take the lock.
  template <class Work>
  auto with_lock(Work&& work) -> std::invoke_result_t<Work&, Connection&> {
    auto guard = lock();
    if (!guard) return std::unexpected(std::move(guard).error());
    return work(guard->conn());
  }

  // ---- checkpoints of the write-ahead log
  // Taken by whatever needs the file to itself: it waits for a running
  // checkpoint of the thread, whose connection then stays closed until it
  // is released. Empty when the file is not in WAL mode.
  [[nodiscard]] Checkpointer::Pause pause_checkpoints();
  // The checkpoint thread; null when the file is not in WAL mode.
  Checkpointer* checkpointer() noexcept { return checkpointer_.get(); }

  // ---- opening and maintenance
  Result<void> create_tables();
  Result<void> apply_schema_migrations();
  // Switches an existing file to incremental auto-vacuum (after a backup);
  // true when the file was rebuilt.
  Result<bool> ensure_incremental_auto_vacuum();
  // "PRAGMA incremental_vacuum;" under the lock.
  Result<void> incremental_vacuum();
  // The default model prices (seeded, superseded ones corrected).
  Result<void> ensure_model_pricing_defaults();

  // ---- the legacy `config.json`, in one transaction (legacy_import.cpp)
  Result<void> migrate_from_json_config(const records::MultiAppConfig& config);

 private:
  friend class Guard;

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::atomic<std::uint64_t> content_version_{1};
  std::int64_t last_data_version_ = -1;  // under the lock
  Connection conn_;
  // After conn_: destroyed first.
  std::unique_ptr<Checkpointer> checkpointer_;

  void start_checkpointer(const std::string& path);
};

// Reads the stored schema version of an existing file without changing it:
// the version when it is above SCHEMA_VERSION, nothing otherwise (also when
// there is no file).
Result<std::optional<std::int32_t>> precheck_db_version(const std::filesystem::path& path);

// The version-too-new text the setup sequence and the opening report.
std::string db_version_too_new_text(std::int32_t version);

// On a connection whose lock the caller holds.
Result<bool> enable_incremental_auto_vacuum(Connection& conn);
Result<std::int32_t> get_auto_vacuum_mode(Connection& conn);
Result<bool> has_user_tables(Connection& conn);

// Sets `PRAGMA journal_mode`; the mode SQLite answers with, in lower case.
SqlResult<std::string> set_journal_mode(Connection& conn, std::string_view mode);
// Whether the file is in write-ahead-log mode.
SqlResult<bool> in_wal_journal(Connection& conn);
// The live file's journal: a write-ahead log with synchronous=NORMAL, so
// that a commit does not wait for fsync. A file system that refuses it keeps
// the rollback journal (and full syncs), with one warning per process. A
// connection with a wal hook keeps it; others checkpoint on commit.
void use_wal_journal(Connection& conn);

// The failure of a lock that cannot be taken, as the application reports it.
AppError map_lock_error(std::string_view lock_error);

}  // namespace velmora::database
