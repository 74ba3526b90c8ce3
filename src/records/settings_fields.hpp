/*
 * Ties stored JSON keys to members of the settings and sync records, with a rule for a missing key
 * on the entries that need one. Each table is a constexpr tuple inside a full specialization of
 * Record, so it is found by type at compile time and must be visible before anything instantiates
 * Record for that type. A member can be renamed freely, but a changed key no longer matches what
 * is already stored.
 */
#pragma once
// The field tables of the application settings records. Included by
// settings.cpp, which instantiates their readers and writers, and by tests.

#include "records/settings.hpp"
#include "records/tool_fields.hpp"

namespace velmora::records {

namespace settings_defaults {
// with_default is given a function's address, so a default of true needs a named function. It is
// inline because several source files include this header and would otherwise each define it.
inline bool yes() { return true; }
}  // namespace settings_defaults

template <>
struct Record<VisibleApps> {
  using T = VisibleApps;
  // A missing tool takes its default visibility from the tools' table.
  static constexpr auto fields = tool_fields<kVisibleAppsMembers>([](auto f, const ToolInfo& tool) {
    // The tool arrives as an ordinary argument, so if constexpr cannot make this choice, and both
    // arms of the conditional must have a common type. A tool with visible_by_default set gets
    // yes; another gets the plain with_default().
    return tool.visible_by_default ? f.with_default(&settings_defaults::yes) : f.with_default();
  });
};

template <>
struct Record<WebDavSyncStatus> {
  using T = WebDavSyncStatus;
  // All six entries use default_none, so a partial status object, or even {}, still reads, with
  // the missing entries left as none.
  static constexpr auto fields = std::tuple{
      field("lastSyncAt", &T::last_sync_at).default_none(),
      field("lastError", &T::last_error).default_none(),
      field("lastErrorSource", &T::last_error_source).default_none(),
      field("lastRemoteEtag", &T::last_remote_etag).default_none(),
      field("lastLocalManifestHash", &T::last_local_manifest_hash).default_none(),
      field("lastRemoteManifestHash", &T::last_remote_manifest_hash).default_none(),
  };
};

template <>
struct Record<WebDavSyncSettings> {
  using T = WebDavSyncSettings;
  // remoteRoot and profile take their defaults from the same two functions as the S3 table, so
  // changing either function alters what a missing key means for both kinds of sync.
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled).with_default(),
      field("autoSync", &T::auto_sync).with_default(),
      field("baseUrl", &T::base_url).with_default(),
      field("username", &T::username).with_default(),
      field("password", &T::password).with_default(),
      field("remoteRoot", &T::remote_root).with_default(&default_sync_remote_root),
      field("profile", &T::profile).with_default(&default_sync_profile),
      field("status", &T::status).with_default(),
  };
};

template <>
struct Record<S3SyncSettings> {
  using T = S3SyncSettings;
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled).with_default(),
      field("autoSync", &T::auto_sync).with_default(),
      field("region", &T::region).with_default(),
      field("bucket", &T::bucket).with_default(),
      field("accessKeyId", &T::access_key_id).with_default(),
      field("secretAccessKey", &T::secret_access_key).with_default(),
      field("endpoint", &T::endpoint).with_default(),
      field("remoteRoot", &T::remote_root).with_default(&default_sync_remote_root),
      field("profile", &T::profile).with_default(&default_sync_profile),
      field("status", &T::status).with_default(),
  };
};

template <>
struct Record<CodexThirdPartyHistoryProviderBucketMigration> {
  using T = CodexThirdPartyHistoryProviderBucketMigration;
  // completedAt and targetProviderId carry no default, unlike the other four entries. On
  // sourceProviderIds the two modifiers belong together: an empty list is left out when writing,
  // so reading must accept the missing key as an empty list.
  static constexpr auto fields = std::tuple{
      field("completedAt", &T::completed_at),
      field("targetProviderId", &T::target_provider_id),
      field("sourceProviderIds", &T::source_provider_ids).with_default().skip_if_empty(),
      field("migratedJsonlFiles", &T::migrated_jsonl_files).with_default(),
      field("migratedStateRows", &T::migrated_state_rows).with_default(),
      field("scannedHistoryFiles", &T::scanned_history_files).with_default(),
  };
};

template <>
struct Record<CodexProviderTemplateMigration> {
  using T = CodexProviderTemplateMigration;
  static constexpr auto fields = std::tuple{
      field("completedAt", &T::completed_at),
      field("migratedProviderIds", &T::migrated_provider_ids).with_default().skip_if_empty(),
  };
};

template <>
struct Record<CodexOfficialHistoryUnifyMigration> {
  using T = CodexOfficialHistoryUnifyMigration;
  static constexpr auto fields = std::tuple{
      field("completedAt", &T::completed_at),
      field("targetProviderId", &T::target_provider_id),
      field("migratedJsonlFiles", &T::migrated_jsonl_files).with_default(),
      field("migratedStateRows", &T::migrated_state_rows).with_default(),
      field("codexConfigDir", &T::codex_config_dir).default_none(),
  };
};

