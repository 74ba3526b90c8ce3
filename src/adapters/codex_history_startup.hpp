#pragma once
// The one-off Codex migrations run at every start until each has recorded
// itself in the settings (`localMigrations`): the history of the provider
// buckets that stored third-party providers use moves into "custom"; the
// `config.toml` text stored in those providers is rewritten to name
// "custom"; then the official history unify. A failure is logged, records
// nothing, and leaves the next migration to run; the next start tries
// again. Blocking: run on a worker thread.

#include <string>
#include <string_view>

namespace velmora::database {
class Database;
}

namespace velmora::adapters {

void run_codex_history_provider_bucket_migration(database::Database& db);
void run_codex_provider_template_migration(database::Database& db);
// The three in that order, whatever the outcome of each; never fails.
void run_codex_startup_migrations(database::Database& db);

// "<id with each character outside [A-Za-z0-9._-] as '_'>-<first 8 bytes of
// SHA-256(id) in hex>.settings_config.json"; "provider" for an empty id.
std::string codex_provider_backup_file_name(std::string_view provider_id);

}  // namespace velmora::adapters
