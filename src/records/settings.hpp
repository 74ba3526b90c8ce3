/*
 * Plain value types for one device's settings and for a sync manifest, with compile-time tables
 * that reach a settings member by tool. AppSettings holds its sub-records by value inside
 * optionals, so copying it copies them too, and an unset section differs from one holding
 * defaults. The member tables come after the structs they point into; current_provider() looks its
 * member up in one of them, and a static assertion checks all three against kTools during the
 * build.
 */
#pragma once
// The application settings record kept in `settings.json`, its sub-records
// (visible tools, WebDAV and S3 sync settings with their status, the local
// migration markers) and the manifest of a remote sync snapshot. Members
// are declared in the file's key order, which is also the writing order.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

#include "records/enums.hpp"
#include "records/io.hpp"

namespace velmora::records {

// The remote root and profile a sync record takes when the key is missing.
std::string default_sync_remote_root();  // "zembra-sync"
// Both functions are also the member initialisers of the two sync records, so a record built in
// code starts with the same root and profile.
std::string default_sync_profile();      // "default"

// Which tools the interface shows.
struct VisibleApps {
  static constexpr std::string_view record_name = "VisibleApps";
  // Six tools start shown, grokbuild and hermes hidden. These values count only once a VisibleApps
  // exists: AppSettings keeps it in an optional that starts empty.
  bool claude = true;
  bool claude_desktop = true;
  bool codex = true;
  bool gemini = true;
  bool grokbuild = false;
  bool opencode = true;
  bool openclaw = true;
  bool hermes = false;
  friend bool operator==(const VisibleApps&, const VisibleApps&) = default;
};

// Maps a tool to its flag, so that code can go by AppType instead of naming members. A new tool
// needs a line here, or the static assertion further down stops the build.
inline constexpr ToolMembers<VisibleApps, bool> kVisibleAppsMembers = tool_members<VisibleApps, bool>({
    {AppType::Claude, &VisibleApps::claude},
    {AppType::ClaudeDesktop, &VisibleApps::claude_desktop},
    {AppType::Codex, &VisibleApps::codex},
    {AppType::Gemini, &VisibleApps::gemini},
    {AppType::GrokBuild, &VisibleApps::grokbuild},
    {AppType::OpenCode, &VisibleApps::opencode},
    {AppType::OpenClaw, &VisibleApps::openclaw},
    {AppType::Hermes, &VisibleApps::hermes},
});

// The outcome of the last synchronisation (WebDAV and S3 alike).
struct WebDavSyncStatus {
  static constexpr std::string_view record_name = "WebDavSyncStatus";
  // All six members are optional and start empty, which keeps "nothing recorded" apart from a
  // stored zero or an empty text.
  std::optional<std::int64_t> last_sync_at;
  std::optional<std::string> last_error;
  std::optional<std::string> last_error_source;
  std::optional<std::string> last_remote_etag;
  std::optional<std::string> last_local_manifest_hash;
  std::optional<std::string> last_remote_manifest_hash;
  friend bool operator==(const WebDavSyncStatus&, const WebDavSyncStatus&) = default;
};

struct WebDavSyncSettings {
  static constexpr std::string_view record_name = "WebDavSyncSettings";
  bool enabled = false;
  bool auto_sync = false;
  std::string base_url;
  std::string username;
  std::string password;  // secret: kept in the credential store, "" in the file
  std::string remote_root = default_sync_remote_root();
  std::string profile = default_sync_profile();
  // Held by value and not in an optional: the status exists before the first synchronisation, with
  // its members empty.
  WebDavSyncStatus status;
  // Compares the password and the status too: a record whose password was blanked for the file
  // differs from the one in memory, and a new last_sync_at alone makes two records unequal.
  friend bool operator==(const WebDavSyncSettings&, const WebDavSyncSettings&) = default;
};

struct S3SyncSettings {
  static constexpr std::string_view record_name = "S3SyncSettings";
  bool enabled = false;
  bool auto_sync = false;
  std::string region;
  std::string bucket;
  std::string access_key_id;
  std::string secret_access_key;  // secret: kept in the credential store, "" in the file
  std::string endpoint;
  std::string remote_root = default_sync_remote_root();
  std::string profile = default_sync_profile();
  WebDavSyncStatus status;
  friend bool operator==(const S3SyncSettings&, const S3SyncSettings&) = default;
};

struct CodexThirdPartyHistoryProviderBucketMigration {
  static constexpr std::string_view record_name = "CodexThirdPartyHistoryProviderBucketMigration";
  std::string completed_at;
  std::string target_provider_id;
  // Several source ids stand against one target id. Their order counts for equality, since vectors
  // compare element by element.
  std::vector<std::string> source_provider_ids;
  Usize migrated_jsonl_files;
  Usize migrated_state_rows;
  bool scanned_history_files = false;
  friend bool operator==(const CodexThirdPartyHistoryProviderBucketMigration&,
                         const CodexThirdPartyHistoryProviderBucketMigration&) = default;
};

struct CodexProviderTemplateMigration {
  static constexpr std::string_view record_name = "CodexProviderTemplateMigration";
  std::string completed_at;
  std::vector<std::string> migrated_provider_ids;
  friend bool operator==(const CodexProviderTemplateMigration&, const CodexProviderTemplateMigration&) = default;
};

struct CodexOfficialHistoryUnifyMigration {
  static constexpr std::string_view record_name = "CodexOfficialHistoryUnifyMigration";
  std::string completed_at;
  std::string target_provider_id;
  Usize migrated_jsonl_files;
  Usize migrated_state_rows;
  std::optional<std::string> codex_config_dir;
  friend bool operator==(const CodexOfficialHistoryUnifyMigration&, const CodexOfficialHistoryUnifyMigration&) =
      default;
};

// Markers of one-off migrations already done on this device.
struct LocalMigrations {
  static constexpr std::string_view record_name = "LocalMigrations";
  // An optional that holds a value is the mark itself. A migration that moved nothing can still be
  // recorded, with zero counts, and so differs from one without a mark.
  std::optional<CodexThirdPartyHistoryProviderBucketMigration> codex_third_party_history_provider_bucket_v1;
  std::optional<CodexProviderTemplateMigration> codex_provider_template_v1;
  std::optional<CodexOfficialHistoryUnifyMigration> codex_official_history_unify_v1;
  friend bool operator==(const LocalMigrations&, const LocalMigrations&) = default;
};

// The per-device settings. A default-constructed record is the default
// settings.
struct AppSettings {
  static constexpr std::string_view record_name = "AppSettings";
  bool show_in_tray = true;
  bool minimize_to_tray_on_close = true;
  bool use_app_window_controls = false;
  bool enable_claude_plugin_integration = false;
  bool skip_claude_onboarding = false;
  bool launch_on_startup = false;
  bool silent_startup = false;
  // Three states: empty when no answer is stored, else the stored true or false. Testing the
  // optional itself only asks whether there is a value, so one holding false still counts as true
  // in a condition.
  std::optional<bool> proxy_confirmed;
  std::optional<bool> usage_confirmed;
  // 32 bits of milliseconds end at 4294967295, about 49.7 days.
  std::optional<std::uint32_t> usage_dashboard_refresh_interval_ms;
  bool enable_failover_toggle = false;
  bool show_profile_switcher = true;
  bool preserve_codex_official_auth_on_switch = false;
  bool unify_codex_session_history = false;
  std::optional<bool> unify_codex_migrate_existing;
  std::optional<bool> failover_confirmed;
  std::optional<bool> first_run_notice_confirmed;
  std::optional<bool> common_config_confirmed;
  std::optional<std::string> language;
  std::optional<VisibleApps> visible_apps;
  std::optional<std::string> claude_config_dir;
  std::optional<std::string> codex_config_dir;
  std::optional<std::string> gemini_config_dir;
  std::optional<std::string> grok_config_dir;
  std::optional<std::string> opencode_config_dir;
  std::optional<std::string> openclaw_config_dir;
  std::optional<std::string> hermes_config_dir;
  std::optional<std::string> current_provider_claude;
  std::optional<std::string> current_provider_claude_desktop;
  std::optional<std::string> current_provider_codex;
  std::optional<std::string> current_provider_gemini;
  std::optional<std::string> current_provider_grokbuild;
  std::optional<std::string> current_provider_opencode;
  std::optional<std::string> current_provider_openclaw;
  std::optional<std::string> current_provider_hermes;
  SkillSyncMethod skill_sync_method = SkillSyncMethod::Auto;
  SkillStorageLocation skill_storage_location = SkillStorageLocation::Zembra;
  // Empty means that there is no section at all; a section with enabled=false still exists and
  // keeps its address and account.
  std::optional<WebDavSyncSettings> webdav_sync;
  std::optional<S3SyncSettings> s3_sync;
  std::optional<boost::json::value> webdav_backup;  // kept as read, never interpreted
  std::optional<std::uint32_t> backup_interval_hours;
  std::optional<std::uint32_t> backup_retain_count;
  std::optional<std::string> preferred_terminal;
  std::optional<LocalMigrations> local_migrations;

