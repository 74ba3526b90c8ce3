/*
 * Holds the application settings in memory, loads them from a settings file and saves them back,
 * with the WebDAV password and the S3 secret key moved to a credential store. Getters copy what
 * they need under a shared lock. Most setters pass a small edit to modify_impl, which works on a
 * copy, normalizes it, has write_file save it and only then makes it the current record. An
 * exception during a change sets a lasting flag that later calls log and some answer with none.
 * The free functions at the end forward to one process-wide store, except load_settings_file,
 * which reads the file afresh.
 */
#include "core/settings_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sync_settings.hpp"
#include "records/io.hpp"

namespace velmora::core {

namespace fs = std::filesystem;
namespace msg = base::msg;
namespace log = base::log;

namespace {

constexpr std::string_view kSettingsTarget = "zembra_lib::settings";

// A blank text becomes none, so later code need not tell "unset" from "only spaces". The trimmed
// view points into the text itself, hence the new string that is built before the assignment.
void trim_optional(std::optional<std::string>& text) {
  if (!text) return;
  std::string_view trimmed = base::trim(*text);
  if (trimmed.empty()) text.reset();
  else if (trimmed.size() != text->size()) *text = std::string(trimmed);
}

std::optional<fs::path> expanded(const std::optional<std::string>& dir) {
  if (!dir) return std::nullopt;
  return expand_tilde_path(*dir);
}

// A whole file's bytes; without them, the system's error text. `exists` is
// false only when nothing is at the path.
struct FileRead {
  bool exists = false;
  bool regular = false;
  std::optional<std::string> text;
  std::string error;
};

FileRead read_whole(const fs::path& file) {
  FileRead out;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // ENOENT and ENOTDIR mean that nothing is there. Other failures, such as a parent directory
    // that may not be searched, count as existing so that the caller reports them.
    out.exists = errno != ENOENT && errno != ENOTDIR;
    out.error = base::os_error_text(base::last_os_error());
    return out;
  }
  out.exists = true;
  out.regular = S_ISREG(st.st_mode);
  auto bytes = read_file_bytes(file);
  if (!bytes) {
    out.error = base::os_error_text(bytes.error());
    return out;
  }
  out.text = std::move(*bytes);
  return out;
}

// Fills an empty secret of a present sync record from its entry; a missing
// entry or an unavailable store leaves it empty.
void fill_secret(std::string& secret, std::string_view account, CredentialStore& credentials, bool& in_clear) {
  // A secret found in the file wins over the stored entry, and the flag tells the constructor that
  // the file still has to be cleaned of it.
  if (!secret.empty()) {
    in_clear = true;
    return;
  }
  auto stored = credentials.get(account);
  // Two layers are tested: the outer one says whether the store answered, the inner one whether it
  // has an entry.
  if (stored && *stored) secret = **stored;
}

}  // namespace

fs::path settings_file_path() { return get_app_config_dir() / kSettingsFileName; }

// "~/x" and "~\x" become x below the system's home directory. Forms such as "~name/x" stay as they
// are, and so does every text when no home directory is known.
fs::path expand_tilde_path(std::string_view text) {
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
    if (auto home = os_home_dir()) {
      if (text.size() == 1) return *home;
      return *home / std::string(text.substr(2));
    }
  }
  return fs::path(std::string(text));
}

// Runs after loading and again before each save made through modify_impl, so memory and file hold
// the same trimmed form.
void normalize(AppSettings& s) {
  // A null member stands for a table entry without a directory setting and is skipped.
  for (auto member : records::kConfigDirMembers)
    if (member != nullptr) trim_optional(s.*member);
  if (s.language) {
    std::string_view lang = base::trim(*s.language);
    // " en " is stored as "en"; a text outside these four, "EN" included, is dropped to none.
    if (lang == "zh" || lang == "en" || lang == "ja" || lang == "zh-TW") *s.language = std::string(lang);
    else s.language.reset();
  }
  if (s.webdav_sync) {
    // The record's own normalize goes first, so that the emptiness test sees its result. A record
    // with even one of the tested fields filled is kept.
    normalize(*s.webdav_sync);
    const auto& w = *s.webdav_sync;
    if (w.base_url.empty() && w.username.empty() && w.password.empty()) s.webdav_sync.reset();
  }
  if (s.s3_sync) {
    normalize(*s.s3_sync);
    const auto& a = *s.s3_sync;
    if (a.bucket.empty() && a.region.empty() && a.access_key_id.empty() && a.secret_access_key.empty())
      s.s3_sync.reset();
  }
}

