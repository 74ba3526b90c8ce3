#pragma once
// The application database: one SQLite connection to `velmora.db` in the
// data directory behind one lock. Every data-access operation is a method of
// `Database`: it takes the lock for its statements, prepares each statement
// when it runs it, binds every value as a parameter and turns each failure
// into an `AppError::Database`.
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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/app_error.hpp"
#include "database/sqlite.hpp"

namespace velmora::records {
struct LogConfig;
struct OptimizerConfig;
struct RectifierConfig;
struct CopilotOptimizerConfig;
struct StreamCheckConfig;
struct StreamCheckResult;
struct UniversalProvider;
}  // namespace velmora::records

namespace velmora::database {

using base::AppError;
using base::Result;

// The schema version this program writes and understands.
inline constexpr std::int32_t SCHEMA_VERSION = 14;
// Retention of the start-up pruning.
inline constexpr std::int64_t kStreamCheckRetainDays = 7;
inline constexpr std::int64_t kRequestLogRetainDays = 30;
// `PRAGMA auto_vacuum` value of incremental auto-vacuum.
inline constexpr std::int32_t kIncrementalAutoVacuum = 2;

// One saved profile (a row of `profiles`). `payload` is kept as the JSON
// text the profile service gave.
struct ProfileRow {
  std::string id;
  std::string name;
  std::string payload;
  std::optional<std::int64_t> sort_order;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  friend bool operator==(const ProfileRow&, const ProfileRow&) = default;
};

using UniversalProviders = std::unordered_map<std::string, records::UniversalProvider>;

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

  // Opens `velmora.db` in the data directory (creating the folder and the
  // file), creates and migrates the schema, seeds the model prices and trims
  // old log data. A failed opening closes the connection.
  static Result<std::shared_ptr<Database>> init();

  // Takes the connection lock; "Mutex lock failed: {}" once poisoned.
  Result<Guard> lock();
  bool is_poisoned() const noexcept { return poisoned_.load(); }

  // ---- opening and maintenance
  Result<void> create_tables();
  Result<void> apply_schema_migrations();
  // Switches an existing file to incremental auto-vacuum (after a backup);
  // true when the file was rebuilt.
  Result<bool> ensure_incremental_auto_vacuum();
  Result<bool> is_mcp_table_empty();
  // "PRAGMA incremental_vacuum;" under the lock.
  Result<void> incremental_vacuum();

  // ---- backups, SQL export and import, daily roll-up (backup.cpp,
  // sql_export.cpp, dao/usage_rollup.cpp)
  // A backup file of the live database, or nothing when there is no
  // database file yet; prunes the folder afterwards.
  Result<std::optional<std::filesystem::path>> create_backup();
  // The name of the safety backup taken before the restore ("" when none).
  Result<std::string> restore_from_backup(std::string_view filename);
  Result<void> periodic_maintenance();
  Result<Connection> snapshot_to_memory();
  Result<std::string> export_sql_snapshot();
  Result<std::string> export_sql_for_sync();
  Result<void> export_sql_to_file(const std::filesystem::path& path);
  // The name of the safety backup taken before the import ("" when none).
  Result<std::string> import_sql_from_file(const std::filesystem::path& path);
  Result<std::string> import_sql(std::string_view text, std::span<const std::string_view> preserved_tables);
  // Rows deleted from the request log after folding them into daily sums.
  Result<std::uint64_t> rollup_and_prune(std::int64_t retain_days);

  // ---- default model pricing
  Result<void> ensure_model_pricing_defaults();

  // ---- settings table
  Result<std::optional<std::string>> get_setting(std::string_view key);
  Result<void> set_setting(std::string_view key, std::string_view value);
  Result<bool> get_bool_setting(std::string_view key);
  Result<records::LogConfig> get_log_config();
  Result<void> save_log_config(const records::LogConfig& config);
  Result<records::OptimizerConfig> get_optimizer_config();
  Result<void> save_optimizer_config(const records::OptimizerConfig& config);
  Result<records::RectifierConfig> get_rectifier_config();
  Result<void> save_rectifier_config(const records::RectifierConfig& config);
  Result<records::CopilotOptimizerConfig> get_copilot_optimizer_config();
  Result<void> save_copilot_optimizer_config(const records::CopilotOptimizerConfig& config);
  Result<std::optional<std::string>> get_common_config_snippet(std::string_view app);
  Result<void> set_common_config_snippet(std::string_view app, const std::optional<std::string>& snippet);
  Result<bool> is_common_config_cleared(std::string_view app);
  Result<void> set_common_config_cleared(std::string_view app, bool cleared);
  Result<bool> is_common_config_legacy_migrated();
  Result<bool> should_seed_common_config_snippet(std::string_view app);
  Result<void> set_global_proxy_url(const std::optional<std::string>& url);
  Result<UniversalProviders> get_all_universal_providers();
  Result<std::optional<records::UniversalProvider>> get_universal_provider(std::string_view id);

  // ---- profiles
  Result<std::optional<ProfileRow>> get_profile(std::string_view id);
  Result<std::vector<ProfileRow>> get_all_profiles();
  Result<void> save_profile(const ProfileRow& profile);
  Result<bool> delete_profile(std::string_view id);
  Result<std::optional<std::string>> get_current_profile_id(std::string_view scope);
  Result<void> set_current_profile_id(std::string_view scope, const std::optional<std::string>& id);

  // ---- stream-check logs
  Result<std::int64_t> insert_stream_check_log(std::string_view provider_id, std::string_view provider_name,
                                               std::string_view app_type, const records::StreamCheckResult& result);
  Result<records::StreamCheckConfig> get_stream_check_config();
  Result<void> save_stream_check_config(const records::StreamCheckConfig& config);
  Result<std::uint64_t> cleanup_stream_check_logs(std::int64_t retain_days);

 private:
  friend class Guard;
  Result<void> delete_setting(std::string_view key);

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  Connection conn_;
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

// Failures as the application reports them.
AppError map_sqlite_error(const SqliteError& error);
AppError map_lock_error(std::string_view lock_error);
// `AppError::Database` with `pattern`'s "{}" filled with the SQLite text.
AppError sqlite_error_with(std::string_view pattern, const SqliteError& error);

}  // namespace velmora::database
