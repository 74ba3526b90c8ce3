#pragma once
// Backup files of the database in the folder `backups` of the data
// directory, and whole-database copies between connections. The copies of
// the live database go through `BackupStore` (create_backup,
// restore_from_backup, periodic_maintenance); the file operations here take
// no lock.
//
// Backups hold provider keys in clear, so the folder is created owner-only
// and every backup file is created mode 0600. A backup is copied into a
// hidden temporary file first and only then given its name, so that a
// failed or interrupted copy never leaves a file that counts as a backup.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "database/dao/store.hpp"
#include "database/sqlite.hpp"
#include "records/codec.hpp"

namespace velmora::database {

// One backup file as the interface lists it.
struct DbBackupEntry {
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::string created_at;  // last modification, RFC 3339 in UTC with "+00:00"
  friend bool operator==(const DbBackupEntry&, const DbBackupEntry&) = default;
};

// <data dir>/backups
std::filesystem::path backups_dir();

// A bare name ending in ".db", without "..", "/" or "\"; else InvalidInput
// "Invalid backup filename".
base::Result<void> validate_backup_filename(std::string_view filename);

// Newest first by `createdAt`; an empty list when the folder is missing.
base::Result<std::vector<DbBackupEntry>> list_db_backup_files();
base::Result<void> delete_db_backup_file(std::string_view filename);
// The new file name (the trimmed name with ".db").
base::Result<std::string> rename_db_backup_file(std::string_view old_filename, std::string_view new_name);

// Deletes the oldest backups beyond the retention count. `keep_name`, when
// not empty, names a file that this pruning must leave alone. Never fails.
void prune_old_backups(const std::filesystem::path& folder, std::string_view keep_name = {});

// The RFC 3339 text of a backup's modification time: "+00:00", and a
// fraction of 3, 6 or 9 digits only when it is not zero.
std::string backup_time_text(std::int64_t seconds, std::uint32_t nanoseconds);

// How long a copy waits in all for a database that answers busy or locked.
inline constexpr std::chrono::milliseconds kCopyBusyWait{5000};

// Copies the main database of `from` over the main database of `to` with
// SQLite's online backup, all pages in one step. A step that answers busy
// or locked is repeated until `busy_wait` has passed; the copy fails unless
// it completes.
SqlResult<void> copy_database(Connection& from, Connection& to, std::chrono::milliseconds busy_wait = kCopyBusyWait);

// Copies `from` over the live database with copy_database, taking a live
// file in WAL journal mode out of it for the copy and back in afterwards.
SqlResult<void> copy_into_live(Connection& from, Connection& live);

// A new in-memory database with the page size of `source`, ready to receive
// a copy of it (an in-memory copy cannot change its page size later).
SqlResult<Connection> open_memory_copy_target(Connection& source);

class BackupStore : public Store {
 public:
  using Store::Store;

  // A backup file of the live database, or nothing when there is no
  // database file yet; prunes the folder afterwards.
  Result<std::optional<std::filesystem::path>> create_backup() const;
  // Replaces the live database by a checked, migrated copy of the backup
  // file; the name of the safety backup taken before ("" when none).
  Result<std::string> restore_from_backup(std::string_view filename) const;
  // A backup when the newest is older than the interval, then the log
  // pruning and the vacuum of the freed pages.
  Result<void> periodic_maintenance() const;
};

}  // namespace velmora::database

template <>
struct velmora::records::Record<velmora::database::DbBackupEntry> {
  using T = velmora::database::DbBackupEntry;
  static constexpr std::string_view name = "DbBackupEntry";
  static constexpr auto fields = std::tuple{
      field("filename", &T::filename),
      field("sizeBytes", &T::size_bytes),
      field("createdAt", &T::created_at),
  };
};
