#pragma once
// The settings store: the one home of the application settings while the
// program runs. It loads `settings.json` on first use and applies every
// change by copying the record, changing the copy, normalising it, saving
// it and only then replacing the record in memory, all under one exclusive
// lock, so that the file and the record in memory always agree. Readers get
// copies. The WebDAV password and the S3 secret access key live in the
// credential store; the file holds "" for them.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/app_error.hpp"
#include "core/credential_store.hpp"
#include "records/enums.hpp"
#include "records/settings.hpp"

namespace velmora::core {

using base::Result;
using records::AppSettings;
using records::AppType;

inline constexpr std::string_view kSettingsFileName = "settings.json";
// The credential-store entries of the two sync secrets.
inline constexpr std::string_view kWebdavPasswordAccount = "webdav-sync-password";
inline constexpr std::string_view kS3SecretAccessKeyAccount = "s3-sync-secret-access-key";

// `settings.json` in the data directory.
std::filesystem::path settings_file_path();

// "~" alone is the system's home directory; "~/" or "~\" followed by a
// rest is that rest inside it. Anything else, or no known home, is the text
// unchanged.
std::filesystem::path expand_tilde_path(std::string_view text);

// Trims the seven configuration-directory overrides (blank ones become
// absent), keeps `language` only when it is "zh", "en", "ja" or "zh-TW"
// after trimming, normalises the sync records and drops one that holds no
// server, account or secret. Idempotent.
void normalize(AppSettings& settings);

// What reading the settings file found.
struct SettingsLoad {
  AppSettings settings;
  // The file exists but could not be used: it is kept aside before the
  // first save replaces it.
  bool unusable_file = false;
  // A sync secret was found in clear in the file.
  bool secret_in_clear = false;
};

// Reads, parses, fills the secrets from the credential store and
// normalises. Never fails: an unusable file gives the default record after
// a warning; a missing file gives it silently.
SettingsLoad read_settings_file(const std::filesystem::path& file, CredentialStore& credentials);

// What the settings need of the database: whether a provider still exists,
// and which one the database marks current.
class ProviderDirectory {
 public:
  virtual ~ProviderDirectory() = default;
  virtual Result<bool> has_provider(AppType app, std::string_view provider_id) = 0;
  virtual Result<std::optional<std::string>> current_provider_id(AppType app) = 0;
};

class SettingsStore {
 public:
  struct Options {
    // Where the file lives; computed at every load and save.
    std::function<std::filesystem::path()> file_path = &settings_file_path;
    // None: the process-wide credential store at each use.
    std::shared_ptr<CredentialStore> credentials;
  };

  // Loads the file at once.
  explicit SettingsStore(Options options);
  SettingsStore();

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // ---- reading (copies)
  AppSettings snapshot() const;
  // The record without the two secrets and without `webdavBackup`.
  AppSettings for_frontend() const;
  std::optional<std::string> current_provider(AppType app) const;
  // A tool's configuration-directory setting, trimmed and with "~"
  // expanded; nothing for a tool without one (see the tools' table).
  std::optional<std::filesystem::path> config_dir_override(AppType app) const;
  std::optional<std::filesystem::path> claude_config_dir_override() const;
  std::optional<std::filesystem::path> codex_config_dir_override() const;
  std::optional<std::filesystem::path> gemini_config_dir_override() const;
  std::optional<std::filesystem::path> opencode_config_dir_override() const;
  std::optional<std::filesystem::path> openclaw_config_dir_override() const;
  std::optional<std::filesystem::path> hermes_config_dir_override() const;
  std::optional<records::WebDavSyncSettings> webdav_sync_settings() const;
  std::optional<records::S3SyncSettings> s3_sync_settings() const;
  std::optional<std::string> preferred_terminal() const;
  records::SkillStorageLocation skill_storage_location() const;
  bool unify_codex_session_history() const;
  bool preserve_codex_official_auth_on_switch() const;
  // 10 when absent, 1 when 0, else the value.
  std::uint32_t backup_retain_count() const;

  // ---- changing: copy, change, normalise, save, replace. The change
  // function must not call the store. Returns the function's result, or
  // the save's error (the record in memory then stays as it was).
  template <class F>
  auto modify(F&& change) {
    using R = std::invoke_result_t<F&, AppSettings&>;
    if constexpr (std::is_void_v<R>) {
      return modify_impl([&](AppSettings& s) { change(s); });
    } else {
      std::optional<R> out;
      auto done = modify_impl([&](AppSettings& s) { out.emplace(change(s)); });
      if (!done) return Result<R>(std::unexpected(done.error()));
      return Result<R>(std::move(*out));
    }
  }
  Result<void> update(AppSettings settings);
  // Replaces the record with the file's content; saves nothing.
  void reload();

