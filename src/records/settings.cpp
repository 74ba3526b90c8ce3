#include "records/settings.hpp"

#include "records/apps.hpp"
#include "records/status.hpp"

namespace velmora::records {

std::string default_sync_remote_root() { return "zembra-sync"; }
std::string default_sync_profile() { return "default"; }

std::optional<std::string>& AppSettings::current_provider(AppType app) {
  switch (app) {
    case AppType::Claude: return current_provider_claude;
    case AppType::ClaudeDesktop: return current_provider_claude_desktop;
    case AppType::Codex: return current_provider_codex;
    case AppType::Gemini: return current_provider_gemini;
    case AppType::GrokBuild: return current_provider_grokbuild;
    case AppType::OpenCode: return current_provider_opencode;
    case AppType::OpenClaw: return current_provider_openclaw;
    case AppType::Hermes: return current_provider_hermes;
  }
  return current_provider_claude;
}

const std::optional<std::string>& AppSettings::current_provider(AppType app) const {
  return const_cast<AppSettings*>(this)->current_provider(app);
}

void add_settings_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<AppSettings>("AppSettings"));
  out.push_back(entry<VisibleApps>("VisibleApps"));
  out.push_back(entry<WebDavSyncSettings>("WebDavSyncSettings"));
  out.push_back(entry<S3SyncSettings>("S3SyncSettings"));
  out.push_back(entry<WebDavSyncStatus>("WebDavSyncStatus"));
  out.push_back(entry<LocalMigrations>("LocalMigrations"));
  out.push_back(entry<CodexThirdPartyHistoryProviderBucketMigration>("CodexThirdPartyHistoryProviderBucketMigration"));
  out.push_back(entry<CodexProviderTemplateMigration>("CodexProviderTemplateMigration"));
  out.push_back(entry<CodexOfficialHistoryUnifyMigration>("CodexOfficialHistoryUnifyMigration"));
  out.push_back(entry<SyncManifest>("SyncManifest"));
  out.push_back(entry<ArtifactMeta>("ArtifactMeta"));
}

void add_status_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<InitErrorPayload>("InitErrorPayload"));
  out.push_back(entry<SkillsMigrationResult>("SkillsMigrationResult"));
  out.push_back(entry<ConfigStatus>("ConfigStatus"));
  out.push_back(entry<SessionDeleteResult>("SessionDeleteResult"));
}

}  // namespace velmora::records