// Each failure returns default settings instead of an error, so the application can start.
// `unusable_file` records that something was there which the next save would overwrite; a missing
// file sets nothing and logs nothing.
SettingsLoad read_settings_file(const fs::path& file, CredentialStore& credentials) {
  SettingsLoad out;
  FileRead read = read_whole(file);
  if (!read.text) {
    // A file that is there but cannot be read is named, not passed over.
    if (read.exists) {
      log::warn(kSettingsTarget, msg::fill(msg::kSettingsUnreadable, {base::path_display(file), read.error}));
      // Only a regular file is marked for keeping aside; a directory or device at the path is just
      // reported.
      out.unusable_file = read.regular;
    }
    return out;
  }
  if (!base::is_valid_utf8(*read.text)) {
    log::warn(kSettingsTarget, msg::fill(msg::kSettingsUnreadable, {base::path_display(file), msg::kNotUtf8}));
    out.unusable_file = true;
    return out;
  }
  auto parsed = records::from_text<AppSettings>(*read.text);
  if (!parsed) {
    log::warn(kSettingsTarget, msg::fill(msg::kSettingsParseFailed, {base::path_display(file), parsed.error().to_string()}));
    out.unusable_file = true;
    return out;
  }
  out.settings = std::move(*parsed);
  // Secrets are filled in before normalize, which drops a sync record whose tested fields are all
  // empty. A record whose only content is a password in the credential store would otherwise be
  // lost.
  if (out.settings.webdav_sync)
    fill_secret(out.settings.webdav_sync->password, kWebdavPasswordAccount, credentials, out.secret_in_clear);
  if (out.settings.s3_sync)
    fill_secret(out.settings.s3_sync->secret_access_key, kS3SecretAccessKeyAccount, credentials, out.secret_in_clear);
  normalize(out.settings);
  return out;
}

// ---------------------------------------------------------------- SettingsStore

SettingsStore::SettingsStore() : SettingsStore(Options{}) {}

// Loading needs no lock, as no other thread can know the object yet. The lock is taken later
// because adopt and write_file work on the guarded state.
SettingsStore::SettingsStore(Options options) : options_(std::move(options)) {
  if (!options_.file_path) options_.file_path = &settings_file_path;
  SettingsLoad load = read_settings_file(options_.file_path(), *credentials_handle());
  // Copied out because the next line moves `load` away.
  bool secret_in_clear = load.secret_in_clear;
  adopt(std::move(load));
  if (secret_in_clear) {
    // An older file kept a secret in clear: move it to the credential store
    // now instead of at some later change.
    std::unique_lock lock(mutex_);
    // A failed move is only logged: the settings are usable in memory, and any later successful
    // save clears the secret from the file as well.
    if (auto moved = write_file(settings_); !moved)
      log::warn(kSettingsTarget, msg::fill(msg::kSettingsSecretMoveFailed, {moved.error().to_string()}));
  }
}

// The record and both flags change under one lock. Resetting `kept_aside_` lets a newly loaded
// unusable file get its own copy, even if an earlier one was already kept.
void SettingsStore::adopt(SettingsLoad load) {
  std::unique_lock lock(mutex_);
  settings_ = std::move(load.settings);
  keep_aside_pending_ = load.unusable_file;
  kept_aside_ = false;
}

// Returns shared ownership, so the caller must hold the handle for as long as it uses the store.
std::shared_ptr<CredentialStore> SettingsStore::credentials_handle() const {
  return options_.credentials ? options_.credentials : credential_store();
}

// Logs at each call once a change has thrown. Callers choose what follows: those that test the
// result answer none, the others go on with the record, which is intact because changes run on a
// copy. reload does not reset the flag.
bool SettingsStore::note_poison() const {
  // The acquire load pairs with the release store in modify_impl.
  if (!poisoned_.load(std::memory_order_acquire)) return false;
  log::warn(kSettingsTarget, msg::fill(msg::kSettingsLockPoisoned, {msg::kPoisonedLockText}));
  return true;
}

