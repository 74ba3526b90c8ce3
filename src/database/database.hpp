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
#include <unordered_set>
#include <vector>

#include "base/app_error.hpp"
#include "core/app_state.hpp"
#include "database/sqlite.hpp"

namespace velmora::records {
struct LogConfig;
struct OptimizerConfig;
struct RectifierConfig;
struct CopilotOptimizerConfig;
struct StreamCheckConfig;
struct StreamCheckResult;
struct UniversalProvider;
// Stores of providers, failover, proxy rows, health, MCP, prompts, skills.
template <class V>
class OrderedMap;
enum class AppType;
struct Provider;
struct ProxyConfig;
struct GlobalProxyConfig;
struct AppProxyConfig;
struct CircuitBreakerConfig;
struct ProviderHealth;
struct FailoverQueueItem;
struct McpServer;
struct Prompt;
struct InstalledSkill;
struct SkillApps;
struct SkillRepo;
struct MultiAppConfig;
}  // namespace velmora::records

namespace boost::json {
class value;
}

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

// A tool's providers by id, in display order; MCP servers, prompts and
// installed skills by id, in their listing order.
using ProviderMap = records::OrderedMap<records::Provider>;
using McpServerMap = records::OrderedMap<records::McpServer>;
using PromptMap = records::OrderedMap<records::Prompt>;
using InstalledSkillMap = records::OrderedMap<records::InstalledSkill>;

// The live configuration of one tool saved while the proxy has taken it
// over (a row of `proxy_live_backup`).
struct LiveConfigBackup {
  std::string app_type;
  std::string original_config;
  std::string backed_up_at;  // RFC 3339, UTC, offset "+00:00"
  friend bool operator==(const LiveConfigBackup&, const LiveConfigBackup&) = default;
};

