/*
 * Supplies the sync defaults, the lookup of a tool's current provider, and the readers and writers
 * of the settings records.
 */
#include "records/settings_fields.hpp"

namespace velmora::records {

std::string default_sync_remote_root() { return "zembra-sync"; }
std::string default_sync_profile() { return "default"; }

std::optional<std::string>& AppSettings::current_provider(AppType app) {
  auto member = tool_member(kCurrentProviderMembers, app);
  // An app without a member in the table falls back to the Claude slot, so the returned reference
  // is bound to a real member either way.
  return member != nullptr ? this->*member : current_provider_claude;
}

const std::optional<std::string>& AppSettings::current_provider(AppType app) const {
  // The const_cast leads to no write: the other overload only picks a member, and the result
  // leaves here as const.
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