  Result<void> set_current_provider(AppType app, std::optional<std::string> provider_id);
  Result<void> set_webdav_sync_settings(std::optional<records::WebDavSyncSettings> settings);
  Result<void> set_s3_sync_settings(std::optional<records::S3SyncSettings> settings);
  // Dropped (and the record saved unchanged) when the sync record is absent.
  Result<void> set_webdav_sync_status(records::WebDavSyncStatus status);
  Result<void> set_s3_sync_status(records::WebDavSyncStatus status);
  Result<void> clear_unify_codex_migrate_existing();
  Result<void> clear_official_history_unify_record();
  // Recorded only while unifying Codex history with migration of the
  // existing history; the file is written either way. True when recorded.
  Result<bool> record_official_history_unify_migration(records::CodexOfficialHistoryUnifyMigration record);
  Result<void> record_history_provider_bucket_migration(
      records::CodexThirdPartyHistoryProviderBucketMigration record);

  // The tool's current provider: the one this device chose when the
  // database still has it (a stale choice is cleared after a warning),
  // else the database's.
  Result<std::optional<std::string>> effective_current_provider(ProviderDirectory& db, AppType app);

 private:
  // Saves a normalised record: secrets to the credential store, the rest
  // to the file. Called with the exclusive lock held.
  Result<void> write_file(const AppSettings& settings);
  Result<void> modify_impl(const std::function<void(AppSettings&)>& change);
  std::shared_ptr<CredentialStore> credentials_handle() const;
  // With a poisoned lock: the warning; true when poisoned.
  bool note_poison() const;
  void adopt(SettingsLoad load);
  Result<void> keep_unusable_file_aside(const std::filesystem::path& file);

  Options options_;
  mutable std::shared_mutex mutex_;
  AppSettings settings_;
  bool keep_aside_pending_ = false;
  bool kept_aside_ = false;
  // Set when a change escaped the critical section by an exception.
  mutable std::atomic<bool> poisoned_{false};
};

// ---------------------------------------------------------------- the process-wide store

// Created on first use by loading the file; safe under concurrent first use.
SettingsStore& settings_store();

// Reads `settings.json` of the data directory as the store does.
AppSettings load_settings_file();

AppSettings settings_snapshot();
AppSettings get_settings_for_frontend();
std::optional<std::string> settings_current_provider(AppType app);
std::optional<std::filesystem::path> get_claude_config_dir_override();
std::optional<std::filesystem::path> get_codex_config_dir_override();
std::optional<std::filesystem::path> get_gemini_config_dir_override();
std::optional<std::filesystem::path> get_opencode_config_dir_override();
std::optional<std::filesystem::path> get_openclaw_config_dir_override();
std::optional<std::filesystem::path> get_hermes_config_dir_override();
std::optional<records::WebDavSyncSettings> get_webdav_sync_settings();
std::optional<records::S3SyncSettings> get_s3_sync_settings();
std::optional<std::string> get_preferred_terminal();
records::SkillStorageLocation get_skill_storage_location();
bool is_unify_codex_session_history();
bool is_preserve_codex_official_auth_on_switch();
std::uint32_t get_backup_retain_count();

template <class F>
auto modify_settings(F&& change) {
  return settings_store().modify(std::forward<F>(change));
}
Result<void> update_settings(AppSettings settings);
void reload_settings();
Result<void> set_settings_current_provider(AppType app, std::optional<std::string> provider_id);
Result<void> set_webdav_sync_settings(std::optional<records::WebDavSyncSettings> settings);
Result<void> set_s3_sync_settings(std::optional<records::S3SyncSettings> settings);
Result<void> set_webdav_sync_status(records::WebDavSyncStatus status);
Result<void> set_s3_sync_status(records::WebDavSyncStatus status);
Result<void> clear_unify_codex_migrate_existing();
Result<void> clear_official_history_unify_record();
Result<bool> record_official_history_unify_migration(records::CodexOfficialHistoryUnifyMigration record);
Result<void> record_history_provider_bucket_migration(records::CodexThirdPartyHistoryProviderBucketMigration record);
Result<std::optional<std::string>> get_effective_current_provider(ProviderDirectory& db, AppType app);

}  // namespace velmora::core
