/*
 * Moves conversation history from a set of provider ids into one shared bucket by editing two
 * stores, the JSONL session files and the SQLite state databases. On the file side, matching lines
 * are rewritten in memory, and a changed file is copied to the backup directory before it is
 * replaced. On the database side, each candidate database with matching rows is backed up and then
 * updated in a transaction. The writability check belongs before both, because a failure midway
 * leaves the earlier changes in place. The migrating functions do not take the migration mutex
 * themselves; their caller must hold it.
 */
#include "adapters/codex_history_migration.hpp"

#include <sqlite3.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "adapters/codex_config.hpp"
#include "adapters/codex_history_messages.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "database/sqlite.hpp"
#include "formats/toml_document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;
namespace log = base::log;
using base::msg::fill;
using database::Connection;
using database::SqliteError;

namespace {

constexpr std::size_t kSessionsDepth = 8;
constexpr std::size_t kArchivedSessionsDepth = 4;
constexpr std::size_t kSqliteDepth = 4;
// Together with the pause below this sets the pace of a database copy: 1000 pages take 200 steps
// and about 5 seconds of sleeping. Larger steps finish sooner but hold the source's read lock
// longer at a time.
constexpr int kBackupPagesPerStep = 5;
constexpr auto kBackupStepPause = std::chrono::milliseconds(25);

// Puts SQLite's message into the single mark of the pattern; the numeric result code is not
// carried over.
AppError db_error(std::string_view pattern, const SqliteError& e) {
  return AppError::database(fill(pattern, {e.message}));
}

// "~" is the home directory, "~/rest" (or "~\rest") the rest inside it.
fs::path expand_leading_tilde(std::string_view text) {
  if (text == "~") return core::get_home_dir();
  // Dropping both characters matters: with the separator kept, the rest would be an absolute path,
  // and joining it would replace the home directory instead of extending it. A text such as
  // "~name/x" matches neither test and is used as it stands.
  if (text.starts_with("~/") || text.starts_with("~\\")) return core::get_home_dir() / std::string(text.substr(2));
  return fs::path(std::string(text));
}

void add_unique(std::vector<fs::path>& paths, fs::path path) {
  for (const auto& p : paths)
    if (p == path) return;
  paths.push_back(std::move(path));
}

// Depth-first walk appending the files with the extension; `log_failures`
// writes the debug line for a directory that cannot be listed.
void collect_files(const fs::path& dir, std::vector<fs::path>& out, std::size_t depth, std::size_t max_depth,
                   std::string_view extension, bool log_failures) {
  std::error_code ec;
  // The limit is inclusive, so a maximum of 4 still lists directories four levels below the start.
  // It also ends a walk through a symbolic link that leads back up, since is_directory follows
  // links. A missing directory returns here without a log line.
  if (depth > max_depth || !fs::is_directory(dir, ec)) return;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (log_failures)
      log::debug(msg::kHistoryTarget, fill(msg::kSessionDirUnreadable, {base::path_display(dir), base::os_error_text(ec)}));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    // A separate error code for the entry keeps one unreadable entry from ending the loop, which
    // tests its own code after each increment.
    std::error_code entry_ec;
    if (entry.is_directory(entry_ec)) {
      collect_files(entry.path(), out, depth + 1, max_depth, extension, log_failures);
    } else if (!entry_ec && entry.is_regular_file(entry_ec) && entry.path().extension().string() == extension) {
      out.push_back(entry.path());
    }
  }
}

// A stable 64-bit hash of the full path (FNV-1a), naming files kept
// outside the Codex directory.
std::uint64_t path_hash(const fs::path& path) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The bytes are taken as unsigned; a signed char above 0x7f would be sign-extended and flip the
  // upper bits of the hash, giving other names for the same path.
  for (unsigned char c : path.native()) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Fixed width with leading zeros, filled from the right four bits at a time: 0x1f gives fourteen
// zeros followed by "1f".
std::string hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
  return out;
}

// Works on the path text alone, without resolving links. With the directory /h/.codex, the file
// /h/.codex/sessions/a.jsonl gives "sessions/a.jsonl" and passes, while /h/db/x gives "../db/x"
// and fails. The directory itself gives "." and fails too. The output is meaningful only when the
// answer is true.
bool inside(const fs::path& file, const fs::path& dir, fs::path& relative) {
  relative = file.lexically_normal().lexically_relative(dir.lexically_normal());
  if (relative.empty()) return false;
  auto first = relative.begin()->string();
  return first != ".." && first != "." && !relative.is_absolute();
}

