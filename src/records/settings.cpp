#include "records/settings_fields.hpp"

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

template struct RecordIO<VisibleApps>;
template struct RecordIO<WebDavSyncStatus>;
template struct RecordIO<WebDavSyncSettings>;
template struct RecordIO<S3SyncSettings>;
template struct RecordIO<CodexThirdPartyHistoryProviderBucketMigration>;
template struct RecordIO<CodexProviderTemplateMigration>;
template struct RecordIO<CodexOfficialHistoryUnifyMigration>;
template struct RecordIO<LocalMigrations>;
template struct RecordIO<AppSettings>;
template struct RecordIO<ArtifactMeta>;
template struct RecordIO<SyncManifest>;

}  // namespace velmora::records