AppSettings SettingsStore::snapshot() const {
  note_poison();
  std::shared_lock lock(mutex_);
  return settings_;
}

// Blanks the secrets on a copy, so the record in memory keeps them. Secrets must be put back
// before such a view goes to update, because write_file takes an empty secret as an order to
// delete its entry.
AppSettings SettingsStore::for_frontend() const {
  AppSettings view = snapshot();
  if (view.webdav_sync) view.webdav_sync->password.clear();
  if (view.s3_sync) view.s3_sync->secret_access_key.clear();
  view.webdav_backup.reset();
  return view;
}

std::optional<std::string> SettingsStore::current_provider(AppType app) const {
  if (note_poison()) return std::nullopt;
  std::shared_lock lock(mutex_);
  return settings_.current_provider(app);
}

// None means that the tool has no such setting, that the setting is unset, or that an earlier
// change threw.
std::optional<fs::path> SettingsStore::config_dir_override(AppType app) const {
  auto member = records::tool_member(records::kConfigDirMembers, app);
  if (note_poison() || member == nullptr) return std::nullopt;
  std::optional<std::string> dir;
  {
    // The lock covers only the copy; expanding the tilde may query the environment and the
    // password database and is done after its release.
    std::shared_lock lock(mutex_);
    dir = settings_.*member;
  }
  return expanded(dir);
}

std::optional<fs::path> SettingsStore::claude_config_dir_override() const {
  return config_dir_override(AppType::Claude);
}
std::optional<fs::path> SettingsStore::codex_config_dir_override() const { return config_dir_override(AppType::Codex); }
std::optional<fs::path> SettingsStore::gemini_config_dir_override() const {
  return config_dir_override(AppType::Gemini);
}
std::optional<fs::path> SettingsStore::opencode_config_dir_override() const {
  return config_dir_override(AppType::OpenCode);
}
std::optional<fs::path> SettingsStore::openclaw_config_dir_override() const {
  return config_dir_override(AppType::OpenClaw);
}
std::optional<fs::path> SettingsStore::hermes_config_dir_override() const {
  return config_dir_override(AppType::Hermes);
}

// The returned record includes the password. None stands both for "not configured" and for a store
// marked by a failed change.
std::optional<records::WebDavSyncSettings> SettingsStore::webdav_sync_settings() const {
  if (note_poison()) return std::nullopt;
  std::shared_lock lock(mutex_);
  return settings_.webdav_sync;
}

std::optional<records::S3SyncSettings> SettingsStore::s3_sync_settings() const {
  if (note_poison()) return std::nullopt;
  std::shared_lock lock(mutex_);
  return settings_.s3_sync;
}

std::optional<std::string> SettingsStore::preferred_terminal() const {
  note_poison();
  std::shared_lock lock(mutex_);
  return settings_.preferred_terminal;
}

records::SkillStorageLocation SettingsStore::skill_storage_location() const {
  note_poison();
  std::shared_lock lock(mutex_);
  return settings_.skill_storage_location;
}

bool SettingsStore::unify_codex_session_history() const {
  note_poison();
  std::shared_lock lock(mutex_);
  return settings_.unify_codex_session_history;
}

bool SettingsStore::preserve_codex_official_auth_on_switch() const {
  note_poison();
  std::shared_lock lock(mutex_);
  return settings_.preserve_codex_official_auth_on_switch;
}

// Unset gives 10, 0 is raised to 1 so that at least one backup is kept, and any other number is
// returned as it is.
std::uint32_t SettingsStore::backup_retain_count() const {
  note_poison();
  std::shared_lock lock(mutex_);
  if (!settings_.backup_retain_count) return 10;
  return *settings_.backup_retain_count == 0 ? 1 : *settings_.backup_retain_count;
}

// The exclusive lock is held from the copy to the swap, so two changes cannot overwrite each
// other's edits. `change` must not call back into this store: the mutex is not recursive and the
// thread would block on itself.
Result<void> SettingsStore::modify_impl(const std::function<void(AppSettings&)>& change) {
  note_poison();
  std::unique_lock lock(mutex_);
  try {
    AppSettings copy = settings_;
    change(copy);
    normalize(copy);
    // A failed save is an ordinary error: the old record stays in force and the store is not
    // marked as poisoned.
    if (auto saved = write_file(copy); !saved) return saved;
    settings_ = std::move(copy);
    return {};
  } catch (...) {
    // The change did not finish: the record stays as it was, and every
    // later operation says so.
    poisoned_.store(true, std::memory_order_release);
    throw;
  }
}

