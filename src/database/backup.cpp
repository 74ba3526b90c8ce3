// Backup files: naming, copying, listing, renaming, deleting, pruning and
// restoring, and the periodic maintenance run.

#include "database/backup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "database/dao/stream_check.hpp"
#include "database/dao/usage_rollup.hpp"
#include "database/dao/usage_sums.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "database/messages_backup.hpp"
#include "database/schema.hpp"

namespace velmora::database {

namespace fs = std::filesystem;
namespace log = base::log;

namespace {

constexpr std::string_view kBackupsFolder = "backups";
constexpr std::uint32_t kDefaultBackupIntervalHours = 24;

AppError invalid_input(std::string_view text) { return AppError::invalid_input(std::string(text)); }

struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// One directory entry that counts as a backup.
struct BackupFile {
  std::string name;  // raw bytes of the name
  std::uint64_t size = 0;
  FileTime modified;
};

// The extension test of the listing: exactly "db" after the last dot of a
// name that is not just a leading dot ("x.DB", "x.db.bak" and ".db" do not
// count).
bool has_db_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "db";
}

// The entries of a folder with extension "db" that can be read, in the
// folder's order; nothing when the folder cannot be read.
std::optional<std::vector<BackupFile>> read_backup_files(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<BackupFile> out;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !has_db_extension(name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({std::string(name), static_cast<std::uint64_t>(st.st_size),
                   {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}});
  }
  ::closedir(dir);
  return out;
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Moves `from` to `to` unless `to` exists; false (errno EEXIST) when it does.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// The count and the test of the character limit of a new name: Unicode
// characters, not bytes.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The copy carries the live file's header, write-ahead log flag included:
// the backup goes back to the rollback journal, so that it is one file that
// can be copied or restored without a -wal beside it.
Result<void> copy_to_single_file(Connection& live, Connection& target) {
  if (auto copied = copy_database(live, target); !copied) return std::unexpected(map_sqlite_error(copied.error()));
  auto mode = set_journal_mode(target, "DELETE");
  if (!mode) return std::unexpected(map_sqlite_error(mode.error()));
  if (*mode != "delete") return std::unexpected(AppError::database(msg::fill(msg::kBackupJournalNotDelete, {*mode})));
  return {};
}

// Takes a backup of the live database; `keep_name` is left out of the
// pruning that follows (the file a restore is about to use).
Result<std::optional<fs::path>> take_backup(Database& db, std::string_view keep_name) {
  fs::path db_path = core::get_database_path();
  if (!path_exists(db_path)) return std::optional<fs::path>{};
  if (!db_path.has_parent_path()) return std::unexpected(AppError::config(std::string(msg::kInvalidDatabasePath)));
  fs::path folder = db_path.parent_path() / kBackupsFolder;
  if (auto made = core::create_private_dir(folder); !made) return std::unexpected(made.error());

  const std::string stem = "db_backup_" + core::local_file_stamp();
  // The copy goes to a hidden file that does not count as a backup until
  // it is complete.
  fs::path partial = folder / ("." + stem + ".partial-" + std::to_string(::getpid()) + "-" +
                               std::to_string(core::unix_nanos_now()));
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(AppError::io(partial, base::last_os_error()));
  ::close(fd);
  auto discard = [&](AppError error) -> Result<std::optional<fs::path>> {
    ::unlink(partial.c_str());
    for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((partial.string() + suffix).c_str());
    return std::unexpected(std::move(error));
  };

  auto copied = db.with_lock([&](Connection& live) {
    Connection::OpenOptions options;
    options.create = false;
    options.uri = false;
    return base::then(to_result(Connection::open(partial.string(), options)),
                      [&](Connection target) { return copy_to_single_file(live, target); });
  });
  if (!copied) return discard(copied.error());

  // The name: the stamp, then _1, _2 ... while a file of that name exists.
  fs::path final_path;
  for (std::uint64_t n = 0;; ++n) {
    std::string name = n == 0 ? stem + ".db" : stem + "_" + std::to_string(n) + ".db";
    fs::path candidate = folder / name;
    if (path_exists(candidate)) continue;
    if (rename_no_replace(partial, candidate)) {
      final_path = candidate;
      break;
    }
    if (errno != EEXIST) return discard(AppError::io(candidate, base::last_os_error()));
  }

  prune_old_backups(folder, keep_name);
  return std::optional<fs::path>{final_path};
}

std::string file_name_text(const std::optional<fs::path>& path) {
  if (!path || !path->has_filename()) return {};
  return base::path_display(path->filename());
}

// The chosen backup, checked and brought to the current schema in a
// private in-memory copy; the file itself is only read.
Result<Connection> prepare_restore_copy(const fs::path& file) {
  Connection::OpenOptions options;
  options.read_only = true;
  options.create = false;
  options.uri = false;
  auto source = Connection::open(file.string(), options);
  auto check_failed = [](const SqliteError& e) {
    return std::unexpected(map_sqlite_error(e, msg::kRestoreCheckFailed));
  };
  if (!source) return check_failed(source.error());

  auto check = source->prepare("PRAGMA quick_check;");
  if (!check) return check_failed(check.error());
  auto row = check->step();
  if (!row) return check_failed(row.error());
  std::string verdict = *row ? check->column_text(0) : std::string("no result");
  if (verdict != "ok") return check_failed(SqliteError{verdict, SQLITE_CORRUPT});
  check = Statement();

  auto version = get_user_version(*source);
  if (!version) return base::forward_error(std::move(version));
  if (*version > SCHEMA_VERSION) return std::unexpected(AppError::database(db_version_too_new_text(*version)));

  return base::then(to_result(open_memory_copy_target(*source)), [&](Connection copy) {
    auto ready = base::sequence([&] { return to_result(copy_database(*source, copy)); },
                                [&] { return to_result(copy.exec("PRAGMA foreign_keys = ON;")); },
                                [&] { return create_schema(copy); }, [&] { return migrate_schema(copy); },
                                [&] { return apply_model_pricing_defaults(copy); });
    return base::then(std::move(ready), [&] { return std::move(copy); });
  });
}

}  // namespace

// ---------------------------------------------------------------- copies

SqlResult<void> copy_database(Connection& from, Connection& to, std::chrono::milliseconds busy_wait) {
  sqlite3_backup* backup = sqlite3_backup_init(to.raw(), "main", from.raw(), "main");
  if (!backup) return std::unexpected(SqliteError{sqlite3_errmsg(to.raw()), sqlite3_extended_errcode(to.raw())});
  const auto deadline = std::chrono::steady_clock::now() + busy_wait;
  int rc = SQLITE_OK;
  for (;;) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_DONE) break;
    bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    if (!busy || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  int finished = sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE && finished == SQLITE_OK) return {};
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    return std::unexpected(SqliteError{msg::fill(msg::kCopyStillBusy, {sqlite3_errstr(rc)}), rc});
  int code = rc != SQLITE_DONE ? rc : finished;
  std::string text = sqlite3_errcode(to.raw()) != SQLITE_OK ? sqlite3_errmsg(to.raw()) : sqlite3_errstr(code);
  return std::unexpected(SqliteError{std::move(text), code});
}

