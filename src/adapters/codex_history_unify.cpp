/*
 * Moves Codex history from the "openai" bucket into "custom", and back again on request. The
 * forward run saves backups labelled with the Codex directory they came from. The restore reads
 * those backups as a ledger of which sessions and threads were official, because once moved they
 * share "custom" with third-party history. Both directions take the same migration lock and look
 * at the unify toggle, which must be on for the one and off for the other. The helpers that
 * recognise third-party provider ids also live here and feed the startup migrations.
 */
#include "adapters/codex_history_unify.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <system_error>

#include "adapters/codex_config.hpp"
#include "adapters/codex_history_messages.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "database/sqlite.hpp"
#include "formats/toml_document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;
namespace log = base::log;
using base::msg::fill;
using database::Connection;

namespace {

// An id missing from this list is not treated as third-party, so its history and configuration are
// left alone. The array size must grow with the list: a number larger than the entries given would
// leave empty ones, and those would match an empty id.
constexpr std::array<std::string_view, 48> kKnownThirdPartyProviderIds = {
    "zembra",       "aicodemirror", "aicoding",     "aigocode",       "aihubmix",     "ark_agentplan",
    "bailian",      "bailing",      "byteplus",     "claudecn",       "compshare",    "compshare_coding",
    "crazyrouter",  "ctok",         "cubence",      "deepseek",       "dmxapi",       "doubaoseed",
    "eflowcode",    "etok",         "kimi",         "lemondata",      "longcat",      "micu",
    "minimax",      "minimax_en",   "modelscope",   "novita",         "nvidia",       "openrouter",
    "packycode",    "patewayai",    "pipellm",      "qianfan_coding", "relaxycode",   "rightcode",
    "runapi",       "shengsuanyun", "siliconflow",  "siliconflow_en", "sssaicode",    "stepfun",
    "stepfun_en",   "therouter",    "xiaomi_mimo",  "xiaomi_mimo_token_plan", "zhipu_glm", "zhipu_glm_en",
};

constexpr std::size_t kBackupJsonlDepth = 10;

// Only A to Z are folded, independent of locale; other bytes, including those of multi-byte
// characters, must be identical.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A skip is a successful result carrying a reason, so callers can tell it from an error.
CodexUnifyResult unify_skipped(std::string reason) {
  CodexUnifyResult r;
  r.skipped_reason = std::move(reason);
  return r;
}

CodexHistoryRestoreResult restore_skipped(std::string reason) {
  CodexHistoryRestoreResult r;
  r.skipped_reason = std::move(reason);
  return r;
}

// The live configuration routes through "custom".
bool live_is_unified(std::string_view config_text) {
  // Text that does not parse, or that has no model_provider string, counts as not unified.
  auto doc = formats::TomlDocument::parse(config_text);
  if (!doc) return false;
  auto provider = doc->root().get("model_provider").as_string();
  return provider && base::trim(*provider) == kCodexUnifiedBucket;
}

// The "openai" session ids and thread ids that the matching unify backups
// record.
struct Ledger {
  // Session ids steer the rewriting of JSONL files and thread ids the database update, so either
  // set may be empty while the other still has work.
  std::set<std::string> session_ids;
  std::set<std::string> thread_ids;
};

void read_backup_sessions(const fs::path& dir, Ledger& ledger) {
  std::vector<fs::path> files;
  collect_codex_jsonl_files(dir / "jsonl", files, kBackupJsonlDepth);
  for (const auto& file : files) {
    auto bytes = core::read_file_bytes(file);
    // An unreadable backup file only shrinks the ledger: sessions recorded nowhere else stay in
    // "custom", and the restore carries on with the rest.
    if (!bytes || !base::is_valid_utf8(*bytes)) {
      log::debug(msg::kHistoryTarget, fill(msg::kUnifyBackupFileUnreadable, {base::path_display(file)}));
      continue;
    }
    std::string_view text = *bytes;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      // A last line without a newline runs to the end of the text, and pos is then set to the size
      // so that the loop ends.
      std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      // This cheap text search spares lines that cannot qualify a full JSON parse. It can let
      // through a line that merely mentions both words, so the parsed structure is checked again
      // below.
      if (line.find("\"session_meta\"") == std::string_view::npos ||
          line.find("\"model_provider\"") == std::string_view::npos)
        continue;
      auto parsed = json::parse(line);
      if (!parsed || !parsed->is_object()) continue;
      const auto& obj = parsed->as_object();
      const auto* type = obj.if_contains("type");
      const auto* payload = obj.if_contains("payload");
      if (!type || !type->is_string() || type->as_string() != "session_meta" || !payload || !payload->is_object())
        continue;
      const auto* provider = payload->as_object().if_contains("model_provider");
      const auto* id = payload->as_object().if_contains("id");
      // The backup shows the provider from before the move, so "openai" here marks the session as
      // official. Sessions of other providers must stay out of the ledger, or the restore would
      // move them as well.
      if (provider && provider->is_string() && provider->as_string() == kCodexOfficialBucket && id && id->is_string())
        ledger.session_ids.emplace(id->as_string());
    }
  }
}