// Replaces the whole record without merging, so a field the caller left empty is emptied in the
// store too.
Result<void> SettingsStore::update(AppSettings settings) {
  return modify_impl([&](AppSettings& copy) { copy = std::move(settings); });
}

// The file is read before adopt takes the lock, so readers are not held up by the disk. An
// unusable file replaces the record in memory with defaults and is kept aside at the next save.
void SettingsStore::reload() {
  SettingsLoad load = read_settings_file(options_.file_path(), *credentials_handle());
  note_poison();
  adopt(std::move(load));
}

// Called by write_file with the lock held, just before the old file would be replaced.
Result<void> SettingsStore::keep_unusable_file_aside(const fs::path& file) {
  std::error_code ec;
  // `kept_aside_` stops a second copy when the write after the first one failed and the save is
  // tried again. symlink_status does not follow links, so a dangling link counts as present.
  if (kept_aside_ || !fs::exists(fs::symlink_status(file, ec))) return {};
  std::string seconds = std::to_string(base::utc_now().seconds);
  fs::path aside = file;
  // At second 1000 a file "x.json" is kept as "x.json.corrupt-1000".
  aside += ".corrupt-" + seconds;
  // A hard link keeps the old bytes without reading them (the file may be
  // unreadable); a copy is the fallback where links are not possible.
  ::unlink(aside.c_str());
  if (::link(file.c_str(), aside.c_str()) != 0) {
    if (auto copied = core::copy_file(file, aside); !copied) return copied;
  }
  kept_aside_ = true;
  log::warn(kSettingsTarget, msg::fill(msg::kSettingsKeptAside, {base::path_display(aside)}));
  return {};
}

// The caller must hold the exclusive lock. The order is directory, secrets, old file aside, new
// file; a failure after the secrets step undoes the credential changes before the error is
// returned.
Result<void> SettingsStore::write_file(const AppSettings& settings) {
  // Secrets are blanked in this copy before it is turned into text; the caller's record keeps them
  // for use in memory.
  AppSettings copy = settings;
  const fs::path file = options_.file_path();

  // The data directory, owner-only when it is made here; when it cannot be
  // made, nothing (secrets included) is touched.
  if (fs::path dir = file.parent_path(); !dir.empty()) {
    if (auto made = create_private_dir(dir); !made) return std::unexpected(made.error());
  }

  // Secrets first; every entry changed here is put back if the save fails
  // later, so that store, file and memory keep agreeing.
  auto handle = credentials_handle();
  CredentialStore& store = *handle;
  // `previous` is none when the account had no entry, in which case undoing means removing the new
  // one.
  struct Undo {
    std::string_view account;
    std::optional<std::string> previous;
  };
  std::vector<Undo> undo;
  // Works backwards through the changes and ignores failures, so that the caller gets the error
  // that caused the rollback.
  auto rollback = [&] {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
      if (it->previous) (void)store.set(it->account, *it->previous);
      else (void)store.remove(it->account);
    }
  };
  // Brings one account to the wanted state, where no secret means no entry. On failure it adds
  // nothing to the undo list.
  auto apply = [&](std::string_view account, std::optional<std::string_view> secret) -> Result<void> {
    auto previous = store.get(account);
    if (!previous) {
      // Nothing can be deleted from a store that is not there.
      if (!secret && previous.error().kind == CredentialError::Kind::Unavailable) return {};
      return std::unexpected(previous.error().to_app_error());
    }
    // An entry that already has the wanted state is left alone: equal texts, or no entry when none
    // is wanted. Saving an unrelated setting thus writes nothing to the credential store.
    if (secret ? *previous == *secret : !*previous) return {};
    auto changed = secret ? store.set(account, *secret) : store.remove(account);
    if (!changed) return std::unexpected(changed.error().to_app_error());
    undo.push_back({account, std::move(*previous)});
    return {};
  };
  // These views point into the strings of `copy`, so both apply calls must come before the clear
  // calls below.
  std::optional<std::string_view> webdav_secret, s3_secret;
  if (copy.webdav_sync && !copy.webdav_sync->password.empty()) webdav_secret = copy.webdav_sync->password;
  if (copy.s3_sync && !copy.s3_sync->secret_access_key.empty()) s3_secret = copy.s3_sync->secret_access_key;
  // No rollback is needed here, since a failed first step has changed nothing.
  if (auto done = apply(kWebdavPasswordAccount, webdav_secret); !done) return done;
  if (auto done = apply(kS3SecretAccessKeyAccount, s3_secret); !done) {
    rollback();
    return done;
  }
  if (copy.webdav_sync) copy.webdav_sync->password.clear();
  if (copy.s3_sync) copy.s3_sync->secret_access_key.clear();

  const std::string bytes = records::to_pretty(copy);
  if (keep_aside_pending_) {
    if (auto kept = keep_unusable_file_aside(file); !kept) {
      rollback();
      return kept;
    }
  }
  if (auto written = atomic_write(file, bytes, {.mode = kSecretFileMode}); !written) {
    rollback();
    return written;
  }
  // Cleared only after a successful write; the file at the path is now the store's own and later
  // saves may replace it directly.
  keep_aside_pending_ = false;
  return {};
}