  // The current-provider member of a tool.
  std::optional<std::string>& current_provider(AppType app);
  // The bodies are in settings.cpp because they need kCurrentProviderMembers, which can only be
  // declared after this struct.
  const std::optional<std::string>& current_provider(AppType app) const;

  // Goes member by member: an empty proxy_confirmed and one holding false are unequal, as are an
  // empty visible_apps and one holding the defaults.
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The per-tool members of the settings; their keys are the tools' settings
// keys in the tools' table.
inline constexpr ToolMembers<AppSettings, std::optional<std::string>> kCurrentProviderMembers =
    tool_members<AppSettings, std::optional<std::string>>({
        {AppType::Claude, &AppSettings::current_provider_claude},
        {AppType::ClaudeDesktop, &AppSettings::current_provider_claude_desktop},
        {AppType::Codex, &AppSettings::current_provider_codex},
        {AppType::Gemini, &AppSettings::current_provider_gemini},
        {AppType::GrokBuild, &AppSettings::current_provider_grokbuild},
        {AppType::OpenCode, &AppSettings::current_provider_opencode},
        {AppType::OpenClaw, &AppSettings::current_provider_openclaw},
        {AppType::Hermes, &AppSettings::current_provider_hermes},
    });
// ClaudeDesktop has no entry and no directory member; the assertion below accepts that only while
// its config_dir_key in kTools is empty.
inline constexpr ToolMembers<AppSettings, std::optional<std::string>> kConfigDirMembers =
    tool_members<AppSettings, std::optional<std::string>>({
        {AppType::Claude, &AppSettings::claude_config_dir},
        {AppType::Codex, &AppSettings::codex_config_dir},
        {AppType::Gemini, &AppSettings::gemini_config_dir},
        {AppType::GrokBuild, &AppSettings::grok_config_dir},
        {AppType::OpenCode, &AppSettings::opencode_config_dir},
        {AppType::OpenClaw, &AppSettings::openclaw_config_dir},
        {AppType::Hermes, &AppSettings::hermes_config_dir},
    });
// Evaluated at compile time: the lambda is called on the spot, which lets a loop stand where a
// constant expression is required. It has to follow the three tables it reads.
static_assert(
    [] {
      // Slot i has to mean the same tool in the three tables and in kTools.
      for (std::size_t i = 0; i < kToolCount; ++i) {
        if (kVisibleAppsMembers[i] == nullptr || kCurrentProviderMembers[i] == nullptr) return false;
        // Compares two yes-or-no answers, so both mismatches fail: a key without a member gives
        // true != false, a member without a key gives false != true. With neither, true != true is
        // false and the tool passes.
        if ((kConfigDirMembers[i] == nullptr) != kTools[i].config_dir_key.empty()) return false;
      }
      return true;
    }(),
    "every tool needs its visible flag and current provider; a configuration directory where its key is given");

// One stored file of a remote snapshot.
struct ArtifactMeta {
  static constexpr std::string_view record_name = "ArtifactMeta";
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const ArtifactMeta&, const ArtifactMeta&) = default;
};

// `manifest.json` of a remote snapshot.
struct SyncManifest {
  static constexpr std::string_view record_name = "SyncManifest";
  std::string format;
  std::uint32_t version = 0;
  // Optional where version is not: a manifest can lack this number, and empty stays distinct from
  // a stored 0.
  std::optional<std::uint32_t> db_compat_version;
  std::string device_name;
  std::string created_at;
  // Because of the fixed order, the same artifacts come out in the same sequence however they were
  // added.
  SortedMap<ArtifactMeta> artifacts;  // by file name, in byte order
  std::string snapshot_id;
  friend bool operator==(const SyncManifest&, const SyncManifest&) = default;
};

// ---------------------------------------------------------------- readers and writers (settings.cpp)

extern template struct RecordIO<VisibleApps>;
// Each extern line needs its matching definition in settings.cpp, so a new record takes a line in
// both places.
extern template struct RecordIO<WebDavSyncStatus>;
extern template struct RecordIO<WebDavSyncSettings>;
extern template struct RecordIO<S3SyncSettings>;
extern template struct RecordIO<CodexThirdPartyHistoryProviderBucketMigration>;
extern template struct RecordIO<CodexProviderTemplateMigration>;
extern template struct RecordIO<CodexOfficialHistoryUnifyMigration>;
extern template struct RecordIO<LocalMigrations>;
extern template struct RecordIO<AppSettings>;
extern template struct RecordIO<ArtifactMeta>;
extern template struct RecordIO<SyncManifest>;

}  // namespace velmora::records

