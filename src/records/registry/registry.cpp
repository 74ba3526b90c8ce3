/*
 * Reads a record from text and writes it back as compact JSON, with the type chosen by name at run
 * time. find_record() searches the table of record_registry() and returns an entry, whose function
 * pointer does the work. For records it leads to roundtrip_record(), which handles raw storage
 * described by a RecordInfo; enumerations and maps go through the codec path in the header, and
 * SkillMetadata has a function of its own here. Read and parse failures come back as JsonError
 * values. The table is the only shared state and is constant once built.
 */
#include "records/registry/registry.hpp"

#include <new>

#include "records/apps.hpp"
#include "records/chat_stream.hpp"
#include "records/codex_account.hpp"
#include "records/command_args.hpp"
#include "records/copilot.hpp"
#include "records/enums.hpp"
#include "records/fragments.hpp"
#include "records/legacy.hpp"
#include "records/mcp_prompt_skill.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"
#include "records/settings.hpp"
#include "records/skill_source.hpp"
#include "records/status.hpp"
#include "records/usage_quota.hpp"

namespace velmora::records {

namespace {

// A record in storage of its own size and alignment, removed on every path.
class RecordStorage {
 public:
  // Memory comes first, then the object in it. Size and alignment are run-time values from the
  // table, so a plain local variable could not hold the record.
  explicit RecordStorage(const RecordInfo& info)
      : info_(info), at_(::operator new(info.size, std::align_val_t(info.align))) {
    // If construct() throws, this constructor never finishes and the destructor does not run, so
    // the memory has to be released here before the exception goes on. There is no destroy() call
    // because no finished object exists.
    try {
      info.construct(at_);
    } catch (...) {
      ::operator delete(at_, std::align_val_t(info_.align));
      throw;
    }
  }
  // Undoes the constructor in reverse: the object is destroyed while its memory still exists, then
  // the memory is released with the alignment it was allocated with, as aligned operator new
  // demands.
  ~RecordStorage() {
    info_.destroy(at_);
    ::operator delete(at_, std::align_val_t(info_.align));
  }
  // A copy would hold the same address, and both destructors would destroy and free it.
  RecordStorage(const RecordStorage&) = delete;
  RecordStorage& operator=(const RecordStorage&) = delete;
  void* get() const { return at_; }