Result<void> create_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(AppError::io(file.parent_path(), ec));
  return {};
}

// A cheap text test that spares most lines a JSON parse. A hit is only a hint, since both words
// may stand anywhere in the line; the caller checks the parsed structure before it changes
// anything.
bool is_candidate(std::string_view line) {
  return line.find("\"session_meta\"") != std::string_view::npos &&
         line.find("\"model_provider\"") != std::string_view::npos;
}

// Counts rows, or none when the database has nothing the run can use.
Result<std::int64_t> count_rows(Connection& conn, std::string_view sql, std::string_view error,
                                const std::function<void(database::Statement&)>& bind) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(db_error(error, stmt.error()));
  bind(*stmt);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_error(error, row.error()));
  return *row ? stmt->column_int64(0) : 0;
}

// The index of the first id depends on the statement: 1 for the count, 2 for the update, whose
// first placeholder holds the new provider. The set must be the one whose size built the
// placeholders.
void bind_sources(database::Statement& stmt, const ProviderIdSet& sources, int first) {
  int index = first;
  for (const auto& id : sources) stmt.bind(index++, std::string_view(id));
}

}  // namespace

static fs::path state_db_in(const fs::path& dir) { return dir / std::string(kCodexStateDbFileName); }

std::vector<fs::path> get_codex_state_db_paths(const fs::path& codex_dir, std::string_view config_text) {
  std::vector<fs::path> paths{state_db_in(codex_dir)};
  // A text that does not parse, or a blank sqlite_home, falls through to the environment variable.
  // A sqlite_home that is not blank wins, and the variable is then not consulted, even when both
  // name the same place.
  if (auto doc = formats::TomlDocument::parse(config_text)) {
    if (auto home = doc->root().get("sqlite_home").as_string()) {
      auto trimmed = base::trim(*home);
      if (!trimmed.empty()) {
        add_unique(paths, state_db_in(expand_leading_tilde(trimmed)));
        return paths;
      }
    }
  }
  if (const char* env = std::getenv("CODEX_SQLITE_HOME"); env && base::is_valid_utf8(env)) {
    auto trimmed = base::trim(env);
    if (!trimmed.empty()) add_unique(paths, state_db_in(expand_leading_tilde(trimmed)));
  }
  return paths;
}

// The stamp is taken at the time of the call, so a run should call this once and pass the result
// to both the file and the database step; a second call may name another directory.
fs::path create_codex_migration_backup_dir(std::string_view migration_name) {
  return core::get_app_config_dir() / "backups" / std::string(migration_name) / core::local_file_stamp();
}

std::string build_sql_placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

void collect_codex_jsonl_files(const fs::path& dir, std::vector<fs::path>& out, std::size_t max_depth) {
  collect_files(dir, out, 0, max_depth, ".jsonl", true);
}

void collect_sqlite_files(const fs::path& dir, std::vector<fs::path>& out) {
  collect_files(dir, out, 0, kSqliteDepth, ".sqlite", false);
}

std::vector<fs::path> collect_codex_session_files(const fs::path& codex_dir) {
  std::vector<fs::path> files;
  collect_codex_jsonl_files(codex_dir / "sessions", files, kSessionsDepth);
  collect_codex_jsonl_files(codex_dir / "archived_sessions", files, kArchivedSessionsDepth);
  return files;
}

// Keeping the relative path keeps files with equal names in different session directories apart.
// For files outside, the hash of the full path does the same: two databases both named
// state_5.sqlite get different prefixes.
fs::path codex_backup_destination(const fs::path& file, const fs::path& codex_dir, const fs::path& backup_dir,
                                  std::string_view folder) {
  fs::path base = backup_dir / std::string(folder);
  fs::path relative;
  if (inside(file, codex_dir, relative)) return base / relative;
  std::string name = file.has_filename() ? file.filename().string() : std::string("file");
  return base / "external" / (hex16(path_hash(file)) + "-" + name);
}

