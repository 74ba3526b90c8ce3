#pragma once
// The shared application state handed to commands (argument key "state"),
// and the start-up status holders the interface asks for once it has
// loaded. The database and the proxy service belong to lower layers; the
// state only holds them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/usage_cache.hpp"
#include "records/status.hpp"

namespace velmora::database {
class Database;
}
namespace velmora::proxy {
class ProxyService;
class HttpClientHub;
}

namespace velmora::core {

struct AppState {
  std::shared_ptr<database::Database> db;
  std::shared_ptr<proxy::ProxyService> proxy_service;
  std::shared_ptr<UsageCache> usage_cache;
  // The shared upstream HTTP client with the global proxy in force; set by
  // the program (null in tests that do not call out).
  std::shared_ptr<proxy::HttpClientHub> http_clients;

  // Builds the proxy service on a second reference to the database and an
  // empty usage cache. Cannot fail.
  using ProxyServiceFactory =
      std::function<std::shared_ptr<proxy::ProxyService>(std::shared_ptr<database::Database>)>;
  static AppState create(std::shared_ptr<database::Database> db, const ProxyServiceFactory& new_proxy_service);
};

// The newest database schema version this program knows.
inline constexpr std::uint32_t kSupportedDbVersion = 14;

// The start-up error of a database whose schema is newer than this program.
records::InitErrorPayload db_version_too_new_error(const std::string& db_path, std::uint32_t db_version);

// ---- start-up error
void set_init_error(records::InitErrorPayload payload);
std::optional<records::InitErrorPayload> read_init_error();

// ---- legacy configuration migrated
void set_migration_result(bool migrated);
// The flag, which is then reset: true once after a migration.
bool take_migration_result();

// ---- skills migration
void set_skills_migration_error(std::string error);
void set_skills_migration_count(std::uint64_t count);
std::optional<records::SkillsMigrationResult> take_skills_migration_result();

// Empties the three holders; for tests that run several start-ups in one
// process.
void reset_startup_status();

}  // namespace velmora::core