void read_backup_threads(const fs::path& dir, Ledger& ledger) {
  std::vector<fs::path> files;
  collect_sqlite_files(dir / "state", files);
  for (const auto& file : files) {
    Connection::OpenOptions options;
    // Read-only mode keeps the ledger scan from altering a backup, and with URI handling off the
    // path is taken literally.
    options.read_only = true;
    options.uri = false;
    auto conn = Connection::open(file.string(), options);
    if (!conn) {
      log::debug(msg::kHistoryTarget,
                 fill(msg::kUnifyBackupDbUnopenable, {base::path_display(file), conn.error().message}));
      continue;
    }
    auto has = has_threads_model_provider(*conn);
    if (!has || !*has) continue;
    auto stmt = conn->prepare("SELECT id FROM threads WHERE model_provider = ?1");
    if (!stmt) continue;
    stmt->bind(1, kCodexOfficialBucket);
    for (;;) {
      auto row = stmt->step();
      // A failed step ends the scan just as the last row does, and the ids read so far are kept.
      if (!row || !*row) break;
      // A NULL or numeric id is passed over, as the restore binds its ids as text.
      if (stmt->column_type(0) == SQLITE_TEXT) ledger.thread_ids.insert(stmt->column_text(0));
    }
  }
}

Ledger read_ledger(const fs::path& root, std::string_view key) {
  Ledger ledger;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // A backup root that does not exist gives an empty ledger, which the restore reports as
  // "no_backup_ledger".
  if (ec) return ledger;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A separate error code keeps a failed check on one entry from ending the walk over the
    // others.
    std::error_code entry_ec;
    // The ids of all matching backups are merged, so history moved by several runs can be restored
    // in one go.
    if (!it->is_directory(entry_ec) || !backup_matches_codex_dir(it->path(), key)) continue;
    read_backup_sessions(it->path(), ledger);
    read_backup_threads(it->path(), ledger);
  }
  return ledger;
}

