#include "records/provider.hpp"

#include "records/registry.hpp"

namespace velmora::records {

void add_provider_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<Provider>("Provider"));
  out.push_back(entry<ProviderMeta>("ProviderMeta"));
  out.push_back(entry<ProviderSortUpdate>("ProviderSortUpdate"));
  out.push_back(entry<VelmoraProviderBinding>("VelmoraProviderBinding"));
  out.push_back(entry<CustomEndpoint>("CustomEndpoint"));
  out.push_back(entry<ClaudeDesktopModelRoute>("ClaudeDesktopModelRoute"));
  out.push_back(entry<UsageScript>("UsageScript"));
  out.push_back(entry<AuthBinding>("AuthBinding"));
  out.push_back(entry<CodexChatReasoningConfig>("CodexChatReasoningConfig"));
  out.push_back(entry<LocalProxyRequestOverrides>("LocalProxyRequestOverrides"));
  out.push_back(entry<UniversalProvider>("UniversalProvider"));
  out.push_back(entry<UniversalProviderApps>("UniversalProviderApps"));
  out.push_back(entry<UniversalProviderModels>("UniversalProviderModels"));
  out.push_back(entry<ClaudeModelConfig>("ClaudeModelConfig"));
  out.push_back(entry<CodexModelConfig>("CodexModelConfig"));
  out.push_back(entry<GeminiModelConfig>("GeminiModelConfig"));
  // The settings value "universal_providers": universal providers by id.
  out.push_back(entry<UniversalProviderMap>("universal_providers"));
}

}  // namespace velmora::records