SqlResult<void> copy_into_live(Connection& from, Connection& live) {
  // Out of the write-ahead log for the copy: leaving it folds the log into
  // the file and removes it, and a rollback-journal target also takes the
  // page size of the source, which a WAL target refuses to change. Should
  // another connection keep the log open, the copy goes through it.
  auto wal = in_wal_journal(live);
  if (!wal) return std::unexpected(wal.error());
  const bool was_wal = *wal;
  if (was_wal) (void)set_journal_mode(live, "DELETE");
  auto copied = copy_database(from, live);
  // The copy brought the source's header; the live file gets its journal
  // back whether the copy succeeded or not.
  if (was_wal) use_wal_journal(live);
  // No trigger saw the copied rows: the usage sums are built again when next
  // needed.
  drop_usage_sums(live);
  return copied;
}

SqlResult<Connection> open_memory_copy_target(Connection& source) {
  auto page_size = source.query_int64("PRAGMA main.page_size;");
  if (!page_size) return std::unexpected(page_size.error());
  auto memory = Connection::open_memory();
  if (!memory) return std::unexpected(memory.error());
  if (page_size->value_or(0) > 0) {
    if (auto done = memory->exec("PRAGMA page_size = " + std::to_string(**page_size) + ";"); !done)
      return std::unexpected(done.error());
  }
  return memory;
}

// ---------------------------------------------------------------- names and files

fs::path backups_dir() { return core::get_app_config_dir() / kBackupsFolder; }