Result<void> SettingsStore::set_current_provider(AppType app, std::optional<std::string> provider_id) {
  return modify_impl([&](AppSettings& s) { s.current_provider(app) = std::move(provider_id); });
}

Result<void> SettingsStore::set_webdav_sync_settings(std::optional<records::WebDavSyncSettings> settings) {
  return modify_impl([&](AppSettings& s) { s.webdav_sync = std::move(settings); });
}

Result<void> SettingsStore::set_s3_sync_settings(std::optional<records::S3SyncSettings> settings) {
  return modify_impl([&](AppSettings& s) { s.s3_sync = std::move(settings); });
}

// Without a sync record the status is dropped, not turned into a new record, yet the settings are
// still saved.
Result<void> SettingsStore::set_webdav_sync_status(records::WebDavSyncStatus status) {
  return modify_impl([&](AppSettings& s) {
    if (s.webdav_sync) s.webdav_sync->status = std::move(status);
  });
}

Result<void> SettingsStore::set_s3_sync_status(records::WebDavSyncStatus status) {
  return modify_impl([&](AppSettings& s) {
    if (s.s3_sync) s.s3_sync->status = std::move(status);
  });
}

Result<void> SettingsStore::clear_unify_codex_migrate_existing() {
  return modify_impl([](AppSettings& s) { s.unify_codex_migrate_existing.reset(); });
}

Result<void> SettingsStore::clear_official_history_unify_record() {
  return modify_impl([](AppSettings& s) {
    if (s.local_migrations) s.local_migrations->codex_official_history_unify_v1.reset();
  });
}

Result<bool> SettingsStore::record_official_history_unify_migration(
    records::CodexOfficialHistoryUnifyMigration record) {
  // The conditions are tested inside the edit, on the record being changed, not on an earlier
  // snapshot. An unset `unify_codex_migrate_existing` differs from true as well, so it also gives
  // false and nothing is recorded.
  return modify([&](AppSettings& s) {
    if (!s.unify_codex_session_history || s.unify_codex_migrate_existing != true) return false;
    if (!s.local_migrations) s.local_migrations.emplace();
    s.local_migrations->codex_official_history_unify_v1 = std::move(record);
    return true;
  });
}

Result<void> SettingsStore::record_history_provider_bucket_migration(
    records::CodexThirdPartyHistoryProviderBucketMigration record) {
  return modify_impl([&](AppSettings& s) {
    if (!s.local_migrations) s.local_migrations.emplace();
    s.local_migrations->codex_third_party_history_provider_bucket_v1 = std::move(record);
  });
}

// The local choice counts only while the database still has that provider. If the local id is "a"
// and "a" was deleted, the choice is cleared and the database's own current provider is returned.
// A failed lookup is passed on and leaves the local choice in place.
Result<std::optional<std::string>> SettingsStore::effective_current_provider(ProviderDirectory& db, AppType app) {
  std::optional<std::string> local = current_provider(app);
  if (!local) return db.current_provider_id(app);
  auto exists = db.has_provider(app, *local);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return local;
  log::warn(kSettingsTarget, msg::fill(msg::kStaleCurrentProvider, {*local, records::as_str(app)}));
  (void)set_current_provider(app, std::nullopt);
  // The result of clearing is ignored above: if that save failed, the stale id is simply found
  // again at the next call.
  return db.current_provider_id(app);
}