// Sets the recorded threads back to "openai" in one database; the rows
// changed, or none when the database has no such rows.
Result<std::size_t> restore_state_db(const fs::path& path, const fs::path& codex_dir, const fs::path& backup_dir,
                                     const std::vector<std::string>& ids) {
  auto conn = open_codex_state_db(path);
  if (!conn) return std::unexpected(conn.error());
  auto has = has_threads_model_provider(*conn);
  if (!has) return std::unexpected(has.error());
  if (!*has) return 0;

  // The head must end in an open "IN (", which the placeholders and the bracket added here
  // complete.
  auto chunk_sql = [](std::string_view head, std::size_t n) {
    return std::string(head) + build_sql_placeholders(n) + ")";
  };
  // SQLite limits the number of parameters in a statement, so the ids are passed in slices. If
  // kRestoreChunkSize were 500, then 1200 ids would give calls of 500, 500 and 200. The first
  // error stops the remaining slices.
  auto for_chunks = [&](auto&& fn) -> Result<void> {
    for (std::size_t start = 0; start < ids.size(); start += kRestoreChunkSize) {
      std::size_t n = std::min(kRestoreChunkSize, ids.size() - start);
      if (auto done = fn(start, n); !done) return done;
    }
    return {};
  };
  // SQLite numbers parameters from 1. The count uses one for the provider, so its ids start at 2;
  // the update uses two, so its ids start at 3.
  auto bind_ids = [&](database::Statement& stmt, int first, std::size_t start, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) stmt.bind(first + static_cast<int>(i), std::string_view(ids[start + i]));
  };

  // Counting first means that a database with nothing to restore gets neither a backup nor a write
  // transaction.
  std::int64_t total = 0;
  auto counted = for_chunks([&](std::size_t start, std::size_t n) -> Result<void> {
    auto stmt = conn->prepare(chunk_sql("SELECT COUNT(*) FROM threads WHERE model_provider = ? AND id IN (", n));
    if (!stmt) return std::unexpected(AppError::database(fill(msg::kRestoreCountFailed, {stmt.error().message})));
    stmt->bind(1, kCodexUnifiedBucket);
    bind_ids(*stmt, 2, start, n);
    auto row = stmt->step();
    if (!row) return std::unexpected(AppError::database(fill(msg::kRestoreCountFailed, {row.error().message})));
    if (*row) total += stmt->column_int64(0);
    return {};
  });
  if (!counted) return std::unexpected(counted.error());
  if (total == 0) return 0;

  // The copy must be taken before the update, while the rows still say "custom".
  if (auto saved = backup_codex_state_db(path, codex_dir, backup_dir, *conn); !saved)
    return std::unexpected(saved.error());
  // One transaction spans all the slices, so a failure in a later one also undoes the earlier
  // ones. A deferred transaction takes the write lock only at its first UPDATE.
  auto tx = database::Transaction::begin(*conn, "DEFERRED");
  if (!tx) return std::unexpected(AppError::database(fill(msg::kRestoreBeginFailed, {tx.error().message})));
  std::size_t changed = 0;
  auto updated = for_chunks([&](std::size_t start, std::size_t n) -> Result<void> {
    // The provider is tested again in the update, so a recorded thread that has since moved to
    // another bucket is not touched.
    auto stmt = conn->prepare(
        chunk_sql("UPDATE threads SET model_provider = ? WHERE model_provider = ? AND id IN (", n));
    if (!stmt) return std::unexpected(AppError::database(fill(msg::kRestoreUpdateFailed, {stmt.error().message})));
    stmt->bind(1, kCodexOfficialBucket);
    stmt->bind(2, kCodexUnifiedBucket);
    bind_ids(*stmt, 3, start, n);
    if (auto ran = stmt->run(); !ran)
      return std::unexpected(AppError::database(fill(msg::kRestoreUpdateFailed, {ran.error().message})));
    // changes() covers just the latest statement, so it has to be added up after each slice.
    changed += static_cast<std::size_t>(conn->changes());
    return {};
  });
  if (!updated) return std::unexpected(updated.error());  // the transaction rolls back as it goes
  if (auto done = tx->commit(); !done)
    return std::unexpected(AppError::database(fill(msg::kRestoreCommitFailed, {done.error().message})));
  return changed;
}

}  // namespace

boost::json::value to_json(const CodexHistoryRestoreResult& result) {
  boost::json::object obj;
  obj["restoredJsonlFiles"] = static_cast<std::uint64_t>(result.restored_jsonl_files);
  obj["restoredStateRows"] = static_cast<std::uint64_t>(result.restored_state_rows);
  // The key is left out when nothing was skipped, so its presence alone tells the reader that a
  // reason exists.
  if (result.skipped_reason) obj["skippedReason"] = *result.skipped_reason;
  return obj;
}

bool is_known_third_party_provider_id(std::string_view id) { return known_third_party_provider_entry(id).has_value(); }

// The returned view points into the constant table, so it stays valid after the argument is gone,
// and it has the list's spelling rather than the caller's.
std::optional<std::string_view> known_third_party_provider_entry(std::string_view id) {
  for (auto known : kKnownThirdPartyProviderIds)
    if (ascii_iequals(known, id)) return known;
  return std::nullopt;
}

void insert_known_third_party_provider_id(ProviderIdSet& ids, std::string_view id) {
  auto trimmed = base::trim(id);
  // The id is stored as the caller spelled it, apart from the trimming: " DeepSeek " adds
  // "DeepSeek", not "deepseek".
  if (is_known_third_party_provider_id(trimmed)) ids.emplace(trimmed);
}

bool has_codex_model_provider_table(const formats::TomlDocument& doc, std::string_view id) {
  auto providers = doc.root().get("model_providers");
  return providers && providers.is_table() && providers.get(id).is_table();
}