Result<void> validate_backup_filename(std::string_view filename) {
  bool bad = filename.empty() || filename.find("..") != std::string_view::npos ||
             filename.find('/') != std::string_view::npos || filename.find('\\') != std::string_view::npos ||
             !filename.ends_with(".db");
  if (bad) return std::unexpected(invalid_input(msg::kInvalidBackupFilename));
  return {};
}

std::string backup_time_text(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::string text = base::format_rfc3339({seconds, nanoseconds});
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

Result<std::vector<DbBackupEntry>> list_db_backup_files() {
  fs::path folder = backups_dir();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::vector<DbBackupEntry>{};
  auto files = read_backup_files(folder);
  if (!files) return std::unexpected(AppError::io(folder, base::last_os_error()));
  std::vector<DbBackupEntry> out;
  out.reserve(files->size());
  for (const auto& f : *files)
    out.push_back({base::utf8_lossy(f.name), f.size, backup_time_text(f.modified.seconds, f.modified.nanoseconds)});
  std::stable_sort(out.begin(), out.end(),
                   [](const DbBackupEntry& a, const DbBackupEntry& b) { return a.created_at > b.created_at; });
  return out;
}

Result<void> delete_db_backup_file(std::string_view filename) {
  if (auto valid = validate_backup_filename(filename); !valid) return valid;
  fs::path path = backups_dir() / std::string(filename);
  if (!path_exists(path)) return std::unexpected(invalid_input(msg::fill(msg::kBackupNotFound, {filename})));
  if (::unlink(path.c_str()) != 0) return std::unexpected(AppError::io(path, base::last_os_error()));
  log::info(msg::kBackupTarget, msg::fill(msg::kBackupDeleted, {filename}));
  return {};
}

Result<std::string> rename_db_backup_file(std::string_view old_filename, std::string_view new_name) {
  if (auto valid = validate_backup_filename(old_filename); !valid) return std::unexpected(valid.error());
  std::string_view trimmed = base::trim(new_name);
  if (trimmed.empty()) return std::unexpected(invalid_input(msg::kNewNameEmpty));
  std::string_view stem = trimmed;
  if (stem.ends_with(".db")) stem.remove_suffix(3);
  if (char_count(stem) > 100) return std::unexpected(invalid_input(msg::kNameTooLong));
  if (stem.find("..") != std::string_view::npos || stem.find('/') != std::string_view::npos ||
      stem.find('\\') != std::string_view::npos || stem.find('\0') != std::string_view::npos)
    return std::unexpected(invalid_input(msg::kInvalidNewName));
  std::string new_filename = std::string(stem) + ".db";

  fs::path folder = backups_dir();
  fs::path from = folder / std::string(old_filename);
  fs::path to = folder / new_filename;
  if (!path_exists(from)) return std::unexpected(invalid_input(msg::fill(msg::kBackupNotFound, {old_filename})));
  if (path_exists(to)) return std::unexpected(invalid_input(msg::fill(msg::kBackupNameTaken, {new_filename})));
  if (!rename_no_replace(from, to)) {
    if (errno == EEXIST) return std::unexpected(invalid_input(msg::fill(msg::kBackupNameTaken, {new_filename})));
    return std::unexpected(AppError::io(from, base::last_os_error()));
  }
  log::info(msg::kBackupTarget, msg::fill(msg::kBackupRenamed, {old_filename, new_filename}));
  return new_filename;
}

void prune_old_backups(const fs::path& folder, std::string_view keep_name) {
  std::size_t keep = std::max<std::uint32_t>(core::get_backup_retain_count(), 1);
  auto files = read_backup_files(folder);
  if (!files) return;
  if (!keep_name.empty())
    std::erase_if(*files, [&](const BackupFile& f) { return f.name == keep_name; });
  if (files->size() <= keep) return;
  std::stable_sort(files->begin(), files->end(),
                   [](const BackupFile& a, const BackupFile& b) { return a.modified < b.modified; });
  std::size_t excess = files->size() - keep;
  for (std::size_t i = 0; i < excess; ++i) {
    fs::path path = folder / (*files)[i].name;
    if (::unlink(path.c_str()) != 0)
      log::warn(msg::kBackupTarget, msg::fill(msg::kPruneDeleteFailed,
                                              {base::path_display(path), base::os_error_text(base::last_os_error())}));
  }
}

// ---------------------------------------------------------------- the handle's copies

Result<std::optional<fs::path>> BackupStore::create_backup() const { return take_backup(database(), {}); }

Result<std::string> BackupStore::restore_from_backup(std::string_view filename) const {
  if (auto valid = validate_backup_filename(filename); !valid) return base::forward_error(std::move(valid));
  fs::path file = backups_dir() / std::string(filename);
  if (!path_exists(file)) return std::unexpected(invalid_input(msg::fill(msg::kBackupNotFound, {filename})));

  // The chosen file is checked and migrated in a private copy before the
  // live database is touched: a file that is not a database, is damaged or
  // comes from a newer program leaves everything as it was.
  auto prepared = prepare_restore_copy(file);
  if (!prepared) return base::forward_error(std::move(prepared));

  // The safety backup's pruning leaves the chosen file alone.
  return base::then(take_backup(database(), filename), [&](const std::optional<fs::path>& safety) {
    std::string safety_name = file_name_text(safety);
    // The copy leaves the write-ahead log for a while: no checkpoint may run
    // on the file meanwhile, nor keep the log open.
    auto copied = [&] {
      auto paused = database().pause_checkpoints();
      return with_lock([&](Connection& live) { return to_result(copy_into_live(*prepared, live)); });
    }();
    // SQLite reports no row of a copy: the settings kept in memory are stale.
    database().note_content_replaced();
    return base::then(std::move(copied), [&] {
      log::info(msg::kBackupTarget, msg::fill(msg::kDatabaseRestored, {filename, safety_name}));
      return safety_name;
    });
  });
}

Result<void> BackupStore::periodic_maintenance() const {
  std::uint32_t interval = core::settings_snapshot().backup_interval_hours.value_or(kDefaultBackupIntervalHours);
  if (interval != 0) {
    fs::path folder = backups_dir();
    bool due = false;
    bool announce = true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      due = true;
      announce = false;
    } else {
      auto files = read_backup_files(folder);
      if (!files || files->empty()) {
        due = true;
      } else {
        FileTime newest = std::max_element(files->begin(), files->end(), [](const auto& a, const auto& b) {
                            return a.modified < b.modified;
                          })->modified;
        base::UtcTime now = base::utc_now();
        // Strictly older than the interval, fractions of a second included;
        // a backup dated in the future is new.
        const std::int64_t limit = std::int64_t{interval} * 3600;
        std::int64_t whole = 0;
        if (__builtin_sub_overflow(now.seconds, newest.seconds, &whole)) whole = newest.seconds < 0 ? limit + 1 : 0;
        due = whole > limit || (whole == limit && now.nanoseconds > newest.nanoseconds);
      }
    }
    if (due) {
      if (announce) log::info(msg::kBackupTarget, msg::fill(msg::kPeriodicBackup, {std::to_string(interval)}));
      if (auto made = create_backup(); !made) return base::forward_error(std::move(made));
    }
  }

  std::uint64_t removed = 0;
  if (auto cleaned = StreamCheckStore(database()).cleanup_stream_check_logs(kStreamCheckRetainDays); cleaned)
    removed += *cleaned;
  else log::warn(msg::kBackupTarget, msg::fill(msg::kPeriodicStreamCheckCleanupFailed, {cleaned.error().to_string()}));
  if (auto rolled = UsageStore(database()).rollup_and_prune(kRequestLogRetainDays); rolled) removed += *rolled;
  else log::warn(msg::kBackupTarget, msg::fill(msg::kPeriodicRollupFailed, {rolled.error().to_string()}));

  // Only one checkpoint runs at a time: the truncating one waits for a
  // running pass of the checkpoint thread instead of failing as busy.
  auto paused = database().pause_checkpoints();
  return with_lock([&](Connection& conn) -> Result<void> {
    if (removed != 0) {
      // Until the free list is empty: every freed page goes back to the file
      // system.
      auto vacuum = conn.prepare("PRAGMA incremental_vacuum;");
      SqlResult<void> done = vacuum ? vacuum->run() : SqlResult<void>(std::unexpected(vacuum.error()));
      if (!done) log::warn(msg::kBackupTarget, msg::fill(msg::kPeriodicVacuumFailed, {done.error().message}));
    }
    // The automatic checkpoints never shrink the write-ahead log; this one
    // folds it into the file and truncates it (a no-op in rollback mode).
    auto checkpoint = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
    SqlResult<void> done = checkpoint ? checkpoint->run() : SqlResult<void>(std::unexpected(checkpoint.error()));
    if (!done) log::warn(msg::kBackupTarget, msg::fill(msg::kPeriodicCheckpointFailed, {done.error().message}));
    return {};
  });
}

}  // namespace velmora::database