Result<void> backup_codex_session_file(const fs::path& file, const fs::path& codex_dir, const fs::path& backup_dir) {
  auto dest = codex_backup_destination(file, codex_dir, backup_dir, "jsonl");
  if (auto made = create_parent(dest); !made) return made;
  return core::copy_file(file, dest);
}

Result<void> backup_codex_state_db(const fs::path& db_path, const fs::path& codex_dir, const fs::path& backup_dir,
                                   Connection& conn) {
  auto dest = codex_backup_destination(db_path, codex_dir, backup_dir, "state");
  if (auto made = create_parent(dest); !made) return made;
  Connection::OpenOptions options;
  options.uri = false;
  options.busy_timeout_ms = 0;
  auto target = Connection::open(dest.string(), options);
  if (!target) return std::unexpected(db_error(msg::kStateBackupCreateFailed, target.error()));
  // The copy goes through SQLite, not the file system, so content still in a write-ahead log is
  // included and a writer at work cannot leave a torn copy.
  sqlite3_backup* backup = sqlite3_backup_init(target->raw(), "main", conn.raw(), "main");
  // SQLite records a failed start on the destination connection, which is why the message is read
  // from the target and not from the source.
  if (!backup)
    return std::unexpected(db_error(msg::kStateBackupInitFailed, SqliteError{sqlite3_errmsg(target->raw())}));
  int rc = SQLITE_OK;
  for (;;) {
    rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
    // OK means that pages remain. Everything else ends the loop, including busy and locked, which
    // are not retried here; only DONE counts as success below.
    if (rc != SQLITE_OK) break;
    // The source is read-locked only during a step, so this pause gives Codex a chance to write
    // between steps.
    std::this_thread::sleep_for(kBackupStepPause);
  }
  // Must run after a failed copy too, as it frees the backup object and releases the target
  // connection. The test below uses the result of the last step, saved before this call.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    return std::unexpected(db_error(msg::kStateBackupWriteFailed, SqliteError{sqlite3_errstr(rc), rc}));
  return {};
}

Result<SessionFileStamp> session_file_stamp(const fs::path& file) {
  std::error_code ec;
  SessionFileStamp stamp;
  stamp.modified = fs::last_write_time(file, ec);
  // The size is asked for only when the time was read, so the one error code still holds the first
  // failure at the test below.
  if (!ec) stamp.size = fs::file_size(file, ec);
  if (ec) return std::unexpected(AppError::io(file, ec));
  return stamp;
}

// A file that has vanished since it was read fails as well, with the I/O error from taking the new
// stamp.
Result<void> ensure_session_file_unchanged(const fs::path& file, const SessionFileStamp& seen) {
  auto now = session_file_stamp(file);
  if (!now) return std::unexpected(now.error());
  if (now->modified != seen.modified || now->size != seen.size)
    return std::unexpected(AppError::message(fill(msg::kSessionFileChanged, {base::path_display(file)})));
  return {};
}

// Walks the text line by line and builds the result beside it, so the input is left untouched.
// Lines that are not rewritten are copied byte for byte, including those that look like JSON but
// do not parse. A last line without a line feed does not gain one.
std::optional<std::string> rewrite_session_meta_lines(std::string_view text, const SessionMetaChange& change) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    bool has_newline = nl != std::string_view::npos;
    std::string_view line = text.substr(pos, has_newline ? nl - pos : std::string_view::npos);
    pos = has_newline ? nl + 1 : text.size();
    bool rewritten = false;
    if (is_candidate(line)) {
      auto parsed = json::parse(line);
      if (parsed && parsed->is_object()) {
        auto& obj = parsed->as_object();
        auto* type = obj.if_contains("type");
        auto* payload = obj.if_contains("payload");
        // The callback stands last because it edits the payload, so it sees only objects that
        // passed the other checks. When it answers false the original line is copied, and any edit
        // it made is dropped.
        if (type && type->is_string() && type->as_string() == "session_meta" && payload && payload->is_object() &&
            change(payload->as_object())) {
          json::append_compact(out, *parsed);
          rewritten = true;
        }
      }
    }
    if (!rewritten) out.append(line);
    if (has_newline) out.push_back('\n');
    changed = changed || rewritten;
  }
  // Lets the caller skip the backup and the write for a file with nothing to change.
  if (!changed) return std::nullopt;
  return out;
}