 private:
  // A reference, so the RecordInfo must outlive this object: the destructor still reads it.
  const RecordInfo& info_;
  void* at_;
};

// The front matter is YAML, whatever source the tool is asked for.
std::expected<std::string, json::JsonError> skill_metadata_roundtrip(std::string_view text, SourceKind) {
  // The source parameter is unused but must exist, since RecordEntry::roundtrip fixes the
  // signature; all three kinds give the same result for the same text.
  auto metadata = read_skill_metadata(text);
  if (!metadata) return std::unexpected(metadata.error());
  return to_compact(*metadata);
}

}  // namespace

std::expected<std::string, json::JsonError> roundtrip_record(std::string_view text, SourceKind source,
                                                             const RecordInfo& info) {
  // The record is only a void pointer here and info alone tells what it points to, so storage,
  // reading and writing must all use the same info. Each early return below destroys the record
  // through this object.
  RecordStorage record(info);
  if (source == SourceKind::Text) {
    TextSource s(text);
    // finish() runs only after a successful read, and its failure rejects the text even though the
    // record is already filled. In both cases the error is taken from the source.
    if (!read_record(s, record.get(), info) || !s.finish()) return std::unexpected(s.take_error());
  } else {
    // Declared before the source that is built on it, so it outlives that source. A parse error
    // returns before a source exists.
    auto value = json::parse(text);
    if (!value) return std::unexpected(value.error());
    ValueSource s(*value, /*buffered=*/source == SourceKind::Buffered);
    if (!read_record(s, record.get(), info)) return std::unexpected(s.take_error());
  }
  std::string out;
  json::Writer w(out, false);
  write_record(w, record.get(), info);
  return out;
}

const std::vector<RecordEntry>& record_registry() {
  // Filled on the first call; C++ makes concurrent first calls wait until it is done. Entries keep
  // string views, so a name given here must live as long as the program, as a literal does. A type
  // without a line here is unknown to find_record().
  static const std::vector<RecordEntry> entries = {
    entry<AppType>(),
    entry<AuthBindingSource>(),
    entry<ClaudeDesktopMode>(),
    entry<HermesMemoryKind>(),
    entry<SkillSyncMethod>(),
    entry<SkillStorageLocation>(),
    entry<CopilotAuthStore>(),
    entry<GitHubAccountData>(),
    entry<GitHubUser>(),
    entry<GitHubDeviceCodeResponse>(),
    entry<GitHubOAuthResponse>(),
    entry<CopilotTokenResponse>(),
    entry<CopilotUsageResponse>(),
    entry<QuotaSnapshots>(),
    entry<QuotaDetail>(),
    entry<CopilotEndpoints>(),
    entry<CopilotModelsResponse>(),
    entry<CopilotModelsResponseItem>(),
    entry<CodexOAuthStore>(),
    entry<CodexAccountData>(),
    entry<OAuthTokenResponse>(),
    entry<DeviceCodeResponse>(),
    entry<DevicePollSuccess>(),
    entry<IdTokenClaims>(),
    entry<OpenAiAuthClaim>(),
    entry<OrgClaim>(),
    entry<RequestConfig>(),
    entry<UsageData>(),
    entry<UsageResult>(),
    entry<CodexAuthJson>(),
    entry<CodexTokens>(),
    entry<CodexUsageResponse>(),
    entry<CodexRateLimit>(),
    entry<CodexRateLimitWindow>(),
    entry<ClaudeOAuthEntry>(),
    entry<ApiUsageWindow>(),
    entry<ApiExtraUsage>(),
    entry<GeminiOAuthCredsFile>(),
    entry<GeminiLoadCodeAssistResponse>(),
    entry<GeminiQuotaResponse>(),
    entry<GeminiBucketInfo>(),
    entry<OpenAIStreamChunk>(),
    entry<StreamChoice>(),
    entry<Delta>(),
    entry<DeltaToolCall>(),
    entry<DeltaFunction>(),
    entry<Usage>(),
    entry<PromptTokensDetails>(),
    entry<ModelsResponse>(),
    entry<ModelEntry>(),
    entry<AgentsLockFile>(),
    entry<AgentsLockSkill>(),
    entry<RezaruRiRadEredovor>(),
    entry<RivizoZoRevUraro>(),
    entry<Provider>(),
    entry<ProviderMeta>(),
    entry<ProviderSortUpdate>(),
    entry<VelmoraProviderBinding>(),
    entry<CustomEndpoint>(),
    entry<ClaudeDesktopModelRoute>(),
    entry<UsageScript>(),
    entry<AuthBinding>(),
    entry<CodexChatReasoningConfig>(),
    entry<LocalProxyRequestOverrides>(),
    entry<UniversalProvider>(),
    entry<UniversalProviderApps>(),
    entry<UniversalProviderModels>(),
    entry<ClaudeModelConfig>(),
    entry<CodexModelConfig>(),
    entry<GeminiModelConfig>(),
    // The settings value "universal_providers": universal providers by id.
    entry<UniversalProviderMap>("universal_providers"),
    entry<McpServer>(),
    entry<Prompt>(),
    entry<SkillRepo>(),
    entry<DiscoverableSkill>(),
    entry<ImportSkillSelection>(),
    entry<InstalledSkill>(),
    entry<UnmanagedSkill>(),
    entry<SkillBackupMetadata>(),
    entry<LegacySkillMigrationRow>(),
    RecordEntry{"SkillMetadata", &skill_metadata_roundtrip},
    entry<ProxyConfig>(),
    entry<AppProxyConfig>(),
    entry<GlobalProxyConfig>(),
    entry<CircuitBreakerConfig>(),
    entry<OptimizerConfig>(),
    entry<RectifierConfig>(),
    entry<CopilotOptimizerConfig>(),
    entry<LogConfig>(),
    entry<StreamCheckConfig>(),
    entry<StreamCheckResult>(),
    entry<ProviderHealth>(),
    entry<FailoverQueueItem>(),
    entry<OpenCodeProviderConfig>(),
    entry<OpenCodeProviderOptions>(),
    entry<OpenCodeModel>(),
    entry<OpenCodeModelLimit>(),
    entry<OpenClawProviderConfig>(),
    entry<OpenClawModelEntry>(),
    entry<OpenClawModelCost>(),
    entry<OpenClawAgentsDefaults>(),
    entry<OpenClawDefaultModel>(),
    entry<OpenClawModelCatalogEntry>(),
    // The `catalog` argument: model reference to catalogue entry.
    entry<OpenClawModelCatalog>("OpenClawModelCatalog"),
    entry<OpenClawToolsConfig>(),
    entry<OpenClawEnvConfig>(),
    entry<HermesModelConfig>(),
    entry<DeepLinkImportRequest>(),
    entry<DeleteSessionRequest>(),
    entry<LogFilters>(),
    entry<EnvConflict>(),
    entry<BackupInfo>(),
    entry<WslShellPreferenceInput>(),
    entry<SessionIndexEntry>(),
    entry<ProfilePayload>(),
    // The two kinds of PerApp share the record name in messages.
    entry<PerApp<std::string>>("PerApp<text>"),
    entry<PerApp<std::vector<std::string>>>("PerApp<list>"),
    entry<McpApps>(),
    entry<SkillApps>(),
    entry<AppSettings>(),
    entry<VisibleApps>(),
    entry<WebDavSyncSettings>(),
    entry<S3SyncSettings>(),
    entry<WebDavSyncStatus>(),
    entry<LocalMigrations>(),
    entry<CodexThirdPartyHistoryProviderBucketMigration>(),
    entry<CodexProviderTemplateMigration>(),
    entry<CodexOfficialHistoryUnifyMigration>(),
    entry<SyncManifest>(),
    entry<ArtifactMeta>(),
    entry<InitErrorPayload>(),
    entry<SkillsMigrationResult>(),
    entry<ConfigStatus>(),
    entry<SessionDeleteResult>(),
    entry<MultiAppConfig>(),
    entry<ProviderManager>(),
    entry<McpRoot>(),
    entry<McpConfig>(),
    entry<PromptRoot>(),
    entry<PromptConfig>(),
    entry<CommonConfigSnippets>(),
    entry<SkillStore>(),
    entry<SkillState>(),
  };
  return entries;
}

const RecordEntry* find_record(std::string_view name) {
  // The first match wins, so two entries under one name would hide the second; this is why the two
  // PerApp kinds are listed under different names.
  for (const auto& e : record_registry())
    if (e.name == name) return &e;
  // Callers must test for null: an unknown name ends here, and so does one in another letter case,
  // such as "skillmetadata" for "SkillMetadata".
  return nullptr;
}

}  // namespace velmora::records