ProviderIdSet collect_codex_third_party_provider_ids(const formats::TomlDocument& doc) {
  // The candidates are the top-level route and the route of each profile. An item without a string
  // value is dropped in the loop below.
  std::vector<formats::TomlItem> names{doc.root().get("model_provider")};
  auto profiles = doc.root().get("profiles");
  if (profiles.is_table_like()) {
    for (const auto& [name, profile] : profiles.entries())
      if (profile.is_table_like()) names.push_back(profile.get("model_provider"));
  }
  ProviderIdSet ids;
  for (const auto& item : names) {
    auto text = item.as_string();
    if (!text) continue;
    auto trimmed = base::trim(*text);
    // A known name is not enough: the document must also define a table for it, since
    // retarget_config renames that table.
    if (!trimmed.empty() && is_known_third_party_provider_id(trimmed) && has_codex_model_provider_table(doc, trimmed))
      ids.emplace(trimmed);
  }
  return ids;
}

fs::path get_unify_backup_root() { return core::get_app_config_dir() / "backups" / std::string(kUnifyBackupName); }

Result<void> write_unify_backup_meta(const fs::path& backup_dir, std::string_view key) {
  std::error_code ec;
  // Without a backup directory there is nothing to label, and that counts as success.
  if (!fs::is_directory(backup_dir, ec)) return {};
  boost::json::object meta;
  meta["codexConfigDir"] = key;
  return core::atomic_write(backup_dir / "meta.json", json::write_pretty(meta));
}

bool backup_matches_codex_dir(const fs::path& backup_dir, std::string_view key) {
  auto bytes = core::read_file_bytes(backup_dir / "meta.json");
  // Only a readable meta.json that names a different directory rules a backup out. One without
  // usable meta counts as a match, which keeps the backups of a run that stopped before writing
  // its label available to the restore.
  if (!bytes) return true;
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object()) return true;
  const auto* dir = parsed->as_object().if_contains("codexConfigDir");
  if (!dir || !dir->is_string()) return true;
  return dir->as_string() == key;
}

bool has_unify_history_backup() {
  auto key = codex_dir_key(get_codex_config_dir());
  std::error_code ec;
  fs::directory_iterator it(get_unify_backup_root(), ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code entry_ec;
    // The backup's contents are not examined, so this can be true while the restore still finds no
    // recorded "openai" ids.
    if (it->is_directory(entry_ec) && backup_matches_codex_dir(it->path(), key)) return true;
  }
  return false;
}

Result<CodexUnifyResult> run_codex_official_history_unify() {
  if (!core::is_unify_codex_session_history()) return unify_skipped("unify_toggle_off");
  auto settings = core::settings_snapshot();
  // Moving existing history needs its own consent besides the toggle. An unset option differs from
  // true and therefore counts as a refusal.
  if (settings.unify_codex_migrate_existing != true) return unify_skipped("stock_migration_not_requested");

  auto lock = lock_codex_history_migration();
  auto codex_dir = get_codex_config_dir();
  auto key = codex_dir_key(codex_dir);
  // The settings are read again under the lock, because another run may have stored its record
  // while this one was waiting.
  settings = core::settings_snapshot();
  // The record holds for one Codex directory, so pointing the application at another directory
  // lets the migration run there too.
  if (settings.local_migrations && settings.local_migrations->codex_official_history_unify_v1 &&
      settings.local_migrations->codex_official_history_unify_v1->codex_config_dir == key)
    return unify_skipped("already_migrated");

  auto config = read_codex_config_text();
  // A configuration that cannot be read is treated as empty and therefore skips the run. Existing
  // history is not moved into "custom" while the live route points elsewhere.
  if (!live_is_unified(config ? *config : std::string())) return unify_skipped("live_not_unified");

  ProviderIdSet sources{std::string(kCodexOfficialBucket)};
  auto backup_dir = create_codex_migration_backup_dir(kUnifyBackupName);
  // As in the bucket migration, this check precedes the rewriting, so a failure here leaves the
  // session files alone.
  if (auto writable = ensure_codex_state_dbs_writable(codex_dir, sources); !writable)
    return std::unexpected(writable.error());
  auto files = migrate_codex_session_files(codex_dir, sources, backup_dir);
  if (!files) return std::unexpected(files.error());
  auto rows = migrate_codex_state_threads(codex_dir, sources, backup_dir);
  if (!rows) return std::unexpected(rows.error());
  // The label follows both migration steps because the directory may still be absent before them.
  // It precedes the record, so a run that fails to label its backup is not marked as done.
  if (auto meta = write_unify_backup_meta(backup_dir, key); !meta) return std::unexpected(meta.error());

  records::CodexOfficialHistoryUnifyMigration record;
  record.completed_at = codex_migration_completed_at();
  record.target_provider_id = std::string(kCodexUnifiedBucket);
  record.migrated_jsonl_files = *files;
  record.migrated_state_rows = *rows;
  record.codex_config_dir = key;
  auto stored = core::record_official_history_unify_migration(std::move(record));
  if (!stored) return std::unexpected(stored.error());

  CodexUnifyResult result;
  result.migrated_jsonl_files = *files;
  result.migrated_state_rows = *rows;
  // A false value from the store means that the toggle went off during the run. The result then
  // has a skip reason together with the real counts, so a reason does not prove that nothing was
  // moved.
  if (*stored) result.source_provider_ids = {std::string(kCodexOfficialBucket)};
  else result.skipped_reason = "toggle_disabled_during_migration";
  return result;
}

