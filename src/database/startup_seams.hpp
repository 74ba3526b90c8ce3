#pragma once
// The two kinds of start-up work that `Database::init` hands to the backup
// and usage-log modules of this layer: the backup taken before a migration
// or an auto-vacuum rebuild, and the roll-up of old request logs. They are
// `BackupStore::create_backup` and `UsageStore::rollup_and_prune` unless other
// functions are installed; an empty function does nothing (no backup, as
// for a database file that does not exist yet, and no log row folded).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/app_error.hpp"

namespace velmora::database {

class Database;

struct StartupSeams {
  // Takes a backup of the live database (taking the connection lock itself)
  // and returns its path, or nothing when there is no database file.
  std::function<base::Result<std::optional<std::filesystem::path>>(Database&)> create_backup;
  // Folds request logs older than the retention into daily sums and deletes
  // them; returns the number of rows deleted.
  std::function<base::Result<std::uint64_t>(Database&, std::int64_t retain_days)> rollup_and_prune;
};

// The backup and the roll-up of this layer.
StartupSeams default_startup_seams();

// Replaces the installed functions (an empty function: nothing to do).
void install_startup_seams(StartupSeams seams);

// What `Database::init` and `Database::ensure_incremental_auto_vacuum` call.
base::Result<std::optional<std::filesystem::path>> startup_create_backup(Database& db);
base::Result<std::uint64_t> startup_rollup_and_prune(Database& db, std::int64_t retain_days);

}  // namespace velmora::database