Result<std::size_t> rewrite_codex_session_files(const std::vector<fs::path>& files, const fs::path& codex_dir,
                                                const fs::path& backup_dir, const SessionMetaChange& change) {
  std::size_t count = 0;
  for (const auto& file : files) {
    // The stamp must come before the read: if Codex appends between the two, the later comparison
    // sees the difference. Taken after the read, it would hide that change.
    auto stamp = session_file_stamp(file);
    if (!stamp) return std::unexpected(stamp.error());
    auto bytes = core::read_file_bytes(file);
    if (!bytes) return std::unexpected(AppError::io(file, bytes.error()));
    // One file with invalid UTF-8 stops the whole run, not just that file; files rewritten before
    // it stay rewritten.
    if (!base::is_valid_utf8(*bytes))
      return std::unexpected(AppError::io(file, std::make_error_code(std::errc::illegal_byte_sequence)));
    auto text = rewrite_session_meta_lines(*bytes, change);
    if (!text) continue;
    if (auto same = ensure_session_file_unchanged(file, *stamp); !same) return std::unexpected(same.error());
    if (auto copied = backup_codex_session_file(file, codex_dir, backup_dir); !copied)
      return std::unexpected(copied.error());
    // Copying takes time, and the replacement text was built from the earlier read. Without this
    // second check, lines appended during the copy would be lost when the file is replaced.
    if (auto same = ensure_session_file_unchanged(file, *stamp); !same) return std::unexpected(same.error());
    if (auto written = core::atomic_write(file, *text); !written) return std::unexpected(written.error());
    ++count;
  }
  return count;
}

Result<std::size_t> migrate_codex_session_files(const fs::path& codex_dir, const ProviderIdSet& sources,
                                                const fs::path& backup_dir) {
  auto change = [&](boost::json::object& payload) {
    auto* provider = payload.if_contains("model_provider");
    // A missing provider, one that is not a text, or one outside the sources leaves the line as it
    // was. A second run therefore finds nothing to rewrite, unless the sources themselves include
    // the unified bucket.
    if (!provider || !provider->is_string() || !sources.contains(std::string(provider->as_string()))) return false;
    *provider = kCodexUnifiedBucket;
    return true;
  };
  return rewrite_codex_session_files(collect_codex_session_files(codex_dir), codex_dir, backup_dir, change);
}

Result<Connection> open_codex_state_db(const fs::path& path) {
  Connection::OpenOptions options;
  // Without this a wrong path could yield a new, empty database instead of an error.
  options.create = false;
  options.uri = false;  // a configured directory is a path, never a URI
  options.busy_timeout_ms = 0;
  auto conn = Connection::open(path.string(), options);
  if (!conn) return std::unexpected(db_error(msg::kStateOpenFailed, conn.error()));
  if (int rc = sqlite3_busy_timeout(conn->raw(), kCodexStateBusyTimeoutMs); rc != SQLITE_OK)
    return std::unexpected(db_error(msg::kStateBusyTimeoutFailed, SqliteError{sqlite3_errstr(rc), rc}));
  return std::move(*conn);
}

Result<bool> has_threads_model_provider(Connection& conn) {
  // For a table that does not exist this query returns no rows rather than an error, so a missing
  // table and a missing column both end in false.
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info('threads')");
  if (!stmt) return std::unexpected(AppError::database(stmt.error().message));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(AppError::database(row.error().message));
    if (!*row) return false;
    if (stmt->column_text(0) == "model_provider") return true;
  }
}

namespace {

// Opens a state database that holds rows of the sources: none when the file
// is missing, lacks the table or column, or has nothing to move.
Result<std::optional<std::pair<Connection, std::int64_t>>> open_with_rows(const fs::path& path,
                                                                          const ProviderIdSet& sources) {
  std::error_code ec;
  // With no sources there is nothing to match, so the database is not even opened. A path whose
  // existence cannot be determined is treated as missing.
  if (sources.empty() || !fs::exists(path, ec)) return std::nullopt;
  auto conn = open_codex_state_db(path);
  if (!conn) return std::unexpected(conn.error());
  auto has = has_threads_model_provider(*conn);
  if (!has) return std::unexpected(has.error());
  if (!*has) return std::nullopt;
  std::string sql =
      "SELECT COUNT(*) FROM threads WHERE model_provider IN (" + build_sql_placeholders(sources.size()) + ")";
  auto count = count_rows(*conn, sql, msg::kStateCountFailed,
                          [&](database::Statement& stmt) { bind_sources(stmt, sources, 1); });
  if (!count) return std::unexpected(count.error());
  // Databases without matching rows are left out here, so they are neither locked by the
  // writability check nor backed up by the migration.
  if (*count == 0) return std::nullopt;
  return std::optional<std::pair<Connection, std::int64_t>>(std::in_place, std::move(*conn), *count);
}

}  // namespace