void log_codex_unify_outcome(const Result<CodexUnifyResult>& outcome) {
  if (!outcome) {
    log::warn(msg::kStartupTarget, fill(msg::kUnifyFailed, {outcome.error().to_string()}));
  } else if (outcome->skipped_reason) {
    log::debug(msg::kStartupTarget, fill(msg::kUnifySkipped, {*outcome->skipped_reason}));
  } else {
    log::info(msg::kStartupTarget, fill(msg::kUnifyCompleted, {std::to_string(outcome->migrated_jsonl_files),
                                                               std::to_string(outcome->migrated_state_rows)}));
  }
}

Result<CodexHistoryRestoreResult> restore_unified_history() {
  auto lock = lock_codex_history_migration();
  // The toggle is checked with the lock held, so no forward migration is in progress while the
  // restore decides.
  if (core::is_unify_codex_session_history()) return restore_skipped("unify_toggle_on");

  auto config = read_codex_config_text();
  std::string config_text = config ? *config : std::string();
  auto codex_dir = get_codex_config_dir();
  auto key = codex_dir_key(codex_dir);
  auto backup_dir = create_codex_migration_backup_dir(kUnifyRestoreBackupName);

  Ledger ledger = read_ledger(get_unify_backup_root(), key);
  // Without recorded ids, official history in "custom" cannot be told from third-party history, so
  // nothing is moved.
  if (ledger.session_ids.empty() && ledger.thread_ids.empty()) return restore_skipped("no_backup_ledger");

  // Returns true only if the payload was altered. A session must still be in "custom" and be in
  // the ledger, so one already restored or begun under "custom" is left as it is.
  auto change = [&](boost::json::object& payload) {
    auto* provider = payload.if_contains("model_provider");
    const auto* id = payload.if_contains("id");
    if (!provider || !provider->is_string() || provider->as_string() != kCodexUnifiedBucket || !id ||
        !id->is_string() || !ledger.session_ids.contains(std::string(id->as_string())))
      return false;
    *provider = kCodexOfficialBucket;
    return true;
  };
  auto files = rewrite_codex_session_files(collect_codex_session_files(codex_dir), codex_dir, backup_dir, change);
  if (!files) return std::unexpected(files.error());

  CodexHistoryRestoreResult result;
  result.restored_jsonl_files = *files;
  if (!ledger.thread_ids.empty()) {
    std::vector<std::string> ids(ledger.thread_ids.begin(), ledger.thread_ids.end());
    // The configuration text serves only to locate the state databases; if it was unreadable, the
    // lookup works from an empty text.
    for (const auto& path : get_codex_state_db_paths(codex_dir, config_text)) {
      std::error_code ec;
      if (!fs::exists(path, ec)) continue;
      auto rows = restore_state_db(path, codex_dir, backup_dir, ids);
      // Session files and databases handled before this error stay restored. A repeated call finds
      // them back in "openai", passes over them and goes on to what is left.
      if (!rows) return std::unexpected(rows.error());
      result.restored_state_rows += *rows;
    }
  }
  if (result.restored_jsonl_files == 0 && result.restored_state_rows == 0) return restore_skipped("nothing_to_restore");
  return result;
}

}  // namespace velmora::adapters