// The two per-tool switches of a `proxy_config` row.
struct ProxyFlags {
  bool enabled = false;
  bool auto_failover_enabled = false;
  friend bool operator==(const ProxyFlags&, const ProxyFlags&) = default;
};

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

  // ---- providers and their endpoints; `app_type` is the tool's text form,
  // stored as given
  Result<void> save_provider(std::string_view app_type, const records::Provider& provider);
  Result<void> delete_provider(std::string_view app_type, std::string_view id);
  Result<std::unordered_set<std::string>> get_provider_ids(std::string_view app_type);
  Result<ProviderMap> get_all_providers(std::string_view app_type);
  Result<std::optional<records::Provider>> get_provider_by_id(std::string_view id, std::string_view app_type);
  Result<bool> has_any_provider();
  Result<bool> has_providers_for_app(std::string_view app_type);
  Result<std::optional<std::string>> get_current_provider_id(std::string_view app_type);
  Result<void> set_current_provider(std::string_view app_type, std::string_view id);
  Result<void> clear_current_provider(std::string_view app_type);
  Result<std::uint64_t> get_max_sort_index(std::string_view app_type);
  Result<bool> is_current_in_category(std::string_view app_type, std::string_view id, std::string_view category);
  Result<std::optional<records::Provider>> get_current_provider_in_category(std::string_view app_type,
                                                                            std::string_view category);
  Result<void> set_current_provider_in_category(std::string_view app_type, std::string_view id,
                                                std::string_view category);
  Result<void> clear_current_in_category(std::string_view app_type, std::string_view id, std::string_view category);
  Result<void> update_provider_settings_config(std::string_view app_type, std::string_view id,
                                               const boost::json::value& settings_config);
  // Official provider seeds (database/official_seeds.hpp).
  Result<bool> has_non_official_providers(std::string_view app_type);
  Result<bool> ensure_official_provider(std::string_view id, records::AppType app);
  Result<std::size_t> seed_official_providers();

  // ---- failover queue
  Result<std::vector<records::FailoverQueueItem>> get_failover_queue(std::string_view app_type);
  Result<void> add_to_failover_queue(std::string_view app_type, std::string_view provider_id);
  Result<void> remove_from_failover_queue(std::string_view app_type, std::string_view provider_id);
  Result<std::vector<records::Provider>> get_available_providers_for_failover(std::string_view app_type);

  // ---- proxy configuration rows (validators in database/proxy_values.hpp)
  Result<void> ensure_default_proxy_config_rows();
  Result<void> ensure_proxy_config_row(std::string_view app_type);
  Result<records::ProxyConfig> get_proxy_config();
  Result<void> update_proxy_config(const records::ProxyConfig& config);
  Result<records::GlobalProxyConfig> get_global_proxy_config();
  Result<void> update_global_proxy_config(const records::GlobalProxyConfig& config);
  Result<records::AppProxyConfig> get_app_proxy_config(std::string_view app_type);
  Result<void> update_app_proxy_config(const records::AppProxyConfig& config);
  // Both false on any failure.
  ProxyFlags get_proxy_flags(std::string_view app_type);
  Result<void> set_proxy_flags(std::string_view app_type, bool enabled, bool auto_failover_enabled);
  // 0 on any failure.
  std::int64_t count_enabled_proxy_apps();
  Result<std::string> get_pricing_model_source(std::string_view app_type);
  Result<void> set_pricing_model_source(std::string_view app_type, std::string_view value);
  Result<std::string> get_default_cost_multiplier(std::string_view app_type);
  Result<void> set_default_cost_multiplier(std::string_view app_type, std::string_view value);
  Result<records::CircuitBreakerConfig> get_circuit_breaker_config();
  Result<void> update_circuit_breaker_config(const records::CircuitBreakerConfig& config);

  // ---- provider health and live-configuration backups
  Result<void> update_provider_health(std::string_view provider_id, std::string_view app_type, bool success,
                                      const std::optional<std::string>& error, std::uint32_t failure_threshold);
  Result<records::ProviderHealth> get_provider_health(std::string_view provider_id, std::string_view app_type);
  Result<void> clear_provider_health_for_app(std::string_view app_type);
  Result<void> clear_all_provider_health();
  Result<void> save_live_backup(std::string_view app_type, std::string_view original_config);
  Result<std::optional<LiveConfigBackup>> get_live_backup(std::string_view app_type);
  Result<bool> has_live_backups();
  Result<void> delete_live_backup(std::string_view app_type);
  Result<void> delete_all_live_backups();

  // ---- MCP servers and prompts
  Result<void> save_mcp_server(const records::McpServer& server);
  Result<void> delete_mcp_server(std::string_view id);
  Result<McpServerMap> get_all_mcp_servers();
  Result<PromptMap> get_prompts(std::string_view app_type);
  Result<void> save_prompt(std::string_view app_type, const records::Prompt& prompt);
  Result<void> delete_prompt(std::string_view app_type, std::string_view id);

  // ---- skills and skill repositories
  Result<void> save_skill(const records::InstalledSkill& skill);
  Result<bool> delete_skill(std::string_view id);
  Result<void> delete_all_skills();
  Result<bool> update_skill_apps(std::string_view id, const records::SkillApps& apps);
  Result<bool> update_skill_hash(std::string_view id, std::string_view content_hash, std::int64_t updated_at);
  Result<std::optional<records::InstalledSkill>> get_installed_skill(std::string_view id);
  Result<InstalledSkillMap> get_all_installed_skills();
  Result<std::vector<records::SkillRepo>> get_skill_repos();
  Result<void> save_skill_repo(const records::SkillRepo& repo);
  Result<void> delete_skill_repo(std::string_view owner, std::string_view name);
  // Adds the built-in repositories (records::default_skill_repos) that are
  // missing; the number added.
  Result<std::size_t> init_default_skill_repos();

  // ---- the legacy `config.json`, in one transaction
  Result<void> migrate_from_json_config(const records::MultiAppConfig& config);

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