// ---------------------------------------------------------------- process-wide

SettingsStore& settings_store() {
  // The first call from any function below builds the store and so reads the settings file, once
  // even with several threads. Code run by the constructor must not call settings_store() again.
  static SettingsStore store;
  return store;
}

// Bypasses the process-wide store: its record stays as it is, and a secret found in clear is
// returned but not moved out of the file.
AppSettings load_settings_file() {
  auto credentials = credential_store();
  return read_settings_file(settings_file_path(), *credentials).settings;
}

// The functions from here on keep no state; locking, poison handling and saving happen in the
// methods they call.
AppSettings settings_snapshot() { return settings_store().snapshot(); }
AppSettings get_settings_for_frontend() { return settings_store().for_frontend(); }
std::optional<std::string> settings_current_provider(AppType app) { return settings_store().current_provider(app); }
std::optional<fs::path> get_claude_config_dir_override() { return settings_store().claude_config_dir_override(); }
std::optional<fs::path> get_codex_config_dir_override() { return settings_store().codex_config_dir_override(); }
std::optional<fs::path> get_gemini_config_dir_override() { return settings_store().gemini_config_dir_override(); }
std::optional<fs::path> get_opencode_config_dir_override() { return settings_store().opencode_config_dir_override(); }
std::optional<fs::path> get_openclaw_config_dir_override() { return settings_store().openclaw_config_dir_override(); }
std::optional<fs::path> get_hermes_config_dir_override() { return settings_store().hermes_config_dir_override(); }
std::optional<records::WebDavSyncSettings> get_webdav_sync_settings() { return settings_store().webdav_sync_settings(); }
std::optional<records::S3SyncSettings> get_s3_sync_settings() { return settings_store().s3_sync_settings(); }
std::optional<std::string> get_preferred_terminal() { return settings_store().preferred_terminal(); }
records::SkillStorageLocation get_skill_storage_location() { return settings_store().skill_storage_location(); }
bool is_unify_codex_session_history() { return settings_store().unify_codex_session_history(); }
bool is_preserve_codex_official_auth_on_switch() { return settings_store().preserve_codex_official_auth_on_switch(); }
std::uint32_t get_backup_retain_count() { return settings_store().backup_retain_count(); }
Result<void> update_settings(AppSettings settings) { return settings_store().update(std::move(settings)); }
void reload_settings() { settings_store().reload(); }
Result<void> set_settings_current_provider(AppType app, std::optional<std::string> provider_id) {
  return settings_store().set_current_provider(app, std::move(provider_id));
}
Result<void> set_webdav_sync_settings(std::optional<records::WebDavSyncSettings> settings) {
  return settings_store().set_webdav_sync_settings(std::move(settings));
}
Result<void> set_s3_sync_settings(std::optional<records::S3SyncSettings> settings) {
  return settings_store().set_s3_sync_settings(std::move(settings));
}
Result<void> set_webdav_sync_status(records::WebDavSyncStatus status) {
  return settings_store().set_webdav_sync_status(std::move(status));
}
Result<void> set_s3_sync_status(records::WebDavSyncStatus status) {
  return settings_store().set_s3_sync_status(std::move(status));
}
Result<void> clear_unify_codex_migrate_existing() { return settings_store().clear_unify_codex_migrate_existing(); }
Result<void> clear_official_history_unify_record() { return settings_store().clear_official_history_unify_record(); }
Result<bool> record_official_history_unify_migration(records::CodexOfficialHistoryUnifyMigration record) {
  return settings_store().record_official_history_unify_migration(std::move(record));
}
Result<void> record_history_provider_bucket_migration(records::CodexThirdPartyHistoryProviderBucketMigration record) {
  return settings_store().record_history_provider_bucket_migration(std::move(record));
}
Result<std::optional<std::string>> get_effective_current_provider(ProviderDirectory& db, AppType app) {
  return settings_store().effective_current_provider(db, app);
}

}  // namespace velmora::core