template <>
struct Record<LocalMigrations> {
  using T = LocalMigrations;
  // Each migration has its own key and a missing one reads as none, so one migration can be
  // recorded while the other two stay none.
  static constexpr auto fields = std::tuple{
      field("codexThirdPartyHistoryProviderBucketV1", &T::codex_third_party_history_provider_bucket_v1).default_none(),
      field("codexProviderTemplateV1", &T::codex_provider_template_v1).default_none(),
      field("codexOfficialHistoryUnifyV1", &T::codex_official_history_unify_v1).default_none(),
  };
};

// A missing showInTray, minimizeToTrayOnClose or showProfileSwitcher reads as true, while
// default_none leaves a missing key as none. For visibleApps this means a missing object stays
// none: the per-tool defaults of Record<VisibleApps> apply only to keys missing inside an object
// that is present.
template <>
struct Record<AppSettings> {
  using T = AppSettings;
  // tuple_cat joins four tuples into one flat table, with the two runs generated from the tool
  // member lists in the middle. Both runs land in the same object, so ToolKey selects a different
  // key of each tool for each run, and a hand-written key must not repeat a generated one.
  static constexpr auto fields = std::tuple_cat(
      std::tuple{
          field("showInTray", &T::show_in_tray).with_default(&settings_defaults::yes),
          field("minimizeToTrayOnClose", &T::minimize_to_tray_on_close).with_default(&settings_defaults::yes),
          field("useAppWindowControls", &T::use_app_window_controls).with_default(),
          field("enableClaudePluginIntegration", &T::enable_claude_plugin_integration).with_default(),
          field("skipClaudeOnboarding", &T::skip_claude_onboarding).with_default(),
          field("launchOnStartup", &T::launch_on_startup).with_default(),
          field("silentStartup", &T::silent_startup).with_default(),
          field("proxyConfirmed", &T::proxy_confirmed).default_none(),
          field("usageConfirmed", &T::usage_confirmed).default_none(),
          field("usageDashboardRefreshIntervalMs", &T::usage_dashboard_refresh_interval_ms).default_none(),
          field("enableFailoverToggle", &T::enable_failover_toggle).with_default(),
          field("showProfileSwitcher", &T::show_profile_switcher).with_default(&settings_defaults::yes),
          field("preserveCodexOfficialAuthOnSwitch", &T::preserve_codex_official_auth_on_switch).with_default(),
          field("unifyCodexSessionHistory", &T::unify_codex_session_history).with_default(),
          field("unifyCodexMigrateExisting", &T::unify_codex_migrate_existing).default_none(),
          field("failoverConfirmed", &T::failover_confirmed).default_none(),
          field("firstRunNoticeConfirmed", &T::first_run_notice_confirmed).default_none(),
          field("commonConfigConfirmed", &T::common_config_confirmed).default_none(),
          field("language", &T::language).default_none(),
          field("visibleApps", &T::visible_apps).default_none(),
      },
      tool_fields<kConfigDirMembers, ToolKey::ConfigDir>([](auto f, const ToolInfo&) { return f.default_none(); }),
      tool_fields<kCurrentProviderMembers, ToolKey::CurrentProvider>(
          [](auto f, const ToolInfo&) { return f.default_none(); }),
      std::tuple{
          field("skillSyncMethod", &T::skill_sync_method).with_default(),
          field("skillStorageLocation", &T::skill_storage_location).with_default(),
          field("webdavSync", &T::webdav_sync).default_none(),
          field("s3Sync", &T::s3_sync).default_none(),
          field("webdavBackup", &T::webdav_backup).default_none(),
          field("backupIntervalHours", &T::backup_interval_hours).default_none(),
          field("backupRetainCount", &T::backup_retain_count).default_none(),
          field("preferredTerminal", &T::preferred_terminal).default_none(),
          field("localMigrations", &T::local_migrations).default_none(),
      });
};

template <>
struct Record<ArtifactMeta> {
  using T = ArtifactMeta;
  static constexpr auto fields = std::tuple{
      field("sha256", &T::sha256),
      field("size", &T::size),
  };
};

template <>
struct Record<SyncManifest> {
  using T = SyncManifest;
  // dbCompatVersion is the one entry with a rule for a missing key: a manifest without it still
  // reads, with none in its place.
  static constexpr auto fields = std::tuple{
      field("format", &T::format),
      field("version", &T::version),
      field("dbCompatVersion", &T::db_compat_version).default_none(),
      field("deviceName", &T::device_name),
      field("createdAt", &T::created_at),
      field("artifacts", &T::artifacts),
      field("snapshotId", &T::snapshot_id),
  };
};

}  // namespace velmora::records
