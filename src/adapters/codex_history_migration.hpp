#pragma once
// Moving Codex conversation history between provider buckets. Codex files
// each conversation under the provider id that served it: in the
// `session_meta` line of its JSONL session file and in the `threads` table
// of its SQLite state database. These operations move history from a set
// of source ids into the unified bucket "custom", copying everything they
// change into a timestamped backup directory first. Every operation stops
// at its first failure; what it changed before stays changed, with its
// backups. Blocking: run on a worker thread, never on a serving thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "base/app_error.hpp"

namespace velmora::database {
class Connection;
}

namespace velmora::adapters {

using base::AppError;
using base::Result;

inline constexpr std::string_view kCodexStateDbFileName = "state_5.sqlite";
// The bucket every routed provider shares.
inline constexpr std::string_view kCodexUnifiedBucket = "custom";
inline constexpr std::string_view kProviderMigrationBackupName = "codex-history-provider-migration-v1";
inline constexpr std::string_view kUnifyBackupName = "codex-official-history-unify-v1";
inline constexpr std::string_view kUnifyRestoreBackupName = "codex-official-history-unify-restore-v1";
// The state databases' busy timeout: Codex may be writing at the same time.
inline constexpr int kCodexStateBusyTimeoutMs = 5000;

// Provider ids in byte order, without duplicates; statements bind them in
// that order.
using ProviderIdSet = std::set<std::string>;

// The state databases Codex may use: the one in the Codex directory, then
// the one in `sqlite_home` of the configuration text (tilde expanded) or,
// without it, in CODEX_SQLITE_HOME. No duplicates; none needs to exist.
std::vector<std::filesystem::path> get_codex_state_db_paths(const std::filesystem::path& codex_dir,
                                                            std::string_view config_text);

// `<data directory>/backups/<name>/<local time %Y%m%d_%H%M%S>`; not created
// here: the first file written into it creates it.
std::filesystem::path create_codex_migration_backup_dir(std::string_view migration_name);

// "?, ?, ?" for 3; "" for 0.
std::string build_sql_placeholders(std::size_t count);

// Appends the `.jsonl` files below `dir` (depth 0 is `dir` itself),
// depth-first in listing order. A missing directory adds nothing.
void collect_codex_jsonl_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out,
                               std::size_t max_depth);
// The same for `.sqlite` files, down to depth 4, without a log line.
void collect_sqlite_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);
// The session files of a Codex directory: `sessions` to depth 8, then
// `archived_sessions` to depth 4.
std::vector<std::filesystem::path> collect_codex_session_files(const std::filesystem::path& codex_dir);

// Where a file's copy goes below `<backup dir>/<folder>`: its path relative
// to the Codex directory when inside it, else `external/<hash>-<name>`.
std::filesystem::path codex_backup_destination(const std::filesystem::path& file, const std::filesystem::path& codex_dir,
                                               const std::filesystem::path& backup_dir, std::string_view folder);

Result<void> backup_codex_session_file(const std::filesystem::path& file, const std::filesystem::path& codex_dir,
                                       const std::filesystem::path& backup_dir);
// An online copy of the connection's main database, 5 pages a step.
Result<void> backup_codex_state_db(const std::filesystem::path& db_path, const std::filesystem::path& codex_dir,
                                   const std::filesystem::path& backup_dir, database::Connection& conn);

// What a session file looked like when it was read.
struct SessionFileStamp {
  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
};
Result<SessionFileStamp> session_file_stamp(const std::filesystem::path& file);
// Fails with "Codex session file changed during migration: {}" when the
// file's modification time or size is not the one seen earlier.
Result<void> ensure_session_file_unchanged(const std::filesystem::path& file, const SessionFileStamp& seen);

// Decides on one `session_meta` object (its `type` and its `payload` object
// already checked) whether to rewrite it; sets the new `model_provider`
// itself and answers true when it did.
using SessionMetaChange = std::function<bool(boost::json::object& payload)>;

// Rewrites the matching `session_meta` lines of a session file's text;
// every other line, and each line's end, stays as it was (a rewritten line
// loses a carriage return before its line feed). None when nothing matched.
std::optional<std::string> rewrite_session_meta_lines(std::string_view text, const SessionMetaChange& change);

// Rewrites every session file of `files` that has a matching line: the
// file is checked unchanged, copied into `<backup dir>/jsonl`, checked
// again and replaced atomically. The number of files rewritten.
Result<std::size_t> rewrite_codex_session_files(const std::vector<std::filesystem::path>& files,
                                                const std::filesystem::path& codex_dir,
                                                const std::filesystem::path& backup_dir,
                                                const SessionMetaChange& change);

// Session files: `model_provider` of a source id becomes "custom".
Result<std::size_t> migrate_codex_session_files(const std::filesystem::path& codex_dir, const ProviderIdSet& sources,
                                                const std::filesystem::path& backup_dir);
// State databases: rows of a source id become "custom", one deferred
// transaction per database, each backed up before it changes.
Result<std::size_t> migrate_codex_state_threads(const std::filesystem::path& codex_dir, const ProviderIdSet& sources,
                                                const std::filesystem::path& backup_dir);
// Before any session file is touched: every state database that holds rows
// to move must take a write lock within the busy timeout, so that a
// database Codex keeps locked fails the run before anything changed.
Result<void> ensure_codex_state_dbs_writable(const std::filesystem::path& codex_dir, const ProviderIdSet& sources);

// Opens an existing state database read-write with the busy timeout.
Result<database::Connection> open_codex_state_db(const std::filesystem::path& path);
// Whether the database has the table `threads` with a column
// `model_provider`.
Result<bool> has_threads_model_provider(database::Connection& conn);

// The Codex directory as the system resolves it, else as configured.
std::string codex_dir_key(const std::filesystem::path& codex_dir);

// The one lock that the unify migration and its restore hold for their
// whole run.
std::unique_lock<std::mutex> lock_codex_history_migration();

// "YYYY-MM-DDTHH:MM:SS[.fff]+00:00", now.
std::string codex_migration_completed_at();

}  // namespace velmora::adapters