Result<void> ensure_codex_state_dbs_writable(const fs::path& codex_dir, const ProviderIdSet& sources) {
  auto config = read_codex_config_text();
  // A configuration that cannot be read counts as an empty text, so the search falls back to the
  // Codex directory and the environment variable instead of failing.
  for (const auto& path : get_codex_state_db_paths(codex_dir, config ? *config : std::string())) {
    auto opened = open_with_rows(path, sources);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) continue;
    auto& conn = (*opened)->first;
    // IMMEDIATE asks for the write lock at once, waiting up to the 5000 ms busy timeout; a
    // deferred BEGIN would succeed without any lock and prove nothing. The rollback gives the lock
    // back before the next database is tried, so Codex can still take it before the migration
    // itself runs.
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun)
      return std::unexpected(db_error(msg::kStateBeginFailed, begun.error()));
    (void)conn.exec("ROLLBACK");
  }
  return {};
}

Result<std::size_t> migrate_codex_state_threads(const fs::path& codex_dir, const ProviderIdSet& sources,
                                                const fs::path& backup_dir) {
  auto config = read_codex_config_text();
  std::size_t total = 0;
  for (const auto& path : get_codex_state_db_paths(codex_dir, config ? *config : std::string())) {
    auto opened = open_with_rows(path, sources);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) continue;
    auto& conn = (*opened)->first;
    // The copy is made before the transaction begins, so it holds the old provider ids needed for
    // a restore. A failed copy ends the run with this database unchanged.
    if (auto saved = backup_codex_state_db(path, codex_dir, backup_dir, conn); !saved)
      return std::unexpected(saved.error());
    // A deferred transaction takes no write lock yet; the UPDATE does, so a lock held by Codex
    // shows up there as an update error.
    auto tx = database::Transaction::begin(conn, "DEFERRED");
    if (!tx) return std::unexpected(db_error(msg::kStateBeginFailed, tx.error()));
    std::string sql =
        "UPDATE threads SET model_provider = ? WHERE model_provider IN (" + build_sql_placeholders(sources.size()) + ")";
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(db_error(msg::kStateUpdateFailed, stmt.error()));
    stmt->bind(1, kCodexUnifiedBucket);
    bind_sources(*stmt, sources, 2);
    if (auto ran = stmt->run(); !ran) return std::unexpected(db_error(msg::kStateUpdateFailed, ran.error()));
    // The count is the number of rows the UPDATE really touched, which may differ from the earlier
    // count if Codex wrote in between. It joins the total only after the commit: 3 rows in one
    // database and 2 in the next give 5.
    auto changed = conn.changes();
    if (auto done = tx->commit(); !done) return std::unexpected(db_error(msg::kStateCommitFailed, done.error()));
    total += static_cast<std::size_t>(changed);
  }
  return total;
}

// Resolving links makes different spellings of one existing directory give the same key.
// Resolution fails for a directory that does not exist, and then the configured text serves as the
// key.
std::string codex_dir_key(const fs::path& codex_dir) {
  std::error_code ec;
  auto canonical = fs::canonical(codex_dir, ec);
  return ec ? codex_dir.string() : canonical.string();
}

// The caller must keep the returned lock for the whole run; discarding it unlocks at once. The
// mutex is not recursive, so a thread holding it must not call this again, and it does not hold
// out other processes such as Codex.
std::unique_lock<std::mutex> lock_codex_history_migration() {
  // Released by scope on every path, exceptions included, so it is never
  // left held by a failed run.
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

std::string codex_migration_completed_at() {
  std::string text = base::format_rfc3339(base::utc_now());
  // Writes the UTC offset in digits: "10:00:00Z" becomes "10:00:00+00:00". Only the last character
  // is replaced, so a fraction of a second is kept.
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

}  // namespace velmora::adapters
